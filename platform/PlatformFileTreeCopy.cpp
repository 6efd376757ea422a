// The whole-tree copy. One walk, depth first, with a descriptor per level
// on each side for the deepest levels only (see kOpenLevels), makes every
// folder, link and special entry itself, and hands
// the regular files of each folder to a small pool of threads in batches
// (a bounded queue; the walk copies a batch itself when the queue is full,
// so it never waits): a thread makes a whole batch in one folder, so that
// threads seldom wait for one folder's lock to make files in it. A file is
// copied in chunks, each written back as soon as it is in when asked; the
// chunks of a large file are shared by every thread that is free. A
// folder's own attributes are set by whoever lets go of it last, the walk
// or the thread of its last file: all its entries are made by then. Every
// entry is judged on the status the copy takes anyway, through the
// descriptor it copies from, and on the mount of its folder, read once per
// folder. A file with several names is copied once, at the first name met;
// its other names are links to that copy, never to anything else.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/PlatformDescriptor.h"
#include "platform/PlatformDisks.h"
#include "platform/PlatformFileCopy.h"
#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPathWalk.h"
#include "platform/PlatformTreeListing.h"

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

// A file is copied, and written back, this much at a time.
constexpr off_t kChunkBytes = off_t{8} << 20;
// A file this large has its writeback started by its copier, chunk by
// chunk; smaller ones are left to the pacer, as a call each costs more
// than their bytes.
constexpr off_t kWritebackFileBytes = off_t{64} << 10;
// The pacer's passes start at least this far apart.
constexpr auto kPacerPeriod = std::chrono::milliseconds(20);
// A file of this size or more is shared among the threads.
constexpr off_t kSharedFileBytes = 4 * kChunkBytes;
// The regular files of one folder handed to a thread at once.
constexpr size_t kBatchFiles = 32;
// Batches the queue holds per pool thread before the walk copies one itself.
constexpr size_t kQueuedBatchesPerThread = 4;
// Folders below the root the walk holds open at once, the deepest ones: a
// folder above them is closed (its listing read to its end first) and
// opened again through ".." of its subfolder when the walk comes back.
// The copy so holds a bounded number of descriptors whatever the depth.
constexpr size_t kOpenLevels = 16;

// Starts writing the range of the file to the disk without waiting. A file
// system without writeback to start (or without the call) leaves the work
// to the later sync; any other failure is the copy's.
int StartWriteback(int inFile, off_t inFrom, off_t inLength) {
  if (sync_file_range(inFile, inFrom, inLength, SYNC_FILE_RANGE_WRITE) == 0) return 0;
  return errno == EINVAL || errno == ENOSYS || errno == ESPIPE ? 0 : Errno();
}

// Opens (O_PATH) the folder at inPath, names separated by '/', beneath
// inRoot, following no link and crossing no mount: in as few calls as the
// system takes such a path in, else a name at a time.
int OpenFolderBeneath(int inRoot, const std::string& inPath, Descriptor& outFolder) {
  static std::atomic<bool> sNoOpenat2{false};
  Descriptor folder(fcntl(inRoot, F_DUPFD_CLOEXEC, 0));
  if (!folder.IsOpen()) return Errno();
  for (size_t at = 0; at < inPath.size();) {
    size_t end = inPath.find('/', at);
    if (end == std::string::npos) end = inPath.size();
    Descriptor next;
    if (!sNoOpenat2.load(std::memory_order_relaxed)) {
      // The most whole names one call takes.
      size_t most = inPath.size();
      if (most - at >= PATH_MAX) most = inPath.rfind('/', at + PATH_MAX - 1);
      if (most != std::string::npos && most > end) end = most;
      open_how how{};
      how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
      const std::string names = inPath.substr(at, end - at);
      next.Reset(static_cast<int>(syscall(SYS_openat2, folder.Get(), names.c_str(), &how, sizeof(how))));
      if (!next.IsOpen() && errno != ENOSYS && errno != E2BIG) return Errno();
      if (!next.IsOpen()) {
        sNoOpenat2.store(true, std::memory_order_relaxed);
        end = inPath.find('/', at);
        if (end == std::string::npos) end = inPath.size();
      }
    }
    if (!next.IsOpen()) {
      const std::string name = inPath.substr(at, end - at);
      next.Reset(openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.IsOpen()) return Errno();
    }
    folder = std::move(next);
    at = end + 1;
  }
  outFolder = std::move(folder);
  return 0;
}

class TreeCopier {
 public:
  TreeCopier(const TreeCopyOptions& inOptions, TreeFailure* outFailure)
      : fOptions(inOptions),
        fFailure(outFailure),
        fPoolSize(static_cast<size_t>((inOptions.fThreads > 0 ? inOptions.fThreads : DefaultTreeCopyThreads()) - 1)),
        fIds(MakerIdsNow()) {}
  ~TreeCopier() { _Finish(); }

  int Run(const std::string& inFrom, const std::string& inTo);

 private:
  // A folder of the source and its copy. Its users are the walk, until it
  // leaves the folder, each batch of its files and each shared file in it;
  // the last one to go gives the copy its attributes (all its entries are
  // made by then) and closes both.
  struct Folder {
    TreeListing fSource;
    int fTarget = -1;
    struct stat fStatus = {};
    SourceMount fMount;
    std::string fPath;  // relative to both roots
    std::atomic<int> fUsers{1};
    // Regular files listed and not yet handed out.
    std::vector<std::string> fPending;
    // Closed on both sides while the walk is deeper (no job holds it then):
    // what its copy is, to be checked when it is opened again.
    dev_t fTargetDevice = 0;
    ino_t fTargetInode = 0;
  };
  // Where the first name met of a file with several names was copied,
  // relative to the copy's root, and what the copy is.
  struct LinkedCopy {
    std::string fPath;
    dev_t fDevice = 0;
    ino_t fInode = 0;
  };
  // One regular file being copied: its chunks are claimed in turn by its
  // users (the thread that opened it, and the helpers it called for a
  // large one); the last to go finishes it.
  struct FileCopy {
    Folder* fFolder = nullptr;
    std::string fName;
    int fSource = -1;
    int fTarget = -1;
    struct stat fStatus = {};
    SourceMount fMount;
    bool fSparse = false;
    bool fShared = false;  // on the heap, holding a use of its folder
    std::atomic<off_t> fNext{0};
    std::atomic<int> fUsers{1};
    std::atomic<int> fError{0};
  };
  // Files of one folder to copy, or a share of a large file's chunks.
  struct Job {
    Folder* fFolder = nullptr;
    std::vector<std::string> fNames;
    FileCopy* fShare = nullptr;
  };

  static std::string Join(const std::string& inFolder, const std::string& inName) {
    return inFolder.empty() ? inName : inFolder + "/" + inName;
  }

  // Records the first failure; later ones are consequences. A refused
  // entry's status tells its owner and mode.
  void _Fail(int inError, TreeFailure::Step inStep, const std::string& inEntry, bool inInSource,
             const struct stat* inRefused = nullptr, OtherWriter inWriter = {}, const std::string& inImage = {}) {
    std::lock_guard lock(fLock);
    if (fFailed.load(std::memory_order_relaxed)) return;
    fFailed.store(true, std::memory_order_release);
    fError = inError;
    if (fFailure != nullptr) {
      *fFailure = TreeFailure{
          .fError = inError, .fStep = inStep, .fRoot = inInSource ? fFrom : fTo, .fEntry = inEntry,
          .fInSource = inInSource};
      if (inRefused != nullptr) {
        fFailure->fOwner = inRefused->st_uid;
        fFailure->fGroup = inRefused->st_gid;
        fFailure->fMode = inRefused->st_mode;
        fFailure->fWriter = inWriter;
        fFailure->fImage = inImage;
      }
    }
  }
  bool _Failed() const { return fFailed.load(std::memory_order_acquire); }
  // Where the copy's root is made, by name.
  int _TargetParent() const { return fOptions.fTargetParent >= 0 ? fOptions.fTargetParent : AT_FDCWD; }
  bool _CancelAsked() const {
    return fOptions.fCancel != nullptr && fOptions.fCancel->load(std::memory_order_relaxed);
  }
  // Whether the copy was asked to stop (a failure from then on).
  bool _Cancelled(const std::string& inEntry) {
    if (!_CancelAsked()) return false;
    _Fail(ECANCELED, TreeFailure::kCopyEntry, inEntry, true);
    return true;
  }

  // Whether the source entry open as inFD (-1 for a link) with this status,
  // read from a mount that keeps no devices when inNoDevices, may not be
  // copied: then the copy failed.
  bool _Refused(int inFD, const struct stat& inStatus, bool inNoDevices, const std::string& inEntry);
  // Whether the entry open as inFD, the first met of its file system, lies
  // on a disk image that someone else may write, when such entries are
  // refused: then the copy failed.
  bool _RefusedImage(int inFD, const struct stat& inStatus, const std::string& inEntry);

  int _Walk();
  // Makes the copy of the folder inName of inParent (the roots for null)
  // and enters it.
  void _Enter(Folder* inParent, const char* inName);
  // Lets go of a use of the folder: nothing of it is touched after the
  // count, as the last user may free it at once on another thread.
  void _Release(Folder* inFolder);
  // Closes the folder once no job holds it, its listing kept: false when
  // the copy failed.
  bool _Park(Folder* ioFolder);
  // Opens the parked folder again through ".." of its open subfolder, on
  // both sides; each must be the very folder it was.
  bool _Unpark(Folder* ioFolder, const Folder& inChild);
  // The next entry of the current folder's listing: false at its end (or
  // when it failed: then the copy failed).
  bool _NextEntry(Folder* inFolder, const char*& outName, unsigned char& outType);
  // Makes the copy of the source file of this status at inName of the
  // folder: a new file (its descriptor; -1 and errno when it cannot be
  // made), or, for a file already copied under another name, a link to
  // that copy (-1 and outLinked; a failure is the copy's then).
  int _MakeFile(Folder* inFolder, const char* inName, const struct stat& inStatus, bool& outLinked);
  // Links inName of the folder to the copy made at another name.
  int _LinkToCopy(Folder* inFolder, const char* inName, const LinkedCopy& inCopy);
  void _CopyLink(Folder* inFolder, const char* inName);
  void _CopySpecial(Folder* inFolder, const char* inName);
  // Hands the folder's pending files out as one batch.
  void _QueueBatch(Folder* inFolder);
  // Queues the job (at the front for a share of a file being copied); false
  // when the queue is full, the job left to the caller.
  bool _Queue(Job& ioJob, bool inFront);
  void _RunJob(Job& ioJob);
  // Takes the first queued job, fLock held: false when none is queued.
  bool _TakeJob(Job& outJob);
  void _CopyFile(Folder* inFolder, const std::string& inName);
  // Copies chunks of the file until none is left (or the copy failed).
  void _CopyChunks(FileCopy& ioFile);
  // Lets go of the file; the last user sets its size and attributes, syncs
  // and closes it. Answers whether it was the last.
  bool _LeaveFile(FileCopy& ioFile);
  void _Work();
  // Starts the pacer: while the copy runs, a thread writes the target's
  // file system to the disk pass after pass (syncfs), so that the data of
  // small files reaches the disk during the copy rather than after it,
  // written by the kernel's flusher in large requests.
  void _StartPacer(int inTargetRoot);
  void _StopPacer();
  // Waits for the pool and the pacer, then lets go of the folders the walk
  // still holds.
  void _Finish();

  const TreeCopyOptions fOptions;
  TreeFailure* fFailure;
  const size_t fPoolSize;
  // They cannot change while the copy runs.
  const MakerIds fIds;
  std::string fFrom;
  std::string fTo;
  bool fMadeRoot = false;
  dev_t fTargetDevice = 0;
  ino_t fTargetInode = 0;
  std::vector<Folder*> fStack;
  // fStack[1] up to this one are parked; those above it are open.
  size_t fFirstOpen = 1;
  CopyLadder fLadder;
  // The copy's root, held to the end for the links made in it.
  Descriptor fTargetRoot;
  std::mutex fLinksLock;
  std::map<std::pair<dev_t, ino_t>, LinkedCopy> fLinked;

  std::mutex fLock;
  std::condition_variable fWake;
  // A folder the walk waits for was let go of by a job.
  std::condition_variable fLetGo;
  // The walk waits for the jobs holding a folder to end. The copier's, not
  // the folder's: a job reads it after letting go of the folder.
  std::atomic<bool> fWalkAwaits{false};
  std::deque<Job> fJobs;
  size_t fQueuedBatches = 0;
  std::vector<std::thread> fThreads;
  size_t fIdle = 0;
  bool fWalkDone = false;
  std::atomic<bool> fFailed{false};
  int fError = 0;

  std::thread fPacer;
  int fPacerFolder = -1;
  std::mutex fPacerLock;
  std::condition_variable fPacerWake;
  bool fPacerStop = false;
};

void TreeCopier::_Enter(Folder* inParent, const char* inName) {
  const bool root = inParent == nullptr;
  const bool rootByName = root && fOptions.fSourceFolder < 0;
  const std::string entry = root ? std::string() : Join(inParent->fPath, inName);
  const int sourceFolder = root ? (rootByName ? AT_FDCWD : fOptions.fSourceFolder) : inParent->fSource.FD();
  const int targetFolder = root ? _TargetParent() : inParent->fTarget;
  // The root given as a descriptor is opened anew, for a listing of its own.
  const char* sourceName = root ? (rootByName ? fFrom.c_str() : ".") : inName;
  const char* targetName = root ? fTo.c_str() : inName;
  auto folder = std::make_unique<Folder>();
  folder->fPath = entry;
  // Only the root given by name may be a link to follow.
  const int source =
      openat(sourceFolder, sourceName, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (rootByName ? 0 : O_NOFOLLOW));
  int error = source < 0 || fstat(source, &folder->fStatus) != 0 ? Errno() : 0;
  // Each folder may be another mount (one on the same file system too).
  if (error == 0) error = SourceMountOf(source, folder->fMount);
  if (error != 0) {
    _Fail(error, TreeFailure::kReadFolder, entry, true);
    if (source >= 0) close(source);
    return;
  }
  // The copy's own root met inside the source (a copy into itself) is not
  // copied again.
  if (!root && folder->fStatus.st_dev == fTargetDevice && folder->fStatus.st_ino == fTargetInode) {
    close(source);
    return;
  }
  const bool otherFileSystem = root || folder->fStatus.st_dev != inParent->fStatus.st_dev;
  if (_Refused(source, folder->fStatus, false, entry) ||
      (otherFileSystem && _RefusedImage(source, folder->fStatus, entry))) {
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
    fTargetRoot.Reset(fcntl(folder->fTarget, F_DUPFD_CLOEXEC, 0));
    if (!fTargetRoot.IsOpen()) {
      _Fail(Errno(), TreeFailure::kMakeFolder, entry, false);
      close(source);
      close(folder->fTarget);
      return;
    }
    if (fOptions.fStartWriteback) _StartPacer(folder->fTarget);
  }
  if (const int listed = folder->fSource.Open(source)) {
    _Fail(listed, TreeFailure::kReadFolder, entry, true);
    close(source);
    close(folder->fTarget);
    return;
  }
  fStack.push_back(folder.release());
}

void TreeCopier::_Release(Folder* inFolder) {
  const int users = inFolder->fUsers.fetch_sub(1);
  // Perhaps the walk, its last user, waits to close it: whichever of the
  // count and the walk's flag comes second sees the other.
  if (users == 2 && fWalkAwaits.load()) {
    std::lock_guard lock(fLock);
    fLetGo.notify_all();
  }
  if (users != 1) return;
  // Parked only in a copy that failed, left as it is.
  if (!_Failed() && !inFolder->fSource.IsParked()) {
    int error = CopyFileMetadata(inFolder->fSource.FD(), inFolder->fTarget, inFolder->fStatus, &fIds,
                                 &inFolder->fMount);
    if (error == 0 && fOptions.fSync && fsync(inFolder->fTarget) != 0) error = Errno();
    if (error != 0) _Fail(error, TreeFailure::kFolderMetadata, inFolder->fPath, false);
  }
  if (inFolder->fTarget >= 0) close(inFolder->fTarget);
  delete inFolder;
}

bool TreeCopier::_Refused(int inFD, const struct stat& inStatus, bool inNoDevices, const std::string& inEntry) {
  int error = 0;
  OtherWriter writer;
  if (fOptions.fRefuseOthersEntries) {
    // A link's mode says nothing: only its owner may change it.
    if (!S_ISLNK(inStatus.st_mode))
      writer = OtherWriterOf(inFD, inStatus, fIds.fUser);
    else if (inStatus.st_uid != 0 && inStatus.st_uid != fIds.fUser)
      writer = {OtherWriter::kOwner, inStatus.st_uid};
    if (writer) error = EPERM;
  }
  if (error == 0 && (S_ISBLK(inStatus.st_mode) || S_ISCHR(inStatus.st_mode)) &&
      (fOptions.fRefuseDevices || inNoDevices))
    error = ENODEV;
  if (error == 0) return false;
  _Fail(error, TreeFailure::kRefused, inEntry, true, &inStatus, writer);
  return true;
}

bool TreeCopier::_RefusedImage(int inFD, const struct stat& inStatus, const std::string& inEntry) {
  if (!fOptions.fRefuseOthersEntries) return false;
  for (const DiskImage& image : DiskImagesUnder(inFD)) {
    // An image that cannot be told is anybody's.
    OtherWriter writer{OtherWriter::kUnknown, 0};
    struct stat status;
    if (image.fFile.IsOpen() && fstat(image.fFile.Get(), &status) == 0)
      writer = OtherWriterOf(image.fFile.Get(), status, fIds.fUser);
    if (!writer) continue;
    _Fail(EPERM, TreeFailure::kRefused, inEntry, true, &inStatus, writer, image.fPath);
    return true;
  }
  return false;
}

void TreeCopier::_CopyLink(Folder* inFolder, const char* inName) {
  const int sourceFolder = inFolder->fSource.FD();
  const std::string entry = Join(inFolder->fPath, inName);
  struct stat status;
  int error = fstatat(sourceFolder, inName, &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Errno();
  if (error == 0 && _Refused(-1, status, false, entry)) return;
  if (error == 0) error = CopyLinkAt(sourceFolder, inName, inFolder->fTarget, inName, status, &fIds);
  if (error != 0) _Fail(error, TreeFailure::kCopyEntry, entry, true);
}

void TreeCopier::_CopySpecial(Folder* inFolder, const char* inName) {
  const int sourceFolder = inFolder->fSource.FD();
  const int targetFolder = inFolder->fTarget;
  const std::string entry = Join(inFolder->fPath, inName);
  // Opened only to be judged, never to be read: a pipe does not wait.
  const Descriptor special(openat(sourceFolder, inName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  int error = special.IsOpen() && fstat(special.Get(), &status) == 0 ? 0 : Errno();
  // Listed as a special entry, now a file or a folder: the source changed
  // under the copy.
  if (error == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode))) error = EAGAIN;
  // A node of another file system than its folder's is a mount of its own,
  // whose options are not known without opening it: it keeps no device.
  const bool noDevices = error == 0 && (inFolder->fMount.fNoDevices || status.st_dev != inFolder->fStatus.st_dev);
  if (error == 0 && _Refused(special.Get(), status, noDevices, entry)) return;
  if (error == 0 && mknodat(targetFolder, inName, (status.st_mode & S_IFMT) | 0600, status.st_rdev) != 0)
    error = Errno();
  if (error == 0) {
    CopyOwnerAt(targetFolder, inName, status, &fIds);
    error = CopyExtendedAttributesAt(sourceFolder, inName, targetFolder, inName);
  }
  struct stat made;
  if (error == 0 && fstatat(targetFolder, inName, &made, AT_SYMLINK_NOFOLLOW) != 0) error = Errno();
  if (error == 0) {
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (fchmodat(targetFolder, inName, KeptMode(status, made, inFolder->fMount), AT_SYMLINK_NOFOLLOW) != 0 ||
        utimensat(targetFolder, inName, times, AT_SYMLINK_NOFOLLOW) != 0)
      error = Errno();
  }
  if (error != 0) _Fail(error, TreeFailure::kCopyEntry, entry, true);
}

bool TreeCopier::_Queue(Job& ioJob, bool inFront) {
  std::unique_lock lock(fLock);
  const bool batch = ioJob.fShare == nullptr;
  if (batch && fQueuedBatches >= kQueuedBatchesPerThread * fPoolSize) return false;
  if (batch) ++fQueuedBatches;
  if (inFront)
    fJobs.push_front(std::move(ioJob));
  else
    fJobs.push_back(std::move(ioJob));
  if (fIdle > 0) {
    lock.unlock();
    fWake.notify_one();
  } else if (!fWalkDone && fThreads.size() < fPoolSize) {
    // Once the walk is done it joins the pool: a thread queueing a large
    // file's shares then leaves them to the threads there are.
    try {
      fThreads.emplace_back([this] { _Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the walk and the threads there are do it all.
    }
  }
  return true;
}

void TreeCopier::_QueueBatch(Folder* inFolder) {
  if (inFolder->fPending.empty()) return;
  inFolder->fUsers.fetch_add(1, std::memory_order_relaxed);
  Job job{inFolder, std::move(inFolder->fPending), nullptr};
  inFolder->fPending.clear();
  // A full queue (or no pool): the walk copies this batch itself rather
  // than wait.
  if (!_Queue(job, false)) _RunJob(job);
}

void TreeCopier::_RunJob(Job& ioJob) {
  if (ioJob.fShare != nullptr) {
    _CopyChunks(*ioJob.fShare);
    if (_LeaveFile(*ioJob.fShare)) delete ioJob.fShare;
    return;
  }
  Folder* folder = ioJob.fFolder;
  for (const std::string& name : ioJob.fNames) {
    if (_Failed() || (_CancelAsked() && _Cancelled(Join(folder->fPath, name)))) break;
    _CopyFile(folder, name);
  }
  _Release(folder);
}

void TreeCopier::_CopyFile(Folder* inFolder, const std::string& inName) {
  const char* name = inName.c_str();
  const int sourceFolder = inFolder->fSource.FD();
  // Without waiting for a writer, should a pipe have taken the name. On a
  // regular file the flag changes nothing that the copy does (a file
  // system that would answer EAGAIN for it gets the flag cleared then).
  const int source = openat(sourceFolder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (source < 0) {
    // Replaced by a link or a socket meanwhile: copied as what it is now.
    if (errno == ELOOP)
      _CopyLink(inFolder, name);
    else if (errno == ENXIO)
      _CopySpecial(inFolder, name);
    else
      _Fail(Errno(), TreeFailure::kCopyEntry, Join(inFolder->fPath, inName), true);
    return;
  }
  struct stat status;
  int error = fstat(source, &status) == 0 ? 0 : Errno();
  if (error == 0 && S_ISDIR(status.st_mode)) error = EISDIR;
  if (error != 0 || !S_ISREG(status.st_mode)) {
    close(source);
    if (error != 0)
      _Fail(error, TreeFailure::kCopyEntry, Join(inFolder->fPath, inName), true);
    else  // a pipe or a device now: made again as such
      _CopySpecial(inFolder, name);
    return;
  }
  // A file of another file system than its folder's is a mount of its own.
  SourceMount mount = inFolder->fMount;
  if (status.st_dev != inFolder->fStatus.st_dev) error = SourceMountOf(source, mount);
  if (error != 0 || _Refused(source, status, false, Join(inFolder->fPath, inName)) ||
      (status.st_dev != inFolder->fStatus.st_dev && _RefusedImage(source, status, Join(inFolder->fPath, inName)))) {
    if (error != 0) _Fail(error, TreeFailure::kCopyEntry, Join(inFolder->fPath, inName), true);
    close(source);
    return;
  }
  bool linked = false;
  const int target = _MakeFile(inFolder, name, status, linked);
  if (target < 0) {
    if (!linked) _Fail(Errno(), TreeFailure::kCopyEntry, Join(inFolder->fPath, inName), true);
    close(source);
    return;
  }
  // Cloned whole where the file systems share blocks: no chunk to copy.
  const int cloned = status.st_size > 0 ? CloneFileBytes(source, target, &fLadder) : 0;
  const bool shared = cloned == ENOTSUP && status.st_size >= kSharedFileBytes && fPoolSize > 0;
  std::unique_ptr<FileCopy> owned;
  FileCopy local;
  FileCopy& file = shared ? *(owned = std::make_unique<FileCopy>()) : local;
  file.fFolder = inFolder;
  file.fName = inName;
  file.fSource = source;
  file.fTarget = target;
  file.fStatus = status;
  file.fMount = mount;
  file.fSparse = HasHoles(status);
  file.fShared = shared;
  if (cloned != ENOTSUP) {
    // Nothing to copy: the clone made it, or failed.
    file.fNext.store(status.st_size, std::memory_order_relaxed);
    file.fError.store(cloned, std::memory_order_relaxed);
  }
  if (shared) {
    // Every free thread may take chunks; a helper that comes when none is
    // left only lets go.
    inFolder->fUsers.fetch_add(1, std::memory_order_relaxed);
    const off_t chunks = (status.st_size + kChunkBytes - 1) / kChunkBytes;
    const size_t helpers = std::min(fPoolSize, static_cast<size_t>(chunks - 1));
    file.fUsers.store(static_cast<int>(helpers) + 1, std::memory_order_relaxed);
    FileCopy* heap = owned.release();
    for (size_t i = 0; i < helpers; ++i) {
      Job job{nullptr, {}, heap};
      // Shares are never refused.
      _Queue(job, true);
    }
    _CopyChunks(*heap);
    if (_LeaveFile(*heap)) delete heap;
    return;
  }
  _CopyChunks(file);
  _LeaveFile(file);
}

int TreeCopier::_MakeFile(Folder* inFolder, const char* inName, const struct stat& inStatus, bool& outLinked) {
  outLinked = false;
  const auto make = [&] {
    return openat(inFolder->fTarget, inName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  };
  if (inStatus.st_nlink < 2) return make();
  // The first name met makes the copy and enters it in the table, in one
  // step: every other name finds it made.
  std::unique_lock lock(fLinksLock);
  const std::pair<dev_t, ino_t> key{inStatus.st_dev, inStatus.st_ino};
  const auto found = fLinked.find(key);
  if (found == fLinked.end()) {
    const int target = make();
    struct stat made;
    if (target < 0) return -1;
    if (fstat(target, &made) != 0) {
      const int error = Errno();
      close(target);
      errno = error;
      return -1;
    }
    fLinked.emplace(key, LinkedCopy{Join(inFolder->fPath, inName), made.st_dev, made.st_ino});
    return target;
  }
  const LinkedCopy copy = found->second;
  lock.unlock();
  const int error = _LinkToCopy(inFolder, inName, copy);
  if (error == 0) {
    outLinked = true;
    return -1;
  }
  // A file system with no hard links (FAT), or none more for this file
  // (EMLINK): the name gets a copy of its own, the next names link to it.
  if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK) {
    const int target = make();
    struct stat made;
    if (target >= 0 && error == EMLINK && fstat(target, &made) == 0) {
      lock.lock();
      fLinked.insert_or_assign(key, LinkedCopy{Join(inFolder->fPath, inName), made.st_dev, made.st_ino});
    }
    return target;
  }
  outLinked = true;
  _Fail(error, TreeFailure::kCopyEntry, Join(inFolder->fPath, inName), true);
  return -1;
}

int TreeCopier::_LinkToCopy(Folder* inFolder, const char* inName, const LinkedCopy& inCopy) {
  const size_t slash = inCopy.fPath.rfind('/');
  const std::string folderPath = slash == std::string::npos ? std::string() : inCopy.fPath.substr(0, slash);
  const std::string name = slash == std::string::npos ? inCopy.fPath : inCopy.fPath.substr(slash + 1);
  // The copy's folders are this copy's own, reached from its root.
  Descriptor other;
  if (folderPath != inFolder->fPath) {
    if (const int error = OpenFolderBeneath(fTargetRoot.Get(), folderPath, other)) return error;
  }
  const int folder = other.IsOpen() ? other.Get() : inFolder->fTarget;
  if (linkat(folder, name.c_str(), inFolder->fTarget, inName, 0) != 0) return Errno();
  // A name of that copy, or the copy fails.
  struct stat linked;
  if (fstatat(inFolder->fTarget, inName, &linked, AT_SYMLINK_NOFOLLOW) != 0) return Errno();
  return linked.st_dev == inCopy.fDevice && linked.st_ino == inCopy.fInode ? 0 : EAGAIN;
}

void TreeCopier::_CopyChunks(FileCopy& ioFile) {
  const off_t size = ioFile.fStatus.st_size;
  for (;;) {
    if (ioFile.fError.load(std::memory_order_relaxed) != 0 || _Failed()) return;
    const off_t from = ioFile.fNext.fetch_add(kChunkBytes, std::memory_order_relaxed);
    if (from >= size) return;
    // A large file stops between two chunks.
    if (from > 0 && _CancelAsked() && _Cancelled(Join(ioFile.fFolder->fPath, ioFile.fName))) return;
    const off_t to = std::min(size, from + kChunkBytes);
    int error = CopyFileRange(ioFile.fSource, ioFile.fTarget, from, to, ioFile.fSparse, &fLadder);
    if (error == EAGAIN && fcntl(ioFile.fSource, F_SETFL, fcntl(ioFile.fSource, F_GETFL) & ~O_NONBLOCK) == 0)
      error = CopyFileRange(ioFile.fSource, ioFile.fTarget, from, to, ioFile.fSparse, &fLadder);
    if (error == 0 && fOptions.fStartWriteback && size >= kWritebackFileBytes)
      error = StartWriteback(ioFile.fTarget, from, to - from);
    if (error != 0) {
      int none = 0;
      ioFile.fError.compare_exchange_strong(none, error);
      return;
    }
  }
}

bool TreeCopier::_LeaveFile(FileCopy& ioFile) {
  if (ioFile.fUsers.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  // A copy stopped by another failure is left as it is, to be removed.
  const bool stopped = _Failed();
  int error = ioFile.fError.load(std::memory_order_relaxed);
  // A hole at the end is the file's size, no bytes.
  if (error == 0 && !stopped && ioFile.fSparse && ftruncate(ioFile.fTarget, ioFile.fStatus.st_size) != 0) error = Errno();
  if (error == 0 && !stopped)
    error = CopyFileMetadata(ioFile.fSource, ioFile.fTarget, ioFile.fStatus, &fIds, &ioFile.fMount);
  if (error == 0 && !stopped && fOptions.fSync && fsync(ioFile.fTarget) != 0) error = Errno();
  // Data that cannot be written back is a failed copy.
  if (close(ioFile.fTarget) != 0 && error == 0) error = Errno();
  close(ioFile.fSource);
  if (error != 0) _Fail(error, TreeFailure::kCopyEntry, Join(ioFile.fFolder->fPath, ioFile.fName), true);
  if (ioFile.fShared) _Release(ioFile.fFolder);
  return true;
}

void TreeCopier::_Work() {
  std::unique_lock lock(fLock);
  for (;;) {
    Job job;
    if (!_TakeJob(job)) {
      if (fWalkDone) return;
      ++fIdle;
      fWake.wait(lock, [this] { return !fJobs.empty() || fWalkDone; });
      --fIdle;
      continue;
    }
    lock.unlock();
    _RunJob(job);
    lock.lock();
  }
}

bool TreeCopier::_TakeJob(Job& outJob) {
  if (fJobs.empty()) return false;
  outJob = std::move(fJobs.front());
  fJobs.pop_front();
  if (outJob.fShare == nullptr) --fQueuedBatches;
  return true;
}

void TreeCopier::_StartPacer(int inTargetRoot) {
  fPacerFolder = fcntl(inTargetRoot, F_DUPFD_CLOEXEC, 0);
  if (fPacerFolder < 0) return;  // the later sync does it all
  try {
    fPacer = std::thread([this] {
      std::unique_lock lock(fPacerLock);
      while (!fPacerStop) {
        const auto next = std::chrono::steady_clock::now() + kPacerPeriod;
        lock.unlock();
        // Only a start: what it tells is told again by the sync that makes
        // the copy sure.
        syncfs(fPacerFolder);
        lock.lock();
        fPacerWake.wait_until(lock, next, [this] { return fPacerStop; });
      }
    });
  } catch (const std::system_error&) {
    close(fPacerFolder);
    fPacerFolder = -1;
  }
}

void TreeCopier::_StopPacer() {
  if (!fPacer.joinable()) return;
  {
    std::lock_guard lock(fPacerLock);
    fPacerStop = true;
  }
  fPacerWake.notify_all();
  fPacer.join();
  close(fPacerFolder);
  fPacerFolder = -1;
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
    Job job;
    if (!_TakeJob(job)) break;
    lock.unlock();
    _RunJob(job);
  }
  for (std::thread& thread : fThreads) thread.join();
  fThreads.clear();
  _StopPacer();
  fTargetRoot.Reset();
  while (!fStack.empty()) {
    _Release(fStack.back());
    fStack.pop_back();
  }
}

bool TreeCopier::_NextEntry(Folder* inFolder, const char*& outName, unsigned char& outType) {
  int error = 0;
  if (inFolder->fSource.Next(outName, outType, error)) return true;
  if (error != 0) _Fail(error, TreeFailure::kReadFolder, inFolder->fPath, true);
  return false;
}

bool TreeCopier::_Park(Folder* ioFolder) {
  // Its jobs copy through its descriptors: they end first, the walk helping.
  fWalkAwaits.store(true);
  {
    std::unique_lock lock(fLock);
    while (ioFolder->fUsers.load() > 1) {
      Job job;
      if (_TakeJob(job)) {
        lock.unlock();
        _RunJob(job);
        lock.lock();
      } else {
        fLetGo.wait(lock);
      }
    }
  }
  fWalkAwaits.store(false);
  struct stat status;
  int error = fstat(ioFolder->fTarget, &status) == 0 ? 0 : Errno();
  if (error != 0) {
    _Fail(error, TreeFailure::kMakeFolder, ioFolder->fPath, false);
    return false;
  }
  if ((error = ioFolder->fSource.Park()) != 0) {
    _Fail(error, TreeFailure::kReadFolder, ioFolder->fPath, true);
    return false;
  }
  ioFolder->fTargetDevice = status.st_dev;
  ioFolder->fTargetInode = status.st_ino;
  close(ioFolder->fTarget);
  ioFolder->fTarget = -1;
  return true;
}

bool TreeCopier::_Unpark(Folder* ioFolder, const Folder& inChild) {
  // Another folder there now (one above was moved): the walk is not led out
  // of either tree.
  if (const int error = ioFolder->fSource.Unpark(inChild.fSource.FD(), ioFolder->fStatus.st_dev,
                                                  ioFolder->fStatus.st_ino)) {
    _Fail(error, TreeFailure::kReadFolder, ioFolder->fPath, true);
    return false;
  }
  if (const int error =
          OpenParentChecked(inChild.fTarget, ioFolder->fTargetDevice, ioFolder->fTargetInode, &ioFolder->fTarget)) {
    _Fail(error, TreeFailure::kMakeFolder, ioFolder->fPath, false);
    return false;
  }
  return true;
}

int TreeCopier::_Walk() {
  _Enter(nullptr, "");
  while (!fStack.empty() && !_Failed() && !_Cancelled(fStack.back()->fPath)) {
    Folder* folder = fStack.back();
    const char* name = nullptr;
    unsigned char type = DT_UNKNOWN;
    if (!_NextEntry(folder, name, type)) {
      if (_Failed()) break;
      _QueueBatch(folder);
      fStack.pop_back();
      // Back up to a parked folder: through this one, still open.
      if (!fStack.empty() && fStack.back()->fSource.IsParked() && _Unpark(fStack.back(), *folder)) fFirstOpen = fStack.size() - 1;
      _Release(folder);
      continue;
    }
    if (fOptions.fSkipDotNames && name[0] == '.') continue;
    const int source = folder->fSource.FD();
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
        // Deeper than the walk keeps open: the highest open folder below
        // the root is closed.
        if (fStack.size() - fFirstOpen > kOpenLevels && _Park(fStack[fFirstOpen])) ++fFirstOpen;
        break;
      case DT_REG:
        folder->fPending.emplace_back(name);
        if (folder->fPending.size() >= kBatchFiles) _QueueBatch(folder);
        break;
      case DT_LNK:
        _CopyLink(folder, name);
        break;
      default:
        _CopySpecial(folder, name);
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
  // Only a root this copy made is its to remove; a cancelled one may be
  // left to its caller.
  const bool leave = error == ECANCELED && fOptions.fLeaveOnCancel;
  if (error != 0 && fMadeRoot && !leave) RemoveTreeAt(_TargetParent(), fTo.c_str(), kRemoveForced, nullptr);
  return error;
}

// Tells a failure of a whole copy or move, at its root.
int FailAt(TreeFailure* outFailure, int inError, TreeFailure::Step inStep, const std::string& inRoot) {
  if (outFailure != nullptr)
    *outFailure = TreeFailure{.fError = inError, .fStep = inStep, .fRoot = inRoot, .fEntry = {}};
  return inError;
}

}  // namespace

int DefaultTreeCopyThreads() {
  cpu_set_t processors;
  const int count = sched_getaffinity(0, sizeof(processors), &processors) == 0 ? CPU_COUNT(&processors) : 0;
  return std::clamp(count, 4, 8);
}

int CopyTree(const char* inFrom, const char* inTo, const TreeCopyOptions& inOptions, TreeFailure* outFailure) {
  if (inFrom == nullptr || inTo == nullptr || inFrom[0] == 0 || inTo[0] == 0) return EINVAL;
  // A name in the open folder, never a path resolved again.
  if (inOptions.fTargetParent >= 0 && std::strchr(inTo, '/') != nullptr) return EINVAL;
  TreeCopier copier(inOptions, outFailure);
  return copier.Run(WithoutTrailingSlashes(inFrom), WithoutTrailingSlashes(inTo));
}

int CopyTreeInto(const char* inFrom, const char* inTo, bool inReplace, const TreeCopyOptions& inOptions,
                 TreeFailure* outFailure) {
  if (inFrom == nullptr || inTo == nullptr || inFrom[0] == 0 || inTo[0] == 0) return EINVAL;
  if (inOptions.fTargetParent >= 0) return EINVAL;
  const std::string to = WithoutTrailingSlashes(inTo);
  struct stat status;
  if (!inReplace && lstat(to.c_str(), &status) == 0) return FailAt(outFailure, EEXIST, TreeFailure::kPlace, to);
  // A hidden copy nobody could name afterwards is never left.
  TreeCopyOptions options = inOptions;
  options.fLeaveOnCancel = false;
  std::string hidden;
  for (int attempt = 0;; ++attempt) {
    hidden = HiddenSiblingPath(to);
    TreeFailure failure;
    const int error = CopyTree(inFrom, hidden.c_str(), options, &failure);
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
    return FailAt(outFailure, error, TreeFailure::kPlace, to);
  }
  if (inOptions.fSync) {
    if (int synced = SyncFolder(ParentPath(to).c_str())) return FailAt(outFailure, synced, TreeFailure::kPlace, to);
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
  if (error != EXDEV) return error != 0 ? FailAt(outFailure, error, TreeFailure::kPlace, to) : 0;
  // The source goes only once its copy is on the disk.
  TreeCopyOptions options;
  options.fSync = true;
  if (int copied = CopyTreeInto(from.c_str(), to.c_str(), false, options, outFailure)) return copied;
  return RemoveTree(from.c_str(), 0, outFailure);
}

}  // namespace qorv::platform
