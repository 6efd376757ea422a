// The removal of a tree: one walk down with a descriptor per level for the
// deepest levels only (no recursion, so depth costs no stack, and a bounded
// number of descriptors: see kOpenLevels), entries unlinked as they are
// read, each folder removed on the way up. The root is a name in an open
// folder (or a path), a cancel is looked at before each entry, and the walk
// never enters a folder of another mount than the root's.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformTreeListing.h"

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

constexpr int kLockFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;
// Folders below the root the walk holds open at once, the deepest ones: a
// folder above them is closed (its listing read to its end first) and
// opened again through ".." of its subfolder when the walk comes back.
constexpr size_t kOpenLevels = 16;

// The mount an open entry lies on: its mount's id where the system tells
// it, else its device (a folder bound from the same file system then looks
// the same).
struct Mount {
  uint64_t fId = 0;
  dev_t fDevice = 0;
  bool operator==(const Mount&) const = default;
};
Mount MountOf(int inFD, const struct stat& inStatus) {
  Mount mount{0, inStatus.st_dev};
  struct statx status;
  if (statx(inFD, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &status) == 0 &&
      (status.stx_mask & STATX_MNT_ID) != 0)
    mount.fId = status.stx_mnt_id;
  return mount;
}

// Clears the immutable and append-only flags of an open entry; outOld gets
// the flags it had (0 when it keeps none or cannot tell).
int ClearLockFlags(int inFD, int& outOld) {
  outOld = 0;
  int flags = 0;
  if (ioctl(inFD, FS_IOC_GETFLAGS, &flags) != 0) return 0;  // no flags kept here
  if ((flags & kLockFlags) == 0) return 0;
  int cleared = flags & ~kLockFlags;
  if (ioctl(inFD, FS_IOC_SETFLAGS, &cleared) != 0) return Errno();
  outOld = flags;
  return 0;
}

class TreeRemover {
 public:
  TreeRemover(int inBase, const std::string& inRoot, uint32_t inOptions, TreeFailure* outFailure,
              const std::atomic<bool>* inCancel)
      : fBase(inBase),
        fRoot(inRoot),
        fForce((inOptions & kRemoveForced) != 0),
        fKeepRoot((inOptions & kRemoveContentsOnly) != 0),
        fOnlyOwn((inOptions & kRemoveOnlyOwn) != 0),
        fFailure(outFailure),
        fCancel(inCancel),
        fPrivileged(geteuid() == 0) {}

  int Run();

 private:
  struct Level {
    TreeListing fListing;
    int FD() const { return fListing.FD(); }
    // What the folder is, to be checked when it is opened again.
    dev_t fDevice = 0;
    ino_t fInode = 0;
    size_t fPathLength = 0;  // of fPath when this folder is current
    std::string fName;       // in its parent; empty for the root
    mode_t fOldMode = 0;
    bool fModeChanged = false;
    int fOldFlags = 0;  // non-zero when the lock flags were cleared
  };

  int _Fail(int inError, TreeFailure::Step inStep, const std::string& inEntry) {
    if (fFailure != nullptr)
      *fFailure = TreeFailure{.fError = inError, .fStep = inStep, .fRoot = fRoot, .fEntry = inEntry};
    return inError;
  }
  std::string _Entry(const char* inName) const {
    return fPath.empty() ? std::string(inName) : fPath + "/" + inName;
  }
  // Opens the folder inName of inParent (fBase and fRoot for the root) and,
  // when forced, unlocks it. Pushes it on success.
  int _Enter(int inParent, const char* inName, const std::string& inEntry);
  // Gives the owner search and read on a folder of this process's user
  // that it may not open, and opens it: a descriptor, or -1 and errno.
  int _Unlock(int inParent, const char* inName, Level& ioLevel);
  // Unlinks an entry that is not a folder, unlocking it once when forced.
  int _RemoveEntry(int inFolder, const char* inName);
  // Puts back the mode and flags of a folder that stays, open as inFD.
  int _Restore(Level& ioLevel, int inFD);
  // Opens the parked folder again through ".." of its open subfolder: it
  // must be the very folder it was, on the root's mount.
  int _Unpark(Level& ioLevel, const Level& inChild);

  const int fBase;
  std::string fRoot;
  bool fForce;
  bool fKeepRoot;
  bool fOnlyOwn;
  TreeFailure* fFailure;
  const std::atomic<bool>* fCancel;
  bool fPrivileged;
  Mount fMount;       // the root's
  std::string fPath;  // of the current folder, relative to the root
  std::vector<Level> fStack;
  // fStack[1] up to this one are parked; those above it are open.
  size_t fFirstOpen = 1;
};

int TreeRemover::_Unlock(int inParent, const char* inName, Level& ioLevel) {
  // The folder itself, never a link put at its name meanwhile; its mode is
  // changed through this descriptor only.
  const int entry = openat(inParent, inName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (entry < 0) return -1;
  const std::string self = DescriptorLink(entry);
  struct stat status;
  int fd = -1;
  int error = fstat(entry, &status) == 0 ? 0 : Errno();
  if (error == 0 && !S_ISDIR(status.st_mode)) error = S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
  // Another user's folder stays closed.
  if (error == 0 && status.st_uid != geteuid()) error = EACCES;
  // Without /proc/self/fd (no /proc, or a process that changed its user
  // without an exec) the folder stays as closed as it was.
  if (error == 0 && chmod(self.c_str(), (status.st_mode & 07777) | 0700) != 0) error = EACCES;
  if (error == 0) {
    ioLevel.fOldMode = status.st_mode & 07777;
    ioLevel.fModeChanged = true;
    // Opened again through the descriptor: the same folder.
    fd = open(self.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      error = Errno();
      chmod(self.c_str(), ioLevel.fOldMode);
      ioLevel.fModeChanged = false;
    }
  }
  close(entry);
  errno = error;
  return fd;
}

int TreeRemover::_Enter(int inParent, const char* inName, const std::string& inEntry) {
  Level level;
  level.fName = inName;
  int fd = openat(inParent, inName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Not readable: the owner's bits are ours to give.
  if (fd < 0 && errno == EACCES && fForce) fd = _Unlock(inParent, inName, level);
  if (fd < 0) return Errno();
  struct stat status;
  int error = fstat(fd, &status) == 0 ? 0 : Errno();
  // Checked before anything is changed in it.
  if (error == 0 && fOnlyOwn && fStack.empty() && status.st_uid != geteuid()) error = EPERM;
  // Another file system mounted in the tree is not the tree's to remove:
  // its mount point stays, busy, as the system would leave it.
  if (error == 0 && fStack.empty()) fMount = MountOf(fd, status);
  if (error == 0 && !fStack.empty() && !(MountOf(fd, status) == fMount)) error = EBUSY;
  if (error == 0 && fForce) {
    error = ClearLockFlags(fd, level.fOldFlags);
    if (error == 0 && !level.fModeChanged && !fPrivileged && status.st_uid == geteuid() &&
        (status.st_mode & 0700) != 0700) {
      if (fchmod(fd, (status.st_mode & 07777) | 0700) != 0) {
        error = Errno();
      } else {
        level.fOldMode = status.st_mode & 07777;
        level.fModeChanged = true;
      }
    }
  }
  if (error == 0) error = level.fListing.Open(fd);
  if (error != 0) {
    _Restore(level, fd);
    close(fd);
    return error;
  }
  level.fDevice = status.st_dev;
  level.fInode = status.st_ino;
  level.fPathLength = inEntry.size();
  fPath = inEntry;
  fStack.push_back(std::move(level));
  // Deeper than the walk keeps open: the highest open folder below the root
  // is closed.
  if (fStack.size() - fFirstOpen > kOpenLevels) {
    if ((error = fStack[fFirstOpen].fListing.Park()) != 0) return error;
    ++fFirstOpen;
  }
  return 0;
}

int TreeRemover::_Unpark(Level& ioLevel, const Level& inChild) {
  int error = ioLevel.fListing.Unpark(inChild.FD(), ioLevel.fDevice, ioLevel.fInode);
  struct stat status;
  if (error == 0 && fstat(ioLevel.FD(), &status) != 0) error = Errno();
  if (error == 0 && !(MountOf(ioLevel.FD(), status) == fMount)) error = EAGAIN;
  return error;
}

int TreeRemover::_RemoveEntry(int inFolder, const char* inName) {
  if (unlinkat(inFolder, inName, 0) == 0) return 0;
  int error = Errno();
  if (!fForce || (error != EPERM && error != EACCES)) return error;
  int fd = openat(inFolder, inName, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return error;  // a link, or nothing to unlock
  int old = 0;
  const int cleared = ClearLockFlags(fd, old);
  close(fd);
  if (cleared != 0 || old == 0) return cleared != 0 ? cleared : error;
  return unlinkat(inFolder, inName, 0) == 0 ? 0 : Errno();
}

int TreeRemover::_Restore(Level& ioLevel, int inFD) {
  int error = 0;
  if (ioLevel.fModeChanged && fchmod(inFD, ioLevel.fOldMode) != 0) error = Errno();
  if (ioLevel.fOldFlags != 0 && ioctl(inFD, FS_IOC_SETFLAGS, &ioLevel.fOldFlags) != 0 && error == 0)
    error = Errno();
  ioLevel.fModeChanged = false;
  ioLevel.fOldFlags = 0;
  return error;
}

int TreeRemover::Run() {
  struct stat status;
  if (fstatat(fBase, fRoot.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return _Fail(Errno(), TreeFailure::kRemoveEntry, "");
  if (!S_ISDIR(status.st_mode)) {
    if (fKeepRoot) return _Fail(ENOTDIR, TreeFailure::kRemoveFolder, "");
    if (fOnlyOwn && status.st_uid != geteuid()) return _Fail(EPERM, TreeFailure::kRemoveEntry, "");
    const int error = _RemoveEntry(fBase, fRoot.c_str());
    return error != 0 ? _Fail(error, TreeFailure::kRemoveEntry, "") : 0;
  }
  if (int error = _Enter(fBase, fRoot.c_str(), "")) return _Fail(error, TreeFailure::kRemoveFolder, "");
  int failure = 0;
  while (!fStack.empty()) {
    if (fCancel != nullptr && fCancel->load(std::memory_order_relaxed)) {
      failure = _Fail(ECANCELED, TreeFailure::kRemoveFolder, fPath);
      break;
    }
    Level& level = fStack.back();
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    int listed = 0;
    if (!level.fListing.Next(name, type, listed)) {
      if (listed != 0) {
        failure = _Fail(listed, TreeFailure::kRemoveFolder, fPath);
        break;
      }
      // Empty now: gone on the way up.
      const bool isRoot = fStack.size() == 1;
      if (isRoot && fKeepRoot) {
        failure = _Restore(level, level.FD());
        if (failure != 0) _Fail(failure, TreeFailure::kRemoveFolder, "");
        fStack.pop_back();
        break;
      }
      const std::string entryPath = fPath;
      // Back up to a parked folder: through this one, still open.
      if (fStack.size() >= 2 && fStack[fStack.size() - 2].fListing.IsParked()) {
        if (const int error = _Unpark(fStack[fStack.size() - 2], level)) {
          failure = _Fail(error, TreeFailure::kRemoveFolder, entryPath.substr(0, fStack[fStack.size() - 2].fPathLength));
          break;
        }
        fFirstOpen = fStack.size() - 2;
      }
      const std::string folderName = level.fName;
      fStack.pop_back();
      const int parent = fStack.empty() ? fBase : fStack.back().FD();
      if (unlinkat(parent, folderName.c_str(), AT_REMOVEDIR) != 0) {
        failure = _Fail(Errno(), TreeFailure::kRemoveFolder, entryPath);
        break;
      }
      if (!fStack.empty()) fPath.resize(fStack.back().fPathLength);
      continue;
    }
    if (type == DT_UNKNOWN) {
      struct stat child;
      if (fstatat(level.FD(), name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        failure = _Fail(Errno(), TreeFailure::kRemoveEntry, _Entry(name));
        break;
      }
      type = S_ISDIR(child.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      const std::string entryPath = _Entry(name);
      const int folder = level.FD();
      int error = _Enter(folder, name, entryPath);
      // Replaced by something else meanwhile: removed as that.
      if (error == ENOTDIR || error == ELOOP) error = _RemoveEntry(folder, name);
      if (error != 0 && error != ENOENT) {
        failure = _Fail(error, TreeFailure::kRemoveFolder, entryPath);
        break;
      }
      continue;
    }
    if (int error = _RemoveEntry(level.FD(), name); error != 0 && error != ENOENT) {
      failure = _Fail(error, TreeFailure::kRemoveEntry, _Entry(name));
      break;
    }
  }
  // Folders left behind get back what the walk changed: a parked one opened
  // again through the one below it, before that one is closed.
  for (size_t i = fStack.size(); i-- > 0;) {
    Level& level = fStack[i];
    if (i + 1 < fStack.size()) {
      if (level.fListing.IsParked() && fStack[i + 1].FD() >= 0) _Unpark(level, fStack[i + 1]);
      fStack[i + 1].fListing.Close();
    }
    if (level.FD() >= 0) _Restore(level, level.FD());
  }
  fStack.clear();
  return failure;
}

}  // namespace

int RemoveTree(const char* inPath, uint32_t inOptions, TreeFailure* outFailure) {
  return RemoveTreeAt(AT_FDCWD, inPath, inOptions, outFailure);
}

int RemoveTreeAt(int inFolder, const char* inName, uint32_t inOptions, TreeFailure* outFailure,
                 const std::atomic<bool>* inCancel) {
  if (inName == nullptr || inName[0] == 0) return EINVAL;
  // A name in the open folder, never a path resolved again.
  if (inFolder != AT_FDCWD && std::strchr(inName, '/') != nullptr) return EINVAL;
  TreeRemover remover(inFolder, inFolder == AT_FDCWD ? WithoutTrailingSlashes(inName) : inName, inOptions,
                      outFailure, inCancel);
  return remover.Run();
}

}  // namespace qorv::platform
