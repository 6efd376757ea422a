// The whole-tree copy. One walk, depth first, with a descriptor per level
// on each side, makes every folder, link and special entry itself and opens
// each regular file and its copy; the bytes and attributes of the files are
// copied by a small pool of threads fed through a bounded queue (the walk
// copies a file itself when the queue is full, so it never waits). A
// folder's own attributes are set when the walk leaves it: its entries are
// all made by then, and writing into files already open changes nothing of
// it.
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

std::string WithoutTrailingSlashes(const char* inPath) {
  std::string path(inPath != nullptr ? inPath : "");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ParentOf(const std::string& inPath) {
  const size_t slash = inPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : inPath.substr(0, slash);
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
  // A regular file opened on both sides, waiting for its bytes.
  struct Job {
    int fSource;
    int fTarget;
    std::string fEntry;
  };
  struct Level {
    DIR* fSource = nullptr;
    int fTarget = -1;
    struct stat fStatus = {};
    size_t fPathLength = 0;
  };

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
  std::string _Entry(const char* inName) const { return fPath.empty() ? std::string(inName) : fPath + "/" + inName; }

  int _Walk();
  // Makes the folder's copy and enters both.
  bool _Enter(int inSourceFolder, int inTargetFolder, const char* inName);
  // Gives the copy of the current folder its attributes and leaves it.
  void _Leave();
  void _CopyLink(int inSourceFolder, int inTargetFolder, const char* inName);
  void _CopySpecial(int inSourceFolder, int inTargetFolder, const char* inName);
  void _QueueFile(int inSourceFolder, int inTargetFolder, const char* inName);
  void _RunJob(Job& ioJob);
  void _Work();
  // Waits for the pool; closes what no one copied.
  void _Finish();

  const TreeCopyOptions fOptions;
  TreeFailure* fFailure;
  const size_t fPoolSize;
  std::string fFrom;
  std::string fTo;
  bool fMadeRoot = false;
  dev_t fTargetDevice = 0;
  ino_t fTargetInode = 0;
  std::string fPath;  // of the current folder, relative to both roots
  std::vector<Level> fStack;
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

bool TreeCopier::_Enter(int inSourceFolder, int inTargetFolder, const char* inName) {
  const std::string entry = inName[0] == 0 ? std::string() : _Entry(inName);
  const char* sourceName = inName[0] == 0 ? fFrom.c_str() : inName;
  const char* targetName = inName[0] == 0 ? fTo.c_str() : inName;
  Level level;
  // Only the root given may be a link to follow.
  const int openFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (inName[0] == 0 ? 0 : O_NOFOLLOW);
  int source = openat(inSourceFolder, sourceName, openFlags);
  if (source < 0 || fstat(source, &level.fStatus) != 0) {
    _Fail(Errno(), TreeFailure::kReadFolder, entry, true);
    if (source >= 0) close(source);
    return false;
  }
  // The copy's own root met inside the source (a copy into itself) is not
  // copied again.
  if (inName[0] != 0 && level.fStatus.st_dev == fTargetDevice && level.fStatus.st_ino == fTargetInode) {
    close(source);
    return true;
  }
  // Owner-only until its attributes are set on the way out.
  if (mkdirat(inTargetFolder, targetName, 0700) != 0) {
    _Fail(Errno(), TreeFailure::kMakeFolder, entry, false);
    close(source);
    return false;
  }
  if (inName[0] == 0) fMadeRoot = true;
  level.fTarget = openat(inTargetFolder, targetName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (level.fTarget >= 0 && inName[0] == 0) {
    struct stat status;
    if (fstat(level.fTarget, &status) == 0) {
      fTargetDevice = status.st_dev;
      fTargetInode = status.st_ino;
    }
  }
  level.fSource = level.fTarget >= 0 ? fdopendir(source) : nullptr;
  if (level.fSource == nullptr) {
    _Fail(Errno(), level.fTarget < 0 ? TreeFailure::kMakeFolder : TreeFailure::kReadFolder, entry, level.fTarget >= 0);
    close(source);
    if (level.fTarget >= 0) close(level.fTarget);
    return false;
  }
  fPath = entry;
  level.fPathLength = entry.size();
  fStack.push_back(level);
  return true;
}

void TreeCopier::_Leave() {
  Level& level = fStack.back();
  if (!_Failed()) {
    const int source = dirfd(level.fSource);
    int error = CopyFileMetadata(source, level.fTarget, level.fStatus);
    if (error == 0 && fOptions.fSync && fsync(level.fTarget) != 0) error = Errno();
    if (error != 0) _Fail(error, TreeFailure::kFolderMetadata, fPath, false);
  }
  closedir(level.fSource);
  close(level.fTarget);
  fStack.pop_back();
  if (!fStack.empty()) fPath.resize(fStack.back().fPathLength);
}

void TreeCopier::_CopyLink(int inSourceFolder, int inTargetFolder, const char* inName) {
  struct stat status;
  int error = fstatat(inSourceFolder, inName, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Errno();
  if (error == 0) error = CopyLinkAt(inSourceFolder, inName, inTargetFolder, inName, status);
  if (error != 0) _Fail(error, TreeFailure::kCopyEntry, _Entry(inName), true);
}

void TreeCopier::_CopySpecial(int inSourceFolder, int inTargetFolder, const char* inName) {
  struct stat status;
  int error = fstatat(inSourceFolder, inName, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Errno();
  if (error == 0 && mknodat(inTargetFolder, inName, (status.st_mode & S_IFMT) | 0600, status.st_rdev) != 0)
    error = Errno();
  if (error == 0) {
    CopyOwnerAt(inTargetFolder, inName, status);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (fchmodat(inTargetFolder, inName, status.st_mode & 07777, 0) != 0 ||
        utimensat(inTargetFolder, inName, times, AT_SYMLINK_NOFOLLOW) != 0)
      error = Errno();
  }
  if (error != 0) _Fail(error, TreeFailure::kCopyEntry, _Entry(inName), true);
}

void TreeCopier::_QueueFile(int inSourceFolder, int inTargetFolder, const char* inName) {
  const int source = openat(inSourceFolder, inName, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (source < 0) {
    // Replaced by a link meanwhile: copied as the link it is now.
    if (errno == ELOOP) return _CopyLink(inSourceFolder, inTargetFolder, inName);
    return _Fail(Errno(), TreeFailure::kCopyEntry, _Entry(inName), true);
  }
  const int target = openat(inTargetFolder, inName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (target < 0) {
    const int error = Errno();
    close(source);
    return _Fail(error, TreeFailure::kCopyEntry, _Entry(inName), true);
  }
  Job job{source, target, _Entry(inName)};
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
  int error = 0;
  if (!_Failed()) {
    struct stat status;
    error = fstat(ioJob.fSource, &status) == 0 ? 0 : Errno();
    if (error == 0) error = CopyOpenFile(ioJob.fSource, ioJob.fTarget, status, &fLadder);
    if (error == 0 && fOptions.fSync && fsync(ioJob.fTarget) != 0) error = Errno();
  }
  // Data that cannot be written back is a failed copy.
  if (close(ioJob.fTarget) != 0 && error == 0) error = Errno();
  close(ioJob.fSource);
  if (error != 0) _Fail(error, TreeFailure::kCopyEntry, ioJob.fEntry, true);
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
    closedir(fStack.back().fSource);
    close(fStack.back().fTarget);
    fStack.pop_back();
  }
}

int TreeCopier::_Walk() {
  if (!_Enter(AT_FDCWD, AT_FDCWD, "")) return fError;
  while (!fStack.empty() && !_Failed()) {
    Level& level = fStack.back();
    errno = 0;
    struct dirent* entry = readdir(level.fSource);
    if (entry == nullptr) {
      if (errno != 0) {
        _Fail(Errno(), TreeFailure::kReadFolder, fPath, true);
        break;
      }
      _Leave();
      continue;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (fOptions.fSkipDotNames && name[0] == '.') continue;
    const int source = dirfd(level.fSource);
    const int target = level.fTarget;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status;
      if (fstatat(source, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        _Fail(Errno(), TreeFailure::kCopyEntry, _Entry(name), true);
        break;
      }
      type = IFTODT(status.st_mode);
    }
    switch (type) {
      case DT_DIR:
        _Enter(source, target, name);
        break;
      case DT_REG:
        _QueueFile(source, target, name);
        break;
      case DT_LNK:
        _CopyLink(source, target, name);
        break;
      default:
        _CopySpecial(source, target, name);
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
    if (int synced = SyncFolder(ParentOf(to).c_str())) return fail(synced, TreeFailure::kPlace, to);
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
