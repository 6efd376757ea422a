#include "app/VProcessIPC.h"

#include <cstring>

#include "app/VCommandLineParser.h"
#include "app/mac/XPosixProcessIPC.h"
#include "files/VFileSystemNotifier.h"
#include "files/mac/XMacFile.h"
#include "runtime/VErrorContext.h"
#include "runtime/VSleepNotifier.h"
#include "runtime/VTask.h"

namespace qorv {

VProcessIPC::VProcessIPC() { sInstance = this; }

VProcessIPC::~VProcessIPC() {
  // The quit requests stop first: they reach the process object, which
  // must still be whole.
  StopQuitRequests();
  if (fFileSystemNotifier != nullptr) {
    if (VFileSystemNotifier::sInstance == fFileSystemNotifier) VFileSystemNotifier::sInstance = nullptr;
    delete fFileSystemNotifier;
    fFileSystemNotifier = nullptr;
  }
  delete fSleepNotifier;
  fSleepNotifier = nullptr;
  sInstance = nullptr;
}

void VProcessIPC::StopQuitRequests() {
  delete fPosix;
  fPosix = nullptr;
}

std::vector<VString> VProcessIPC::BuildArguments(int inArgc, const char* const* inArgv) {
  std::vector<VString> arguments;
  if (inArgv == nullptr) return arguments;
  for (int i = 0; i < inArgc; ++i) {
    const char* argument = inArgv[i];
    if (argument == nullptr || std::strncmp(argument, "-psn_", 5) == 0) continue;
    // Arguments are bytes (paths above all): each keeps its own, UTF-8 or
    // not, as the file layer keeps file names.
    VString& text = arguments.emplace_back();
    XMacFile::GetTextFromPosixBytes(argument, std::strlen(argument), text);
  }
  return arguments;
}

bool VProcessIPC::Init(uint32_t inFlags) {
  if (fInitCalled) return fInitResult;
  if (!VProcess::Init(inFlags)) {
    fExitCode = 1;
    return false;
  }
  fInitCalled = true;

  {
    const std::vector<VString> arguments = BuildArguments(sProcessCommandLineArgc, sProcessCommandLineArgv);
    VCommandLineParser parser(arguments);
    const int parsed = DoParseCommandLine(parser);
    fExitCode = parsed == kParseGoOn || parsed == kParseStop ? 0 : 1;
    if (parsed != kParseGoOn) return false;
  }

  fPosix = new XPosixProcessIPC;
  if (!fPosix->Init()) {
    fExitCode = 1;
    return false;
  }

  if ((inFlags & kInitWithFileSystemNotifier) != 0) {
    fFileSystemNotifier = new VFileSystemNotifier;
    VFileSystemNotifier::sInstance = fFileSystemNotifier;
  }

  fSleepNotifier = new VSleepNotifier;
  {
    // Without a system bus the program goes on without sleep notices (its
    // platform part and the notifier each raise that): one warning, once the
    // program's texts can tell it, rather than two errors without a text.
    StErrorContextInstaller quiet(false, true);
    fSleepNotifier->Init();
    if (VErrorContext* errors = quiet.GetContext()) DeferStartUpWarning(errors->GetLast());
  }
  fInitResult = true;
  return true;
}

int VProcessIPC::DoParseCommandLine(VCommandLineParser&) { return kParseGoOn; }

void VProcessIPC::DoRun() {
  while (IsRunning()) VTask::ExecuteMessagesWithTimeout(100, true);
}

}  // namespace qorv
