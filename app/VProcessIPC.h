#pragma once
// The process object of a command-line program. After the toolbox's
// start-up, Init hands the program's arguments (less those the system adds
// when a bundle is opened from the desktop, "-psn_...") to the command-line
// parser through DoParseCommandLine, turns SIGTERM, SIGINT and SIGQUIT into
// an orderly quit, ignores SIGPIPE (a reader gone away is an error to
// report, not a reason to die), starts the sleep notifier (a start without
// sleep notices is a warning that Run logs), makes the process's file-system
// change notifier when asked (without starting any watch), and keeps the
// program's exit code.
//
// The quit signals ask the main task to end; it ends its work in its own
// time. SIGINT also writes one line on standard output. A second SIGQUIT
// ends the program at once. The handlers stay installed for the life of the
// program and do nothing while no command-line process exists.
//
// One per program, made, initialised, run and destroyed on the main thread.

#include <vector>

#include "app/VProcess.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VCommandLineParser;
class VFileSystemNotifier;
class XPosixProcessIPC;

// The program's arguments as main received them, stored by the entry point
// before the process object is made.
inline int sProcessCommandLineArgc = 0;
inline char** sProcessCommandLineArgv = nullptr;

class VProcessIPC : public VProcess {
 public:
  // Results of DoParseCommandLine.
  static constexpr int kParseGoOn = 0;
  static constexpr int kParseFailed = 1;
  static constexpr int kParseStop = 2;

  // The exit code is 1 until Init or the program says otherwise.
  VProcessIPC();
  // Stops listening to the quit signals and the sleep notices.
  ~VProcessIPC() override;

  // The command-line process of the program, from construction to
  // destruction.
  static inline VProcessIPC* sInstance = nullptr;

  // The toolbox's start-up, the command line, the signals and the sleep
  // notifier, once; later calls answer the first result. On failure the
  // exit code tells why: 0 when only the help or the version was printed,
  // 1 otherwise.
  bool Init(uint32_t inFlags) override;

  int GetExitCode() const { return fExitCode; }
  void SetExitCode(int inCode) { fExitCode = inCode; }

  VSleepNotifier* GetSleepNotifier() const override { return fSleepNotifier; }

  // The arguments handed to the parser: every one from index 0, except
  // those that begin with "-psn_", as text that gives back its bytes (UTF-8
  // read as such, any other byte kept as the file layer keeps it in file
  // names: XMacFile::GetTextFromPosixBytes).
  static std::vector<VString> BuildArguments(int inArgc, const char* const* inArgv);

 protected:
  // Stops passing quit requests on (QuitAsynchronously from the watcher's
  // thread). A subclass that overrides QuitAsynchronously calls it first in
  // its destructor: by the time this class's destructor stops them, the
  // subclass is gone and a request would reach what is left of it.
  void StopQuitRequests();
  // Registers the program's options and parses: kParseGoOn, kParseFailed
  // (a message was printed) or kParseStop (the help or the version was).
  virtual int DoParseCommandLine(VCommandLineParser& ioParser);
  // Executes the main task's messages until the process quits.
  void DoRun() override;

 private:
  bool fInitCalled = false;
  bool fInitResult = false;
  XPosixProcessIPC* fPosix = nullptr;
  VFileSystemNotifier* fFileSystemNotifier = nullptr;
  VSleepNotifier* fSleepNotifier = nullptr;
  int fExitCode = 1;
};

}  // namespace qorv
QORV_API_END
