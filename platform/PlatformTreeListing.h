#pragma once
// The listing of one folder of a tree walk (the copy's, the removal's),
// read entry by entry through its descriptor. A walk deeper than the
// descriptors it may hold closes the listings of folders far above it: the
// rest of such a listing is read at once and kept, and the folder is opened
// again through ".." of its subfolder when the walk comes back, checked to
// be the very folder it was, so that a folder moved meanwhile cannot lead
// the walk out of the tree.

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qorv::platform {

// Opens (O_RDONLY, O_DIRECTORY) the folder ".." of the open folder inChild
// into *outFD: 0, EAGAIN when it is not the folder of that device and inode
// (any more), or the errno value.
int OpenParentChecked(int inChild, dev_t inDevice, ino_t inInode, int* outFD);

class TreeListing {
 public:
  TreeListing() = default;
  ~TreeListing() { Close(); }
  TreeListing(const TreeListing&) = delete;
  TreeListing& operator=(const TreeListing&) = delete;
  TreeListing(TreeListing&& ioOther) noexcept { *this = std::move(ioOther); }
  TreeListing& operator=(TreeListing&& ioOther) noexcept;

  // Lists the open folder inFD, which it takes: 0, or the errno value (the
  // descriptor is still the caller's then).
  int Open(int inFD);
  // Its descriptor while open, else -1.
  int FD() const { return fListing != nullptr ? dirfd(fListing) : -1; }
  bool IsParked() const { return fParked; }

  // The next entry but "." and "..", its name valid until the next call:
  // false at the end, and then outError is 0, or when the listing failed.
  bool Next(const char*& outName, unsigned char& outType, int& outError);
  // Reads the rest of the listing and closes the folder: 0 or the errno
  // value (the listing is left open then).
  int Park();
  // Opens the parked folder again through ".." of inChild, which must be
  // the folder of that device and inode (OpenParentChecked).
  int Unpark(int inChild, dev_t inDevice, ino_t inInode);
  void Close();

 private:
  DIR* fListing = nullptr;
  bool fParked = false;
  // Once parked, the listing goes on here.
  bool fKept = false;
  std::vector<std::pair<std::string, unsigned char>> fRest;
  size_t fNext = 0;
};

}  // namespace qorv::platform
