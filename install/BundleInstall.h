#pragma once
// The install engine: puts an up-to-date application bundle at the install
// path of an outdated one, for the updater, on the platform layer alone.
//
// Its promise: at every instant the install path names a whole bundle, the
// outdated one or the up-to-date one, whatever fails, whenever the process
// is killed or the power is cut. The up-to-date bundle is copied whole under
// a stage name beside the install path and written to the disk
// (StageBundle) before one exchange of names puts it in place
// (SwapInStagedBundle); where the file system cannot exchange, two renames
// noted first in the aside record (MoveInStagedBundle, PendingRenames) are
// finished by the next run should this one be cut off between them.
//
// Every record a recovery needs lives where the bundles live: the aside
// record is a file beside the install path, on its file system, written to
// the disk before the step it guards, and found again by listing the
// install folder, whatever path leads there now and whatever became of the
// user's state folder or the runtime folder after a restart of the system.
// Where no such record can be written, nothing is set aside. An install
// path a run finds naming nothing without a note is told with what its
// user's runs left beside it, and the one bundle set aside put back.
//
// Nothing another user planted is followed: every call acts relative to
// folders the caller opened once (the install folder, each bundle's
// folder), with O_NOFOLLOW and *at calls, never resolving a path again; a
// name taken by someone else is never replaced nor entered (a stage or an
// aside name then takes a random part), and a stage of another user is
// left alone.
//
// Durable when a call answers 0: a stage is on the disk (StageBundle); the
// exchange and the folder that holds it (SwapInStagedBundle,
// MoveInStagedBundle, SyncInstallFolder); a record written
// (WriteAsideRecord). A failure to confirm it (kSync) is told as such, never
// as success.
//
// What the caller holds: the install lock of the bundle (BundleInstallLock)
// around everything that changes names beside the install path or reads
// and writes its aside record; the open folders, for as long as it acts
// through them.
//
// Every call answers 0 or an errno value (or says where it failed in a
// structure of its own); none raises, logs or needs a task: the caller
// tells. Names are bytes without '/'; any thread may call.
//
// ------------------------------------------------------------------ the swap
//
// The swap of an installed bundle for a new one such that the install path
// always names a whole bundle, old or new, whenever the process is killed:
// the new bundle is first copied whole under a stage name beside the
// install path (CopyTree of platform/PlatformFileTree.h) and written to the
// disk; then one renameat2(RENAME_EXCHANGE) puts it at the install path and
// the old bundle under the stage name, and the old bundle takes its aside
// name; the folder is written to the disk last, and only its answer tells
// that the swap will outlive a power cut. Where the file system has no such
// exchange (NFS, SMB, many FUSE file systems), two renames follow each other
// (MoveInStagedBundle) and the install path names nothing between them: the
// caller notes them where the next run finds them first. Where it cannot
// even rename the folder (an overlay's lower layer), nothing is swapped.
//
// Everything happens relative to the install folder, held open by the
// caller, and to the new bundle's folder, held open too: names are never
// resolved again from a path that another user may change meanwhile.
//
// A stage name tells which process made it: "." + the bundle's label +
// ".staging-<pid>-<start>" beside it, <start> being the process's start
// time in clock ticks since boot, so that a later run knows a stage whose
// maker is gone (killed) from one still being made, even when the process
// id was taken again. When that name is taken (another user may plant it,
// since the pid and start are readable by all), "-" and a random part
// follow. The label is the bundle's name, or for a name too long to fit,
// its beginning and a hash of the whole name, so that every legal name has
// a stage name within NAME_MAX and two bundles never share one. A stage of
// a run that is gone, whatever it held (a copy cut short, or an old bundle
// whose deletion was cut short), is removed by the next run.
//
// One run at a time installs at an install path: BundleInstallLock.
//
// Names are bytes without '/'. Calls answer 0 or an errno value; any thread
// may call them.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformOwnFolders.h"
#include "platform/PlatformPathWalk.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformTrash.h"

namespace qorv::install {

// The bundle's name as hidden names beside it carry it: the name itself
// when it has at most kMaxBundleLabel bytes, else as much of its beginning
// as fits (never half a character) with "~" and a hash of the whole name.
constexpr size_t kMaxBundleLabel = 205;
std::string BundleLabel(const std::string& inBundleName);

// The beginning of the name that fits in inBytes bytes, never ending in the
// middle of a UTF-8 character.
std::string CutName(const std::string& inName, size_t inBytes);

// A hash of the name (FNV-1a), for names of files that stand for it.
uint64_t HashOfName(std::string_view inName);

// Eight random hexadecimal digits, for names that must not be foreseen.
std::string RandomTag();

// The stage name of this process for the bundle named inBundleName; with
// inRandom, that name with a random part, for when it is taken.
std::string BundleStagingName(const std::string& inBundleName, bool inRandom = false);

// Whether the name is a stage name of the bundle named inBundleName, of
// any process.
bool IsStagingName(const std::string& inName, const std::string& inBundleName);
// The same, made by a process that no longer runs.
bool IsStaleStagingName(const std::string& inName, const std::string& inBundleName);

// What a stage's copy refuses to take from the new bundle.
struct StageRules {
  // Any entry (the bundle's folder included) that someone other than root
  // and this process's user may change: a bundle that a privileged run
  // installs must be nobody else's to change.
  bool fRefuseOthersEntries = false;
};

// Copies the bundle held open as inFrom (named inFromPath in failures) to
// the new entry inStaged of the open folder inFolder, and writes the copy's
// file system to the disk (one syncfs, far cheaper than an fsync per file;
// the writeback starts while the copy runs, TreeCopyOptions::
// fStartWriteback, so that the syncfs finds little left to write). A device
// node in the bundle fails the copy (TreeFailure::kRefused). A failure
// removes the copy and tells where it happened (a failed write to the disk
// is kPlace on the stage). When *inCancel becomes true the copy stops
// between two files (or two chunks of a large one) and answers ECANCELED,
// leaving what it made under the stage name for a later run to remove, so
// that the answer never waits for a removal.
int StageBundle(int inFrom, const std::string& inFromPath, int inFolder, const std::string& inStaged,
                const StageRules& inRules, platform::TreeFailure* outFailure, const std::atomic<bool>* inCancel = nullptr);

// Removes (forced) every stale stage of the bundle inBundleName in the open
// folder inFolder that belongs to this process's user, appending each name
// removed; a stage of another user is left, its name appended to *outLeft.
// 0, or the first failure (the others are still tried). When *inCancel
// becomes true the removal stops before its next entry with ECANCELED,
// leaving the rest under its stage name, so that the answer never waits
// for a removal of any size.
int RemoveStaleBundleStagings(int inFolder, const std::string& inBundleName, std::vector<std::string>* outRemoved,
                              std::vector<std::string>* outLeft = nullptr,
                              const std::atomic<bool>* inCancel = nullptr);

// Where a failed swap left the bundles.
struct BundleSwapFailure {
  // kPlace: the second of two renames failed, and the old bundle went
  // back; kPutBack: it could not go back either, and the install path names
  // nothing (the old bundle is at the aside name, the new one at the stage
  // name).
  enum Step { kNone, kExchange, kSetAside, kPlace, kPutBack, kSync };
  Step fStep = kNone;
  // The stage took the install path; the old bundle is then at *outAside
  // of the call. False: the install path still names the old bundle.
  bool fInstalled = false;
  // The old bundle left the install path before the failure (and was put
  // back).
  bool fMoved = false;
};

// Whether the exchange's failure says that the file system has no exchange
// of two names (EINVAL, ENOSYS, EOPNOTSUPP), so that two renames must do;
// and whether it says that the folder cannot be renamed there at all (an
// overlay's lower layer: EXDEV). Any other refusal may pass.
bool ExchangeUnsupported(int inError);
bool CannotRenameHere(int inError);

// Whether the file system of the open folder exchanges two folders: two
// empty folders under stage names of the bundle inBundleName (which the
// next run removes, should this one be killed meanwhile) exchanged and
// removed. 0, or the exchange's refusal (ExchangeUnsupported tells which
// mean that two renames must do), or why the folders could not be made.
int ProbeExchange(int inFolder, const std::string& inBundleName);

// Puts the staged bundle inStaged of the open folder inFolder at its name
// inInstall, and the bundle there at inAside (which must be free), and
// writes the folder to the disk. On success the old bundle is at inAside,
// or at inStaged when it could not be set aside after an exchange that
// could not be undone either; *outAside tells which. A failure leaves the
// bundles as they were (kExchange, kSetAside), except kSync: the swap is
// made (*outAside set) but the disk did not confirm it, so that after a
// power cut the install path may still name the old bundle (and the stage
// name the new one).
int SwapInStagedBundle(int inFolder, const std::string& inStaged, const std::string& inInstall,
                       const std::string& inAside, std::string* outAside, BundleSwapFailure* outFailure);

// The same by two renames, for a file system without the exchange: the
// bundle at inInstall to inAside, inBetween called, inStaged to inInstall
// (neither replacing anything), then the folder written to the disk. A
// failure leaves the bundles as they were (kSetAside, kPlace), but kPutBack
// and kSync (as above).
int MoveInStagedBundle(int inFolder, const std::string& inStaged, const std::string& inInstall,
                       const std::string& inAside, BundleSwapFailure* outFailure,
                       const std::function<void()>& inBetween = nullptr);

// Writes the entries of the open folder inFolder to the disk; in a folder
// this user may only search, the whole file system's through its entry
// inEntry.
int SyncInstallFolder(int inFolder, const char* inEntry);

// What names an entry whatever path leads to it (platform/PlatformFiles.h).
using platform::EntryIdentity;
using platform::IdentityChain;
using platform::IdentityOf;
using platform::IdentityOfEntry;

// How two open folders lie: one and the same, one inside the other (at any
// depth), or apart; kUnknown when a folder above one of them cannot be
// opened.
enum class FolderRelation { kApart, kSame, kNested, kUnknown };
FolderRelation RelateFolders(int inFirst, int inSecond);

// The lock that lets one run at a time install at an install path: an
// exclusive flock(2) on a file named by the install folder's device and
// inode and a hash of the bundle's name, in a folder where only this
// process's user may make names (so that no one else can take or block it):
// the lock folder of platform/PlatformOwnFolders.h. The file is
// made 0600 by the first run and removed by the run that holds the lock
// when it lets go; a run that took the lock of a name removed meanwhile
// opens the new one.
class BundleInstallLock {
 public:
  using Clock = std::chrono::steady_clock;
  BundleInstallLock() = default;
  // Lets go.
  ~BundleInstallLock();
  BundleInstallLock(const BundleInstallLock&) = delete;
  BundleInstallLock& operator=(const BundleInstallLock&) = delete;

  // The lock folder (OpenLockFolder of platform/PlatformOwnFolders.h), as
  // an open descriptor; -1 (errno set) when none fits.
  static int OpenLockFolder(std::string& outPath);
  // The lock file's name for the bundle inBundleName in the open folder
  // inInstallFolder.
  static std::string FileName(int inInstallFolder, const std::string& inBundleName);

  // Takes the lock for the bundle inBundleName in the open folder
  // inInstallFolder, looking again every inPollMs while another run holds
  // it: 0; ETIMEDOUT when it still did at inDeadline; ECANCELED when
  // *inCancel became true first; else why the file could not be opened or
  // made (EEXIST for an entry of that name that is no file).
  int Take(int inInstallFolder, const std::string& inBundleName, Clock::time_point inDeadline, int inPollMs,
           const std::atomic<bool>* inCancel);
  bool IsHeld() const { return fFile.IsOpen(); }
  // Removes the file and lets go; nothing when the lock is not held.
  void Release();
  // The lock file's path, once Take was called; empty when no folder could
  // hold it, GetFolderRefusals then telling each one tried and why.
  const std::string& GetPath() const { return fPath; }
  const std::vector<platform::FolderRefusal>& GetFolderRefusals() const { return fFolderRefusals; }

 private:
  // Opens the lock file (made when missing) into fFile.
  int _Open();
  bool _NamesOpenFile() const;
  void _Close();

  std::string fPath;
  std::vector<platform::FolderRefusal> fFolderRefusals;
  std::string fName;
  platform::Descriptor fFolder;
  platform::Descriptor fFile;
};

// ------------------------------------------------------------------ the aside record
//
// What update runs set aside beside an install path, remembered on the
// bundles' own disk for as long as they are there, so that a later run,
// even after a power cut, a restart of the system or a mount at another
// path, can tell an old bundle a killed run left from a folder of the
// user's that only looks like one, and finish it.
// Each mark names a folder set aside by its inode, owner and birth time in
// the install folder's file system: a name alone could be anyone's, and an
// inode number may be given to a later folder. Where the file system tells
// no birth time (FUSE, NFS, SMB), or one that does not last (an overlay
// tells the lower layer's until the folder is copied up, then the upper
// one's), the folder's modification time stands in for it: renames leave it
// as it was, and a folder made later under a freed number has a later one.
// Device numbers are not kept: a disk may get another one when the system
// starts again.
//
// One record per install path, beside it in the install folder (on the
// bundles' own file system, so that it lasts exactly as long as they do and
// comes back with them at whatever path the disk is mounted): named
// ".<label>.aside-record" (BundleLabel), or that and "-" and a random part
// where another's entry took the name; found by listing the folder, and
// only a regular file of this user's, checked on its descriptor, is read,
// replaced or removed (another user who may write the folder can plant
// names, never a file of this user's). It may have other names (the user's
// backup of the folder made with hard links): it is never written through,
// only replaced by a new file, so that they keep what they held. It names its
// folder by identity (FolderKey) and its bundle by name. Only the run that
// holds the install lock of the bundle writes it, and acts on what it
// reads; a run refused before it takes the lock reads it only to name what
// it leaves (it is replaced whole, never seen half written). It is written
// whole under ".<label>.aside-record.next-<random>" (O_EXCL, 0600), written
// to the disk, renamed into place, and the folder written to the disk, so
// that a kill or a power cut leaves the earlier record or the new one,
// never a part; a part a killed writer left goes with the next write; an
// empty record is removed, so that nothing is left beside a finished
// install. A record an earlier version kept in the state folder (named by a
// hash of the folder's path) is read while none lies beside the bundle, and
// removed once one is written.
//
// Calls answer 0 or an errno value.


// A folder as a mark names it.
struct AsideMark {
  ino_t fInode = 0;
  uid_t fOwner = 0;
  // When the folder was made, as the file system tells it; 0 where it
  // tells none.
  uint64_t fBornSeconds = 0;
  uint32_t fBornNanoseconds = 0;
  // When what it holds last changed; told apart only where a birth time
  // is missing on either side, so that a bundle a user opened stays its
  // own where it is told. The same disk tells it or not as it is reached
  // (directly, or through a FUSE pass-through or a share) and as the
  // kernel goes.
  uint64_t fModifiedSeconds = 0;
  uint32_t fModifiedNanoseconds = 0;
  bool HasBirthTime() const { return fBornSeconds != 0 || fBornNanoseconds != 0; }
  bool operator==(const AsideMark& inOther) const {
    if (fInode != inOther.fInode || fOwner != inOther.fOwner) return false;
    if (HasBirthTime() && inOther.HasBirthTime())
      return fBornSeconds == inOther.fBornSeconds && fBornNanoseconds == inOther.fBornNanoseconds;
    return fModifiedSeconds == inOther.fModifiedSeconds && fModifiedNanoseconds == inOther.fModifiedNanoseconds;
  }
};

// The mark of the entry inName of the open folder inFolder (a link not
// followed), or of the open folder inFD: nullopt unless it is a folder on
// the same file system as inFolder (inFD: as itself).
std::optional<AsideMark> MarkOfEntry(int inFolder, const std::string& inName);
std::optional<AsideMark> MarkOf(int inFD);

// An install by two renames, noted before the first: the old bundle goes
// from the install path to fAside, then the stage fStaged to the install
// path. Whoever finds it there after a kill or a power cut finishes it.
struct PendingRenames {
  std::string fStaged;
  AsideMark fStagedMark;
  std::string fAside;
  AsideMark fOldMark;
  bool operator==(const PendingRenames&) const = default;
};

struct AsideRecord {
  // The old bundles set aside and not yet trashed.
  std::vector<AsideMark> fAside;
  std::optional<PendingRenames> fRenames;
  bool IsEmpty() const { return fAside.empty() && !fRenames; }
  bool operator==(const AsideRecord&) const = default;
};

// The record's text for the bundle inBundleName in the folder inFolderPath
// (its FolderKey beside the bundle; its path in an earlier version's):
//   qorv-updater aside record 1
//   for <folder> <name>
//   aside <inode> <owner> <born seconds> <born nanoseconds>
//         <modified seconds> <modified nanoseconds>          (each mark)
//   renames <stage> <its mark> <aside name> <the old bundle's mark>
//                                                   (at most one, last)
// names as lowercase hexadecimal bytes, marks as the six fields of an
// aside line, fields one space apart, each line ending with '\n'. Marks of
// four fields, as earlier versions wrote them, are read with no
// modification time (one without a birth time then names no folder).
std::string AsideRecordText(const std::string& inFolderPath, const std::string& inBundleName,
                            const AsideRecord& inRecord);
// What a record's text holds. False, with nothing, when any of it is not as
// AsideRecordText writes it (a sign, a leading zero, a number out of its
// field's range, the owner no user has, an empty field, a stray separator,
// a line cut short, a word it does not know, renames of a folder that is
// not a stage of this bundle or to a name that is not an aside name of it),
// or when it is another bundle's: such a record was not written by a run
// for this bundle, and holds nothing.
bool ParseAsideRecord(std::string_view inText, const std::string& inFolderPath, const std::string& inBundleName,
                      AsideRecord& outRecord);

// Whether the open folder holds, beside the bundle name, what a run of the
// user inUser leaves there (the record of what it set aside, a bundle it set
// aside or staged), of that user's own.
bool HoldsLeftoversOf(int inFolder, const std::string& inBundleName, uid_t inUser);

// The record of the bundle inBundleName in the open folder inFolder (named
// inFolderPath in *outWhere, the record's path); empty when there is none.
// A record that is no regular file of this user, or that does not parse,
// holds nothing; *outUnfollowed tells a record of this user's that holds
// nothing for this folder (written for another one, of which this is a
// copy, or not as a record is written) from none.
int ReadAsideRecord(int inFolder, const std::string& inFolderPath, const std::string& inBundleName,
                    AsideRecord& outRecord, std::string* outWhere = nullptr, bool* outUnfollowed = nullptr);

// Replaces the record (an empty one removes it); on the disk when it
// answers 0.
int WriteAsideRecord(int inFolder, const std::string& inFolderPath, const std::string& inBundleName,
                     const AsideRecord& inRecord, std::string* outWhere = nullptr);

// What a record names its folder by (its "for" line): the open folder's
// inode and, where the file system tells it, its birth time; never a path
// nor a device number, which another mount or a restart changes. Empty
// when the folder cannot be looked at. A key without the birth time names
// the folder whose key has the same inode, as marks do (AsideMark).
std::string FolderKey(int inFolder);

// ------------------------------------------------------------------ the bundles
//
// Each bundle is opened once, by a walk that follows no link another user
// planted (platform/PlatformPathWalk.h), and looked at through what was
// opened.

// A folder walked to under the walk's rule, opened to be read, or only to
// be searched when reading is not allowed: 0 or an errno value.
int OpenFolder(const std::string& inPath, platform::Descriptor& outFolder);

// Why a folder is no bundle, in the order the checks are made.
enum class BundleDefect {
  kNone,
  kNoFolder,          // the path names no folder that can be opened
  kNotAFolder,        // the path names an entry that is no folder
  kNoInformation,     // no regular file "Contents/Info.plist" that parses
  kNoProgramNamed,    // with the program: Info.plist names none
  kNoProgram,         // the program it names is no file in "Contents/MacOS"
  kProgramNotExecutable
};
// The open folder's defect: a folder holding "Contents/Info.plist" (read
// without following a link or waiting on a pipe) and, with inWithProgram,
// the program a restart runs, executable.
BundleDefect CheckBundleAt(int inFolder, bool inWithProgram);


// The bundle at inPath, opened into outFolder and, with inLookInside,
// checked (CheckBundleAt):
// why it is no bundle, the program its information names, and the system's
// failure that stopped the look (a disk that fails, too many open files),
// which tells more than a defect it may not have.
struct BundleCheck {
  BundleDefect fDefect = BundleDefect::kNone;
  std::string fProgram;
  int fSystemError = 0;
};
[[nodiscard]] BundleCheck OpenBundle(const std::string& inPath, bool inWithProgram, platform::Descriptor& outFolder,
                                     bool inLookInside = true);
// The same for the bundle folder open as inFolder.
[[nodiscard]] BundleCheck CheckOpenBundle(int inFolder, bool inWithProgram);

// The strings of the open bundle's "Contents/Info.plist" (read as
// CheckBundleAt reads it); nullopt when it holds none that parse.
std::optional<std::map<std::string, std::string>> ReadBundleInformation(int inFolder);

// Whether inUser may reach the entry at inPath: search every folder on the
// way to it, a link at its end followed, walked under the walk's rule with
// the user's rights (platform/PlatformActingUser.h); the entry itself is
// not looked at. 0, or
// EACCES when a folder on the way may not be searched by the user, else the
// walk's own failure, which the user would meet too.
int UserMayReach(const std::string& inPath, const platform::ProcessIdentity& inUser);

// Who besides root and this user may change the open folder inFolder, or a
// folder above it up to the root, as the descriptors climb (a path could
// lead elsewhere): the first such folder's writer, mode, and path where the
// system tells it (empty for inFolder itself). A folder above that others
// may write is no reason when it is sticky, root's, and the folder below
// it root's too: they cannot rename what is not theirs. fError: a folder
// could not be looked at.
struct ChangeCheck {
  platform::OtherWriter fWriter;
  mode_t fMode = 0;
  std::string fPath;
  int fError = 0;
};
[[nodiscard]] ChangeCheck WhoElseMayChange(int inFolder);

// The first folder, from the open folder inFolder up to the root, that is
// neither root's nor inUser's: its owner may rename what lies in it, so
// that a path through it is that owner's to name. fAbove: a folder above
// inFolder, fPath its path where the system tells it. fError: a look
// failed.
struct OwnerCheck {
  bool fFound = false;
  bool fAbove = false;
  uid_t fOwner = 0;
  std::string fPath;
  int fError = 0;
};
[[nodiscard]] OwnerCheck FolderOfAnotherUser(int inFolder, uid_t inUser);

// Whether inUser may search every folder above the open folder inFolder, as
// the descriptors climb, and read it and everything in it (links are not
// followed: a copy keeps them as links): the first entry the user may not,
// with its owner and the system's reason (fPath relative to inFolder, empty
// for inFolder itself; for a folder above, its path where the system tells
// it, fAbove set). Each look is made with the user's rights
// (platform/PlatformActingUser.h), by a process of root's. fError: a look
// failed for another reason.
struct ReadCheck {
  bool fDenied = false;
  bool fAbove = false;
  std::string fPath;
  uid_t fOwner = 0;
  int fReason = 0;
  int fError = 0;
};
[[nodiscard]] ReadCheck WhatUserCannotRead(int inFolder, const platform::ProcessIdentity& inUser);

// The path of the open folder: inGiven while that names it, else where the
// system says it lies now (renamed or moved meanwhile).
std::string FolderPathNow(int inFolder, const std::string& inGiven);

// ------------------------------------------------------------------ the install's steps
//
// The policy of an install, each step answering its result as a value:
// attempts and their retries, names another user planted, two renames where
// the file system cannot exchange. What a step meets on the way is told to
// the caller's observer, which logs it; the step itself raises and logs
// nothing.

// The name "<stem>_<suffix><tail>.<ext>" of a bundle named inName (its
// extension is what follows its last '.'; "<stem><tail>.<ext>" without a
// suffix), the stem cut on a character's boundary so that the name fits
// in NAME_MAX.
std::string AsideName(const std::string& inName, const std::string& inSuffix, const std::string& inTail);

// The first aside name free in the open folder for the bundle inName: the
// numbered ones in order, then, once they are all taken, ones with a random
// part.
std::string FreeAsideName(int inFolder, const std::string& inName);

// What the steps tell their caller as they go.
class InstallObserver {
 public:
  enum class Attempt { kCopy, kSetAside };
  virtual ~InstallObserver() = default;
  // Before attempt inAttempt (2 and on) of a step whose last attempt failed
  // with inError on the entry inName of the install folder: the caller waits
  // its delay here. False stops the attempts (a quit signal).
  [[nodiscard]] virtual bool BeforeRetry(Attempt inStep, const std::string& inName, int inError, int inAttempt) = 0;
  // The stage name inName was taken: the copy takes another.
  virtual void StageNameTaken(const std::string& inName) = 0;
  // The file system cannot exchange two folders in one step (inError): two
  // renames follow.
  virtual void ExchangeUnsupported(int inError) = 0;
  // Between the two renames.
  virtual void BetweenRenames() {}
  // The aside record of the bundle could not be read (or written), at inWhere.
  virtual void RecordFailed(bool inWriting, const std::string& inWhere, int inError) = 0;
};

// The aside record of the bundle inName of the folder inFolderPath; false,
// having told why, when it cannot be read. *outUnfollowed and *outWhere as
// ReadAsideRecord answers them.
[[nodiscard]] bool ReadMarks(int inFolder, const std::string& inFolderPath, const std::string& inName,
                             AsideRecord& outRecord, InstallObserver& ioObserver, bool* outUnfollowed = nullptr,
                             std::string* outWhere = nullptr);
// Writes the record, or tells why it could not be; 0 or why.
int WriteMarks(int inFolder, const std::string& inFolderPath, const std::string& inName, const AsideRecord& inRecord,
               InstallObserver& ioObserver);

// The outdated and the up-to-date bundle as the install acts on them: folders
// opened once by the caller's checks.
struct InstallTarget {
  int fInstallFolder = -1;
  std::string fInstallName;
  std::string fInstallFolderPath;
  int fOutdatedFolder = -1;
  int fUpToDateFolder = -1;
  std::string fUpToDatePath;
  // The install path named the outdated bundle when checked.
  bool fOutdatedChecked = false;
};

// The copy of the up-to-date bundle to a stage beside the install path
// (StageBundle), on the disk. A stage name taken by someone else is no
// reason to wait: another, with a random part; a folder that refuses the
// stage itself may take it on a later attempt (inAttempts in all).
struct StageResult {
  int fError = 0;  // ECANCELED: the copy was cut short, left under fStaged
  bool fStopped = false;  // stopped between two attempts
  std::string fStaged;
  platform::TreeFailure fFailure;
};
[[nodiscard]] StageResult StageUpToDate(const InstallTarget& inTarget, const StageRules& inRules, int inAttempts,
                                        InstallObserver& ioObserver, const std::atomic<bool>* inCancel);

// The exchange of the stage inStaged with the outdated bundle, which takes
// an aside name (by two renames where the file system has no exchange,
// noted in the aside record first, and only where nobody else may write the
// install folder, as it is then): inAttempts attempts, the first one unless
// inCancel was set. A name taken meanwhile is no reason to fail again:
// another, with a random part.
struct ExchangeResult {
  struct FailedAttempt {
    int fNumber = 0;
    int fError = 0;  // 0: none, or the disk did not confirm it (fUnconfirmed)
    std::string fAside;
  };
  bool fInstalled = false;
  // The outdated bundle left the install path on some attempt.
  bool fMoved = false;
  bool fStopped = false;
  // Where the outdated bundle is once installed.
  std::string fOldBundle;
  // The aside name last tried.
  std::string fAside;
  // Made, but the disk did not confirm it: why.
  int fUnconfirmed = 0;
  // Why the folder cannot be renamed there at all.
  int fRefusedHere = 0;
  // Between two renames, neither bundle could take the install path.
  bool fLeftBetween = false;
  // The file system has no exchange (why), and others may write the
  // install folder, who could take the install path between two renames:
  // nothing was renamed.
  int fRenamesRefused = 0;
  // The file system has no exchange of two folders.
  bool fByRenames = false;
  // The two renames could not be noted: why, whether the record was being
  // written (else read), and where. The bundles were never touched.
  int fUnnoted = 0;
  bool fUnnotedWriting = false;
  std::string fUnnotedAt;
  // Not installed, the stage is removed, unless *inCancel was set by then:
  // it is left whole for the next run to remove, so that the run ends now.
  bool fStageLeft = false;
  // Each attempt made, in order, with its error.
  std::vector<FailedAttempt> fAttempts;
};
[[nodiscard]] ExchangeResult ExchangeWithStage(const InstallTarget& inTarget, const std::string& inStaged,
                                               int inAttempts, InstallObserver& ioObserver,
                                               const std::atomic<bool>* inCancel);

// Whether the name is one the install sets the outdated bundle aside under
// (AsideName with "old" and four digits, or "-" and eight hexadecimal
// ones) for the bundle named inBundleName.
bool IsAsideName(const std::string& inName, const std::string& inBundleName);

// The folders under aside names of the bundle inName in the open folder
// that a mark of inMarks names, each with its mark; never what the install
// path names.
std::vector<std::pair<std::string, AsideMark>> FindSetAside(int inFolder, const std::string& inName,
                                                            const std::vector<AsideMark>& inMarks);

// The entries under aside names of the bundle inName in the open folder
// that no mark of inMarks names, whoever's and whatever they are, with
// their owners: what a run that finished the marked ones leaves there, for
// its caller to tell. Never what the install path names.
struct LeftAside {
  std::string fName;
  uid_t fOwner = 0;
};
std::vector<LeftAside> FindLeftAside(int inFolder, const std::string& inName, const std::vector<AsideMark>& inMarks);
// The stale stages of the bundle inBundleName in the open folder
// (IsStaleStagingName), whoever's, with their owners: what a run that
// removes none leaves there, for its caller to tell.
std::vector<LeftAside> FindStaleStagings(int inFolder, const std::string& inBundleName);

// The removal of an old bundle at its aside name inAside of the open folder
// inFolder, after a refused trash: it is renamed to a stage name of the
// bundle inBundleName first, so that a run killed meanwhile leaves it to
// the next run's removal of stale stages (which removes only its user's
// own: root makes the bundle's folder its own first; another user's bundle
// that cannot be made this user's is removed under its aside name), and
// *inCancel stops the removal at once (ECANCELED). What a failure (not a
// cancel) left is back under its aside name, and its owner back.
struct RemovalResult {
  int fError = 0;  // ENOENT: nothing was there
  // The name what is left lies under.
  std::string fLeftAt;
  platform::TreeFailure fFailure;
};
[[nodiscard]] RemovalResult RemoveSetAside(int inFolder, const std::string& inAside, const std::string& inBundleName,
                                           const std::atomic<bool>* inCancel);

// The old bundle at its aside name inAside of the open folder inFolder
// (inPath, as the user finds it) to the trash: fGone when nothing is left
// to trash; else the trash's answer (MoveToTrash of platform/PlatformTrash.h).
// With inExpected, only that folder goes.
struct TrashResult {
  bool fGone = false;
  int fError = 0;
  std::string fTrashed;
  std::vector<platform::TrashRefusal> fRefusals;
};
[[nodiscard]] TrashResult TrashSetAside(int inFolder, const std::string& inAside, const std::string& inPath,
                                        const platform::TrashedIdentity* inExpected = nullptr);

// Puts the entry inFrom of the open folder inFolder at its name inName,
// which must be free, and writes the folder to the disk: 0 or why.
int PlaceAt(int inFolder, const std::string& inFrom, const std::string& inName);

// Makes again the trash information a power cut may have taken from a
// folder an earlier run trashed from the folder inFolderPath
// (CompleteTrashInformation of platform/PlatformTrash.h): true when it was
// made again, *outTrashed telling where the folder lies.
bool CompleteTrashOf(const std::string& inFolderPath, const platform::TrashedIdentity& inTrashed,
                     std::string* outTrashed);

}  // namespace qorv::install
