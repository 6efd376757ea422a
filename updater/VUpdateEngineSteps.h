#pragma once
// The steps of an update run that need no process object of their own:
// the bundles' checks, the wait for the caller's end, the install of the
// up-to-date bundle in place of the outdated one, and the restart command.
// The update engine runs them in this order on its main task; each logs
// what it does (VUpdateEngineTools.h) and raises onto the calling task's
// error stack. The bundles' files are reached only through the install
// engine (install/BundleInstall.h), whose calls answer their results as
// values: each step turns a failed call into its error once.
//
// The bundles are opened once, where the run checks them (OpenBundles): the
// install folder, the outdated bundle and the up-to-date one, each reached
// by a walk that follows no link another user planted
// (platform/PlatformPathWalk.h). Every later step acts through those
// descriptors, never through the paths again, so that nothing renamed or
// linked meanwhile by someone who may write near the bundles changes what
// is checked, copied, exchanged or set aside.
//
// The install's promise: at every instant the install path names a whole
// bundle, the outdated one or the up-to-date one, whatever fails and
// whenever the process is killed. The up-to-date bundle is copied whole,
// and written to the disk, under a stage name beside the install path
// first; only then does it take the install path, in one exchange of names
// that also puts the outdated bundle under the stage name, from where it
// takes its aside name "<name>_old%04d.<ext>" (install/BundleInstall.h).
// Where the file system has no such exchange, the outdated bundle takes its
// aside name and the up-to-date one the install path by two renames, noted
// on the disk first: the install path names nothing between them, and the
// next run finishes what a kill or a power cut left there
// (FinishInstallLeftBetweenRenames).
// A failed copy leaves nothing of itself; a swap that fails on every
// attempt leaves both bundles as they were; stages of killed runs are
// removed by the next run. One run at a time installs at an install path
// (TakeInstallLock).
//
// A quit signal (platform/PlatformQuitRequest.h) ends every wait, the
// removal of stale stages and the copy at once, before anything changed,
// with ('UPQz', 17), leaving a copy (or a removal) cut short under its
// stage name for the next run to remove; once the
// up-to-date bundle took the install path the run finishes what is left,
// but for the deletion of an old bundle the trash refused, which it leaves
// under a stage name too.
//
// A run whose effective user is root installs only a bundle that nobody
// else may change: the bundle, every entry in it and every folder above it
// (CheckOthersCannotChange, and the copy's own check of every entry).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files/VFilePath.h"
#include "memory_strings/VString.h"
#include "install/BundleInstall.h"
#include "platform/PlatformDescriptor.h"
#include "platform/PlatformProcessState.h"
#include "platform/PlatformProcesses.h"

// The clock of a run. The defaults are the updater's; tests give shorter
// ones.
struct VUpdaterTimings {
  // The caller's process is looked for this often, for at most fMaxWait.
  int32_t fPollInterval = 500;
  uint32_t fMaxWait = 60000;
  // Once it is gone, this long is left to the system to let go of its
  // files.
  int32_t fSettleDelay = 1000;
  // Between two attempts at setting the outdated bundle aside.
  int32_t fRetryDelay = 3000;
  // Called before each retry with its attempt's number, so that a test
  // can change what the next attempt meets.
  std::function<void(int)> fBeforeRetry;
  // How often a run waiting for another's install lock looks again.
  int32_t fLockPollInterval = 100;
  // How long a question on the terminal waits for its answer.
  int32_t fAnswerLimit = 60000;
  // How long the restart helper, which only starts the application, may
  // take before it is ended: far beyond what a loaded machine needs, so
  // that only a helper held back (stopped by the user it became) meets it.
  int32_t fRestartLimit = 120000;

  // The updater's clock: the defaults, each divided by the divisor of the
  // tests' bundle (UpdaterTimeSeam.h), so that tests of the program shorten
  // its waits.
  static VUpdaterTimings FromEnvironment();
};

// Attempts at setting the outdated bundle aside, and at making the stage
// and the install lock: the first and 4 retries.
constexpr int kSwapAttempts = 5;

// The two bundles as a run holds them from its checks to its end.
struct VUpdaterBundles {
  // The paths' bytes as the command line gave them (absolute, without a
  // trailing '/'); the outdated bundle's path is also the install path.
  std::string fOutdated;
  std::string fUpToDate;
  // The install folder (the folder of the install path), the bundle's name
  // in it, and that folder's path for messages.
  qorv::platform::Descriptor fInstallFolder;
  std::string fInstallName;
  std::string fInstallFolderPath;
  // Each bundle's folder, opened once.
  qorv::platform::Descriptor fOutdatedFolder;
  qorv::platform::Descriptor fUpToDateFolder;
  // What the install path named when checked; another run may replace it.
  std::optional<qorv::install::EntryIdentity> fOutdatedIdentity;

  // The install folder's path: fInstallFolderPath while that names the
  // folder held open, else where the system says it lies now (renamed or
  // moved meanwhile).
  std::string InstallFolderNow() const;
  // The path of a name of the install folder, as InstallFolderNow says.
  std::string InInstallFolder(const std::string& inName) const;
};

// When a quit signal was noted: raises ('UPQz', 17) with its name
// ("signal") and answers true.
bool StopsOnQuitSignal();

// The process the run waits for: its id and when it started (in clock
// ticks since boot), read when the run starts, so that another process
// given the id later, or this process itself, is not taken for it. The id
// of a thread names its process.
//
// A run as root restarts the application as the caller's user only when
// that user asked for the run: the caller is an ancestor of the run, and
// every process between them runs, by each of its users, as the caller's
// real user or as root, and had its program executed by one of them (not by
// another user, as a set-user-ID tool is). Only then did that user (or root)
// choose what the run hands the application: its environment, umask, folder
// and restart parameters.
struct VCallerProcess {
  // The process, also when the run was given the id of one of its threads.
  int32_t fPid = -1;
  // Nullopt: the process was gone already when the run started.
  std::optional<uint64_t> fStart;
  // Who it ran as, read with its start time (set when fStart is).
  qorv::platform::ProcessIdentity fIdentity = {};
  // The process had ended (a zombie) when the run started: it has quit.
  bool fEnded = false;
  // In a run as root, for a caller of another user than root: why that user
  // did not ask for the run, in words; empty when it did.
  std::string fWhyNotAsked = {};
  // When that user asked: the process state (fState) of the asker's own
  // process, the nearest process of the run's ancestry that runs wholly as
  // that user (fEnvironmentPid), and the environment the nearest process
  // whose program that user executed was started with (fHandedPid, -1 when
  // it is that same process): what the user handed sudo when it asked,
  // never what sudo made for root. Read when the run starts while those
  // processes live; nullopt, with fWhyNoEnvironment, when they could not be
  // read whole.
  std::optional<std::vector<std::string>> fEnvironment = {};
  qorv::platform::ProcessState fState = {};
  int32_t fEnvironmentPid = -1;
  int32_t fHandedPid = -1;
  std::string fWhyNoEnvironment = {};
  // The caller as it is now (a negative id: none).
  static VCallerProcess Now(int32_t inPid);
};

// True when the process is gone (or inPid is negative: no wait); false
// after ('UPQz', 1) when it is still listed at the end of the longest wait,
// or after ('UPQz', 17) at once on a quit signal, one that came before
// the call included (also with no process to wait for). An empty process list
// counts as the process still there; a zombie (ended, not collected), a
// process that started at another time than the caller, and this process
// are gone.
bool WaitForProcessToQuit(const VCallerProcess& inCaller, const VUpdaterTimings& inTimings);
bool WaitForProcessToQuit(int32_t inPid, const VUpdaterTimings& inTimings);

// Why a folder is no bundle, and the open folder's defect
// (install/BundleInstall.h).
using BundleDefect = qorv::install::BundleDefect;
using qorv::install::CheckBundleAt;

// Whether the folder is an application bundle (CheckBundleAt of the folder
// the path names).
bool IsBundleFolder(const qorv::VFilePath& inFolder, bool inWithProgram);

// Opens the bundles of a run into outBundles and checks them: false after
// ('UPQz', 3) for an outdated bundle and then ('UPQz', 2) for an up-to-date
// one that is no bundle (both checked, each naming what it lacks), or
// after ('UPQz', 14) when they are one or lie in each other. Without
// inLookInside, what each folder holds is left to CheckBundlesHold: a run
// for a user tells nothing of what lies inside before that user's checks
// (CheckMayBeSetAside, CheckAskerMayRead) passed.
bool OpenBundles(const std::string& inOutdated, const std::string& inUpToDate, VUpdaterBundles& outBundles,
                 bool inLookInside = true);
// What OpenBundles without inLookInside left: false after ('UPQz', 3) and
// then ('UPQz', 2) for a folder that is no bundle.
bool CheckBundlesHold(const VUpdaterBundles& inBundles);

// In a run as root that the user inAsker started, before anything else is
// looked at: false after ('UPQz', 50) for each of the two paths below a
// folder that user may not search (platform/PlatformActingUser.h), in the
// same words whatever lies there. Where the user cannot look, nothing root
// sees (what is there, who owns it, what its information names) is told.
bool CheckAskerMayReach(const std::string& inOutdated, const std::string& inUpToDate,
                        const qorv::platform::ProcessIdentity& inAsker);

// The order of two versions as dotted numbers: each number of the first
// against the same number of the second, a missing one being 0, numbers of
// any length; only the leading dotted numbers count ("1.0b3" is 1.0).
// Negative, 0 or positive as the first is older, the same or newer;
// nullopt when either starts with no number.
std::optional<int> CompareDottedVersions(std::string_view inFirst, std::string_view inSecond);

// In a run as root that the user inAsker started: the up-to-date bundle is
// the outdated bundle's application, by its information: the same
// CFBundleIdentifier, or, where the outdated one has none, the same
// CFBundleExecutable and CFBundleName (each absent in both counts as the
// same). False after ('UPQz', 51) when it is another, naming the key that
// differs; after ('UPQz', 52) when it is an older version: where both have
// a CFBundleVersion of dotted numbers, that, else where both have a
// CFBundleShortVersionString of dotted numbers, that (CompareDottedVersions).
// The same version is no older. A run for a user installs over an
// application no other one (the updater's own bundle, which a sudo rule
// names for everyone, included), and never goes back.
bool CheckSameApplication(const VUpdaterBundles& inBundles, const qorv::platform::ProcessIdentity& inAsker);

// False after ('UPQz', 33) when this user cannot set the outdated bundle
// aside at all: it is another user's in a sticky folder of a third user's,
// where only an entry's owner renames it (root may).
//
// In a run as root that a user started (inAsker, see platform/PlatformAsker.h):
// false after ('UPQz', 34) when the outdated bundle, its folder or a folder
// above is neither root's nor that user's, naming the owner.
bool CheckMayBeSetAside(const VUpdaterBundles& inBundles, const qorv::platform::ProcessIdentity* inAsker = nullptr);

// In a run as root that the user inAsker started: false after ('UPQz', 35)
// when that user may not read the up-to-date bundle (a folder above it, or
// any entry in it), naming the entry and its owner; after the system's
// error when it cannot be looked at.
bool CheckAskerMayRead(const VUpdaterBundles& inBundles, const qorv::platform::ProcessIdentity& inAsker);

// For a run whose effective user is root: false after raising why, when
// someone else may change the up-to-date bundle: the bundle's folder, or a
// folder above it, belongs to another user (('UPQz', 19)), may be written by
// a group other than root's (20) or by everyone (21). A folder above that
// others may write is no reason when it is sticky (so that they cannot
// rename what is not theirs) and the folder below it belongs to root.
bool CheckOthersCannotChange(const VUpdaterBundles& inBundles);

// Takes the install lock (install::BundleInstallLock) for the install
// path: the lock file is made under the swap's rule (kSwapAttempts, the
// retry delay apart), and another run's lock is waited for until inBudget
// milliseconds have passed. With the lock, the install path must still
// name the outdated bundle as the run found it: what another run installed
// meanwhile is not this run's to replace. False after raising why: the lock
// file's own error, ('UPQz', 15) when another run held it past the budget,
// ('UPQz', 16) when the install path was replaced meanwhile, ('UPQz', 3)
// when it names nothing any more, ('UPQz', 17) for a quit signal, ('UPQz',
// 32) naming each folder tried and why when none could hold the lock.
bool TakeInstallLock(const VUpdaterBundles& inBundles, uint32_t inBudget, const VUpdaterTimings& inTimings,
                     qorv::install::BundleInstallLock& outLock);

// The first free path "<name>_<suffix>%04d.<ext>" beside the source
// folder, n from 1 to 9999 (without the suffix, "<name>%04d.<ext>"); false,
// with the last candidate in outResult, when all are taken. A name that
// would be longer than the system takes keeps as much of "<name>" as fits.
bool ComputeTempFolderPath(const qorv::VFilePath& inSource, qorv::VFilePath& outResult, const qorv::VString* inSuffix);

// Installs the up-to-date bundle at the install path, which names the
// outdated bundle, and sets the outdated bundle aside. True, with the
// outdated bundle's aside name in the install folder in outAside, or false
// after raising why: ('UPQz', 11) when every attempt at the swap failed,
// ('UPQz', 30) at once when the file system cannot rename the outdated
// bundle at all, ('UPQz', 13) after the copy's own error (naming the stage's entries, or
// the up-to-date bundle's entry that others may change, 19 to 21, or that
// is a device node, 22), ('UPQz', 17) when a quit signal stopped it before
// the swap. Making the stage and the swap are retried (kSwapAttempts); one
// that succeeds on a retry logs the failed attempts and raises nothing;
// two renames the run could undo neither way leave both bundles where they
// are, noted for the next run (the error names them). A name another user
// planted where the stage or the aside name would go
// makes the run take a name with a random part instead.
bool SwapApplications(VUpdaterBundles& ioBundles, const VUpdaterTimings& inTimings, std::string& outAside);

// Removes the outdated bundle at its aside name, after a refused trash: it
// is renamed to a stage name first, so that a run killed meanwhile leaves
// it to the next run's removal of stale stages (which removes only its
// user's own: root makes the bundle's folder its own first; another user's
// bundle that cannot be made this user's is removed under its aside name),
// and a quit signal stops the removal at once. False, after raising the
// removal's error, when some of it is left: what a failure (not a quit
// signal) left is back under its aside name, which the error names.
bool DeleteOldBundle(const VUpdaterBundles& inBundles, const std::string& inAside);

// The restart command as it is logged: open -a "APP", then --args and
// "PARAMS" when restart parameters are given, then --headless when asked.
// Paths are quoted so that the launcher's splitting gives them back whole
// (a '"' or '\' in them gets a '\' before it).
qorv::VString BuildRestartCommandLine(const qorv::VFilePath& inApplication, const qorv::VFilePath& inParameters,
                                      bool inHeadless);

// Who the application restarted by a run as root runs as: the user the
// caller ran as, with that user's own groups, in the environment that user
// handed over when it asked (VCallerProcess::fEnvironment) with what it
// lacks of HOME, USER, LOGNAME and SHELL from the password database, and
// with that process's state (or, where it could not be read, a user's
// default one), when that user asked for the run; or root, when the caller
// was root or there is none, in the run's own settled environment
// (platform/PlatformRootEnvironment.h). A caller of another user that did
// not ask gets no restart at all (fRefusal says why), not even as root.
struct VRestartUser {
  qorv::platform::ProcessIdentity fIdentity = {};
  bool fCallersEnvironment = false;
  // With fCallersEnvironment: the environment and process state, whose
  // process they are (-1: none could be read, fWhyNoEnvironment says why,
  // and the password database's variables and the system's PATH stand
  // alone, with a user's default state), and the names the password
  // database gave.
  std::vector<std::string> fEnvironment = {};
  qorv::platform::ProcessState fState = {};
  int32_t fEnvironmentPid = -1;
  int32_t fHandedPid = -1;
  std::string fWhyNoEnvironment = {};
  std::vector<std::string> fFromPasswordDatabase = {};
  std::string fRefusal = {};
};
// Nullopt for a run that is not root's: the application runs as the run
// does, in its environment.
std::optional<VRestartUser> RestartUserFor(const VCallerProcess& inCaller);

// Runs the command with the restart helper inHelper (a POSIX path) in
// place of "open", told the user to start the application as (when given),
// reads its output to the end and waits for it, for at most inLimit
// milliseconds: past them the helper is killed. False after ('UPQz', 120)
// when it could not run, exited non-zero or was killed; the error's
// "reason" says in words what failed: what the helper said, or why it did
// not start or end.
bool RunRestartCommand(const qorv::VString& inCommandLine, const qorv::VString& inHelper,
                       const std::optional<VRestartUser>& inUser = std::nullopt,
                       int32_t inLimit = VUpdaterTimings().fRestartLimit);

// Moves the old bundle, inAside in the install folder, to the trash and
// tells where it went; false after ('UPQz', 23), which names each trash
// tried and why it refused ("trashes"). With inExpected, only that folder
// goes: another one under the name stays.
bool MoveOldBundleToTrash(const VUpdaterBundles& inBundles, const std::string& inAside,
                          const qorv::platform::TrashedIdentity* inExpected = nullptr);


// Old bundles set aside by runs that did not finish (killed, or failed
// after the install) never pile up beside the install path. Before its
// install, a run that holds the install lock finishes what earlier runs
// set aside there (FinishWhatEarlierRunsSetAside): a folder under an aside
// name that its record marks (install/BundleInstall.h: the same
// inode, owner and birth time, on the install folder's file system; the
// record outlives kills, power cuts and restarts of the system) goes to the
// trash, or is deleted when the trash
// refuses it, as the run's own old bundle is; nothing else is touched, the
// install path's bundle least of all. Then it marks its own outdated bundle
// (MarkSetAside), before the swap moves it, and forgets the mark once that
// bundle went to the trash or back to the install path (ForgetSetAside).
// What cannot be finished is told in the log and keeps its mark; what
// lies under an aside name that no mark names (another user's, or the
// user's own under a record that names another folder, as a copy of the
// install folder holds, or none) is named as a warning with what to do,
// never touched, and told to the user root acts for (inAsker) only when
// that user may list the install folder. None of this fails the run.
void FinishWhatEarlierRunsSetAside(const VUpdaterBundles& inBundles, const qorv::platform::ProcessIdentity* inAsker);

// For a run that stops before it updates: what lies under aside names
// beside the install path, which it leaves, named as warnings with what to
// do (those earlier runs of this user's set aside too), and the stages of
// runs that are gone (this user's too), never touched. Root acting for the
// user inAsker tells nothing of a folder that user may not list.
void TellWhatEarlierRunsSetAside(const VUpdaterBundles& inBundles, const qorv::platform::ProcessIdentity* inAsker);

// Two renames an earlier run noted and did not finish (killed or cut off
// between them, the install path naming nothing) are finished: the staged
// up-to-date bundle, whole on the disk before the first of them, takes the
// install path, or the outdated bundle goes back there when the stage is
// gone; the log says which. FinishRenamesLeftBetween is for the holder of
// the install lock of the bundle inName of the open folder inFolder (named
// inFolderPath); FinishInstallLeftBetweenRenames, before the bundles are
// checked, takes the lock (for at most the longest wait) when the install
// path inOutdated names nothing and its record notes two renames. Neither
// fails the run: what cannot be finished is told and stays noted.
void FinishRenamesLeftBetween(int inFolder, const std::string& inFolderPath, const std::string& inName);
void FinishInstallLeftBetweenRenames(const std::string& inOutdated, const VUpdaterTimings& inTimings);
// False, told, when the mark cannot be kept: nothing may be set aside then.
bool MarkSetAside(const VUpdaterBundles& inBundles, const VUpdaterTimings& inTimings);
// Two renames leave the install path naming nothing for a moment: where
// the file system has no exchange and others may write the install folder
// (sticky or not), they could take it then. Refused before the wait, told
// with who may write the folder (('UPQz', 37)).
bool CheckRenamesLeaveNoWindow(const VUpdaterBundles& inBundles);
void ForgetSetAside(const VUpdaterBundles& inBundles);
