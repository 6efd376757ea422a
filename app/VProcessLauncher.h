#pragma once
// Child processes: a launcher starts one program from a command line, or
// from a binary and its arguments, with an environment and a working folder
// of its own when asked, connects its standard streams to pipes, feeds its
// input, reads its output, waits for its end and gives its exit status (its
// exit code; -127 when a signal ended it). It can also stop it, and kill the
// process group the child leads.
//
// Arguments reach the child exactly as given, one element each: nothing is
// quoted or re-split on the way. A bare program name is looked up along PATH
// only. Waits block in poll(), never spin; a wait time-out kills a child
// that outlives it. A launcher is used by one task; the set of children left
// running by Shutdown is shared by every launcher of the process.
//
// VProcessLauncher is the portable face; XPosixProcessLauncher does the
// work.

#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VFilePath;
class XPosixProcessLauncher;

// A child outlived the launcher's wait time-out and was killed.
constexpr VError VE_PROCESS_TIMED_OUT = MakeVError(kCOMPONENT_QORV, 8);

class VProcessLauncher : public VObject {
 public:
  // Strict order of environment variable names, unit by unit.
  struct EnvironmentLess {
    bool operator()(const VString& inLeft, const VString& inRight) const {
      return std::u16string_view(reinterpret_cast<const char16_t*>(inLeft.GetCPointer()),
                                 static_cast<size_t>(inLeft.GetLength())) <
             std::u16string_view(reinterpret_cast<const char16_t*>(inRight.GetCPointer()),
                                 static_cast<size_t>(inRight.GetLength()));
    }
  };
  using Environment = std::map<VString, VString, EnvironmentLess>;
  using Buffer = VMemoryBuffer<1024, 2, 1048576>;
  using BytesHandler = std::function<void(const void* inData, size_t inSize)>;

  // Wait time-out of a launcher that waits without limit.
  static constexpr int kWaitWithoutLimit = 0x7fffffff;
  // ExecuteCommandLine option: start the child and return without reading
  // its output or waiting for its end.
  static constexpr int kExecuteWithoutWaiting = 0x2;

  VProcessLauncher();
  ~VProcessLauncher() override;
  VProcessLauncher(const VProcessLauncher&) = delete;
  VProcessLauncher& operator=(const VProcessLauncher&) = delete;

  // The child's working folder; an empty path for the parent's.
  void SetDefaultDirectory(const VFilePath& inFolder);
  // One variable of the child's environment (an empty name is ignored).
  // With at least one, the child gets these variables only; with none, the
  // parent's environment.
  void SetEnvironmentVariable(const VString& inName, const VString& inValue);
  void SetEnvironmentVariables(const Environment& inVariables);
  // The program; it also becomes argument 0.
  void SetBinaryPath(const VString& inPath);
  // Splits the command line into the program and its arguments.
  void CreateArgumentsFromFullCommandLine(const VString& inCommandLine);
  // Appends one argument as it stands (an empty one is ignored). Arguments
  // are handed to the child one by one, so none needs quoting: the flag is
  // kept for callers written for a platform that builds one command text.
  void AddArgument(const VString& inArgument, bool inQuoteIfNeeded = false);
  void ClearArguments();
  void SetQuoteArgumentsIfNeeded(bool inQuote);
  // Pipes for the child's standard input, and for its standard output and
  // error (both on by default); otherwise the child shares the parent's.
  void SetRedirectStandardInput(bool inRedirect);
  void SetRedirectStandardOutput(bool inRedirect);
  // Milliseconds the child may run from Start before it is killed with its
  // process group; 0 makes Shutdown leave a running child alone.
  void SetWaitClosingChildProcess(int inMilliseconds);
  // Lets Shutdown(_, true) kill the child's whole process group.
  void EnableProcessTreeKill();

  // Starts the child; 0 or the failure's error (also raised).
  VError Start();
  VError Start(const Environment& inEnvironment);
  bool IsRunning();
  int GetPid() const;
  // The exit status once the child has ended.
  int GetExitStatus() const;

  // Bytes written to the child's input, or -1 when it is not running or its
  // input is closed.
  int WriteToChild(const void* inData, unsigned int inSize, bool inCloseAfter);
  void CloseStandardInput();
  // Waits until the output (1) or the error (2) is readable, or the child
  // ended during the wait (4); 0 when there is nothing to wait for.
  int WaitForData();
  // Bytes read; 0 when none is there yet; -1 at the end of the stream.
  long ReadFromChild(char* outBuffer, long inSize);
  long ReadErrorFromChild(char* outBuffer, long inSize);
  // Hands every block of output and error to the handlers until both
  // streams end, then Shutdown(false, false).
  VError ReadFromChildAndShutdown(const BytesHandler& inOnOutput, const BytesHandler& inOnError);
  // Ends the launcher's watch. Unless the wait time-out is 0 it first waits
  // for the child's end (without limit by default). A child still running
  // after that is stopped with SIGTERM, SIGQUIT and SIGKILL in turn when
  // forced, or else left running and reaped by a later Start. Raises and
  // returns VE_PROCESS_TIMED_OUT when the wait time-out killed the child.
  VError Shutdown(bool inForce, bool inKillTree);

  // SIGTERM to the process; false for an id of 0 or below.
  static bool KillProcess(int inPid);

  // Runs a command line: starts it, feeds it the input, closes its input,
  // reads its output and error into the buffers until both end (kept or
  // not), and waits for its end; with kExecuteWithoutWaiting it only starts
  // it and feeds its input. The exit status goes to outExitStatus; with
  // outLauncher the caller receives the launcher (and owns it) instead of
  // its Shutdown. Extra arguments follow the command line's. A child that
  // runs longer than inWaitLimit milliseconds is killed with its process
  // group (SetWaitClosingChildProcess), and VE_PROCESS_TIMED_OUT returned.
  static VError ExecuteCommandLine(const VString& inCommandLine, int inOptions = 0, const Buffer* inInput = nullptr,
                                   Buffer* outOutput = nullptr, Buffer* outError = nullptr,
                                   const Environment* inEnvironment = nullptr,
                                   const VFilePath* inWorkingFolder = nullptr, int* outExitStatus = nullptr,
                                   VProcessLauncher** outLauncher = nullptr,
                                   const std::vector<VString>* inExtraArguments = nullptr, bool inQuote = false,
                                   bool inKillTree = false, int inWaitLimit = kWaitWithoutLimit);

  // The arguments of a command line. Arguments are separated by spaces; one
  // that begins with a double or single quotation mark runs to the next
  // same mark, which are dropped; a backslash takes the next character as
  // it is.
  static void SplitCommandLine(const VString& inCommandLine, std::vector<VString>& outArguments);
  // Appends the argument to a command line so that SplitCommandLine gives
  // it back whole, between double quotation marks when needed.
  static void AppendQuotedArgument(VString& ioCommandLine, const VString& inArgument);
  // Appends the text between double quotation marks, always, with a '\'
  // before each '"' and '\' in it.
  static void AppendQuoted(VString& ioCommandLine, const VString& inText);

 private:
  std::unique_ptr<XPosixProcessLauncher> fImpl;
};

}  // namespace qorv
QORV_API_END
