#pragma once
// The listing of one folder under the file and folder iterators: each call
// finds the next entry the options admit (FI_WANT_FOLDERS, FI_WANT_FILES:
// regular files and symbolic links, FI_WANT_INVISIBLES: dot names,
// FI_RESOLVE_ALIASES: symbolic links followed to their targets). "." and
// "..", devices, pipes and sockets are never given; a followed link whose
// target is gone is left out, and so is an entry outside the folder's
// named file system.
//
// Entries are named under the folder's own path as given (links in it are
// not resolved). Every name has a native form (names are bytes), so no
// entry is left out for its name. A listing that fails (the folder cannot
// be opened or read, an entry's status cannot be read) is not silent: it
// raises a file error (654) on the folder, after its native cause, and
// GetError tells it, so that a caller copying a folder knows the copy is
// not whole.
//
// An iterator belongs to one task.

#include <dirent.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files/FileSystemDefs.h"
#include "files/VFilePath.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VFile;
class VFileSystem;
class VFolder;
class VTime;

class XMacFSObjectIterator : public VObject {
 public:
  XMacFSObjectIterator(const VFolder* inFolder, uint32_t inOptions);
  ~XMacFSObjectIterator() override;
  XMacFSObjectIterator(const XMacFSObjectIterator&) = delete;
  XMacFSObjectIterator& operator=(const XMacFSObjectIterator&) = delete;

  // The next admitted entry: its native path and POSIX path (bytes; a
  // folder's ends with '/'); false at the end.
  bool GetNextPath(VFilePath& outPath, std::string& outPosixPath);
  // The current entry's times (a link's own); ('qorv', 600) without one,
  // after raising ('qorv', 611).
  VError GetTime(VTime* outModified, VTime* outCreated, VTime* outAccessed) const;
  // The first failure of the listing, 0 when none.
  VError GetError() const { return fError; }

 protected:
  VFileSystem* fFileSystem = nullptr;

 private:
  // Raises the listing's failure on the folder, after its cause.
  void _Fail(VError inCause);
  void _FailWithErrno(int inErrno);

  uint32_t fOptions;
  DIR* fDirectory = nullptr;
  std::string fFolderPath;
  VFilePath fFolder;
  // The native path of fFolderPath, which begins the native path of every
  // entry but those that begin volumes of their own (fMountedNames).
  VFilePath fNativeFolder;
  std::vector<std::string> fMountedNames;
  std::string fCurrentName;
  VError fError = VE_OK;
};

class XMacFileIterator : public XMacFSObjectIterator {
 public:
  XMacFileIterator(const VFolder* inFolder, uint32_t inOptions)
      : XMacFSObjectIterator(inFolder, inOptions & ~FI_WANT_FOLDERS) {}
  // A new file (one reference for the caller), or null at the end.
  VFile* Next();
};

class XMacFolderIterator : public XMacFSObjectIterator {
 public:
  XMacFolderIterator(const VFolder* inFolder, uint32_t inOptions)
      : XMacFSObjectIterator(inFolder, inOptions & ~FI_WANT_FILES) {}
  VFolder* Next();
};

}  // namespace qorv
QORV_API_END
