#pragma once
// The update engine: the process object of the updater program. Init
// starts the toolbox, parses the updater's command line
// (VUpdateEngineSettings.h) and loads the texts of the updater's bundle,
// which become the process's localizer, the type-identifier registry's,
// and the localizer of the error components 'qorv', 'xmlc', 'PW32' and
// 'UPQz'. Run then makes one update, synchronously on the main task:
//
//   the dated log file in the log folder (when one was given), its first
//   records on the disk before anything changes; both bundles checked;
//   the client customization (when asked); the caller
//   line "waitquit,-1" on standard output (when asked), after which the
//   standard streams are /dev/null; the wait for the caller's end; the
//   install of the up-to-date bundle in place of the outdated one, which
//   goes aside (VUpdateEngineSteps.h: the install path names a whole bundle
//   at every instant); the restart through the bundle's own helper
//   Contents/MacOS/open; the outdated bundle to the trash (deleted when
//   the trash refuses it, the run still failing); the errors and the
//   outcome logged; on failure a notice, unless silent (a log that cannot
//   be set up or written at the start stops the run, and is always told).
//
// The log folder is walked to through descriptors (VSplitableLogFile.h): a
// link another user planted on its path stops the run, named. A log lost on
// the way (a full disk, its folder removed) is told once on standard error
// when it happens and in the notice at the end, even after a successful
// run unless silent; the update goes on, and the exit code is the update's.
//
// A quit signal (SIGTERM, SIGINT, SIGQUIT) ends every wait (the caller's
// end, another run's install lock, a retry, a notice's answer), the
// removal of stages earlier runs left and the copy at once, and keeps the
// customization from being written, before the install path changed: the
// run fails, changing nothing. Once the up-to-date bundle took the install path the run
// finishes what is left (the aside name, the restart, the trash). SIGHUP
// is ignored for the whole run: an updater outlives the terminal of the
// application it replaces. No other signal ends a run without a record:
// SIGXFSZ and SIGPIPE are ignored (the call fails with EFBIG or EPIPE, and
// the run with that reason), and every other one whose default ends a
// process (SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, SIGSEGV or
// SIGABRT that another process sends...) is a quit signal
// (platform/PlatformQuitRequest.h).
//
// A step runs only when the steps before it left no error. The exit code:
// 0 after a successful run (or when only the help or the version was
// printed), 1 when the start-up or the command line failed, 2 after a
// failed run.
//
// One per program, made, run and destroyed on the main thread by _main.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/VProcessIPC.h"
#include "memory_strings/IRefCountable.h"
#include "platform/PlatformProcesses.h"
#include "updater/VUpdateEngineSettings.h"
#include "updater/VUpdateEngineSteps.h"

namespace qorv {
class VErrorContext;
class VLocalizationManager;
class VLog4jMsgFileLogger;
}  // namespace qorv

class VUpdateEngine : public qorv::VProcessIPC {
 public:
  // The start-up flags the entry point uses: the process logger and the
  // file-system notifier.
  static constexpr uint32_t kInitFlags = 0x50;

  VUpdateEngine();
  // Unregisters the localization manager.
  ~VUpdateEngine() override;

  bool Init(uint32_t inFlags) override;
  // Also ends the main task's sleep, so that a wait sees the request at
  // once.
  void QuitAsynchronously(const qorv::VString* inMessage) override;

  const VUpdaterSettings& GetSettings() const { return fSettings; }

 protected:
  void DoRun() override;
  // Flushes the process logger, then stops and deletes the file logger.
  void DoQuit() override;
  int DoParseCommandLine(qorv::VCommandLineParser& ioParser) override;

 private:
  bool _InitLocalizationManager();
  bool _InitLog();
  void _ApplyUpdate();
  // Where the outdated bundle is the asker's own (not root's), the process
  // becomes the asker for good: the rest of the run is what the asker could
  // do alone. False after raising why it could not.
  bool _BecomeTheAskerForItsOwnBundle();
  // The same where the install path names nothing and what an earlier run
  // left beside it is the asker's own.
  bool _BecomeTheAskerForWhatItLeft();
  // The process becomes the asker for good, told as over the asker's
  // leftovers or bundle; false after raising why not.
  bool _BecomeTheAsker(bool inLeftovers);
  bool _WaitForPidToQuit();
  // Installs the up-to-date bundle; true once the outdated one is set aside
  // (fOldBundleName).
  bool _SwapApplications();
  bool _LaunchApplication(const qorv::VFilePath& inApplication, const std::optional<VRestartUser>& inUser) const;
  void _DeInitLog();
  bool _FinishClientCustomization();
  // The failure notice: the newest error's text, where the log is, and
  // "Yes" to open the log folder.
  void _ShowFailureNotice(qorv::VErrorContext* inErrors);

  VUpdaterSettings fSettings;
  VUpdaterTimings fTimings;
  // The caller to wait for, as it was when the run started.
  VCallerProcess fCaller;
  // In a run as root, the user who started it (platform/PlatformAsker.h),
  // for whom it acts with that user's rights; none: root's own run, or not
  // root. fAskerUnknown: who started it could not be told.
  std::optional<qorv::platform::ProcessIdentity> fAsker;
  bool fAskerUnknown = false;
  // The bundles, opened once by the run's checks, and the outdated bundle's
  // aside name in the install folder once it is set aside.
  VUpdaterBundles fBundles;
  std::string fOldBundleName;
  std::unique_ptr<qorv::VLog4jMsgFileLogger> fFileLogger;
  qorv::VRefPtr<qorv::VLocalizationManager> fLocalizationManager;
};

// The entry point's work once the arguments are stored: makes the block
// memory manager when there is none, runs the engine, answers the exit
// code.
int _main();
