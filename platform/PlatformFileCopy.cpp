#include "platform/PlatformFileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/PlatformFiles.h"

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

int CopyLink(const char* inFrom, const char* inTo, const struct stat& inStatus) {
  std::vector<char> text(static_cast<size_t>(inStatus.st_size) + 2);
  for (;;) {
    ssize_t length = readlink(inFrom, text.data(), text.size());
    if (length < 0) return Errno();
    if (static_cast<size_t>(length) < text.size()) {
      text[static_cast<size_t>(length)] = 0;
      break;
    }
    text.resize(text.size() * 2);
  }
  return symlink(text.data(), inTo) == 0 ? 0 : Errno();
}

// Copies the bytes in the kernel where it can, else through a buffer.
int CopyBytes(int inSource, int inTarget, off_t inSize) {
  off_t copied = 0;
  bool kernel = true;
  while (kernel && copied < inSize) {
    ssize_t done = copy_file_range(inSource, nullptr, inTarget, nullptr, static_cast<size_t>(inSize - copied), 0);
    if (done > 0) {
      copied += done;
    } else if (done == 0) {
      break;  // the file shrank meanwhile; the plain loop reads to its end
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      kernel = false;
    } else {
      return Errno();
    }
  }
  std::vector<char> buffer(1 << 16);
  for (;;) {
    size_t got = 0;
    int error = ReadFullyAt(inSource, buffer.data(), buffer.size(), copied, got);
    if (error != 0) return error;
    if (got == 0) return 0;
    size_t written = 0;
    error = WriteFullyAt(inTarget, buffer.data(), got, copied, written);
    if (error != 0) return error;
    copied += static_cast<off_t>(got);
  }
}

int CopyRegularFile(const char* inFrom, const char* inTo) {
  int source = open(inFrom, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (source < 0) return Errno();
  struct stat status;
  if (fstat(source, &status) != 0) {
    int error = Errno();
    close(source);
    return error;
  }
  int target = open(inTo, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (target < 0) {
    int error = Errno();
    close(source);
    return error;
  }
  int error = CopyBytes(source, target, status.st_size);
  if (error == 0 && fchmod(target, status.st_mode & 0777) != 0) error = Errno();
  if (error == 0) {
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (futimens(target, times) != 0) error = Errno();
  }
  // Data that cannot be written back is a failed copy.
  if (close(target) != 0 && error == 0) error = Errno();
  close(source);
  if (error != 0) unlink(inTo);
  return error;
}

}  // namespace

int CopyFileEntry(const char* inFrom, const char* inTo) {
  struct stat status;
  if (lstat(inFrom, &status) != 0) return Errno();
  if (S_ISLNK(status.st_mode)) return CopyLink(inFrom, inTo, status);
  if (S_ISDIR(status.st_mode)) return EISDIR;
  if (!S_ISREG(status.st_mode)) return ENOTSUP;
  return CopyRegularFile(inFrom, inTo);
}

int MoveFileEntry(const char* inFrom, const char* inTo) {
  int error = RenameNoReplace(inFrom, inTo);
  if (error != EXDEV) return error;
  error = CopyFileEntry(inFrom, inTo);
  if (error != 0) return error;
  if (unlink(inFrom) != 0) {
    error = Errno();
    unlink(inTo);
    return error;
  }
  return 0;
}

}  // namespace qorv::platform
