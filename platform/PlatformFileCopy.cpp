#include "platform/PlatformFileCopy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformFiles.h"

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

// The file systems cannot take the step at all (rather than this file).
bool Unsupported(int inError) {
  return inError == EOPNOTSUPP || inError == ENOTTY || inError == ENOSYS || inError == EXDEV;
}

int ReadLinkAt(int inFolder, const char* inName, size_t inSizeHint, std::vector<char>& outText) {
  outText.resize(inSizeHint + 2);
  for (;;) {
    ssize_t length = readlinkat(inFolder, inName, outText.data(), outText.size());
    if (length < 0) return Errno();
    if (static_cast<size_t>(length) < outText.size()) {
      outText[static_cast<size_t>(length)] = 0;
      return 0;
    }
    outText.resize(outText.size() * 2);
  }
}

// Copies [inOffset, inOffset + inLength) at the same place, in the kernel
// when allowed, else through a buffer. Stops early at the source's end.
int CopyRange(int inSource, int inTarget, off_t inOffset, off_t inLength, CopyLadder* ioLadder) {
  off_t done = 0;
  bool kernel = ioLadder == nullptr || !ioLadder->fNoKernelCopy.load(std::memory_order_relaxed);
  while (kernel && done < inLength) {
    loff_t from = inOffset + done;
    loff_t to = from;
    const size_t count = static_cast<size_t>(std::min<off_t>(inLength - done, off_t{1} << 30));
    ssize_t copied = copy_file_range(inSource, &from, inTarget, &to, count, 0);
    if (copied > 0) {
      done += copied;
    } else if (copied == 0) {
      return 0;  // the file shrank meanwhile
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
      if (ioLadder != nullptr && Unsupported(errno)) ioLadder->fNoKernelCopy.store(true, std::memory_order_relaxed);
      kernel = false;
    } else {
      return Errno();
    }
  }
  if (done >= inLength) return 0;
  std::vector<char> buffer(static_cast<size_t>(std::min<off_t>(inLength - done, off_t{1} << 20)));
  while (done < inLength) {
    const size_t want = static_cast<size_t>(std::min<off_t>(inLength - done, static_cast<off_t>(buffer.size())));
    size_t got = 0;
    int error = ReadFullyAt(inSource, buffer.data(), want, inOffset + done, got);
    if (error != 0) return error;
    if (got == 0) return 0;
    size_t written = 0;
    error = WriteFullyAt(inTarget, buffer.data(), got, inOffset + done, written);
    if (error != 0) return error;
    done += static_cast<off_t>(got);
  }
  return 0;
}

// The status of a new file made by this process, to skip owner changes that
// change nothing.
bool OwnedAsMadeHere(const struct stat& inStatus, const MakerIds& inIds) {
  return inStatus.st_uid == inIds.fUser && inStatus.st_gid == inIds.fGroup;
}

// Where an entry's extended attributes are reached: an open descriptor, or
// (for links and special files, which cannot be opened for it) the entry's
// name in an open folder, never followed.
class AttributeHolder {
 public:
  explicit AttributeHolder(int inFD) : fFD(inFD) {}
  AttributeHolder(int inFolder, const char* inName)
      : fPath(inFolder == AT_FDCWD || inName[0] == '/' ? std::string(inName)
                                                        : DescriptorLink(inFolder, inName)) {}

  ssize_t List(char* outNames, size_t inSize) const {
    return fFD >= 0 ? flistxattr(fFD, outNames, inSize) : llistxattr(fPath.c_str(), outNames, inSize);
  }
  ssize_t Get(const char* inName, void* outValue, size_t inSize) const {
    return fFD >= 0 ? fgetxattr(fFD, inName, outValue, inSize) : lgetxattr(fPath.c_str(), inName, outValue, inSize);
  }
  bool ByName() const { return fFD < 0; }
  int Set(const char* inName, const void* inValue, size_t inSize) const {
    return fFD >= 0 ? fsetxattr(fFD, inName, inValue, inSize, 0) : lsetxattr(fPath.c_str(), inName, inValue, inSize, 0);
  }

 private:
  int fFD = -1;
  std::string fPath;
};

// The attribute that gives a program its file capabilities.
constexpr std::string_view kCapabilityAttribute = "security.capability";

int CopyExtendedAttributes(const AttributeHolder& inSource, const AttributeHolder& inTarget,
                           bool inNoCapabilities = false) {
  std::vector<char> names(1024);
  ssize_t length;
  for (;;) {
    length = inSource.List(names.data(), names.size());
    if (length >= 0) break;
    if (errno == ERANGE) {
      ssize_t needed = inSource.List(nullptr, 0);
      if (needed < 0) return Errno();
      names.resize(static_cast<size_t>(needed) + 64);
      continue;
    }
    // A file system without attributes has none to copy; nor are those of a
    // link reached without /proc/self/fd (a process that changed its user
    // without an exec may not read it).
    if (errno == ENOTSUP || (inSource.ByName() && (errno == EACCES || errno == ENOENT))) return 0;
    return Errno();
  }
  std::vector<char> value(256);
  for (ssize_t at = 0; at < length;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    if (inNoCapabilities && name == kCapabilityAttribute) continue;
    ssize_t size;
    for (;;) {
      size = inSource.Get(name, value.data(), value.size());
      if (size >= 0) break;
      if (errno != ERANGE) break;
      ssize_t needed = inSource.Get(name, nullptr, 0);
      if (needed < 0) break;
      value.resize(static_cast<size_t>(needed) + 64);
    }
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return Errno();
    }
    if (inTarget.Set(name, value.data(), static_cast<size_t>(size)) == 0) continue;
    const bool user = std::string_view(name).starts_with("user.");
    if (errno == ENOTSUP || (errno == EPERM && !user)) continue;
    return Errno();
  }
  return 0;
}

int CopyRegularFile(const char* inFrom, const char* inTo) {
  // Whatever was put at the name since it was looked at is opened without
  // waiting (a pipe), and only a regular file is copied.
  int source = open(inFrom, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (source < 0) return Errno();
  struct stat status;
  int error = fstat(source, &status) != 0 ? Errno() : S_ISREG(status.st_mode) ? 0 : ENOTSUP;
  if (error != 0) {
    close(source);
    return error;
  }
  int target = open(inTo, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (target < 0) {
    error = Errno();
    close(source);
    return error;
  }
  error = CopyOpenFile(source, target, status);
  // Data that cannot be written back is a failed copy.
  if (close(target) != 0 && error == 0) error = Errno();
  close(source);
  if (error != 0) unlink(inTo);
  return error;
}

}  // namespace

MakerIds MakerIdsNow() { return MakerIds{geteuid(), getegid()}; }

int SourceMountOf(int inFD, SourceMount& outMount) {
  struct statvfs status;
  if (fstatvfs(inFD, &status) != 0) return Errno();
  outMount.fNoSetId = (status.f_flag & ST_NOSUID) != 0;
  outMount.fNoDevices = (status.f_flag & ST_NODEV) != 0;
  return 0;
}

bool HasHoles(const struct stat& inStatus) { return inStatus.st_blocks * 512 < inStatus.st_size; }

int CloneFileBytes(int inSource, int inTarget, CopyLadder* ioLadder) {
  if (ioLadder != nullptr && ioLadder->fNoClone.load(std::memory_order_relaxed)) return ENOTSUP;
  if (ioctl(inTarget, FICLONE, inSource) == 0) return 0;
  const int error = Errno();
  if (ioLadder != nullptr && Unsupported(error)) ioLadder->fNoClone.store(true, std::memory_order_relaxed);
  return Unsupported(error) || error == EINVAL ? ENOTSUP : error;
}

int CopyFileRange(int inSource, int inTarget, off_t inFrom, off_t inTo, bool inSparse, CopyLadder* ioLadder) {
  if (!inSparse) return CopyRange(inSource, inTarget, inFrom, inTo - inFrom, ioLadder);
  off_t at = inFrom;
  while (at < inTo) {
    off_t data = lseek(inSource, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) return 0;  // only a hole is left
      // No way to find the holes: the bytes as they read.
      return CopyRange(inSource, inTarget, at, inTo - at, ioLadder);
    }
    if (data >= inTo) return 0;
    off_t hole = lseek(inSource, data, SEEK_HOLE);
    if (hole < 0 || hole > inTo) hole = inTo;
    if (int error = CopyRange(inSource, inTarget, data, hole - data, ioLadder)) return error;
    at = hole;
  }
  return 0;
}

int CopyFileBytes(int inSource, int inTarget, const struct stat& inStatus, CopyLadder* ioLadder) {
  if (inStatus.st_size == 0) return 0;
  const int cloned = CloneFileBytes(inSource, inTarget, ioLadder);
  if (cloned != ENOTSUP) return cloned;
  const bool sparse = HasHoles(inStatus);
  if (int error = CopyFileRange(inSource, inTarget, 0, inStatus.st_size, sparse, ioLadder)) return error;
  // A hole at the end is the file's size, no bytes.
  return !sparse || ftruncate(inTarget, inStatus.st_size) == 0 ? 0 : Errno();
}

int CopyFileMetadata(int inSource, int inTarget, const struct stat& inStatus, const MakerIds* inIds,
                     const SourceMount* inMount) {
  SourceMount mount;
  if (inMount != nullptr)
    mount = *inMount;
  else if (int error = SourceMountOf(inSource, mount))
    return error;
  CopyOwnerAt(inTarget, "", inStatus, inIds);
  if (int error = CopyExtendedAttributes(AttributeHolder(inSource), AttributeHolder(inTarget), mount.fNoSetId))
    return error;
  mode_t mode = inStatus.st_mode & 07777;
  if ((mode & (S_ISUID | S_ISGID)) != 0) {
    // Whom the copy belongs to now, whatever the owner change did.
    struct stat target;
    if (fstat(inTarget, &target) != 0) return Errno();
    mode = KeptMode(inStatus, target, mount);
  }
  if (fchmod(inTarget, mode) != 0) return Errno();
  const struct timespec times[2] = {inStatus.st_atim, inStatus.st_mtim};
  return futimens(inTarget, times) == 0 ? 0 : Errno();
}

int CopyOpenFile(int inSource, int inTarget, const struct stat& inStatus, CopyLadder* ioLadder) {
  if (int error = CopyFileBytes(inSource, inTarget, inStatus, ioLadder)) return error;
  return CopyFileMetadata(inSource, inTarget, inStatus);
}

void CopyOwnerAt(int inFolder, const char* inName, const struct stat& inStatus, const MakerIds* inIds) {
  const MakerIds ids = inIds != nullptr ? *inIds : MakerIdsNow();
  // Set-id bits stay only with their group, which a folder's set-gid bit may
  // have changed in the copy.
  if (OwnedAsMadeHere(inStatus, ids) && (inStatus.st_mode & (S_ISUID | S_ISGID)) == 0) return;
  const int flags = AT_SYMLINK_NOFOLLOW | (inName[0] == 0 ? AT_EMPTY_PATH : 0);
  if (fchownat(inFolder, inName, inStatus.st_uid, inStatus.st_gid, flags) == 0) return;
  // Not the owner's to give: the group may still be one of ours.
  if (errno == EPERM && inStatus.st_gid != ids.fGroup)
    fchownat(inFolder, inName, static_cast<uid_t>(-1), inStatus.st_gid, flags);
}

int CopyExtendedAttributesAt(int inFromFolder, const char* inFromName, int inToFolder, const char* inToName) {
  return CopyExtendedAttributes(AttributeHolder(inFromFolder, inFromName), AttributeHolder(inToFolder, inToName));
}

mode_t KeptMode(const struct stat& inSource, const struct stat& inTarget, const SourceMount& inMount) {
  mode_t mode = inSource.st_mode & 07777;
  if (inMount.fNoSetId || inTarget.st_uid != inSource.st_uid) mode &= ~(S_ISUID | S_ISGID);
  if (inTarget.st_gid != inSource.st_gid) mode &= ~S_ISGID;
  return mode;
}

int CopyLinkAt(int inFromFolder, const char* inFromName, int inToFolder, const char* inToName,
               const struct stat& inStatus, const MakerIds* inIds) {
  std::vector<char> text;
  if (int error = ReadLinkAt(inFromFolder, inFromName, static_cast<size_t>(inStatus.st_size), text)) return error;
  if (symlinkat(text.data(), inToFolder, inToName) != 0) return Errno();
  CopyOwnerAt(inToFolder, inToName, inStatus, inIds);
  if (int error = CopyExtendedAttributesAt(inFromFolder, inFromName, inToFolder, inToName)) return error;
  const struct timespec times[2] = {inStatus.st_atim, inStatus.st_mtim};
  // A file system that keeps no link times loses nothing the link needs.
  utimensat(inToFolder, inToName, times, AT_SYMLINK_NOFOLLOW);
  return 0;
}

int CopyFileEntry(const char* inFrom, const char* inTo) {
  struct stat status;
  if (lstat(inFrom, &status) != 0) return Errno();
  if (S_ISLNK(status.st_mode)) return CopyLinkAt(AT_FDCWD, inFrom, AT_FDCWD, inTo, status);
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
