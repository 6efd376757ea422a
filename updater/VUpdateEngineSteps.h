#pragma once
// The steps of an update run that need no process object of their own:
// the wait for the caller's end, the install of the up-to-date bundle in
// place of the outdated one, and the restart command. The update engine
// runs them in this order on its main task; each logs what it does
// (VUpdateEngineTools.h) and raises onto the calling task's error stack.
//
// The install's promise: at every instant the install path names a whole
// bundle, the outdated one or the up-to-date one, whatever fails and
// whenever the process is killed. The up-to-date bundle is copied whole,
// and written to the disk, under a stage name beside the install path
// first; only then does it take the install path, in one exchange of names
// that also puts the outdated bundle under the stage name, from where it
// takes its aside name "<name>_old%04d.<ext>" (platform/PlatformBundleSwap.h).
// A failed copy leaves nothing of itself; a swap that fails on every
// attempt leaves both bundles as they were; stages of killed runs are
// removed by the next run. One run at a time installs at an install path
// (TakeInstallLock).
//
// A quit signal (platform/PlatformQuitRequest.h) ends every wait and the
// copy at once, before anything changed, with ('UPQz', 17); once the
// up-to-date bundle took the install path the run finishes what is left.

#include <cstdint>
#include <functional>
#include <optional>

#include "files/VFilePath.h"
#include "memory_strings/VString.h"
#include "platform/PlatformBundleSwap.h"

namespace qorv {
class VFolder;
}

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

  // The updater's clock: the defaults, each divided by the test build's
  // divisor (UpdaterTimeSeam.h), so that tests of the program shorten its
  // waits.
  static VUpdaterTimings FromEnvironment();
};

// Attempts at setting the outdated bundle aside, and at making the stage
// and the install lock: the first and 4 retries.
constexpr int kSwapAttempts = 5;

// When a quit signal was noted: raises ('UPQz', 17) with its name
// ("signal") and answers true.
bool StopsOnQuitSignal();

// True when the process is gone (or inPid is negative: no wait); false
// after ('UPQz', 1) when it is still listed at the end of the longest wait,
// or after ('UPQz', 17) at once on a quit signal. An empty process list
// counts as the process still there; a zombie (ended, not collected) is
// gone.
bool WaitForProcessToQuit(int32_t inPid, const VUpdaterTimings& inTimings);

// Whether the folder is an application bundle: a folder holding
// "Contents/Info.plist" and, with inWithProgram, the program a restart runs
// (platform::BundleExecutablePath), executable.
bool IsBundleFolder(const qorv::VFilePath& inFolder, bool inWithProgram);

// Takes the install lock (platform::BundleInstallLock) for the install
// path: the lock file is made under the swap's rule (kSwapAttempts, the
// retry delay apart: a folder may refuse writes for a while), and another
// run's lock is waited for until inBudget milliseconds have passed. With
// the lock, the install path must still name inOutdated, the outdated
// bundle as the run found it: what another run installed meanwhile is not
// this run's to replace. False after raising why: the lock file's own error,
// ('UPQz', 15) when another run held it past the budget, ('UPQz', 16) when
// the install path was replaced meanwhile, ('UPQz', 17) for a quit signal.
bool TakeInstallLock(const qorv::VFilePath& inInstall, const std::optional<qorv::platform::EntryIdentity>& inOutdated,
                     uint32_t inBudget, const VUpdaterTimings& inTimings, qorv::platform::BundleInstallLock& outLock);

// The first free path "<name>_<suffix>%04d.<ext>" beside the source
// folder, n from 1 to 9999 (without the suffix, "<name>%04d.<ext>"); false,
// with the last candidate in outResult, when all are taken. A name that
// would be longer than the system takes keeps as much of "<name>" as fits.
bool ComputeTempFolderPath(const qorv::VFilePath& inSource, qorv::VFilePath& outResult, const qorv::VString* inSuffix);

// False after raising ('UPQz', 14) when the two bundles are one or one lies
// inside the other, by identity (links resolved), whatever paths name them.
bool CheckBundlesApart(const qorv::VFolder& inOutdated, const qorv::VFolder& inUpToDate);

// Installs the up-to-date bundle at the install path, which names the
// outdated bundle, and sets the outdated bundle aside. The outdated bundle
// at its aside name (retained, for the caller to release), or null after
// raising why: ('UPQz', 14) for bundles that are one or lie in each other
// (CheckBundlesApart), ('UPQz', 11) when no aside name
// is free or every attempt at the swap failed, ('UPQz', 12) for a parent
// folder that cannot be made, ('UPQz', 13) after the copy's own error
// (naming the stage's entries), ('UPQz', 17) when a quit signal stopped it
// before the swap. Making the stage and the swap are retried
// (kSwapAttempts); one that succeeds on a retry logs the failed attempts
// and raises nothing.
qorv::VFolder* SwapApplications(const qorv::VFolder& inOutdated, const qorv::VFolder& inUpToDate,
                                const qorv::VFolder& inInstall, const VUpdaterTimings& inTimings);

// The restart command as it is logged: open -a "APP", then --args and
// "PARAMS" when restart parameters are given, then --headless when asked.
// Paths are quoted so that the launcher's splitting gives them back whole
// (a '"' or '\' in them gets a '\' before it).
qorv::VString BuildRestartCommandLine(const qorv::VFilePath& inApplication, const qorv::VFilePath& inParameters,
                                      bool inHeadless);

// Runs the command with the restart helper inHelper (a POSIX path) in
// place of "open", reads its output to the end and waits for it. False
// after ('UPQz', 120) when it could not run or exited non-zero.
bool RunRestartCommand(const qorv::VString& inCommandLine, const qorv::VString& inHelper);

// Moves the old bundle to the trash and tells where it went; false after
// ('UPQz', 19), which names each trash tried and why it refused
// ("trashes").
bool MoveOldBundleToTrash(const qorv::VFolder& inOld);
