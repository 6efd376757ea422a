/*
 * Installs a bundle by copying it to a stage in the target folder, then swapping that stage with
 * the installed bundle by rename. Stage names carry the maker's pid and start time, so later runs
 * can recognise and remove stages whose maker is gone. The swap is either one atomic exchange,
 * which ProbeExchange can test beforehand, or two renames with a moment in between when nothing is
 * installed. BundleInstallLock keeps runs apart with an flock on a file that is deleted on
 * release, so taking it includes checking that the locked file still has its name.
 */
#include "install/BundleInstall.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformOwnFolders.h"
#include "platform/PlatformPathWalk.h"
#include "platform/PlatformProcessorLoad.h"

namespace qorv::install {

// The platform layer's services, which the engine is built on.
using namespace qorv::platform;

namespace {

constexpr std::string_view kStagingMark = ".staging-";
// Labels were this long before stage names could carry a random part:
// stages of such runs are still recognised.
constexpr size_t kEarlierMaxBundleLabel = 214;

// Falls back to EIO so that a failed call is never reported as 0, which callers read as success.
int Errno() { return errno != 0 ? errno : EIO; }

// When the process started, in clock ticks since boot; nullopt when there
// is no such process.
std::optional<uint64_t> ProcessStartTicks(pid_t inPid) {
  uint64_t ticks = 0;
  if (!ReadProcessStartTicks(ticks, inPid)) return std::nullopt;
  return ticks;
}

// Takes digits and, in base 16, lower-case letters; no sign, space or prefix. "1f" in base 16
// gives 1 * 16 + 15 = 31. outValue is untouched on failure.
bool ParseNumber(std::string_view inText, int inBase, uint64_t& outValue) {
  if (inText.empty() || inText.size() > 20) return false;
  uint64_t value = 0;
  for (char c : inText) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (inBase == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return false;
    value = value * static_cast<uint64_t>(inBase) + static_cast<uint64_t>(digit);
  }
  outValue = value;
  return true;
}

// A name that fits is used as it is. A longer one is cut and ends in "~" and 8 hex digits hashed
// from the whole name, so two long names with the same beginning still get different labels,
// barring a hash collision. With inMax 214 the name keeps at most 205 bytes and the tail takes 9.
// Stages are found again by computing this label anew, so a change here makes existing ones
// unrecognisable.
std::string Label(const std::string& inBundleName, size_t inMax) {
  if (inBundleName.size() <= inMax) return inBundleName;
  uint32_t hash = 2166136261u;
  for (const char c : inBundleName) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char tail[10];
  std::snprintf(tail, sizeof(tail), "~%08x", hash);
  return CutName(inBundleName, inMax - (sizeof(tail) - 1)) + tail;
}

uint32_t RandomWord() {
  uint32_t random = 0;
  if (getrandom(&random, sizeof(random), 0) == sizeof(random)) return random;
  // No entropy to be had: unpredictable enough for a name that is made
  // exclusively and tried again when taken.
  static std::atomic<uint32_t> sCounter{0};
  return static_cast<uint32_t>(getpid()) * 2654435761u ^ sCounter.fetch_add(1) * 40503u ^
         static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool SameEntry(const struct stat& inFirst, const struct stat& inSecond) {
  return inFirst.st_dev == inSecond.st_dev && inFirst.st_ino == inSecond.st_ino;
}

}  // namespace

std::string CutName(const std::string& inName, size_t inBytes) {
  if (inName.size() <= inBytes) return inName;
  size_t cut = inBytes;
  // A character's continuation bytes (at most 3) go with it.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(inName[cut]) & 0xC0) == 0x80; ++back) --cut;
  return inName.substr(0, cut);
}

// The cast to unsigned char gives bytes above 127 the same hash whether char is signed or not. The
// lock file's name is built from this value, so runs that must exclude each other have to compute
// it alike.
uint64_t HashOfName(std::string_view inName) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : inName) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

std::string BundleLabel(const std::string& inBundleName) { return Label(inBundleName, kMaxBundleLabel); }

std::string RandomTag() {
  char tag[9];
  // Padded with zeros to exactly 8 digits, the length StagingProcessOf demands of the random part.
  std::snprintf(tag, sizeof(tag), "%08x", RandomWord());
  return tag;
}

// Builds ".<label>.staging-<pid>-<start>" with an optional "-<random>" at the end.
// StagingProcessOf reads this shape back, so the two must change together. Without the random
// part, one process always gets the same name for a bundle.
std::string BundleStagingName(const std::string& inBundleName, bool inRandom) {
  const pid_t self = getpid();
  std::string name = "." + BundleLabel(inBundleName) + std::string(kStagingMark) + std::to_string(self) + "-" +
                     std::to_string(ProcessStartTicks(self).value_or(0));
  if (inRandom) name += "-" + RandomTag();
  return name;
}

namespace {

// The process (its id and start) a stage name of the bundle names; nullopt
// for a name of another shape or of another bundle.
std::optional<std::pair<pid_t, uint64_t>> StagingProcessOf(const std::string& inName, const std::string& inBundleName) {
  // Tries the label at today's length and then at the earlier one. Once a prefix matches, the rest
  // of the name decides: a wrong shape ends the search. For bundle App,
  // ".App.staging-412-98765-0a1b2c3d" gives pid 412 and start 98765.
  for (const size_t max : {kMaxBundleLabel, kEarlierMaxBundleLabel}) {
    const std::string prefix = "." + Label(inBundleName, max) + std::string(kStagingMark);
    if (inName.size() <= prefix.size() || inName.compare(0, prefix.size(), prefix) != 0) continue;
    // "<pid>-<start>", or "<pid>-<start>-<random>".
    std::string_view rest = std::string_view(inName).substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pidText = rest.substr(0, dash);
    rest = rest.substr(dash + 1);
    std::string_view startText = rest;
    if (const size_t random = rest.find('-'); random != std::string_view::npos) {
      startText = rest.substr(0, random);
      uint64_t ignored = 0;
      if (rest.size() - random - 1 != 8 || !ParseNumber(rest.substr(random + 1), 16, ignored)) return std::nullopt;
    }
    uint64_t pid = 0;
    uint64_t start = 0;
    // The range is checked before the cast to pid_t, which could otherwise turn a large number
    // into a negative or unrelated pid.
    if (!ParseNumber(pidText, 10, pid) || !ParseNumber(startText, 10, start) || pid == 0 || pid > INT32_MAX)
      return std::nullopt;
    return std::make_pair(static_cast<pid_t>(pid), start);
  }
  return std::nullopt;
}

}  // namespace

bool IsStagingName(const std::string& inName, const std::string& inBundleName) {
  return StagingProcessOf(inName, inBundleName).has_value();
}

bool IsStaleStagingName(const std::string& inName, const std::string& inBundleName) {
  const auto maker = StagingProcessOf(inName, inBundleName);
  if (!maker) return false;
  const std::optional<uint64_t> running = ProcessStartTicks(maker->first);
  // A pid alone is not enough because the system reuses them. If the name says 412 and 98765 but
  // process 412 now started at 120000, the maker is gone and the stage is stale. A running
  // process's stage keeps matching its own start.
  return !running || *running != maker->second;
}

// Copies the bundle to inStaged inside inFolder and returns 0 once the data has been synced. A
// failed sync removes the stage; a cancel seen after the sync leaves it and returns ECANCELED.
int StageBundle(int inFrom, const std::string& inFromPath, int inFolder, const std::string& inStaged,
                const StageRules& inRules, TreeFailure* outFailure, const std::atomic<bool>* inCancel) {
  TreeCopyOptions options;
  options.fSourceFolder = inFrom;
  options.fTargetParent = inFolder;
  options.fStartWriteback = true;
  options.fCancel = inCancel;
  options.fLeaveOnCancel = true;
  options.fRefuseDevices = true;
  options.fRefuseOthersEntries = inRules.fRefuseOthersEntries;
  // syncfs tells only of write failures met since its descriptor was
  // opened, and the copy's writeback starts during the copy; a folder
  // opened for search only cannot be synced, the stage itself can.
  Descriptor sync(openat(inFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Opened after the copy, it would not hear of a write that failed during
  // it: each file and folder is synced and its answer checked instead.
  options.fSync = !sync.IsOpen();
  if (const int error = CopyTree(inFromPath.c_str(), inStaged.c_str(), options, outFailure)) return error;
  // Reached when inFolder could not be opened for reading. The files were then synced one by one
  // during the copy, and this descriptor on the stage serves the final syncfs of the file system.
  if (!sync.IsOpen()) sync.Reset(openat(inFolder, inStaged.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  int error = 0;
  if (!sync.IsOpen() || syncfs(sync.Get()) != 0) error = Errno();
  // Stopped after the last file: left as a cancelled copy is.
  if (error == 0 && inCancel != nullptr && inCancel->load()) return ECANCELED;
  if (error == 0) return 0;
  // The error was saved beforehand, since the removal may overwrite errno. The removal's own
  // result is ignored: the sync failure is what the caller must learn.
  RemoveTreeAt(inFolder, inStaged.c_str(), kRemoveForced, nullptr);
  if (outFailure != nullptr) {
    *outFailure = TreeFailure();
    outFailure->fError = error;
    outFailure->fStep = TreeFailure::kPlace;
    outFailure->fRoot = inStaged;
  }
  return error;
}

namespace {

// The names of the open folder that are stale stages of the bundle
// inBundleName, into outStale; 0 or why the listing stopped.
int ListStaleStagings(int inFolder, const std::string& inBundleName, std::vector<std::string>& outStale) {
  // Names are collected first and acted on by the callers afterwards, so the folder is not changed
  // while it is being read. Returning true asks for the next name.
  return platform::ForEachName(inFolder, [&](const char* inName) {
    if (IsStaleStagingName(inName, inBundleName)) outStale.emplace_back(inName);
    return true;
  });
}

}  // namespace

std::vector<LeftAside> FindStaleStagings(int inFolder, const std::string& inBundleName) {
  std::vector<std::string> stale;
  // A listing error is dropped here, so the result holds what was found up to that point. An entry
  // that vanishes before its fstatat is left out too.
  ListStaleStagings(inFolder, inBundleName, stale);
  std::vector<LeftAside> found;
  for (const std::string& name : stale) {
    struct stat status;
    if (fstatat(inFolder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) found.push_back({name, status.st_uid});
  }
  return found;
}

// Goes on past a stage that cannot be removed and returns the first error, a listing error coming
// before those of removals. A cancel ends the loop at once.
int RemoveStaleBundleStagings(int inFolder, const std::string& inBundleName, std::vector<std::string>* outRemoved,
                              std::vector<std::string>* outLeft, const std::atomic<bool>* inCancel) {
  std::vector<std::string> stale;
  int result = ListStaleStagings(inFolder, inBundleName, stale);
  for (const std::string& name : stale) {
    // Another user may name a folder like a stage of ours: only our own go.
    const int removed = RemoveTreeAt(inFolder, name.c_str(), kRemoveForced | kRemoveOnlyOwn, nullptr, inCancel);
    if (removed == ECANCELED) return removed;
    // ENOENT counts as removed: another run may have deleted the stage since the listing, and the
    // outcome is the same.
    if (removed == 0 || removed == ENOENT) {
      if (outRemoved != nullptr) outRemoved->push_back(name);
    } else if (removed == EPERM) {
      // A refusal with EPERM is reported through outLeft and does not make the call fail.
      if (outLeft != nullptr) outLeft->push_back(name);
    } else if (result == 0) {
      result = removed;
    }
  }
  return result;
}

// The errors by which a kernel or file system says it has no RENAME_EXCHANGE, as opposed to a
// rename that failed for a reason of its own.
bool ExchangeUnsupported(int inError) { return inError == EINVAL || inError == ENOSYS || inError == EOPNOTSUPP; }

// EXDEV can occur even between two names in one folder: overlayfs may give it for a folder that
// comes from a lower layer.
bool CannotRenameHere(int inError) { return inError == EXDEV; }

// Makes a rename in inFolder durable. A folder that may be searched but not read answers EACCES;
// then inEntry, a folder inside it, is opened and its whole file system synced, which covers the
// rename as well.
int SyncInstallFolder(int inFolder, const char* inEntry) {
  const int error = SyncFolderAt(inFolder);
  if (error != EACCES) return error;
  const Descriptor entry(openat(inFolder, inEntry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.IsOpen()) return Errno();
  return syncfs(entry.Get()) == 0 ? 0 : Errno();
}

namespace {

// Tells where a swap failed; answers the error.
int SwapFailed(BundleSwapFailure* outFailure, int inError, BundleSwapFailure::Step inStep, bool inInstalled,
               bool inMoved) {
  if (outFailure != nullptr) {
    outFailure->fStep = inStep;
    outFailure->fInstalled = inInstalled;
    outFailure->fMoved = inMoved;
  }
  return inError;
}

}  // namespace

// Finds out whether exchange works here by trying it on two empty folders of its own, without
// touching the bundle. Returns 0 or the error, which ExchangeUnsupported can classify.
int ProbeExchange(int inFolder, const std::string& inBundleName) {
  std::string made[2];
  int error = 0;
  for (std::string& name : made) {
    for (int planted = 0; error == 0 && planted < 16; ++planted) {
      name = BundleStagingName(inBundleName, true);
      if (mkdirat(inFolder, name.c_str(), 0700) == 0) break;
      // A taken name gets a new random tag, up to 16 tries per folder. The name is cleared after
      // each failed try, so the cleanup below never removes a folder that this call did not make.
      error = errno == EEXIST ? 0 : Errno();
      name.clear();
    }
    if (name.empty() && error == 0) error = EEXIST;
  }
  if (error == 0 && renameat2(inFolder, made[0].c_str(), inFolder, made[1].c_str(), RENAME_EXCHANGE) != 0)
    error = Errno();
  // After an exchange both names still exist, so both are removed whether it worked or not.
  for (const std::string& name : made)
    if (!name.empty()) unlinkat(inFolder, name.c_str(), AT_REMOVEDIR);
  return error;
}

// After the exchange inInstall is the new bundle and inStaged the old one, with no moment in which
// the install name is missing. The old one is then renamed to inAside, never over an existing
// entry.
int SwapInStagedBundle(int inFolder, const std::string& inStaged, const std::string& inInstall,
                       const std::string& inAside, std::string* outAside, BundleSwapFailure* outFailure) {
  const auto fail = [outFailure](int inError, BundleSwapFailure::Step inStep, bool inInstalled, bool inMoved) {
    return SwapFailed(outFailure, inError, inStep, inInstalled, inMoved);
  };
  const char* staged = inStaged.c_str();
  const char* install = inInstall.c_str();
  if (renameat2(inFolder, staged, inFolder, install, RENAME_EXCHANGE) != 0)
    return fail(Errno(), BundleSwapFailure::kExchange, false, false);
  // The new bundle is in place; the old one, under the stage name, goes
  // aside, or back when it cannot.
  std::string aside = inAside;
  if (const int error = RenameNoReplaceAt(inFolder, staged, inFolder, inAside.c_str())) {
    // Exchanging again restores the first state, and the error reported is the one from setting
    // aside. If even that fails, the new bundle stays installed and the old one keeps the stage
    // name, which outAside then gives.
    if (renameat2(inFolder, staged, inFolder, install, RENAME_EXCHANGE) == 0)
      return fail(error, BundleSwapFailure::kSetAside, false, true);
    aside = inStaged;
  }
  // Set before the sync, so that the caller knows where the old bundle is even when the sync
  // fails. That failure does not undo the swap.
  if (outAside != nullptr) *outAside = aside;
  if (const int error = SyncInstallFolder(inFolder, install)) return fail(error, BundleSwapFailure::kSync, true, true);
  return 0;
}

// The way without exchange: the old bundle moves to inAside, then the stage to inInstall. Between
// the two renames nothing stands at the install name, and inBetween, if given, runs in that gap.
int MoveInStagedBundle(int inFolder, const std::string& inStaged, const std::string& inInstall,
                       const std::string& inAside, BundleSwapFailure* outFailure,
                       const std::function<void()>& inBetween) {
  const auto fail = [outFailure](int inError, BundleSwapFailure::Step inStep, bool inInstalled, bool inMoved) {
    return SwapFailed(outFailure, inError, inStep, inInstalled, inMoved);
  };
  const char* install = inInstall.c_str();
  const char* aside = inAside.c_str();
  if (const int error = RenameNoReplaceAt(inFolder, install, inFolder, aside))
    return fail(error, BundleSwapFailure::kSetAside, false, false);
  if (inBetween) inBetween();
  if (const int error = RenameNoReplaceAt(inFolder, inStaged.c_str(), inFolder, install)) {
    // Puts the old bundle back. kPlace means this worked; kPutBack means the old bundle is still
    // at inAside and the caller has to deal with that. Both carry the error of the rename that
    // placed the stage.
    if (RenameNoReplaceAt(inFolder, aside, inFolder, install) == 0)
      return fail(error, BundleSwapFailure::kPlace, false, true);
    return fail(error, BundleSwapFailure::kPutBack, false, true);
  }
  if (const int error = SyncInstallFolder(inFolder, install)) return fail(error, BundleSwapFailure::kSync, true, true);
  return 0;
}

// Compares folders by identity, not by path, so different spellings of one path do not matter.
// Each chain's front stands for the folder itself: if it occurs in the other's chain, one lies
// within the other. kNested does not tell which is the outer one.
FolderRelation RelateFolders(int inFirst, int inSecond) {
  const std::vector<EntryIdentity> first = IdentityChain(inFirst);
  const std::vector<EntryIdentity> second = IdentityChain(inSecond);
  if (first.empty() || second.empty()) return FolderRelation::kUnknown;
  if (first.front() == second.front()) return FolderRelation::kSame;
  const auto holds = [](const std::vector<EntryIdentity>& inChain, const EntryIdentity& inFolder) {
    return std::find(inChain.begin(), inChain.end(), inFolder) != inChain.end();
  };
  if (holds(first, second.front()) || holds(second, first.front())) return FolderRelation::kNested;
  return FolderRelation::kApart;
}

// ---------------------------------------------------------------- the install lock

int BundleInstallLock::OpenLockFolder(std::string& outPath) {
  OwnFolder folder;
  if (const int error = platform::OpenLockFolder(folder)) {
    errno = error;
    return -1;
  }
  outPath = folder.fPath;
  return folder.fFolder.Release();
}

BundleInstallLock::~BundleInstallLock() { Release(); }

// Named by the install folder's device and inode, so runs that reach one folder by different paths
// meet at the same lock. The longest name is 62 characters, which fits the buffer.
std::string BundleInstallLock::FileName(int inInstallFolder, const std::string& inBundleName) {
  struct stat status = {};
  fstat(inInstallFolder, &status);
  char name[96];
  std::snprintf(name, sizeof(name), "update-%llx-%llx-%016llx.lock", static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino),
                static_cast<unsigned long long>(HashOfName(inBundleName)));
  return name;
}

// Returns 0 with the lock held, or an error with nothing held. A lock this object already has is
// given up first. Even a deadline in the past allows one attempt.
int BundleInstallLock::Take(int inInstallFolder, const std::string& inBundleName, Clock::time_point inDeadline,
                            int inPollMs, const std::atomic<bool>* inCancel) {
  Release();
  fName = FileName(inInstallFolder, inBundleName);
  OwnFolder folder;
  const int opened = platform::OpenLockFolder(folder);
  // Kept before the error check, so the refusals can be read after a failure too.
  fFolderRefusals = std::move(folder.fRefusals);
  fPath.clear();
  if (opened != 0) return opened;
  fFolder = std::move(folder.fFolder);
  fPath = folder.fPath + "/" + fName;
  for (;;) {
    if (const int error = _Open()) {
      _Close();
      return error;
    }
    while (flock(fFile.Get(), LOCK_EX | LOCK_NB) != 0) {
      int error = errno == EWOULDBLOCK || errno == EINTR ? 0 : Errno();
      // A cancel goes before a timeout and is noticed after the current sleep, so up to about
      // inPollMs late.
      if (error == 0 && inCancel != nullptr && inCancel->load()) error = ECANCELED;
      const Clock::time_point now = Clock::now();
      if (error == 0 && now >= inDeadline) error = ETIMEDOUT;
      if (error != 0) {
        _Close();
        return error;
      }
      // Never sleeps past the deadline: with 30 ms left and a poll of 200 ms it sleeps 30 ms, then
      // tries once more before ETIMEDOUT.
      std::this_thread::sleep_for(std::min<Clock::duration>(inDeadline - now, std::chrono::milliseconds(inPollMs)));
    }
    // Between _Open and flock the former holder may have unlinked the file. The lock would then be
    // on a nameless file while another run locks a new one under the name, and both would go
    // ahead.
    if (_NamesOpenFile()) return 0;
    // The run that held it removed it meanwhile: the lock is the new file's.
    fFile.Reset();
  }
}

int BundleInstallLock::_Open() {
  // Only this user makes names here; what stands at the name is still
  // opened without following a link and taken only when it is a file.
  fFile.Reset(openat(fFolder.Get(), fName.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  // A link, folder or socket at the name is reported as EEXIST, like other entries that are not
  // regular files.
  if (!fFile.IsOpen()) return errno == ELOOP || errno == EISDIR || errno == ENXIO ? EEXIST : Errno();
  struct stat status;
  int error = fstat(fFile.Get(), &status) != 0 ? Errno() : S_ISREG(status.st_mode) ? 0 : EEXIST;
  if (error != 0) fFile.Reset();
  return error;
}

bool BundleInstallLock::_NamesOpenFile() const {
  struct stat named;
  struct stat held;
  return fstatat(fFolder.Get(), fName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fFile.Get(), &held) == 0 &&
         SameEntry(named, held);
}

void BundleInstallLock::Release() {
  // Removed while still held: a run that opens it now finds it gone.
  if (fFile.IsOpen() && _NamesOpenFile()) unlinkat(fFolder.Get(), fName.c_str(), 0);
  _Close();
}

void BundleInstallLock::_Close() {
  // Closing the file drops the flock, so this has to come after the unlink in Release.
  fFile.Reset();
  fFolder.Reset();
}

}  // namespace qorv::install
