/*
 * Lists one folder entry by entry through a single open directory stream, filtering on the option
 * bits and giving each entry a native and a POSIX path. The constructor opens the stream and
 * prepares the folder's native path and its mounted names; GetNextPath then reads until an entry
 * passes, and the two Next methods wrap that path in a new object. GetTime works from the name
 * GetNextPath stored last, so it must follow a successful call. A folder that could not be opened
 * leaves the stream null, and the listing ends at once.
 */
#include "files/mac/XMacFSObjectIterator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFileSystem.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "files/mac/XMacVolumes.h"
#include "platform/PlatformFiles.h"
#include "values/VTime.h"

namespace qorv {

XMacFSObjectIterator::XMacFSObjectIterator(const VFolder* inFolder, uint32_t inOptions) : fOptions(inOptions) {
  if (inFolder == nullptr) return;
  fFileSystem = inFolder->GetFileSystem();
  fFolder = inFolder->GetPath();
  fFolderPath = inFolder->GetPosixPathBytes();
  if (fFolderPath.empty()) return;
  // Entry names are appended directly to this path, so "/a/b" must become "/a/b/" for "c" to give
  // "/a/b/c".
  if (fFolderPath.back() != '/') fFolderPath.push_back('/');
  // The folder the walk reaches, listed through the descriptor opened.
  platform::PathWalk how;
  how.fFlags = O_RDONLY;
  platform::Descriptor folder;
  if (int error = platform::WalkPath(fFolderPath, how, folder)) {
    _FailWithErrno(error);
    return;
  }
  fDirectory = fdopendir(folder.Get());
  if (fDirectory == nullptr) {
    _FailWithErrno(errno);
    return;
  }
  // After fdopendir succeeds the stream owns the descriptor and closedir closes it; without this
  // release it would be closed twice. On the failure path above, the Descriptor still owns it.
  folder.Release();
  VString native;
  if (XMacFile::PosixFullPathToHFS(fFolderPath.c_str(), false, native)) fNativeFolder.FromFullPath(native);
  fMountedNames = XMacVolumes::Get().GetMountedNamesIn(fFolderPath);
}

XMacFSObjectIterator::~XMacFSObjectIterator() {
  if (fDirectory != nullptr) closedir(fDirectory);
}

void XMacFSObjectIterator::_Fail(VError inCause) {
  // The first cause is kept for GetError, while later failures are still raised.
  if (fError == VE_OK) fError = inCause;
  ThrowFileError(fFolder, inCause, VE_FOLDER_CANNOT_GET_ATTRIBUTES);
}

void XMacFSObjectIterator::_FailWithErrno(int inErrno) { _Fail(MakePosixVError(inErrno)); }

bool XMacFSObjectIterator::GetNextPath(VFilePath& outPath, std::string& outPosixPath) {
  // Cleared first, so that after the end or a failure GetTime has no stale entry to answer for.
  fCurrentName.clear();
  if (fDirectory == nullptr) return false;
  const int folderFD = dirfd(fDirectory);
  for (;;) {
    // readdir returns null both at the end and on error; only an errno zeroed beforehand tells
    // them apart.
    errno = 0;
    struct dirent* entry = readdir(fDirectory);
    if (entry == nullptr) {
      if (errno != 0) _FailWithErrno(errno);
      return false;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    // DT_UNKNOWN passes because a file system may not report types; the status read below settles
    // it.
    if (type != DT_UNKNOWN && type != DT_DIR && type != DT_REG && type != DT_LNK) continue;
    const bool dotName = name[0] == '.';
    const bool invisibles = (fOptions & FI_WANT_INVISIBLES) != 0;
    if (dotName && !invisibles) continue;
    std::string path = fFolderPath + name;
    struct stat status;
    if (type == DT_UNKNOWN) {
      // Not following links keeps a link typed as DT_LNK, so it takes the same route as one
      // readdir had typed.
      if (fstatat(folderFD, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry removed meanwhile is no longer there to list.
        if (errno != ENOENT) _FailWithErrno(errno);
        continue;
      }
      type = S_ISDIR(status.st_mode)   ? DT_DIR
             : S_ISREG(status.st_mode) ? DT_REG
             : S_ISLNK(status.st_mode) ? DT_LNK
                                       : DT_UNKNOWN;
      if (type == DT_UNKNOWN) continue;
    }
    bool followed = false;
    if (type == DT_LNK && (fOptions & FI_RESOLVE_ALIASES) != 0) {
      followed = true;
      // Followed as the walk allows, to its real path.
      platform::Descriptor target;
      std::string real;
      if (platform::OpenEntry(path, true, target) != 0 || platform::GetDescriptorPath(target.Get(), real) != 0 ||
          fstat(target.Get(), &status) != 0)
        continue;
      path = real;
      type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
      if (type == DT_UNKNOWN) continue;
      // The dot rule applies to the target too: without FI_WANT_INVISIBLES, a link "notes" to
      // "/x/.notes" is left out.
      if (!invisibles && XMacFile::PosixNameBeginsWithDot(real.c_str())) continue;
    }
    // Whatever is not a folder counts as a file here, including a link that was not followed.
    if (type == DT_DIR ? (fOptions & FI_WANT_FOLDERS) == 0 : (fOptions & FI_WANT_FILES) == 0) continue;
    if (type == DT_DIR && path.back() != '/') path.push_back('/');
    // A volume mounted in this folder has a native path of its own, so it cannot be built from the
    // folder's.
    const bool mountPoint = !fMountedNames.empty() && std::find(fMountedNames.begin(), fMountedNames.end(),
                                                                std::string_view(name)) != fMountedNames.end();
    if (fNativeFolder.IsFolder() && !followed && !mountPoint) {
      // The folder's native path and the name: no look-up per entry.
      VString text;
      XMacFile::GetTextFromPosixBytes(name, std::strlen(name), text);
      // ':' separates names in native paths, so the POSIX name "a:b" is written "a/b".
      text.Exchange(':', '/');
      outPath = fNativeFolder;
      if (type == DT_DIR)
        outPath.ToSubFolder(text);
      else
        outPath.ToSubFile(text);
    } else {
      VString native;
      if (!XMacFile::PosixFullPathToHFS(path.c_str(), false, native)) {
        // A path with no native form: no system call failed.
        _Fail(VE_INVALID_PARAMETER);
        // The listing goes on with the next entry, but GetError keeps the failure.
        continue;
      }
      outPath.FromFullPath(native, NativePathStyle);
    }
    if (fFileSystem != nullptr && !outPath.IsChildOf(fFileSystem->GetRoot())) continue;
    fCurrentName = name;
    outPosixPath = std::move(path);
    return true;
  }
}

VError XMacFSObjectIterator::GetTime(VTime* outModified, VTime* outCreated, VTime* outAccessed) const {
  if (fCurrentName.empty() || fDirectory == nullptr) {
    VString posix;
    XMacFile::GetTextFromPosixBytes(fFolderPath.data(), fFolderPath.size(), posix);
    RaiseFileError(VFilePath(posix, PosixPathStyle), VE_FILE_CANNOT_RESOLVE_ALIAS);
    return VE_FILE_NOT_FOUND;
  }
  // Built from the entry's name in the folder, not from the resolved path, so a followed link is
  // looked up as the link.
  return XMacFile::GetTimeAttributes((fFolderPath + fCurrentName).c_str(), false, outModified, outCreated, outAccessed);
}

VFile* XMacFileIterator::Next() {
  VFilePath path;
  std::string posix;
  if (!GetNextPath(path, posix)) return nullptr;
  return new VFile(posix.c_str(), path, fFileSystem);
}

VFolder* XMacFolderIterator::Next() {
  VFilePath path;
  std::string posix;
  if (!GetNextPath(path, posix)) return nullptr;
  return new VFolder(posix.c_str(), path, fFileSystem);
}

}  // namespace qorv
