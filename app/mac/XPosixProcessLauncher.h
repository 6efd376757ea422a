#pragma once
// The POSIX half of VProcessLauncher: one child started with posix_spawn
// (through the platform layer's spawn), its pipes, its wait time-out and its
// exit status. Used by one task.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/VProcessLauncher.h"

namespace qorv::platform {
struct SpawnedChild;
}

namespace qorv {

class XPosixProcessLauncher : public VObject {
 public:
  // What Exchange hands on: stream 1 is standard output, 2 standard error.
  using ChildBytes = std::function<void(int inStream, const char* inData, size_t inSize)>;

  XPosixProcessLauncher();
  ~XPosixProcessLauncher() override;
  XPosixProcessLauncher(const XPosixProcessLauncher&) = delete;
  XPosixProcessLauncher& operator=(const XPosixProcessLauncher&) = delete;

  void SetDefaultDirectory(const VFilePath& inFolder);
  void SetEnvironmentVariable(const VString& inName, const VString& inValue);
  void SetEnvironmentVariables(const VProcessLauncher::Environment& inVariables) { fEnvironment = inVariables; }
  void SetBinaryPath(const VString& inPath);
  void CreateArgumentsFromFullCommandLine(const VString& inCommandLine);
  void AddArgument(const VString& inArgument);
  void ClearArguments() { fArguments.clear(); }
  void SetQuoteArgumentsIfNeeded(bool inQuote) { fQuoteArguments = inQuote; }
  void SetRedirectStandardInput(bool inRedirect) { fRedirectInput = inRedirect; }
  void SetRedirectStandardOutput(bool inRedirect) { fRedirectOutput = inRedirect; }
  void SetWaitClosingChildProcess(int inMilliseconds) { fWaitTimeout = inMilliseconds; }
  void EnableProcessTreeKill() { fProcessTreeKill = true; }

  VError Start() { return Start(fEnvironment); }
  VError Start(const VProcessLauncher::Environment& inEnvironment);
  bool IsRunning();
  int GetPid() const { return fPid; }
  int GetExitStatus() const { return fExitStatus; }

  int WriteToChild(const void* inData, unsigned int inSize, bool inCloseAfter);
  void CloseStandardInput();
  int WaitForData();
  long ReadFromChild(char* outBuffer, long inSize);
  long ReadErrorFromChild(char* outBuffer, long inSize);
  VError ReadFromChildAndShutdown(const VProcessLauncher::BytesHandler& inOnOutput,
                                  const VProcessLauncher::BytesHandler& inOnError);
  // Feeds the input and reads both streams until they end or the wait
  // time-out passes.
  void Exchange(std::string_view inInput, const ChildBytes& inBytes);
  VError Shutdown(bool inForce, bool inKillTree);

 private:
  long _Read(int inFD, char* outBuffer, long inSize);
  // The end of the child's wait time-out; none when it waits without limit
  // or not at all.
  std::optional<std::chrono::steady_clock::time_point> _Deadline() const;
  // Kills the child's process group once its time is up.
  void _EnforceDeadline();
  // Records an end seen by waitpid.
  void _Ended(int inWaitStatus);
  // Signals the child (or its group) and waits up to inMilliseconds for its
  // end; true when it ended.
  bool _TerminateIndependantChildProcess(int inSignal, int inMilliseconds, bool inToGroup);
  void _CloseAll();

  std::string fWorkingFolder;  // UTF-8; empty for the parent's
  VProcessLauncher::Environment fEnvironment;
  std::string fBinaryPath;  // UTF-8; empty for none
  std::vector<VString> fArguments;
  bool fRunning = false;
  int fExitStatus = 0;
  int fWaitTimeout = VProcessLauncher::kWaitWithoutLimit;
  pid_t fPid = 0;
  const std::unique_ptr<platform::SpawnedChild> fChild;
  bool fRedirectInput = true;
  bool fRedirectOutput = true;
  std::chrono::steady_clock::time_point fStarted;
  bool fTimedOut = false;
  bool fQuoteArguments = true;
  bool fProcessTreeKill = false;
};

}  // namespace qorv
