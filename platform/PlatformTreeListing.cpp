/*
 * Serves a folder's names from a directory stream until Park moves the unread ones into memory.
 * From then on Next reads only that kept list, even after Unpark, because the reopened stream
 * starts at the beginning and would give names a second time. The reopened stream is there for its
 * descriptor alone. Park needs an open listing, and Unpark needs an open subfolder to climb from.
 */
#include "platform/PlatformTreeListing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

bool IsDots(const char* inName) { return std::strcmp(inName, ".") == 0 || std::strcmp(inName, "..") == 0; }

}  // namespace

int OpenParentChecked(int inChild, dev_t inDevice, ino_t inInode, int* outFD) {
  *outFD = -1;
  const int parent = openat(inChild, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return Errno();
  struct stat status;
  int error = fstat(parent, &status) == 0 ? 0 : Errno();
  // The check is made on the open descriptor, so a later rename cannot change which folder the
  // caller gets.
  if (error == 0 && (status.st_dev != inDevice || status.st_ino != inInode)) error = EAGAIN;
  if (error != 0) {
    close(parent);
    return error;
  }
  *outFD = parent;
  return 0;
}

TreeListing& TreeListing::operator=(TreeListing&& ioOther) noexcept {
  if (this == &ioOther) return *this;
  Close();
  // Emptying the source keeps its destructor from closing the stream a second time.
  fListing = std::exchange(ioOther.fListing, nullptr);
  fParked = std::exchange(ioOther.fParked, false);
  fKept = std::exchange(ioOther.fKept, false);
  fRest = std::move(ioOther.fRest);
  fNext = std::exchange(ioOther.fNext, 0);
  return *this;
}

int TreeListing::Open(int inFD) {
  Close();
  fListing = fdopendir(inFD);
  return fListing != nullptr ? 0 : Errno();
}

bool TreeListing::Next(const char*& outName, unsigned char& outType, int& outError) {
  outError = 0;
  if (fKept) {
    if (fNext >= fRest.size()) return false;
    const auto& [name, type] = fRest[fNext++];
    outName = name.c_str();
    outType = type;
    return true;
  }
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = readdir(fListing);
    if (entry == nullptr) {
      if (errno != 0) outError = errno;
      return false;
    }
    if (IsDots(entry->d_name)) continue;
    outName = entry->d_name;
    outType = entry->d_type;
    return true;
  }
}

int TreeListing::Park() {
  // A listing parked again already has its names, so only its stream is closed and fNext keeps its
  // place.
  while (!fKept) {
    errno = 0;
    const dirent* entry = readdir(fListing);
    if (entry == nullptr) {
      if (errno != 0) return errno;
      fKept = true;
    } else if (!IsDots(entry->d_name)) {
      fRest.emplace_back(entry->d_name, entry->d_type);
    }
  }
  closedir(fListing);
  fListing = nullptr;
  fParked = true;
  return 0;
}

int TreeListing::Unpark(int inChild, dev_t inDevice, ino_t inInode) {
  int parent = -1;
  if (const int error = OpenParentChecked(inChild, inDevice, inInode, &parent)) return error;
  fListing = fdopendir(parent);
  if (fListing == nullptr) {
    const int error = Errno();
    // fdopendir takes the descriptor only when it succeeds.
    close(parent);
    return error;
  }
  fParked = false;
  return 0;
}

void TreeListing::Close() {
  if (fListing != nullptr) closedir(fListing);
  fListing = nullptr;
}

}  // namespace qorv::platform
