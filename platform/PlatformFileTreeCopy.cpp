// The whole-tree copy. One walk, depth first, with a descriptor per level
// on each side, makes every folder, link and special entry itself; each
// regular file (opened, made, copied, given its attributes) is the work of
// a small pool of threads fed through a bounded queue (the walk copies a
// file itself when the queue is full, so it never waits). A folder's own
// attributes are set by whoever lets go of it last, the walk or the thread
// of its last file: all its entries are made by then.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/PlatformFileCopy.h"
#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

// A file system without writeback to start (or without the call) leaves
// the work to the later sync; any other failure is the copy's.
int StartWriteback(int inFile) {
  if (sync_file_range(inFile, 0, 0, SYNC_FILE_RANGE_WRITE) == 0) return 0;
  return errno == EINVAL || errno == ENOSYS || errno == ESPIPE ? 0 : Errno();
}

class TreeCopier {
 public:
  TreeCopier(const TreeCopyOptions& inOptions, TreeFailure* outFailure)
      : fOptions(inOptions),
        fFailure(outFailure),
        fPoolSize(static_cast<size_t>((inOptions.fThreads > 0 ? inOptions.fThreads : kDefaultTreeCopyThreads) - 1)) {}
  ~TreeCopier() { _Finish(); }

  int Run(const std::string& inFrom, const std::string& inTo);

 private:
  // A folder of the source and its copy. Its users are the walk, until it
  // leaves the folder, and each file being copied in it; the last one to go
  // gives the copy its attributes (all its entries are made by then) and
  // closes both.
  struct Folder {
    DIR* fSource = nullptr;
    int fTarget = -1;
    struct stat fStatus = {};
    std::string fPath;  // relative to both roots
    std::atomic<int> fUsers{1};
  };
  // A regular file waiting for its copy.
  struct Job {
    Folder* fFolder;
    std::string fName;
  };

  static std::string Join(const std::string& inFolder, const char* inName) {
    return inFolder.empty() ? std::string(inName) : inFolder + "/" + inName;
  }

  // Records the first failure; later ones are consequences.
  void _Fail(int inError, TreeFailure::Step inStep, const std::string& inEntry, bool inInSource) {
    std::lock_guard lock(fLock);
    if (fFailed.load(std::memory_order_relaxed)) return;
    fFailed.store(true, std::memory_order_release);
    fError = inError;
    if (fFailure != nullptr) {
      fFailure->fError = inError;
      fFailure->fStep = inStep;
      fFailure->fRoot = inInSource ? fFrom : fTo;
      fFailure->fEntry = inEntry;
      fFailure->fInSource = inInSource;
      fFailure->fCopyInPlace = false;
    }
  }
  bool _Failed() const { return fFailed.load(std::memory_order_acquire); }
  // Whether the copy was asked to stop (a failure from then on).
  bool _Cancelled(const std::string& inEntry) {
    if (fOptions.fCancel == nullptr || !fOptions.fCancel->load(std::memory_order_relaxed)) return false;
    _Fail(ECANCELED, TreeFailure::kCopyEntry, inEntry, true);
    return true;
  }

  int _Walk();
  // Makes the copy of the folder inName of inParent (the roots for null)
  // and enters it.
  void _Enter(Folder* inParent, const char* inName);
  void _Release(Folder* inFolder);
  void _CopyLink(int inSourceFolder, int inTargetFolder, const char* inName, const std::string& inEntry);
  void _CopySpecial(int inSourceFolder, int inTargetFolder, const char* inName, const std::string& inEntry);
  void _QueueFile(Folder* inFolder, const char* inName);
  void _RunJob(Job& ioJob);
  void _Work();
  // Waits for the pool, then lets go of the folders the walk still holds.
  void _Finish();

  const TreeCopyOptions fOptions;
  TreeFailure* fFailure;
  const size_t fPoolSize;
  std::string fFrom;
  std::string fTo;
  bool fMadeRoot = false;
  dev_t fTargetDevice = 0;
  ino_t fTargetInode = 0;
  std::vector<Folder*> fStack;
  CopyLadder fLadder;

  std::mutex fLock;
  std::condition_variable fWake;
  std::deque<Job> fJobs;
  std::vector<std::thread> fThreads;
  size_t fIdle = 0;
  bool fWalkDone = false;
  std::atomic<bool> fFailed{false};
  int fError = 0;
};

void TreeCopier::_Enter(Folder* inParent, const char* inName) {
  const bool root = inParent == nullptr;
  const std::string entry = root ? std::string() : Join(inParent->fPath, inName);
  const int sourceFolder = root ? AT_FDCWD : dirfd(inParent->fSource);
  const int targetFolder = root ? AT_FDCWD : inParent->fTarget;
  const char* sourceName = root ? fFrom.c_str() : inName;
  const char* targetName = root ? fTo.c_str() : inName;
  auto folder = std::make_unique<Folder>();
  folder->fPath = entry;
  // Only the root given may be a link to follow.
  const int source = openat(sourceFolder, sourceName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW));
  if (source < 0 || fstat(source, &folder->fStatus) != 0) {
    _Fail(Errno(), TreeFailure::kReadFolder, entry, true);
    if (source >= 0) close(source);
    return;
  }
  // The copy's own root met inside the source (a copy into itself) is not
  // copied again.
  if (!root && folder->fStatus.st_dev == fTargetDevice && folder->fStatus.st_ino == fTargetInode) {
    close(source);
    return;
  }
  // Owner-only until its attributes are set.
  if (mkdirat(targetFolder, targetName, 0700) != 0) {
    _Fail(Errno(), TreeFailure::kMakeFolder, entry, false);
    close(source);
    return;
  }
  if (root) fMadeRoot = true;
  folder->fTarget = openat(targetFolder, targetName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status;
  if (folder->fTarget < 0 || (root && fstat(folder->fTarget, &status) != 0)) {
    _Fail(Errno(), TreeFailure::kMakeFolder, entry, false);
    close(source);
    if (folder->fTarget >= 0) close(folder->fTarget);
    return;
  }
  if (root) {
    fTargetDevice = status.st_dev;
    fTargetInode = status.st_ino;
  }
  folder->fSource = fdopendir(source);
  if (folder->fSource == nullptr) {
    _Fail(Errno(), TreeFailure::kReadFolder, entry, true);
    close(source);
    close(folder->fTarget);
    return;
  }
  fStack.push_back(folder.release());
}

void TreeCopier::_Release(Folder* inFolder) {
  if (inFolder->fUsers.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (!_Failed()) {
    int error = CopyFileMetadata(dirfd(inFolder->fSource), inFolder->fTarget, inFolder->fStatus);
    if (error == 0 && fOptions.fSync && fsync(inFolder->fTarget) != 0) error = Errno();
    if (error != 0) _Fail(error, TreeFailure::kFolderMetadata, inFolder->fPath, false);
  }
  closedir(inFolder->fSource);
  close(inFolder->fTarget);
  delete inFolder;
}

void TreeCopier::_CopyLink(int inSourceFolder, int inTargetFolder, const char* inName, const std::string& inEntry) {
  struct stat status;
  int error = fstatat(inSourceFolder, inName, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Errno();
  if (error == 0) error = CopyLinkAt(inSourceFolder, inName, inTargetFolder, inName, status);
  if (error != 0) _Fail(error, TreeFailure::kCopyEntry, inEntry, true);
}

void TreeCopier::_CopySpecial(int inSourceFolder, int inTargetFolder, const char* inName,
                              const std::string& inEntry) {
  struct stat status;
  int error = fstatat(inSourceFolder, inName, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Errno();
  // Listed as a special entry, now a file or a folder: the source changed
  // under the copy.
  if (error == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) error = EAGAIN;
  if (error == 0 && mknodat(inTargetFolder, inName, (status.st_mode & S_IFMT) | 0600, status.st_rdev) != 0)
    error = Errno();
  if (error == 0) {
    CopyOwnerAt(inTargetFolder, inName, status);
    error = CopyExtendedAttributesAt(inSourceFolder, inName, inTargetFolder, inName);
  }
  struct stat made;
  if (error == 0 && fstatat(inTargetFolder, inName, &made, AT_SYMLINK_NOFOLLOW) != 0) error = Errno();
  if (error == 0) {
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (fchmodat(inTargetFolder, inName, KeptMode(status, made), AT_SYMLINK_NOFOLLOW) != 0 ||
        utimensat(inTargetFolder, inName, times, AT_SYMLINK_NOFOLLOW) != 0)
      error = Errno();
  }
  if (error != 0) _Fail(error, TreeFailure::kCopyEntry, inEntry, true);
}

void TreeCopier::_QueueFile(Folder* inFolder, const char* inName) {
  inFolder->fUsers.fetch_add(1, std::memory_order_relaxed);
  Job job{inFolder, inName};
  std::unique_lock lock(fLock);
  // A full queue (or no pool): the walk copies this one itself rather than
  // wait.
  if (fJobs.size() >= 32 * fPoolSize) {
    lock.unlock();
    return _RunJob(job);
  }
  fJobs.push_back(std::move(job));
  if (fIdle > 0) {
    lock.unlock();
    fWake.notify_one();
  } else if (fThreads.size() < fPoolSize) {
    try {
      fThreads.emplace_back([this] { _Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the walk and the threads there are do it all.
    }
  }
}

void TreeCopier::_RunJob(Job& ioJob) {
  Folder* folder = ioJob.fFolder;
  const char* name = ioJob.fName.c_str();
  if (!_Failed() && !_Cancelled(Join(folder->fPath, name))) {
    // Opened and made here, so that the pool also shares that work.
    int error = 0;
    // Without waiting for a writer, should a pipe have taken the name.
    int source = openat(dirfd(folder->fSource), name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat status = {};
    if (source < 0) {
      // Replaced by a link or a socket meanwhile: copied as what it is now.
      if (errno == ELOOP)
        _CopyLink(dirfd(folder->fSource), folder->fTarget, name, Join(folder->fPath, name));
      else if (errno == ENXIO)
        _CopySpecial(dirfd(folder->fSource), folder->fTarget, name, Join(folder->fPath, name));
      else
        error = Errno();
    } else if (fstat(source, &status) != 0 ||
               (S_ISREG(status.st_mode) && fcntl(source, F_SETFL, fcntl(source, F_GETFL) & ~O_NONBLOCK) != 0)) {
      error = Errno();
    } else if (S_ISDIR(status.st_mode)) {
      error = EISDIR;
    } else if (!S_ISREG(status.st_mode)) {
      // A pipe or a device now: made again as such.
      _CopySpecial(dirfd(folder->fSource), folder->fTarget, name, Join(folder->fPath, name));
    }
    if (source >= 0 && (error != 0 || !S_ISREG(status.st_mode))) {
      close(source);
      source = -1;
    }
    if (source >= 0) {
      const int target = openat(folder->fTarget, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (target < 0) {
        error = Errno();
      } else {
        error = CopyOpenFile(source, target, status, &fLadder);
        if (error == 0 && fOptions.fStartWriteback) error = StartWriteback(target);
        if (error == 0 && fOptions.fSync && fsync(target) != 0) error = Errno();
        // Data that cannot be written back is a failed copy.
        if (close(target) != 0 && error == 0) error = Errno();
      }
      close(source);
    }
    if (error != 0) _Fail(error, TreeFailure::kCopyEntry, Join(folder->fPath, name), true);
  }
  _Release(folder);
}

void TreeCopier::_Work() {
  std::unique_lock lock(fLock);
  for (;;) {
    if (fJobs.empty()) {
      if (fWalkDone) return;
      ++fIdle;
      fWake.wait(lock, [this] { return !fJobs.empty() || fWalkDone; });
      --fIdle;
      continue;
    }
    Job job = std::move(fJobs.front());
    fJobs.pop_front();
    lock.unlock();
    _RunJob(job);
    lock.lock();
  }
}

void TreeCopier::_Finish() {
  {
    std::lock_guard lock(fLock);
    fWalkDone = true;
  }
  fWake.notify_all();
  // The walk helps with what is left.
  for (;;) {
    std::unique_lock lock(fLock);
    if (fJobs.empty()) break;
    Job job = std::move(fJobs.front());
    fJobs.pop_front();
    lock.unlock();
    _RunJob(job);
  }
  for (std::thread& thread : fThreads) thread.join();
  fThreads.clear();
  while (!fStack.empty()) {
    _Release(fStack.back());
    fStack.pop_back();
  }
}

int TreeCopier::_Walk() {
  _Enter(nullptr, "");
  while (!fStack.empty() && !_Failed() && !_Cancelled(fStack.back()->fPath)) {
    Folder* folder = fStack.back();
    errno = 0;
    struct dirent* entry = readdir(folder->fSource);
    if (entry == nullptr) {
      if (errno != 0) {
        _Fail(Errno(), TreeFailure::kReadFolder, folder->fPath, true);
        break;
      }
      fStack.pop_back();
      _Release(folder);
      continue;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (fOptions.fSkipDotNames && name[0] == '.') continue;
    const int source = dirfd(folder->fSource);
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status;
      if (fstatat(source, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        _Fail(Errno(), TreeFailure::kCopyEntry, Join(folder->fPath, name), true);
        break;
      }
      type = IFTODT(status.st_mode);
    }
    switch (type) {
      case DT_DIR:
        _Enter(folder, name);
        break;
      case DT_REG:
        _QueueFile(folder, name);
        break;
      case DT_LNK:
        _CopyLink(source, folder->fTarget, name, Join(folder->fPath, name));
        break;
      default:
        _CopySpecial(source, folder->fTarget, name, Join(folder->fPath, name));
        break;
    }
  }
  _Finish();
  return fError;
}

int TreeCopier::Run(const std::string& inFrom, const std::string& inTo) {
  fFrom = inFrom;
  fTo = inTo;
  const int error = _Walk();
  // Only a root this copy made is its to remove.
  if (error != 0 && fMadeRoot) RemoveTree(fTo.c_str(), kRemoveForced, nullptr);
  return error;
}

}  // namespace

int CopyTree(const char* inFrom, const char* inTo, const TreeCopyOptions& inOptions, TreeFailure* outFailure) {
  if (inFrom == nullptr || inTo == nullptr || inFrom[0] == 0 || inTo[0] == 0) return EINVAL;
  TreeCopier copier(inOptions, outFailure);
  return copier.Run(WithoutTrailingSlashes(inFrom), WithoutTrailingSlashes(inTo));
}

int CopyTreeInto(const char* inFrom, const char* inTo, bool inReplace, const TreeCopyOptions& inOptions,
                 TreeFailure* outFailure) {
  if (inFrom == nullptr || inTo == nullptr || inFrom[0] == 0 || inTo[0] == 0) return EINVAL;
  const std::string to = WithoutTrailingSlashes(inTo);
  auto fail = [&](int inError, TreeFailure::Step inStep, const std::string& inRoot) {
    if (outFailure != nullptr) {
      outFailure->fError = inError;
      outFailure->fStep = inStep;
      outFailure->fRoot = inRoot;
      outFailure->fEntry.clear();
      outFailure->fInSource = false;
      outFailure->fCopyInPlace = false;
    }
    return inError;
  };
  struct stat status;
  if (!inReplace && lstat(to.c_str(), &status) == 0) return fail(EEXIST, TreeFailure::kPlace, to);
  std::string hidden;
  for (int attempt = 0;; ++attempt) {
    hidden = HiddenSiblingPath(to);
    TreeFailure failure;
    const int error = CopyTree(inFrom, hidden.c_str(), inOptions, &failure);
    if (error == 0) break;
    // Another entry took the hidden name first: another name.
    if (error == EEXIST && failure.fStep == TreeFailure::kMakeFolder && failure.fEntry.empty() && attempt < 16)
      continue;
    if (outFailure != nullptr) {
      *outFailure = failure;
      // Entries of the copy are named under the name they were meant for.
      if (!failure.fInSource) outFailure->fRoot = to;
    }
    return error;
  }
  int error = RenameNoReplace(hidden.c_str(), to.c_str());
  bool exchanged = false;
  if (error == EEXIST && inReplace) {
    error = ExchangePaths(hidden.c_str(), to.c_str());
    exchanged = error == 0;
  }
  if (error != 0) {
    RemoveTree(hidden.c_str(), kRemoveForced, nullptr);
    return fail(error, TreeFailure::kPlace, to);
  }
  if (inOptions.fSync) {
    if (int synced = SyncFolder(ParentPath(to).c_str())) return fail(synced, TreeFailure::kPlace, to);
  }
  if (exchanged) {
    TreeFailure failure;
    if (int removed = RemoveTree(hidden.c_str(), 0, &failure)) {
      if (outFailure != nullptr) {
        *outFailure = failure;
        outFailure->fCopyInPlace = true;
      }
      return removed;
    }
  }
  return 0;
}

int MoveTree(const char* inFrom, const char* inTo, TreeFailure* outFailure) {
  if (inFrom == nullptr || inTo == nullptr || inFrom[0] == 0 || inTo[0] == 0) return EINVAL;
  const std::string from = WithoutTrailingSlashes(inFrom);
  const std::string to = WithoutTrailingSlashes(inTo);
  struct stat status;
  int error = lstat(from.c_str(), &status) == 0 ? 0 : Errno();
  // A link or a file moves as the one entry it is.
  if (error == 0) error = S_ISDIR(status.st_mode) ? RenameNoReplace(from.c_str(), to.c_str())
                                                  : MoveFileEntry(from.c_str(), to.c_str());
  if (error != EXDEV) {
    if (error != 0 && outFailure != nullptr) {
      outFailure->fError = error;
      outFailure->fStep = TreeFailure::kPlace;
      outFailure->fRoot = to;
      outFailure->fEntry.clear();
      outFailure->fInSource = false;
      outFailure->fCopyInPlace = false;
    }
    return error;
  }
  // The source goes only once its copy is on the disk.
  TreeCopyOptions options;
  options.fSync = true;
  if (int copied = CopyTreeInto(from.c_str(), to.c_str(), false, options, outFailure)) return copied;
  return RemoveTree(from.c_str(), 0, outFailure);
}

}  // namespace qorv::platform
