/*
 * Passes each launcher's calls straight to the XPosixProcessLauncher it owns, and adds the parts
 * that need no launcher state. ExecuteCommandLine drives a whole run on a launcher of its own:
 * settings first, then Start, then the exchange of input and output, then Shutdown or a hand-over
 * to the caller. SplitCommandLine and the two quoting functions are a pair that must agree on the
 * same marks and escapes, so a change to one needs the matching change in the other.
 */
#include "app/VProcessLauncher.h"

#include <signal.h>

#include <string_view>

#include "app/mac/XPosixProcessLauncher.h"

namespace qorv {

VProcessLauncher::VProcessLauncher() : fImpl(std::make_unique<XPosixProcessLauncher>()) {}

// Defined here and not in the header, because deleting fImpl needs the complete
// XPosixProcessLauncher, which the header only declares.
VProcessLauncher::~VProcessLauncher() = default;

void VProcessLauncher::SetDefaultDirectory(const VFilePath& inFolder) { fImpl->SetDefaultDirectory(inFolder); }

void VProcessLauncher::SetEnvironmentVariable(const VString& inName, const VString& inValue) {
  fImpl->SetEnvironmentVariable(inName, inValue);
}

void VProcessLauncher::SetEnvironmentVariables(const Environment& inVariables) {
  fImpl->SetEnvironmentVariables(inVariables);
}

void VProcessLauncher::SetBinaryPath(const VString& inPath) { fImpl->SetBinaryPath(inPath); }

void VProcessLauncher::CreateArgumentsFromFullCommandLine(const VString& inCommandLine) {
  fImpl->CreateArgumentsFromFullCommandLine(inCommandLine);
}

void VProcessLauncher::AddArgument(const VString& inArgument, bool) { fImpl->AddArgument(inArgument); }

void VProcessLauncher::ClearArguments() { fImpl->ClearArguments(); }

void VProcessLauncher::SetQuoteArgumentsIfNeeded(bool inQuote) { fImpl->SetQuoteArgumentsIfNeeded(inQuote); }

void VProcessLauncher::SetRedirectStandardInput(bool inRedirect) { fImpl->SetRedirectStandardInput(inRedirect); }

void VProcessLauncher::SetRedirectStandardOutput(bool inRedirect) { fImpl->SetRedirectStandardOutput(inRedirect); }

void VProcessLauncher::SetWaitClosingChildProcess(int inMilliseconds) {
  fImpl->SetWaitClosingChildProcess(inMilliseconds);
}

void VProcessLauncher::EnableProcessTreeKill() { fImpl->EnableProcessTreeKill(); }

VError VProcessLauncher::Start() { return fImpl->Start(); }

VError VProcessLauncher::Start(const Environment& inEnvironment) { return fImpl->Start(inEnvironment); }

bool VProcessLauncher::IsRunning() { return fImpl->IsRunning(); }

int VProcessLauncher::GetPid() const { return fImpl->GetPid(); }

int VProcessLauncher::GetExitStatus() const { return fImpl->GetExitStatus(); }

int VProcessLauncher::WriteToChild(const void* inData, unsigned int inSize, bool inCloseAfter) {
  return fImpl->WriteToChild(inData, inSize, inCloseAfter);
}

void VProcessLauncher::CloseStandardInput() { fImpl->CloseStandardInput(); }

int VProcessLauncher::WaitForData() { return fImpl->WaitForData(); }

long VProcessLauncher::ReadFromChild(char* outBuffer, long inSize) { return fImpl->ReadFromChild(outBuffer, inSize); }

long VProcessLauncher::ReadErrorFromChild(char* outBuffer, long inSize) {
  return fImpl->ReadErrorFromChild(outBuffer, inSize);
}

VError VProcessLauncher::ReadFromChildAndShutdown(const BytesHandler& inOnOutput, const BytesHandler& inOnError) {
  return fImpl->ReadFromChildAndShutdown(inOnOutput, inOnError);
}

VError VProcessLauncher::Shutdown(bool inForce, bool inKillTree) { return fImpl->Shutdown(inForce, inKillTree); }

// True means only that the signal was sent: the process may still be running, or may handle
// SIGTERM and go on.
bool VProcessLauncher::KillProcess(int inPid) {
  // 0 and -1 would reach our own process group, or every process we may
  // signal.
  return inPid > 0 && kill(inPid, SIGTERM) == 0;
}

VError VProcessLauncher::ExecuteCommandLine(const VString& inCommandLine, int inOptions, const Buffer* inInput,
                                            Buffer* outOutput, Buffer* outError, const Environment* inEnvironment,
                                            const VFilePath* inWorkingFolder, int* outExitStatus,
                                            VProcessLauncher** outLauncher,
                                            const std::vector<VString>* inExtraArguments, bool inQuote,
                                            bool inKillTree, int inWaitLimit) {
  // Cleared before anything can fail, so that after a failed Start the caller holds null and not a
  // stale pointer.
  if (outLauncher != nullptr) *outLauncher = nullptr;
  auto launcher = std::make_unique<VProcessLauncher>();
  launcher->CreateArgumentsFromFullCommandLine(inCommandLine);
  if (inEnvironment != nullptr) launcher->SetEnvironmentVariables(*inEnvironment);
  if (inWorkingFolder != nullptr) launcher->SetDefaultDirectory(*inWorkingFolder);
  const bool wait = (inOptions & kExecuteWithoutWaiting) == 0;
  // Without waiting the limit is 0 whatever inWaitLimit says, so the Shutdown below does not hold
  // the caller until the child ends.
  launcher->SetWaitClosingChildProcess(wait ? inWaitLimit : 0);
  launcher->SetQuoteArgumentsIfNeeded(inQuote);
  if (inExtraArguments != nullptr) {
    for (const VString& argument : *inExtraArguments) launcher->AddArgument(argument);
  }
  if (inKillTree) launcher->EnableProcessTreeKill();

  VError error = launcher->Start();
  // On this way out outExitStatus is left untouched, and the launcher is destroyed here.
  if (error != VE_OK) return error;

  // A view of the caller's bytes, not a copy: the input buffer must stay unchanged until Exchange
  // returns.
  std::string_view input;
  if (inInput != nullptr && inInput->GetDataSize() > 0)
    input = std::string_view(static_cast<const char*>(inInput->GetDataPtr()), inInput->GetDataSize());
  // Output nobody keeps is read all the same: a child writing to a full
  // pipe would never end.
  VError kept = VE_OK;
  XPosixProcessLauncher::ChildBytes keep;
  if (wait) {
    keep = [&](int inStream, const char* inData, size_t inSize) {
      Buffer* buffer = inStream == 1 ? outOutput : outError;
      // After the first failed append nothing more is kept from either stream, so a buffer never
      // has a gap in the middle; the blocks are still taken, and the error is raised once the
      // child has been dealt with.
      if (buffer != nullptr && kept == VE_OK && !buffer->AddData(inData, inSize)) kept = VE_NOT_ENOUGH_MEMORY;
    };
  }
  launcher->fImpl->Exchange(input, keep);

  // Shutdown comes before GetExitStatus, which has the status only once the child has ended.
  if (outLauncher == nullptr) error = launcher->Shutdown(false, inKillTree);
  if (outExitStatus != nullptr) *outExitStatus = launcher->GetExitStatus();
  // An error from Shutdown, such as the time-out, wins over a buffer that could not grow.
  if (error == VE_OK && kept != VE_OK) error = vThrowError(kept);
  // The launcher is handed over even when the output could not be kept, so the caller must delete
  // it on that error too.
  if (outLauncher != nullptr) *outLauncher = launcher.release();
  return error;
}

void VProcessLauncher::SplitCommandLine(const VString& inCommandLine, std::vector<VString>& outArguments) {
  const UniChar* units = inCommandLine.GetCPointer();
  const int length = inCommandLine.GetLength();
  int at = 0;
  for (;;) {
    while (at < length && units[at] == ' ') ++at;
    if (at >= length) break;
    // A mark counts only as the first character of an argument: x"y z" splits into x"y and z".
    // Only the same mark closes it, so "it's" stays whole, and an unclosed one runs to the end of
    // the text.
    const UniChar quote = units[at] == '"' || units[at] == '\'' ? units[at] : 0;
    if (quote != 0) ++at;
    VString argument;
    while (at < length && units[at] != (quote != 0 ? quote : ' ')) {
      // The backslash is dropped and the next unit taken without a test, so an escaped space or
      // mark does not end the argument.
      if (units[at] == '\\') {
        // A backslash at the very end has nothing to keep.
        if (++at == length) break;
      }
      argument.AppendUniChar(units[at++]);
    }
    // The closing mark.
    if (quote != 0 && at < length) ++at;
    // Pushed even when empty, so "" yields an empty argument. No space is needed after a closing
    // mark: "a"b gives a and b.
    outArguments.push_back(argument);
  }
}

void VProcessLauncher::AppendQuotedArgument(VString& ioCommandLine, const VString& inArgument) {
  if (!ioCommandLine.IsEmpty()) ioCommandLine.AppendUniChar(' ');
  const UniChar* units = inArgument.GetCPointer();
  const int length = inArgument.GetLength();
  // An empty argument is never plain: it is written as "", since with nothing written
  // SplitCommandLine would not find it.
  bool plain = length > 0;
  for (int i = 0; i < length && plain; ++i)
    plain = units[i] != ' ' && units[i] != '"' && units[i] != '\'' && units[i] != '\\';
  if (plain)
    ioCommandLine.AppendString(inArgument);
  else
    AppendQuoted(ioCommandLine, inArgument);
}

// Adds no space before the text, unlike AppendQuotedArgument, so the caller separates it from what
// precedes it.
void VProcessLauncher::AppendQuoted(VString& ioCommandLine, const VString& inText) {
  const UniChar* units = inText.GetCPointer();
  ioCommandLine.AppendUniChar('"');
  for (int i = 0; i < inText.GetLength(); ++i) {
    // Between double marks only these two are special to SplitCommandLine, so a single mark needs
    // no escape. The text say "hi" becomes "say \"hi\"".
    if (units[i] == '"' || units[i] == '\\') ioCommandLine.AppendUniChar('\\');
    ioCommandLine.AppendUniChar(units[i]);
  }
  ioCommandLine.AppendUniChar('"');
}

}  // namespace qorv
