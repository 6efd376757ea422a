#pragma once
// The swap of an installed bundle for a new one such that the install path
// always names a whole bundle, old or new, whenever the process is killed:
// the new bundle is first copied whole under a stage name beside the
// install path (CopyTree of platform/PlatformFileTree.h) and written to the
// disk; then one renameat2(RENAME_EXCHANGE) puts
// it at the install path and the old bundle under the stage name, and the
// old bundle takes its aside name; the parent folder is written to the disk
// last. Where the file system refuses the exchange, the old bundle takes
// its aside name and the stage its install name by two renames back to
// back (the install path names nothing between the two).
//
// A stage name tells which process made it: "." + the bundle's label +
// ".staging-<pid>-<start>" beside it, <start> being the process's start
// time in clock ticks since boot, so that a later run knows a stage whose
// maker is gone (killed) from one still being made, even when the process
// id was taken again. The label is the bundle's name, or for a name too
// long to fit, its beginning and a hash of the whole name, so that every
// legal name has a stage name within NAME_MAX and two bundles never share
// one.
//
// One run at a time installs at an install path: BundleInstallLock.
//
// Paths are bytes without a trailing '/'. Calls answer 0 or an errno value;
// any thread may call them.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformFileTree.h"

namespace qorv::platform {

// The bundle's name as hidden names beside it carry it: the name itself
// when it has at most kMaxBundleLabel bytes, else as much of its beginning
// as fits (never half a character) with "~" and a hash of the whole name.
constexpr size_t kMaxBundleLabel = 214;
std::string BundleLabel(const std::string& inBundleName);

// The beginning of the name that fits in inBytes bytes, never ending in the
// middle of a UTF-8 character.
std::string CutName(const std::string& inName, size_t inBytes);

// The stage path of this process for the bundle at inInstallPath.
std::string BundleStagingPath(const std::string& inInstallPath);

// Whether the name is a stage name of the bundle named inBundleName made
// by a process that no longer runs.
bool IsStaleStagingName(const std::string& inName, const std::string& inBundleName);

// Copies the bundle at inFrom to the new path inStaged and writes the
// copy's file system to the disk (one syncfs, far cheaper than an fsync per
// file; the writeback starts while the copy runs, TreeCopyOptions::
// fStartWriteback, so that the syncfs finds little left to write); a
// failure removes the copy and tells where it happened (a failed write to
// the disk is kPlace on inStaged). When *inCancel becomes true the copy
// stops between two files (or two chunks of a large one) and answers
// ECANCELED, its copy removed.
int StageBundle(const std::string& inFrom, const std::string& inStaged, TreeFailure* outFailure,
                const std::atomic<bool>* inCancel = nullptr);

// Removes (forced) every stale stage of the bundle at inInstallPath beside
// it that belongs to this process's user, appending each path removed; a
// stage of another user is left, its path appended to *outLeft. 0, or the
// first failure (the others are still tried).
int RemoveStaleBundleStagings(const std::string& inInstallPath, std::vector<std::string>* outRemoved,
                              std::vector<std::string>* outLeft = nullptr);

// Where a failed swap left the bundles.
struct BundleSwapFailure {
  enum Step { kNone, kExchange, kSetAside, kPlace, kPutBack, kSync };
  Step fStep = kNone;
  // The stage took the install path; the old bundle is then at *outAside
  // of the call. False: the install path still names the old bundle (or,
  // after kPutBack only, nothing).
  bool fInstalled = false;
  // The old bundle left the install path before the failure (and was put
  // back, unless kPutBack).
  bool fMoved = false;
};

// Puts the staged bundle at inInstall and the bundle there at inAside
// (which must be free). On success the old bundle is at inAside, or at
// inStaged when it could not be set aside after an exchange that could not
// be undone either; *outAside tells which. A failure leaves the bundles as
// they were (kExchange, kSetAside, kPlace), except kPutBack: the old bundle
// stays at inAside and the install path names nothing, and kSync: the swap
// is made but may not have reached the disk (fInstalled true).
int SwapInStagedBundle(const std::string& inStaged, const std::string& inInstall, const std::string& inAside,
                       std::string* outAside, BundleSwapFailure* outFailure);

// What names an entry whatever path leads to it.
struct EntryIdentity {
  dev_t fDevice = 0;
  ino_t fInode = 0;
  bool operator==(const EntryIdentity&) const = default;
};
// The entry the path names (a link itself, not followed); nullopt when
// there is none.
std::optional<EntryIdentity> IdentityOfEntry(const std::string& inPath);

// How two folders lie, by identity (links resolved): one and the same, one
// inside the other (at any depth), or apart; kUnknown when one of them
// cannot be opened.
enum class FolderRelation { kApart, kSame, kNested, kUnknown };
FolderRelation RelateFolders(const std::string& inFirst, const std::string& inSecond);

// The lock that lets one run at a time install at an install path: an
// exclusive flock(2) on the file "." + the bundle's label + ".update-lock"
// beside it. The file is made 0600 by the first run, opened relative to the
// folder without following links (a planted link or special file is
// refused), and removed by the run that holds the lock when it lets go; a
// run that took the lock of a name removed meanwhile opens the new one. So
// a file is left only by a run that was killed, and the next run takes it
// over; only those who may write the folder can ever hold the lock.
class BundleInstallLock {
 public:
  using Clock = std::chrono::steady_clock;
  BundleInstallLock() = default;
  // Lets go.
  ~BundleInstallLock();
  BundleInstallLock(const BundleInstallLock&) = delete;
  BundleInstallLock& operator=(const BundleInstallLock&) = delete;

  // The name of the lock file of the bundle named inBundleName.
  static std::string FileName(const std::string& inBundleName);

  // Takes the lock for inInstallPath, looking again every inPollMs while
  // another run holds it: 0; ETIMEDOUT when it still did at inDeadline;
  // ECANCELED when *inCancel became true first; else why the file could
  // not be opened or made (EEXIST for an entry of that name that is no
  // file).
  int Take(const std::string& inInstallPath, Clock::time_point inDeadline, int inPollMs,
           const std::atomic<bool>* inCancel);
  bool IsHeld() const { return fFile >= 0; }
  // Removes the file and lets go; nothing when the lock is not held.
  void Release();
  // The lock file's path, once Take was called.
  const std::string& GetPath() const { return fPath; }

 private:
  // Opens the lock file (made when missing) into fFile.
  int _Open();
  bool _NamesOpenFile() const;
  void _Close();

  std::string fPath;
  std::string fName;
  int fFolder = -1;
  int fFile = -1;
};

}  // namespace qorv::platform
