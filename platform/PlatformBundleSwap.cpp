/*
 * Replaces an installed bundle with a new copy through a hidden stage folder beside it. The new
 * bundle is copied to the stage and flushed to disk, then exchanged with the installed one by
 * rename, and the old one is moved aside. Stage names carry the process id and start time of their
 * maker, so that a later run can tell leftovers of ended processes from a stage in use. A lock
 * file in the same folder keeps runs apart; the copy, swap and clean-up functions do not take it
 * themselves, so holding it is up to the caller. Results are errno values, with 0 for success.
 */
#include "platform/PlatformBundleSwap.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/PlatformFiles.h"
#include "platform/PlatformProcessorLoad.h"

namespace qorv::platform {

namespace {

// BundleStagingPath writes this mark and IsStaleStagingName looks for it, so both must use the
// same one.
constexpr std::string_view kStagingMark = ".staging-";
constexpr std::string_view kLockMark = ".update-lock";

// Zero means success to the callers, so a failure that left errno at 0 is reported as EIO.
int Errno() { return errno != 0 ? errno : EIO; }

// When the process started, in clock ticks since boot; nullopt when there
// is no such process.
std::optional<uint64_t> ProcessStartTicks(pid_t inPid) {
  uint64_t ticks = 0;
  if (!ReadProcessStartTicks(ticks, inPid)) return std::nullopt;
  return ticks;
}

// Takes digits alone, with no sign or space, and at most 20 of them, the length of the largest
// 64-bit value. outValue is left untouched on failure.
bool ParseDecimal(std::string_view inText, uint64_t& outValue) {
  if (inText.empty() || inText.size() > 20) return false;
  uint64_t value = 0;
  for (char c : inText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  outValue = value;
  return true;
}

// Errors that tell of a kernel or file system without the rename flag, for which another way is
// worth trying, as against an exchange that was refused.
bool IsUnsupportedFlag(int inError) { return inError == EINVAL || inError == ENOSYS || inError == ENOTSUP; }

// The identities of the folder and of every folder above it, the folder's
// own first; empty when one of them cannot be opened.
std::vector<EntryIdentity> IdentityChain(const std::string& inPath) {
  std::vector<EntryIdentity> chain;
  // O_PATH needs no read permission on the folder itself.
  int folder = open(inPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (folder >= 0) {
    struct stat status;
    if (fstat(folder, &status) != 0) break;
    const EntryIdentity identity{status.st_dev, status.st_ino};
    // The root is its own parent.
    if (!chain.empty() && chain.back() == identity) {
      close(folder);
      return chain;
    }
    chain.push_back(identity);
    // Going up by ".." from the open folder follows the real parents, whatever links or dots the
    // given path held.
    const int parent = openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    close(folder);
    folder = parent;
  }
  if (folder >= 0) close(folder);
  // A chain cut short is dropped whole; otherwise RelateFolders could take nested folders for
  // separate ones.
  return {};
}

bool SameEntry(const struct stat& inFirst, const struct stat& inSecond) {
  return inFirst.st_dev == inSecond.st_dev && inFirst.st_ino == inSecond.st_ino;
}

}  // namespace

std::string CutName(const std::string& inName, size_t inBytes) {
  if (inName.size() <= inBytes) return inName;
  // inName[cut] is the first byte left out. While it continues a character, the cut moves back to
  // that character's first byte: 61 C3 A9 cut to 2 bytes would split C3 A9, so 61 alone remains.
  size_t cut = inBytes;
  // A character's continuation bytes (at most 3) go with it.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(inName[cut]) & 0xC0) == 0x80; ++back) --cut;
  return inName.substr(0, cut);
}

// Gives the same label for the same name in every run, which the lock and stage names depend on. A
// long name is cut and ends in a hash of the whole, so that names alike at the start still get
// different labels, barring a hash collision.
std::string BundleLabel(const std::string& inBundleName) {
  if (inBundleName.size() <= kMaxBundleLabel) return inBundleName;
  // FNV-1a over the whole name.
  uint32_t hash = 2166136261u;
  for (const char c : inBundleName) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  // Room for "~", eight hex digits and the closing zero; the label gives up nine bytes of its
  // length for them.
  char tail[10];
  std::snprintf(tail, sizeof(tail), "~%08x", hash);
  return CutName(inBundleName, kMaxBundleLabel - (sizeof(tail) - 1)) + tail;
}

// For "/opt/Foo.app" and process 4242 started at tick 987654 this gives
// "/opt/.Foo.app.staging-4242-987654". The stage shares the install's parent folder because a
// rename cannot cross file systems.
std::string BundleStagingPath(const std::string& inInstallPath) {
  const pid_t self = getpid();
  return ParentPath(inInstallPath) + "/." + BundleLabel(LastName(inInstallPath)) + std::string(kStagingMark) +
         std::to_string(self) + "-" + std::to_string(ProcessStartTicks(self).value_or(0));
}

bool IsStaleStagingName(const std::string& inName, const std::string& inBundleName) {
  const std::string prefix = "." + BundleLabel(inBundleName) + std::string(kStagingMark);
  // Something must follow the mark, so a name that ends with it is not a stage.
  if (inName.size() <= prefix.size() || inName.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view rest = std::string_view(inName).substr(prefix.size());
  const size_t dash = rest.find('-');
  uint64_t pid = 0;
  uint64_t start = 0;
  // A process id is positive and fits in 32 signed bits. A second dash fails too, since
  // ParseDecimal takes digits alone.
  if (dash == std::string_view::npos || !ParseDecimal(rest.substr(0, dash), pid) ||
      !ParseDecimal(rest.substr(dash + 1), start) || pid == 0 || pid > INT32_MAX)
    return false;
  const std::optional<uint64_t> running = ProcessStartTicks(static_cast<pid_t>(pid));
  // Process ids are reused, so the start time decides: if 4242 now runs with another start tick,
  // the stage's maker has ended.
  return !running || *running != start;
}

int StageBundle(const std::string& inFrom, const std::string& inStaged, TreeFailure* outFailure,
                const std::atomic<bool>* inCancel) {
  // syncfs tells only of write failures met since its descriptor was
  // opened, and the copy's writeback starts during the copy.
  int fd = open(ParentPath(inStaged).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  TreeCopyOptions options;
  options.fStartWriteback = true;
  options.fCancel = inCancel;
  if (const int error = CopyTree(inFrom.c_str(), inStaged.c_str(), options, outFailure)) {
    if (fd >= 0) close(fd);
    return error;
  }
  // A parent this process may not read: the stage itself, late.
  if (fd < 0) fd = open(inStaged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int error = 0;
  // Flushed before the swap, so that a crash soon after does not leave the new name on files whose
  // contents were not yet written.
  if (fd < 0 || syncfs(fd) != 0) error = Errno();
  if (fd >= 0) close(fd);
  // Stopped after the last file: nothing of the copy stays either.
  if (error == 0 && inCancel != nullptr && inCancel->load()) error = ECANCELED;
  if (error == 0) return 0;
  // The outcome of the removal is ignored; the caller gets the error that led here.
  RemoveTree(inStaged.c_str(), kRemoveForced, nullptr);
  if (outFailure != nullptr) {
    *outFailure = TreeFailure();
    // CopyTree succeeded, so its report does not tell of this error; it is described afresh as a
    // failure of the stage as a whole.
    outFailure->fError = error;
    outFailure->fStep = TreeFailure::kPlace;
    outFailure->fRoot = inStaged;
  }
  return error;
}

int RemoveStaleBundleStagings(const std::string& inInstallPath, std::vector<std::string>* outRemoved,
                              std::vector<std::string>* outLeft) {
  const std::string folder = ParentPath(inInstallPath);
  const std::string bundleName = LastName(inInstallPath);
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return Errno();
  // Paths are gathered first and removed once the listing is closed, so that removals do not
  // disturb the reading.
  std::vector<std::string> stale;
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    if (IsStaleStagingName(entry->d_name, bundleName)) stale.push_back(folder + "/" + entry->d_name);
    // readdir returns null both at the end and on error; errno tells them apart only if it was 0
    // before the call.
    errno = 0;
  }
  // A failed listing does not stop the removal of the stages found so far; its error is returned
  // at the end.
  int result = errno;
  closedir(listing);
  for (const std::string& path : stale) {
    // Another user may name a folder like a stage of ours: only our own go.
    const int removed = RemoveTree(path.c_str(), kRemoveForced | kRemoveOnlyOwn, nullptr);
    // ENOENT counts as removed: the folder is gone, perhaps by another run.
    if (removed == 0 || removed == ENOENT) {
      if (outRemoved != nullptr) outRemoved->push_back(path);
    } else if (removed == EPERM) {
      if (outLeft != nullptr) outLeft->push_back(path);
    } else if (result == 0) {
      // The first error is kept, and the remaining stages are still tried.
      result = removed;
    }
  }
  return result;
}

int SwapInStagedBundle(const std::string& inStaged, const std::string& inInstall, const std::string& inAside,
                       std::string* outAside, BundleSwapFailure* outFailure) {
  // Fills in the report and hands the error back, so that each failure is a single return.
  auto fail = [outFailure](int inError, BundleSwapFailure::Step inStep, bool inInstalled, bool inMoved) {
    if (outFailure != nullptr) {
      outFailure->fStep = inStep;
      outFailure->fInstalled = inInstalled;
      outFailure->fMoved = inMoved;
    }
    return inError;
  };
  std::string aside = inAside;
  // The exchange is atomic and needs both paths to exist: the install name refers to the old or
  // the new bundle at every moment.
  if (renameat2(AT_FDCWD, inStaged.c_str(), AT_FDCWD, inInstall.c_str(), RENAME_EXCHANGE) == 0) {
    // The new bundle is in place; the old one, under the stage name, goes
    // aside, or back when it cannot.
    if (const int error = RenameNoReplace(inStaged.c_str(), inAside.c_str())) {
      // A second exchange undoes the first: the old bundle is installed again and the new one is
      // back under the stage name.
      if (renameat2(AT_FDCWD, inStaged.c_str(), AT_FDCWD, inInstall.c_str(), RENAME_EXCHANGE) == 0)
        return fail(error, BundleSwapFailure::kSetAside, false, true);
      // Neither step worked, so the new bundle stays installed and the old one keeps the stage
      // name, which the caller is told through outAside.
      aside = inStaged;
    }
  } else {
    const int exchange = Errno();
    if (!IsUnsupportedFlag(exchange)) return fail(exchange, BundleSwapFailure::kExchange, false, false);
    // Without an exchange it takes two renames, and between them nothing has the install name.
    if (const int error = RenameNoReplace(inInstall.c_str(), inAside.c_str()))
      return fail(error, BundleSwapFailure::kSetAside, false, false);
    if (const int error = RenameNoReplace(inStaged.c_str(), inInstall.c_str())) {
      if (RenameNoReplace(inAside.c_str(), inInstall.c_str()) == 0) return fail(error, BundleSwapFailure::kPlace, false, true);
      // The old bundle could not return either: it is still at inAside and the install name is
      // vacant.
      return fail(error, BundleSwapFailure::kPutBack, false, true);
    }
  }
  // Set before the sync, so the caller learns where the old bundle is even when the sync fails.
  if (outAside != nullptr) *outAside = aside;
  if (const int error = SyncFolder(ParentPath(inInstall).c_str())) return fail(error, BundleSwapFailure::kSync, true, true);
  return 0;
}

std::optional<EntryIdentity> IdentityOfEntry(const std::string& inPath) {
  struct stat status;
  // lstat gives the entry itself, so a symbolic link has its own identity, not its target's.
  if (lstat(inPath.c_str(), &status) != 0) return std::nullopt;
  return EntryIdentity{status.st_dev, status.st_ino};
}

FolderRelation RelateFolders(const std::string& inFirst, const std::string& inSecond) {
  const std::vector<EntryIdentity> first = IdentityChain(inFirst);
  const std::vector<EntryIdentity> second = IdentityChain(inSecond);
  if (first.empty() || second.empty()) return FolderRelation::kUnknown;
  // Must come before the test for nesting, since each chain holds its own folder and equal folders
  // would count as nested.
  if (first.front() == second.front()) return FolderRelation::kSame;
  const auto holds = [](const std::vector<EntryIdentity>& inChain, const EntryIdentity& inFolder) {
    return std::find(inChain.begin(), inChain.end(), inFolder) != inChain.end();
  };
  // For /a/b and /a the first chain holds /a, so they are nested; /a/b and /a/c share parents, but
  // neither chain holds the other folder.
  if (holds(first, second.front()) || holds(second, first.front())) return FolderRelation::kNested;
  return FolderRelation::kApart;
}

// ---------------------------------------------------------------- the install lock

BundleInstallLock::~BundleInstallLock() { Release(); }

std::string BundleInstallLock::FileName(const std::string& inBundleName) {
  return "." + BundleLabel(inBundleName) + std::string(kLockMark);
}

int BundleInstallLock::Take(const std::string& inInstallPath, Clock::time_point inDeadline, int inPollMs,
                            const std::atomic<bool>* inCancel) {
  // A lock held from an earlier call is given up first, so the object holds at most one.
  Release();
  fName = FileName(LastName(inInstallPath));
  fPath = ParentPath(inInstallPath) + "/" + fName;
  // Search permission is all it needs of the folder.
  fFolder = open(ParentPath(inInstallPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fFolder < 0) return Errno();
  for (;;) {
    if (const int error = _Open()) {
      _Close();
      return error;
    }
    // The lock is tried without blocking, since a blocking wait could not watch the deadline or
    // the cancel flag. It is tried before the deadline is checked, so a deadline already past
    // still allows one attempt.
    while (flock(fFile, LOCK_EX | LOCK_NB) != 0) {
      int error = errno == EWOULDBLOCK || errno == EINTR ? 0 : Errno();
      if (error == 0 && inCancel != nullptr && inCancel->load()) error = ECANCELED;
      const Clock::time_point now = Clock::now();
      if (error == 0 && now >= inDeadline) error = ETIMEDOUT;
      if (error != 0) {
        // Closes without removing the file, unlike Release: the lock belongs to another run here.
        _Close();
        return error;
      }
      // Never sleeps past the deadline: with 30 ms left and a poll of 100 ms it wakes after 30.
      std::this_thread::sleep_for(std::min<Clock::duration>(inDeadline - now, std::chrono::milliseconds(inPollMs)));
    }
    // A holder may remove the file between this run's open and its flock. The lock would then be
    // on a file without a name, while another run could create and lock a new one.
    if (_NamesOpenFile()) return 0;
    // The run that held it removed it meanwhile: the lock is the new file's.
    close(fFile);
    fFile = -1;
  }
}

int BundleInstallLock::_Open() {
  for (int tries = 0; tries < 100; ++tries) {
    // O_EXCL makes creation fail on anything that has the name already, links included, so success
    // means a new file.
    fFile = openat(fFolder, fName.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fFile >= 0) return 0;
    if (errno != EEXIST) return Errno();
    // Another run's: only a plain file will do, reopened through the entry
    // found so that nothing else can take the name meanwhile.
    const int found = openat(fFolder, fName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (found < 0) {
      // The file vanished between the two opens, so creating it is tried again, for at most 100
      // rounds in all.
      if (errno == ENOENT) continue;
      return Errno();
    }
    struct stat status;
    int error = fstat(found, &status) != 0 ? Errno() : S_ISREG(status.st_mode) ? 0 : EEXIST;
    if (error == 0) {
      // Opening through the descriptor's link reaches the very file whose type was checked, even
      // if the name has changed since.
      fFile = open(DescriptorLink(found).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      if (fFile < 0) error = Errno();
    }
    close(found);
    return error;
  }
  return EAGAIN;
}

// Compares the file now under the name with the open one by device and inode; a missing name or a
// failed call counts as no.
bool BundleInstallLock::_NamesOpenFile() const {
  struct stat named;
  struct stat held;
  return fstatat(fFolder, fName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fFile, &held) == 0 &&
         SameEntry(named, held);
}

// May be called without a lock: fFile is then -1 and nothing is removed. A file that another run
// has since put under the name is left alone.
void BundleInstallLock::Release() {
  // Removed while still held: a run that opens it now finds it gone.
  if (fFile >= 0 && _NamesOpenFile()) unlinkat(fFolder, fName.c_str(), 0);
  _Close();
}

void BundleInstallLock::_Close() {
  // Closing the descriptor also drops the flock.
  if (fFile >= 0) close(fFile);
  if (fFolder >= 0) close(fFolder);
  // Reset to -1 so that a second call, such as the destructor's after Release, does not close
  // numbers that may have been reused.
  fFile = -1;
  fFolder = -1;
}

}  // namespace qorv::platform
