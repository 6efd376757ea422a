// A command-line program that the app tests start as a child, so that its
// start-up, signals and exit code are those of a real program. It starts
// like the updater's entry point, parses "--mode NAME" and file arguments,
// and answers on standard output:
//   wait      "ready", waits in the command-line process's run loop until
//             asked to quit, then "quit";
//   linger    as wait, then stays until signalled again (at most 20 s);
//   args      the file arguments, one a line;
//   info      what the process object knows, "key: value" a line, and
//             the errors its start-up left on the main task;
//   raise     raises an error during the run;
//   detached  as wait, after closing its standard output and opening the
//             file named by the first file argument in its place ("ready"
//             then goes to standard error);
//   brokenpipe writes into a pipe nobody reads and says how that went.
// QORV_PROBE_INIT_FLAGS, when set, gives the start-up flags (a number in
// any base) in place of the updater's.
// The exit code is the entry point's: 0 after a clean run, 1 for a failed
// start-up, 2 for any error left on the main task.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/VCommandLineParser.h"
#include "app/VProcessIPC.h"
#include "files/VFile.h"
#include "files/VFileKind.h"
#include "files/VFilePath.h"
#include "files/VFileSystemNamespace.h"
#include "files/VFileSystemNotifier.h"
#include "files/VFolder.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONObject.h"
#include "memory_strings/VCppMemMgr.h"
#include "runtime/SpinLock.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VProgressManager.h"
#include "runtime/VSleepNotifier.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace {

using namespace qorv;

void Say(const std::string& inLine, FILE* inStream = stdout) {
  std::fputs((inLine + "\n").c_str(), inStream);
  std::fflush(inStream);
}

std::string PosixOf(const VFilePath& inPath) {
  VString text;
  if (inPath.IsValid()) inPath.GetPosixPath(text);
  return to_string(text);
}

std::string FolderOf(const VProcess& inProcess, OsType inKind) {
  VRefPtr<VFolder> folder = AdoptRef(inProcess.RetainFolder(inKind));
  return folder ? PosixOf(folder->GetPath()) : "null";
}

// The store's name and the root classes it answers; "QZ" names no store.
std::string ClassStoreOf(const VProcess& inProcess) {
  if (inProcess.GetClassStore() == nullptr) return "none";
  std::string text = to_string(inProcess.GetClassStore()->GetName());
  for (const char* store : {"qz", "QZ"}) {
    for (const char* name : {"Object", "Class", "Function", "Blob"}) {
      VRefPtr<VJSONObject> found = AdoptRef(inProcess.GetClassObject(VString(store), VString(name)));
      if (found) text += std::string(" ") + store + "." + name;
    }
  }
  return text;
}

// The names of the file systems that are not hidden, each with its root.
std::string FileSystemsOf(const VProcess& inProcess) {
  VFileSystemMap fileSystems;
  inProcess.GetFileSystemNamespace()->RetainMapOfFileSystems(fileSystems, VFileSystemNamespace::kSkipHidden);
  std::string text;
  for (const auto& [name, fileSystem] : fileSystems)
    text += " " + to_string(name) + "=" + PosixOf(fileSystem->GetRoot());
  return text;
}

// The errors the start-up left on the main task, " COMP number" each.
std::string sStartUpErrors;

std::string ErrorsOfCurrentTask() {
  std::string text;
  VErrorTaskContext* stack = VTask::GetErrorContext(false);
  if (stack == nullptr) return text;
  VErrorContext all;
  stack->GetErrors(all);
  for (VErrorBase* error : all.GetErrors()) {
    const OsType component = ComponentOfVError(error->GetError());
    text += " ";
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((component >> shift) & 0xFF);
    text += " " + std::to_string(NumberOfVError(error->GetError()));
  }
  return text;
}

class ProbeProcess : public VProcessIPC {
 public:
  bool Lingers() const { return fMode.EqualToUSASCIICString("linger"); }

 protected:
  int DoParseCommandLine(VCommandLineParser& ioParser) override {
    ioParser.AddOption(' ', VString("mode"), VString("what to do"), fMode);
    ioParser.SetFileArguments(fFiles);
    const int result = ioParser.Parse();
    if (result == kParseGoOn && fMode.EqualToUSASCIICString("args")) {
      for (const VString& file : fFiles) Say(to_string(file));
    }
    return result;
  }

  void DoRun() override {
    const std::string mode = to_string(fMode);
    if (mode == "wait" || mode == "linger") {
      Say("ready");
      VProcessIPC::DoRun();
      Say("quit");
    } else if (mode == "detached") {
      std::fclose(stdout);
      const std::string file = fFiles.empty() ? std::string() : to_string(fFiles[0]);
      const int descriptor = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      Say(descriptor == STDOUT_FILENO ? "ready" : "descriptor " + std::to_string(descriptor), stderr);
      VProcessIPC::DoRun();
      Say("quit", stderr);
    } else if (mode == "info") {
      Say("product: " + to_string(GetProductName()));
      Say("version: " + to_string(GetProductVersion()));
      Say("executable: " + PosixOf(GetExecutableFilePath()));
      Say("resources: " + FolderOf(*this, kFolderResources));
      Say("class store: " + ClassStoreOf(*this));
      Say("file systems:" + FileSystemsOf(*this));
      Say("max spins: " + std::to_string(SpinLock::GetMaxSpins()));
      Say("logger: " + std::string(GetLogger() != nullptr ? "yes" : "no"));
      Say("file kinds: " + std::string(VFileKindManager::Get() != nullptr ? "yes" : "no"));
      Say("file-system notifier: " + std::string(VFileSystemNotifier::Instance() != nullptr ? "yes" : "no"));
      Say("progress manager: " + std::string(VProgressManager::sProgressManager != nullptr ? "yes" : "no"));
      const bool notifier = GetSleepNotifier() != nullptr && VSleepNotifier::Instance() == GetSleepNotifier();
      Say("sleep notifier: " + std::string(notifier ? "yes" : "no"));
      Say("instance: " + std::string(VProcess::sInstance == this && VProcessIPC::sInstance == this ? "yes" : "no"));
      Say("start-up errors:" + sStartUpErrors);
    } else if (mode == "raise") {
      vThrowError(VE_INVALID_PARAMETER);
    } else if (mode == "brokenpipe") {
      int ends[2];
      if (pipe(ends) != 0) return;
      close(ends[0]);
      const ssize_t written = write(ends[1], "x", 1);
      Say(written < 0 && errno == EPIPE ? "EPIPE" : "written " + std::to_string(written));
    }
  }

 private:
  VString fMode;
  std::vector<VString> fFiles;
};

}  // namespace

int main(int argc, char** argv) {
  // The lingering probe ends by a default action that would dump core.
  const rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);

  sProcessCommandLineArgc = argc;
  sProcessCommandLineArgv = argv;
  if (VObject::sCppMemMgr == nullptr) VObject::sCppMemMgr = new VCppMemMgr(VCppMemMgr::eAllocatorSystem);

  int exitCode;
  {
    ProbeProcess process;
    const char* flags = std::getenv("QORV_PROBE_INIT_FLAGS");
    const uint32_t initFlags =
        flags != nullptr ? static_cast<uint32_t>(std::strtoul(flags, nullptr, 0)) : VProcess::kDefaultInitFlags;
    if (!process.Init(initFlags)) return process.GetExitCode();
    sStartUpErrors = ErrorsOfCurrentTask();
    process.SetExitCode(0);
    process.Run();
    const VError last = VTask::GetCurrent() != nullptr ? VTask::GetCurrent()->GetLastError() : VE_OK;
    exitCode = last == VE_OK ? 0 : last == VE_PROCESS_INIT_FAILED ? 1 : 2;
    if (process.Lingers()) {
      for (int i = 0; i < 200; ++i) usleep(100000);
    }
  }
  return exitCode;
}
