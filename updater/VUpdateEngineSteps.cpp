#include "updater/VUpdateEngineSteps.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/VProcessLauncher.h"
#include "files/VFileError.h"
#include "files/mac/XMacFile.h"
#include "files/mac/XMacFolder.h"
#include "install/BundleInstall.h"
#include "platform/PlatformActingUser.h"
#include "platform/PlatformAsker.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformOpenApplication.h"
#include "platform/PlatformOwnFolders.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformQuitRequest.h"
#include "platform/PlatformRootEnvironment.h"
#include "runtime/VErrorContext.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "updater/UpdaterErrorLine.h"
#include "updater/UpdaterTimeSeam.h"
#include "updater/VUpdateEngineTools.h"
#include "values/VValueBag.h"
#include "xml_localization/VLocalizationManager.h"

using namespace qorv;
using platform::Descriptor;

namespace {

// How many stages of other users a run names one by one.
constexpr size_t kOthersStagesTold = 3;

VFilePath FolderPathOf(const std::string& inPosix) {
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(inPosix.c_str(), true, path);
  return path;
}

std::string JoinPath(const std::string& inFolder, const std::string& inName) {
  return inFolder == "/" ? "/" + inName : inFolder + "/" + inName;
}

// Before attempt inAttempt (2 and on) of something that failed (inFailure
// says what, where and why; or inWhat failed on inPath with inError): tells
// it, waits the retry delay and lets a test change what the next attempt
// meets.
void WaitBeforeRetry(const VString& inFailure, int inAttempt, const VUpdaterTimings& inTimings) {
  LogInfo("%S (attempt %d of %d); trying again in %d ms", &inFailure, inAttempt - 1, kSwapAttempts,
          static_cast<int>(inTimings.fRetryDelay));
  VTask::Sleep(inTimings.fRetryDelay);
  if (inTimings.fBeforeRetry) inTimings.fBeforeRetry(inAttempt);
}
void WaitBeforeRetry(const char* inWhat, const std::string& inPath, int inError, int inAttempt,
                     const VUpdaterTimings& inTimings) {
  const VString path = PosixTextOf(inPath);
  VString failure;
  failure.AppendPrintf("%s %S failed: %s", inWhat, &path, std::strerror(inError));
  WaitBeforeRetry(failure, inAttempt, inTimings);
}
// The same, then false, after raising, when a quit signal came.
bool WaitToTryAgain(const VString& inFailure, int inAttempt, const VUpdaterTimings& inTimings) {
  WaitBeforeRetry(inFailure, inAttempt, inTimings);
  return !StopsOnQuitSignal();
}
bool WaitToTryAgain(const char* inWhat, const std::string& inPath, int inError, int inAttempt,
                    const VUpdaterTimings& inTimings) {
  WaitBeforeRetry(inWhat, inPath, inError, inAttempt, inTimings);
  return !StopsOnQuitSignal();
}

// What the install engine meets on the way, told in the log; a quit signal
// stops its attempts (raised by the caller once the engine answered).
class RunObserver final : public install::InstallObserver {
 public:
  RunObserver(const std::string& inFolderPath, const std::string& inName, const VUpdaterBundles* inBundles = nullptr,
              const VUpdaterTimings* inTimings = nullptr)
      : fFolderPath(inFolderPath), fName(inName), fBundles(inBundles), fTimings(inTimings) {}
  explicit RunObserver(const VUpdaterBundles& inBundles, const VUpdaterTimings* inTimings = nullptr)
      : RunObserver(inBundles.fInstallFolderPath, inBundles.fInstallName, &inBundles, inTimings) {}

  bool BeforeRetry(Attempt inStep, const std::string& inName, int inError, int inAttempt) override {
    if (fBundles == nullptr || fTimings == nullptr) return false;
    if (inStep == Attempt::kCopy)
      WaitBeforeRetry("Making the copy", fBundles->InInstallFolder(inName), inError, inAttempt, *fTimings);
    else
      WaitBeforeRetry("Setting aside", fBundles->fOutdated, inError, inAttempt, *fTimings);
    return !platform::QuitRequested().load();
  }
  void StageNameTaken(const std::string& inName) override {
    if (fBundles == nullptr) return;
    const VString text = PosixTextOf(fBundles->InInstallFolder(inName));
    LogInfo("The name %S is taken; the copy takes another", &text);
  }
  void ExchangeUnsupported(int inError) override {
    if (fBundles == nullptr) return;
    const VString path = PosixTextOf(fBundles->fOutdated);
    LogInfo("%S lies on a file system that cannot exchange two folders in one step (%s): the outdated application "
            "goes aside and the up-to-date one takes its place by two renames, which the next update finishes "
            "should this one be cut off between them",
            &path, std::strerror(inError));
  }
  void BetweenRenames() override { UpdaterPhaseReached("aside"); }
  void RecordFailed(bool inWriting, const std::string& inWhere, int inError) override {
    const VString path = PosixTextOf(JoinPath(fFolderPath, fName));
    const VString place = PosixTextOf(inWhere);
    if (inWriting)
      LogWarning("What updates set aside beside %S could not be noted in %S: %s", &path, &place,
                 std::strerror(inError));
    else
      LogWarning("What updates set aside beside %S could not be read from %S: %s", &path, &place,
                 std::strerror(inError));
  }

 private:
  const std::string fFolderPath;
  const std::string fName;
  const VUpdaterBundles* fBundles;
  const VUpdaterTimings* fTimings;
};

// The bundles as the install engine acts on them.
install::InstallTarget TargetOf(const VUpdaterBundles& inBundles) {
  install::InstallTarget target;
  target.fInstallFolder = inBundles.fInstallFolder.Get();
  target.fInstallName = inBundles.fInstallName;
  target.fInstallFolderPath = inBundles.fInstallFolderPath;
  target.fOutdatedFolder = inBundles.fOutdatedFolder.Get();
  target.fUpToDateFolder = inBundles.fUpToDateFolder.Get();
  target.fUpToDatePath = inBundles.fUpToDate;
  target.fOutdatedChecked = inBundles.fOutdatedIdentity.has_value();
  return target;
}

// The swap's own failure, raised on the outdated bundle as a failed rename
// to its aside name.
void ThrowSwapFailure(const std::string& inOutdated, const std::string& inAside, int inError) {
  const VString asideName = PosixTextOf(platform::LastName(inAside));
  ThrowFileError(FolderPathOf(inOutdated), MakePosixVError(inError), VE_FOLDER_CANNOT_RENAME,
                 [&asideName](VValueBag& ioBag) { ioBag.SetAttribute(StPackedDictionaryKey("newname"), asideName); });
}

// Raises the code with the paths (each also in POSIX form, as "<name>Posix")
// and the system's reason for the error.
void ThrowFailureWithReason(VError inCode, std::initializer_list<std::pair<const char*, VFilePath>> inPaths,
                            int inError) {
  VErrorBase* error = new VErrorBase(inCode);
  VValueBag* parameters = error->GetBag();
  for (const auto& [name, path] : inPaths) {
    parameters->SetAttribute(StPackedDictionaryKey(name), path.GetPath());
    parameters->SetAttribute(StPackedDictionaryKey((std::string(name) + "Posix").c_str()), PosixText(path));
  }
  parameters->SetAttribute(StPackedDictionaryKey("reason"), VString(std::strerror(inError)));
  _PushRetainedError(error, VE_OK);
}

// The text that says why a folder is no bundle, for the error's "reason".
VString DefectText(BundleDefect inDefect, const std::string& inProgram) {
  struct Row {
    BundleDefect fDefect;
    const char* fKey;
    const char* fEnglish;
  };
  static constexpr Row kRows[] = {
      {BundleDefect::kNoFolder, "BundleDefectNoFolder", "there is no folder there"},
      {BundleDefect::kNotAFolder, "BundleDefectNotAFolder", "there is a file there, not a folder"},
      {BundleDefect::kNoInformation, "BundleDefectNoInformation", "it holds no readable Contents/Info.plist"},
      {BundleDefect::kNoProgramNamed, "BundleDefectNoProgramNamed",
       "its Contents/Info.plist names no program (CFBundleExecutable)"},
      {BundleDefect::kNoProgram, "BundleDefectNoProgram", "its program Contents/MacOS/{program} is missing"},
      {BundleDefect::kProgramNotExecutable, "BundleDefectProgramNotExecutable",
       "its program Contents/MacOS/{program} may not be run"},
  };
  for (const Row& row : kRows) {
    if (row.fDefect != inDefect) continue;
    VString text = LocalizeString(VString(row.fKey), row.fEnglish);
    if (text.IsEmpty()) text = row.fEnglish;
    VRefPtr<VValueBag> values = AdoptRef(new VValueBag);
    values->SetAttribute(StPackedDictionaryKey("program"), PosixTextOf(inProgram));
    text.Format(values.Get(), true);
    return text;
  }
  return VString();
}

// Raises the code with the bundle's path and the reason it is no bundle:
// the system's failure (inSystemError) when one stopped the look.
void ThrowBundleDefect(VError inCode, const std::string& inPath, BundleDefect inDefect, const std::string& inProgram,
                       int inSystemError = 0) {
  const VFilePath path = FolderPathOf(inPath);
  VErrorBase* error = new VErrorBase(inCode);
  error->GetBag()->SetAttribute(StPackedDictionaryKey("path"), path.GetPath());
  error->GetBag()->SetAttribute(StPackedDictionaryKey("pathPosix"), PosixTextOf(inPath));
  error->GetBag()->SetAttribute(StPackedDictionaryKey("reason"), inSystemError != 0
                                                                     ? VString(std::strerror(inSystemError))
                                                                     : DefectText(inDefect, inProgram));
  _PushRetainedError(error, VE_OK);
}

// The copy's failure, raised where it happened: an entry of the up-to-date
// bundle it refused, or the copy's own error in the stage or the bundle.
void ThrowCopyFailure(const platform::TreeFailure& inFailure, const VUpdaterBundles& inBundles,
                      const std::string& inStaged) {
  if (inFailure.fStep == platform::TreeFailure::kRefused) {
    const std::string entry =
        inFailure.fEntry.empty() ? inBundles.fUpToDate : JoinPath(inBundles.fUpToDate, inFailure.fEntry);
    if (inFailure.fError == ENODEV) {
      ThrowErrorWithPath(VE_UPD_DEVICE_IN_BUNDLE, FilePathOf(entry));
    } else if (!inFailure.fImage.empty()) {
      // Who may write the image may change the entry, whatever its owner.
      const VString entryText = PosixTextOf(entry);
      const VString imageText = PosixTextOf(inFailure.fImage);
      LogInfo("%S lies on the disk image %S", &entryText, &imageText);
      ThrowOthersMayChange(inFailure.fImage, inFailure.fWriter, S_IFREG);
    } else {
      ThrowOthersMayChange(entry, inFailure.fWriter, inFailure.fMode);
    }
    return;
  }
  platform::TreeFailure failure = inFailure;
  // Named as the user gave them: in the up-to-date bundle, or in the stage.
  failure.fRoot = inFailure.fInSource ? inBundles.fUpToDate : inStaged;
  XMacFolder::ThrowTreeFailure(failure, failure.fRoot, VE_FOLDER_CANNOT_COPY_INTO_ITSELF);
}

// The outdated bundle's mark: what the run checked at the install path.
std::optional<install::AsideMark> MarkOfOutdated(const VUpdaterBundles& inBundles) {
  if (!inBundles.fOutdatedIdentity) return std::nullopt;
  return install::MarkOf(inBundles.fOutdatedFolder.Get());
}

// The record of the bundle, read or written through the engine, a failure
// told in the log.
bool ReadMarks(int inFolder, const std::string& inFolderPath, const std::string& inName,
               install::AsideRecord& outRecord, bool* outUnfollowed = nullptr, std::string* outWhere = nullptr) {
  RunObserver observer(inFolderPath, inName);
  return install::ReadMarks(inFolder, inFolderPath, inName, outRecord, observer, outUnfollowed, outWhere);
}
bool ReadMarks(const VUpdaterBundles& inBundles, install::AsideRecord& outRecord, bool* outUnfollowed = nullptr,
               std::string* outWhere = nullptr) {
  return ReadMarks(inBundles.fInstallFolder.Get(), inBundles.fInstallFolderPath, inBundles.fInstallName, outRecord,
                   outUnfollowed, outWhere);
}

// The first kOthersStagesTold of the names, as inText gives them: "(a),
// (b), (c)".
VString ExamplesOf(const std::vector<std::string>& inNames, const std::function<VString(const std::string&)>& inText) {
  VString examples;
  for (size_t i = 0; i < kOthersStagesTold && i < inNames.size(); ++i) {
    const VString text = inText(inNames[i]);
    examples.AppendPrintf(i == 0 ? "(%S)" : ", (%S)", &text);
  }
  return examples;
}

// Entries a run leaves beside the install path, told as warnings with why
// and what to do (inWhy, of one entry): one by one up to kOthersStagesTold,
// beyond that one record with their count and the first few, so that the
// log keeps its size whatever others plant.
void TellLeft(const std::vector<std::string>& inPaths, const std::string& inWhy) {
  const VString why = PosixTextOf(inWhy);
  if (inPaths.size() <= kOthersStagesTold) {
    for (const std::string& path : inPaths) {
      const VString text = PosixTextOf(path);
      LogWarning("Left %S beside the application: %S", &text, &why);
    }
    return;
  }
  const VString examples = ExamplesOf(inPaths, [](const std::string& inPath) { return PosixTextOf(inPath); });
  LogWarning("Left %lld entries beside the application, such as %S; of each: %S",
             static_cast<long long>(inPaths.size()), &examples, &why);
}

// The entries' paths beside the install path, by their owners.
std::map<uid_t, std::vector<std::string>> PathsByOwner(const VUpdaterBundles& inBundles,
                                                       const std::vector<install::LeftAside>& inEntries) {
  std::map<uid_t, std::vector<std::string>> paths;
  for (const install::LeftAside& entry : inEntries)
    paths[entry.fOwner].push_back(inBundles.InInstallFolder(entry.fName));
  return paths;
}

// What lies under aside names beside the install path that no mark of
// inMarks names, which this run leaves there: another user's, or the
// user's own that its record (inUnfollowed, when it cannot be followed)
// or no record names. Told, never acted on: only a mark tells a bundle an
// update set aside from a folder that looks like one.
void TellLeftAside(const VUpdaterBundles& inBundles, const std::vector<install::AsideMark>& inMarks,
                   const std::string& inUnfollowed) {
  const std::map<uid_t, std::vector<std::string>> left = PathsByOwner(
      inBundles, install::FindLeftAside(inBundles.fInstallFolder.Get(), inBundles.fInstallName, inMarks));
  for (const auto& [owner, paths] : left) {
    if (owner != geteuid()) {
      TellLeft(paths, "it belongs to user " + to_string(UserText(owner)) +
                          ", and updates finish only their own user's; that user or an administrator may move it to "
                          "the trash once it is not needed");
    } else if (!inUnfollowed.empty()) {
      TellLeft(paths, "the record of earlier updates beside it (" + inUnfollowed +
                          ") names another folder or cannot be read (the folder copied or restored from a backup?), so "
                          "no update can tell that one set it aside; move it to the trash if it is an old version no "
                          "longer needed");
    } else {
      TellLeft(paths,
               "no record of an update names it, so no update removes it; move it to the trash if it is an old "
               "version no longer needed");
    }
  }
}
int WriteMarks(int inFolder, const std::string& inFolderPath, const std::string& inName,
               const install::AsideRecord& inRecord) {
  RunObserver observer(inFolderPath, inName);
  return install::WriteMarks(inFolder, inFolderPath, inName, inRecord, observer);
}
int WriteMarks(const VUpdaterBundles& inBundles, const install::AsideRecord& inRecord) {
  return WriteMarks(inBundles.fInstallFolder.Get(), inBundles.fInstallFolderPath, inBundles.fInstallName, inRecord);
}

// Whether what left the install folder (to the trash, removed, or back to
// the install path) is so on the disk: a mark forgotten before would leave
// a bundle a power cut brings back beside the install path for good.
bool SyncedBeforeForgetting(const VUpdaterBundles& inBundles) {
  const int error = install::SyncInstallFolder(inBundles.fInstallFolder.Get(), inBundles.fInstallName.c_str());
  if (error == 0) return true;
  const VString path = PosixTextOf(inBundles.fInstallFolderPath);
  LogInfo("%S could not be written to the disk: %s; what updates set aside there stays noted", &path,
          std::strerror(error));
  return false;
}

}  // namespace

std::string VUpdaterBundles::InstallFolderNow() const {
  return install::FolderPathNow(fInstallFolder.Get(), fInstallFolderPath);
}

std::string VUpdaterBundles::InInstallFolder(const std::string& inName) const {
  return JoinPath(InstallFolderNow(), inName);
}

// ------------------------------------------------------------------ clock

VUpdaterTimings VUpdaterTimings::FromEnvironment() {
  VUpdaterTimings timings;
  const long divisor = UpdaterTimeDivisor();
  if (divisor <= 1) return timings;
  const auto divide = [divisor](auto inMilliseconds) {
    return static_cast<decltype(inMilliseconds)>(std::max<long>(1, static_cast<long>(inMilliseconds) / divisor));
  };
  timings.fPollInterval = divide(timings.fPollInterval);
  timings.fMaxWait = divide(timings.fMaxWait);
  timings.fSettleDelay = divide(timings.fSettleDelay);
  timings.fRetryDelay = divide(timings.fRetryDelay);
  timings.fLockPollInterval = divide(timings.fLockPollInterval);
  timings.fAnswerLimit = divide(timings.fAnswerLimit);
  timings.fRestartLimit = divide(timings.fRestartLimit);
  return timings;
}

bool StopsOnQuitSignal() {
  if (!platform::QuitRequested().load()) return false;
  ThrowErrorWithText(VE_UPD_STOPPED_BY_SIGNAL, "signal",
                     VString(platform::SignalName(platform::GetQuitSignal()).c_str()));
  return true;
}

// ------------------------------------------------------------------ wait

namespace {

// Why the caller did not ask for this run, in words; empty when it did: it
// is an ancestor of this process, and every process between them runs, by
// each of its users, as the caller's real user or as root, and was started
// by one of them: a set-user-ID tool another user executed (as "exec sudo"
// does) became root on that user's request. *outAskers is then the nearest
// process from this one up that runs wholly as the caller's user, and
// *outHanded the nearest one whose program that user executed (sudo, where
// the kernel shows the user executed it): what it was started with is what
// the user handed over when it asked.
std::string WhyNotAskedBy(const platform::ProcessRecord& inCaller, platform::ProcessRecord& outAskers,
                          platform::ProcessRecord& outHanded) {
  std::vector<platform::ProcessRecord> between;
  platform::ProcessRecord step;
  if (!platform::ReadProcess(getpid(), step)) return "this update's own process cannot be read";
  // No chain of processes is this long; a walk that goes on is lost.
  for (bool found = false; !found;) {
    platform::ProcessRecord above;
    if (between.size() >= 4096 || !platform::ReadParent(step, above))
      return "it is not among the processes this update was started from";
    found = above.fPid == inCaller.fPid && above.fStartTicks == inCaller.fStartTicks;
    if (!found) between.push_back(above);
    step = above;
  }
  const uid_t user = inCaller.fIdentity.fUser;
  const auto other = [user](uid_t inUser) { return inUser != 0 && inUser != user; };
  for (const platform::ProcessRecord& process : between) {
    const std::string named = "process " + std::to_string(process.fPid) + " between them ";
    for (const uid_t runs : process.fUsers) {
      if (other(runs)) return named + "runs as user " + to_string(UserText(runs));
    }
    if (!process.fExecutedBy) return named + "cannot be read";
    for (const uid_t started : {process.fExecutedBy->first, process.fExecutedBy->second}) {
      if (other(started)) return named + "was started by user " + to_string(UserText(started));
    }
  }
  outAskers = inCaller;
  for (const platform::ProcessRecord& process : between) {
    if (std::all_of(std::begin(process.fUsers), std::end(process.fUsers), [user](uid_t inRuns) { return inRuns == user; })) {
      outAskers = process;
      break;
    }
  }
  outHanded = inCaller;
  for (const platform::ProcessRecord& process : between) {
    if (process.fExecutedBy->first == user) {
      outHanded = process;
      break;
    }
  }
  return std::string();
}

// Far above any environment the kernel passes to a program.
constexpr size_t kMaxAskersEnvironment = 16u << 20;

}  // namespace

VCallerProcess VCallerProcess::Now(int32_t inPid) {
  VCallerProcess caller;
  caller.fPid = inPid;
  platform::ProcessRecord process;
  // This process is never the caller it waits for.
  if (inPid <= 0 || !platform::ReadProcess(inPid, process) || process.fPid == getpid()) return caller;
  if (process.fPid != inPid)
    LogInfo("%d is the id of a thread of process %d: the caller is that process", static_cast<int>(inPid),
            static_cast<int>(process.fPid));
  caller.fPid = process.fPid;
  caller.fEnded = process.fEnded;
  if (process.fEnded) return caller;
  caller.fStart = process.fStartTicks;
  caller.fIdentity = process.fIdentity;
  if (geteuid() != 0 || caller.fIdentity.fUser == 0) return caller;
  platform::ProcessRecord askers, handed;
  caller.fWhyNotAsked = WhyNotAskedBy(process, askers, handed);
  if (!caller.fWhyNotAsked.empty()) return caller;
  // A caller that is a set-user-ID tool the user executed holds root's
  // groups: the restart gets the user's own.
  if (!platform::OwnIdentityOf(process, caller.fIdentity.fUser, caller.fIdentity)) {
    caller.fWhyNotAsked = "the groups of its user cannot be told";
    return caller;
  }
  // While that process lives: once it quits, nothing tells what it had.
  std::vector<std::string> environment;
  caller.fEnvironmentPid = askers.fPid;
  const auto why = [](int inError) -> std::string {
    if (inError == EFBIG)
      return "its environment is larger than " + std::to_string(kMaxAskersEnvironment >> 20) + " MiB";
    return inError == EINVAL ? "its process state cannot be read" : std::strerror(inError);
  };
  if (const int error = platform::ReadProcessStart(askers.fPid, askers.fStartTicks, caller.fIdentity.fUser,
                                                   kMaxAskersEnvironment, environment, caller.fState)) {
    caller.fWhyNoEnvironment = why(error);
    return caller;
  }
  // What the user handed the tool that made the run root's, which that
  // tool's own additions never reach: the tool's own start environment.
  if (handed.fPid != askers.fPid) {
    if (const int error = platform::ReadHandedEnvironment(handed.fPid, handed.fStartTicks, caller.fIdentity.fUser,
                                                          kMaxAskersEnvironment, environment)) {
      caller.fWhyNoEnvironment = why(error);
      return caller;
    }
    caller.fHandedPid = handed.fPid;
  }
  caller.fEnvironment = std::move(environment);
  return caller;
}

bool WaitForProcessToQuit(int32_t inPid, const VUpdaterTimings& inTimings) {
  return WaitForProcessToQuit(VCallerProcess::Now(inPid), inTimings);
}

bool WaitForProcessToQuit(const VCallerProcess& inCaller, const VUpdaterTimings& inTimings) {
  const int32_t pid = inCaller.fPid;
  // Nothing to wait for is no reason to go on after a quit signal.
  if (StopsOnQuitSignal()) return false;
  if (pid < 0) {
    LogInfo("Skipping process wait (negative pid)");
    return true;
  }
  LogInfo("Waiting for process %d to quit", pid);
  // Another process under the caller's id is not the caller.
  const auto isCaller = [&inCaller, pid] {
    platform::ProcessRecord process;
    return inCaller.fStart && platform::ReadProcess(pid, process) && process.fPid == pid &&
           process.fStartTicks == *inCaller.fStart && !process.fEnded;
  };
  const uint32_t start = VSystem::GetCurrentTime();
  bool present = true;
  for (;;) {
    if (StopsOnQuitSignal()) return false;
    // Read before the look, so that the last look comes after the end of
    // the wait: a run stopped (SIGSTOP) past it sees a caller that quit
    // meanwhile. The unsigned difference stays right when the clock wraps.
    const bool over = VSystem::GetCurrentTime() - start >= inTimings.fMaxWait;
    std::vector<int> pids;
    VSystem::GetProcessList(pids);
    // A list that could not be read proves nothing; a process that ended
    // but was not collected is gone.
    present = pids.empty() || (std::find(pids.begin(), pids.end(), pid) != pids.end() && isCaller());
    if (!present || over) break;
    VTask::Sleep(inTimings.fPollInterval);
  }
  if (!present) {
    VTask::Sleep(inTimings.fSettleDelay);
    if (StopsOnQuitSignal()) return false;
    LogInfo("Process %d has quit. Proceeding.", pid);
    return true;
  }
  if (StopsOnQuitSignal()) return false;
  LogError("Process %d still exists after maximum wait time. Giving up.", pid);
  _ThrowError(VE_UPD_CALLER_STILL_RUNNING);
  return false;
}

// ------------------------------------------------------------------ bundles

bool IsBundleFolder(const VFilePath& inFolder, bool inWithProgram) {
  Descriptor folder;
  const std::string path = PosixBytesOf(inFolder);
  return !path.empty() && install::OpenFolder(path, folder) == 0 && CheckBundleAt(folder.Get(), inWithProgram) == BundleDefect::kNone;
}

bool OpenBundles(const std::string& inOutdated, const std::string& inUpToDate, VUpdaterBundles& outBundles,
                 bool inLookInside) {
  StErrorContextInstaller scope(true, true);
  outBundles.fOutdated = inOutdated;
  outBundles.fUpToDate = inUpToDate;
  outBundles.fInstallName = platform::LastName(inOutdated);
  outBundles.fInstallFolderPath = platform::ParentPath(inOutdated);
  // Both bundles are looked at, whatever the first shows.
  const struct {
    const std::string& fPath;
    Descriptor& fFolder;
    bool fWithProgram;
    VError fCode;
  } bundles[] = {{inOutdated, outBundles.fOutdatedFolder, false, VE_UPD_OUTDATED_APP_MISSING},
                 {inUpToDate, outBundles.fUpToDateFolder, true, VE_UPD_UPTODATE_APP_MISSING}};
  for (const auto& bundle : bundles) {
    const install::BundleCheck check =
        install::OpenBundle(bundle.fPath, bundle.fWithProgram, bundle.fFolder, inLookInside);
    if (check.fDefect != BundleDefect::kNone)
      ThrowBundleDefect(bundle.fCode, bundle.fPath, check.fDefect, check.fProgram, check.fSystemError);
  }
  if (scope.GetLastError() != VE_OK) return false;
  // The install path's own folder: the swap happens there.
  if (const int error = install::OpenFolder(outBundles.fInstallFolderPath, outBundles.fInstallFolder)) {
    ThrowFileError(FolderPathOf(outBundles.fInstallFolderPath), MakePosixVError(error), VE_FOLDER_NOT_FOUND);
    return false;
  }
  outBundles.fOutdatedIdentity =
      install::IdentityOfEntry(outBundles.fInstallFolder.Get(), outBundles.fInstallName);
  // A bundle inside the other would be copied into itself, or swapped away
  // with the one that holds it; whatever path names each.
  const install::FolderRelation relation =
      install::RelateFolders(outBundles.fOutdatedFolder.Get(), outBundles.fUpToDateFolder.Get());
  if (relation != install::FolderRelation::kApart) {
    ThrowErrorWithPath(VE_UPD_SAME_OR_NESTED_APPS, FolderPathOf(inOutdated));
    return false;
  }
  return true;
}

bool CheckBundlesHold(const VUpdaterBundles& inBundles) {
  StErrorContextInstaller scope(true, true);
  const struct {
    const std::string& fPath;
    int fFolder;
    bool fWithProgram;
    VError fCode;
  } bundles[] = {{inBundles.fOutdated, inBundles.fOutdatedFolder.Get(), false, VE_UPD_OUTDATED_APP_MISSING},
                 {inBundles.fUpToDate, inBundles.fUpToDateFolder.Get(), true, VE_UPD_UPTODATE_APP_MISSING}};
  for (const auto& bundle : bundles) {
    const install::BundleCheck check = install::CheckOpenBundle(bundle.fFolder, bundle.fWithProgram);
    if (check.fDefect != BundleDefect::kNone)
      ThrowBundleDefect(bundle.fCode, bundle.fPath, check.fDefect, check.fProgram, check.fSystemError);
  }
  return scope.GetLastError() == VE_OK;
}

namespace {

// Raises the code naming the path, its owner and the user who asked.
void ThrowForAsker(VError inCode, const std::string& inPath, uid_t inOwner, uid_t inAsker, int inReason = 0) {
  VErrorBase* error = new VErrorBase(inCode);
  VValueBag* parameters = error->GetBag();
  parameters->SetAttribute(StPackedDictionaryKey("path"), FolderPathOf(inPath).GetPath());
  parameters->SetAttribute(StPackedDictionaryKey("pathPosix"), PosixTextOf(inPath));
  parameters->SetAttribute(StPackedDictionaryKey("owner"), UserText(inOwner));
  parameters->SetAttribute(StPackedDictionaryKey("asker"), UserText(inAsker));
  if (inReason != 0) parameters->SetAttribute(StPackedDictionaryKey("reason"), VString(std::strerror(inReason)));
  _PushRetainedError(error, VE_OK);
}

}  // namespace

namespace {

// The leading dotted numbers of a version, each without its leading zeros;
// none when it starts with no number.
std::vector<std::string_view> DottedNumbers(std::string_view inVersion) {
  std::vector<std::string_view> numbers;
  const auto isDigit = [](char inChar) { return inChar >= '0' && inChar <= '9'; };
  size_t at = 0;
  while (at < inVersion.size() && isDigit(inVersion[at])) {
    size_t end = at;
    while (end < inVersion.size() && isDigit(inVersion[end])) ++end;
    std::string_view number = inVersion.substr(at, end - at);
    while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    numbers.push_back(number);
    if (end + 1 >= inVersion.size() || inVersion[end] != '.') break;
    at = end + 1;
  }
  return numbers;
}

}  // namespace

std::optional<int> CompareDottedVersions(std::string_view inFirst, std::string_view inSecond) {
  const std::vector<std::string_view> first = DottedNumbers(inFirst);
  const std::vector<std::string_view> second = DottedNumbers(inSecond);
  if (first.empty() || second.empty()) return std::nullopt;
  for (size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    const std::string_view a = i < first.size() ? first[i] : "0";
    const std::string_view b = i < second.size() ? second[i] : "0";
    // Without leading zeros, the longer number is the larger.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    if (const int order = a.compare(b); order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

bool CheckAskerMayReach(const std::string& inOutdated, const std::string& inUpToDate,
                        const platform::ProcessIdentity& inAsker) {
  bool reached = true;
  for (const std::string* path : {&inOutdated, &inUpToDate}) {
    // Any other failure is the user's to see as well: the checks that
    // follow tell it.
    if (install::UserMayReach(*path, inAsker) != EACCES) continue;
    VErrorBase* error = new VErrorBase(VE_UPD_ASKER_CANNOT_REACH);
    error->GetBag()->SetAttribute(StPackedDictionaryKey("path"), FolderPathOf(*path).GetPath());
    error->GetBag()->SetAttribute(StPackedDictionaryKey("pathPosix"), PosixTextOf(*path));
    error->GetBag()->SetAttribute(StPackedDictionaryKey("asker"), UserText(inAsker.fUser));
    _PushRetainedError(error, VE_OK);
    reached = false;
  }
  return reached;
}

bool CheckSameApplication(const VUpdaterBundles& inBundles, const platform::ProcessIdentity& inAsker) {
  using Information = std::map<std::string, std::string>;
  const std::optional<Information> installed = install::ReadBundleInformation(inBundles.fOutdatedFolder.Get());
  const std::optional<Information> upToDate = install::ReadBundleInformation(inBundles.fUpToDateFolder.Get());
  if (!installed || !upToDate) {
    // Checked before; gone meanwhile.
    if (!installed)
      ThrowBundleDefect(VE_UPD_OUTDATED_APP_MISSING, inBundles.fOutdated, BundleDefect::kNoInformation, {});
    if (!upToDate)
      ThrowBundleDefect(VE_UPD_UPTODATE_APP_MISSING, inBundles.fUpToDate, BundleDefect::kNoInformation, {});
    return false;
  }
  const auto valueOf = [](const Information& inStrings, const char* inKey) -> std::optional<std::string> {
    const auto found = inStrings.find(inKey);
    return found == inStrings.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  const auto quoted = [](const std::optional<std::string>& inValue) {
    return inValue ? "\"" + *inValue + "\"" : std::string("none");
  };
  const auto refuse = [&](VError inCode, const std::string& inReason) {
    VErrorBase* error = new VErrorBase(inCode);
    VValueBag* parameters = error->GetBag();
    parameters->SetAttribute(StPackedDictionaryKey("path"), FolderPathOf(inBundles.fOutdated).GetPath());
    parameters->SetAttribute(StPackedDictionaryKey("pathPosix"), PosixTextOf(inBundles.fOutdated));
    parameters->SetAttribute(StPackedDictionaryKey("upToDate"), FolderPathOf(inBundles.fUpToDate).GetPath());
    parameters->SetAttribute(StPackedDictionaryKey("upToDatePosix"), PosixTextOf(inBundles.fUpToDate));
    parameters->SetAttribute(StPackedDictionaryKey("asker"), UserText(inAsker.fUser));
    parameters->SetAttribute(StPackedDictionaryKey("reason"), PosixTextOf(inReason));
    _PushRetainedError(error, VE_OK);
    return false;
  };
  // Which application each is.
  const bool identified = installed->count("CFBundleIdentifier") != 0;
  const std::initializer_list<const char*> identity = {"CFBundleIdentifier"};
  const std::initializer_list<const char*> shape = {"CFBundleExecutable", "CFBundleName"};
  for (const char* key : identified ? identity : shape) {
    const std::optional<std::string> was = valueOf(*installed, key);
    const std::optional<std::string> is = valueOf(*upToDate, key);
    if (was != is) return refuse(VE_UPD_ANOTHER_APPLICATION, std::string(key) + " " + quoted(is) + " instead of " +
                                                                 quoted(was));
  }
  // Its version, by the first key both carry as dotted numbers: a build
  // named otherwise is no version to pass over the next key by.
  for (const char* key : {"CFBundleVersion", "CFBundleShortVersionString"}) {
    const std::optional<std::string> was = valueOf(*installed, key);
    const std::optional<std::string> is = valueOf(*upToDate, key);
    const std::optional<int> order = was && is ? CompareDottedVersions(*is, *was) : std::nullopt;
    if (!order) continue;
    if (*order < 0) return refuse(VE_UPD_OLDER_VERSION, std::string(key) + " " + *is + ", the installed one " + *was);
    break;
  }
  return true;
}

bool CheckMayBeSetAside(const VUpdaterBundles& inBundles, const platform::ProcessIdentity* inAsker) {
  struct stat folder;
  struct stat outdated;
  if (fstat(inBundles.fInstallFolder.Get(), &folder) != 0 || fstat(inBundles.fOutdatedFolder.Get(), &outdated) != 0)
    return true;
  if (geteuid() == 0) {
    if (inAsker == nullptr) return true;
    // Root does for a user only what that user may ask of root.
    const uid_t asker = inAsker->fUser;
    if (outdated.st_uid != 0 && outdated.st_uid != asker) {
      ThrowForAsker(VE_UPD_NOT_THE_ASKERS, inBundles.fOutdated, outdated.st_uid, asker);
      return false;
    }
    // So are its folder and every folder above: whoever owns one may
    // rename what lies in it, and the install path is that user's to name.
    const install::OwnerCheck owners = install::FolderOfAnotherUser(inBundles.fInstallFolder.Get(), asker);
    if (owners.fError != 0) {
      ThrowFileError(FolderPathOf(inBundles.fInstallFolderPath), MakePosixVError(owners.fError),
                     VE_FOLDER_CANNOT_GET_ATTRIBUTES);
      return false;
    }
    if (owners.fFound) {
      const std::string& path = !owners.fAbove ? inBundles.fInstallFolderPath
                                : owners.fPath.empty() ? platform::ParentPath(inBundles.fInstallFolderPath)
                                                       : owners.fPath;
      ThrowForAsker(VE_UPD_NOT_THE_ASKERS, path, owners.fOwner, asker);
      return false;
    }
    return true;
  }
  // The rule the kernel applies to a rename in a sticky folder.
  if ((folder.st_mode & S_ISVTX) == 0 || folder.st_uid == geteuid() || outdated.st_uid == geteuid()) return true;
  ThrowWithFolderAndUser(VE_UPD_OTHERS_IN_STICKY_FOLDER, inBundles.fOutdated, outdated.st_uid);
  return false;
}

bool CheckAskerMayRead(const VUpdaterBundles& inBundles, const platform::ProcessIdentity& inAsker) {
  const install::ReadCheck check = install::WhatUserCannotRead(inBundles.fUpToDateFolder.Get(), inAsker);
  if (check.fError != 0) {
    ThrowFileError(FolderPathOf(inBundles.fUpToDate), MakePosixVError(check.fError), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
    return false;
  }
  if (!check.fDenied) return true;
  const std::string path = check.fAbove ? (check.fPath.empty() ? platform::ParentPath(inBundles.fUpToDate) : check.fPath)
                           : check.fPath.empty() ? inBundles.fUpToDate
                                                 : JoinPath(inBundles.fUpToDate, check.fPath);
  ThrowForAsker(VE_UPD_ASKER_CANNOT_READ, path, check.fOwner, inAsker.fUser, check.fReason);
  return false;
}

bool CheckOthersCannotChange(const VUpdaterBundles& inBundles) {
  const install::ChangeCheck check = install::WhoElseMayChange(inBundles.fUpToDateFolder.Get());
  if (check.fError != 0) {
    ThrowFileError(FolderPathOf(inBundles.fUpToDate), MakePosixVError(check.fError), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
    return false;
  }
  if (!check.fWriter) return true;
  // Named where it is, whatever path led there.
  ThrowOthersMayChange(check.fPath.empty() ? inBundles.fUpToDate : check.fPath, check.fWriter, check.fMode);
  return false;
}

// ------------------------------------------------------------------ install

bool ComputeTempFolderPath(const VFilePath& inSource, VFilePath& outResult, const VString* inSuffix) {
  const std::string source = PosixBytesOf(inSource);
  std::string suffix;
  if (inSuffix != nullptr) XMacFile::GetPosixBytesFromText(*inSuffix, suffix);
  const std::string folder = platform::ParentPath(source);
  const std::string name = platform::LastName(source);
  for (int n = 1; n <= 9999; ++n) {
    char tail[16];
    std::snprintf(tail, sizeof(tail), "%04d", n);
    outResult = FolderPathOf(JoinPath(folder, install::AsideName(name, suffix, tail)));
    // Any entry of that name is taken, not only a folder: a rename never
    // replaces it.
    if (!install::IdentityOfEntry(PosixBytesOf(outResult))) return true;
  }
  return false;
}

bool TakeInstallLock(const VUpdaterBundles& inBundles, uint32_t inBudget, const VUpdaterTimings& inTimings,
                     install::BundleInstallLock& outLock) {
  const auto deadline = install::BundleInstallLock::Clock::now() + std::chrono::milliseconds(inBudget);
  int error = 0;
  // Where no folder could hold it: each one tried, and why.
  const auto noFolder = [&outLock] {
    return outLock.GetPath().empty() ? PosixTextOf(platform::RefusalsText(outLock.GetFolderRefusals())) : VString();
  };
  for (int attempt = 1; attempt <= kSwapAttempts; ++attempt) {
    if (attempt > 1) {
      const VString folders = noFolder();
      VString failure;
      failure.AppendPrintf("No folder could hold the install lock: %S", &folders);
      if (folders.IsEmpty() ? !WaitToTryAgain("Making the install lock", outLock.GetPath(), error, attempt, inTimings)
                            : !WaitToTryAgain(failure, attempt, inTimings))
        return false;
    }
    error = outLock.Take(inBundles.fInstallFolder.Get(), inBundles.fInstallName, deadline,
                         inTimings.fLockPollInterval, &platform::QuitRequested());
    // Only the making of the file may succeed later.
    if (error == 0 || error == ETIMEDOUT || error == ECANCELED) break;
  }
  if (error == ECANCELED) return !StopsOnQuitSignal();
  const VFilePath install = FolderPathOf(inBundles.fOutdated);
  const VString path = PosixTextOf(inBundles.fOutdated);
  if (error == ETIMEDOUT) {
    LogInfo("Another update of %S still runs after the longest wait. Giving up.", &path);
    ThrowErrorWithPath(VE_UPD_INSTALL_BUSY, install);
    return false;
  }
  if (error != 0 && outLock.GetPath().empty()) {
    ThrowWithFolderAndText(VE_UPD_NO_LOCK_FOLDER, inBundles.fOutdated, "folders", noFolder());
    return false;
  }
  if (error != 0) {
    ThrowFileError(FilePathOf(outLock.GetPath()), MakePosixVError(error), VE_FILE_CANNOT_CREATE);
    return false;
  }
  // The run that held the lock may have installed meanwhile, or the
  // application's user removed it.
  const std::optional<install::EntryIdentity> now =
      install::IdentityOfEntry(inBundles.fInstallFolder.Get(), inBundles.fInstallName);
  if (inBundles.fOutdatedIdentity && !now) {
    outLock.Release();
    LogInfo("%S was removed while this update waited.", &path);
    ThrowBundleDefect(VE_UPD_OUTDATED_APP_MISSING, inBundles.fOutdated, BundleDefect::kNoFolder, std::string());
    return false;
  }
  if (inBundles.fOutdatedIdentity && now != inBundles.fOutdatedIdentity) {
    outLock.Release();
    LogInfo("%S was replaced while this update waited; it is left as it is.", &path);
    ThrowErrorWithPath(VE_UPD_REPLACED_MEANWHILE, install);
    return false;
  }
  return true;
}

namespace {

// Who besides root and this user may write the install folder now.
platform::OtherWriter InstallFolderWriter(const VUpdaterBundles& inBundles, mode_t& outMode) {
  const int folder = inBundles.fInstallFolder.Get();
  struct stat status;
  if (fstat(folder, &status) != 0) return {platform::OtherWriter::kUnknown};
  outMode = status.st_mode;
  return platform::OtherWriterOf(folder, status, geteuid());
}

// Two renames refused where the file system has no exchange (inError) and
// others may write the install folder: who they are, and why.
void ThrowRenamesExposed(const VUpdaterBundles& inBundles, int inError) {
  mode_t mode = S_IFDIR;
  if (const platform::OtherWriter writer = InstallFolderWriter(inBundles, mode))
    ThrowOthersMayChange(inBundles.fInstallFolderPath, writer, mode);
  ThrowFailureWithReason(VE_UPD_RENAMES_EXPOSED, {{"path", FolderPathOf(inBundles.fOutdated)}}, inError);
}

}  // namespace

bool SwapApplications(VUpdaterBundles& ioBundles, const VUpdaterTimings& inTimings, std::string& outAside) {
  const int folder = ioBundles.fInstallFolder.Get();
  const VFilePath upToDatePath = FolderPathOf(ioBundles.fUpToDate);
  const VFilePath installPath = FolderPathOf(ioBundles.fOutdated);

  std::vector<std::string> stale;
  std::vector<std::string> others;
  // A quit signal leaves the rest to the next run.
  install::RemoveStaleBundleStagings(folder, ioBundles.fInstallName, &stale, &others, &platform::QuitRequested());
  const std::string folderNow = ioBundles.InstallFolderNow();
  const auto pathOf = [&folderNow](const std::string& inName) { return PosixTextOf(JoinPath(folderNow, inName)); };
  // A record per stage of this run's user.
  for (const std::string& name : stale) {
    const VString text = pathOf(name);
    LogInfo("Removed the copy of an interrupted install (%S)", &text);
  }
  // Others may leave any number: beyond a few, one record with their count
  // and the first few, so that the log stays small whatever they plant.
  if (others.size() <= kOthersStagesTold) {
    for (const std::string& name : others) {
      const VString text = pathOf(name);
      struct stat status;
      const VString owner =
          fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? UserText(status.st_uid) : VString("?");
      LogWarning("Left the copy of an interrupted install that belongs to another user (%S), user %S: only that user "
                 "or an administrator may delete it",
                 &text, &owner);
    }
  } else {
    const VString examples = ExamplesOf(others, pathOf);
    LogWarning("Left %lld copies of interrupted installs that belong to other users, such as %S: only their users or "
               "an administrator may delete them",
               static_cast<long long>(others.size()), &examples);
  }

  // Nothing is made once a quit signal came.
  if (StopsOnQuitSignal()) return false;
  // The whole copy, on the disk, before anything is renamed.
  UpdaterPhaseReached("copy");
  install::StageRules rules;
  rules.fRefuseOthersEntries = geteuid() == 0;
  const install::InstallTarget target = TargetOf(ioBundles);
  RunObserver observer(ioBundles, &inTimings);
  const install::StageResult stage =
      install::StageUpToDate(target, rules, kSwapAttempts, observer, &platform::QuitRequested());
  if (stage.fStopped) {
    StopsOnQuitSignal();
    return false;
  }
  const std::string& staged = stage.fStaged;
  const std::string stagedPath = ioBundles.InInstallFolder(staged);
  if (stage.fError == ECANCELED) {
    // Stopped by a quit signal: what was copied stays under the stage name
    // for the next run to remove, so that the run ends now.
    const VString text = PosixTextOf(stagedPath);
    LogInfo("Left the copy cut short at %S for the next update to remove", &text);
    StopsOnQuitSignal();
    return false;
  }
  if (stage.fError != 0) {
    // Nothing was moved: only the stage goes, which is no roll-back.
    ThrowCopyFailure(stage.fFailure, ioBundles, stagedPath);
    ThrowErrorWithPathPair(VE_UPD_CANNOT_COPY_UPTODATE, "from", upToDatePath, "to", installPath);
    return false;
  }

  // Nor inside the copy, which takes the install path.
  if (const Descriptor stage(openat(folder, staged.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      stage.IsOpen())
    platform::KeepOwnFoldersOutOf(stage.Get());
  MakeLogDurable();
  UpdaterPhaseReached("exchange");
  const install::ExchangeResult exchange =
      install::ExchangeWithStage(target, staged, kSwapAttempts, observer, &platform::QuitRequested());
  const std::string& aside = exchange.fAside;
  const std::string& oldBundle = exchange.fOldBundle;
  const bool installed = exchange.fInstalled;
  const int unconfirmed = exchange.fUnconfirmed;
  const int refusedHere = exchange.fRefusedHere;
  {
    // Each failed attempt's errors, told in the log when a later one
    // succeeded: not held against the run.
    StErrorContextInstaller attempts(true, true);
    if (exchange.fUnnoted != 0)
      ThrowFileError(FilePathOf(exchange.fUnnotedAt), MakePosixVError(exchange.fUnnoted),
                     exchange.fUnnotedWriting ? VE_FILE_CANNOT_WRITE : VE_FILE_CANNOT_READ);
    for (const install::ExchangeResult::FailedAttempt& attempt : exchange.fAttempts) {
      const std::string asidePath = ioBundles.InInstallFolder(attempt.fAside);
      if (attempt.fError != 0) ThrowSwapFailure(ioBundles.fOutdated, asidePath, attempt.fError);
      if (attempt.fNumber > 1)
        ThrowErrorWithPaths(VE_UPD_CANNOT_RENAME_OUTDATED, installPath, FolderPathOf(asidePath));
    }
    if (exchange.fStopped) StopsOnQuitSignal();
    if (installed) {
      DumpErrorStack(attempts.GetContext(), false);
      if (VErrorContext* context = attempts.GetContext()) context->Flush();
    }
  }
  if (exchange.fLeftBetween) {
    // Both are whole where they are, and noted: the next run puts one of
    // them in place.
    const VString path = PosixTextOf(ioBundles.fOutdated);
    const VString newText = PosixTextOf(stagedPath);
    const VString oldText = PosixTextOf(ioBundles.InInstallFolder(aside));
    LogInfo("Neither the up-to-date application %S nor the outdated one %S could be put at %S; the next update "
             "puts one of them there",
             &newText, &oldText, &path);
    VErrorBase* left = new VErrorBase(VE_UPD_LEFT_BETWEEN);
    VValueBag* parameters = left->GetBag();
    parameters->SetAttribute(StPackedDictionaryKey("path"), installPath.GetPath());
    parameters->SetAttribute(StPackedDictionaryKey("pathPosix"), path);
    parameters->SetAttribute(StPackedDictionaryKey("newPosix"), newText);
    parameters->SetAttribute(StPackedDictionaryKey("oldPosix"), oldText);
    _PushRetainedError(left, VE_OK);
    return false;
  }
  if (!installed) {
    // As a rename that never succeeded, the outdated bundle that never
    // moved needs no rollback.
    if (exchange.fMoved) LogInfo("Rolling back up-to-date application install");
    if (exchange.fStageLeft) {
      // Stopped by a quit signal: the whole copy is left, as a copy cut
      // short is, so that the run ends now.
      const VString text = PosixTextOf(stagedPath);
      LogInfo("Left the copy at %S for the next update to remove", &text);
    } else if (refusedHere != 0) {
      ThrowFailureWithReason(VE_UPD_CANNOT_EXCHANGE, {{"path", installPath}}, refusedHere);
    } else if (exchange.fRenamesRefused != 0) {
      ThrowRenamesExposed(ioBundles, exchange.fRenamesRefused);
    }
    return false;
  }
  const VString at = PosixTextOf(ioBundles.fOutdated);
  const VString asideText = PosixTextOf(ioBundles.InInstallFolder(oldBundle));
  if (unconfirmed != 0) {
    // After a power cut the install path may name the old bundle again:
    // it stays where it is, neither restarted from nor trashed.
    LogInfo("Exchanged %S for the up-to-date application, but the disk did not confirm it: %s; the outdated "
             "application is kept at %S",
             &at, std::strerror(unconfirmed), &asideText);
    ThrowFailureWithReason(VE_UPD_NOT_ON_DISK,
                           {{"srcPath", installPath}, {"dstPath", FolderPathOf(ioBundles.InInstallFolder(oldBundle))}},
                           unconfirmed);
    return false;
  }
  const VString from = PosixTextOf(ioBundles.fUpToDate);
  LogInfo("Installed %S at %S; the outdated application is now %S", &from, &at, &asideText);
  MakeLogDurable();
  UpdaterPhaseReached("installed");
  outAside = oldBundle;
  return true;
}

bool DeleteOldBundle(const VUpdaterBundles& inBundles, const std::string& inAside) {
  const install::RemovalResult removal = install::RemoveSetAside(
      inBundles.fInstallFolder.Get(), inAside, inBundles.fInstallName, &platform::QuitRequested());
  if (removal.fError == 0 || removal.fError == ENOENT) return true;
  const std::string path = inBundles.InInstallFolder(removal.fLeftAt);
  if (removal.fError == ECANCELED) {
    const VString text = PosixTextOf(path);
    if (removal.fLeftAt != inAside)
      LogInfo("Left the rest of %S for the next update to remove", &text);
    else
      LogInfo("Left the rest of %S", &text);
    return false;
  }
  platform::TreeFailure failure = removal.fFailure;
  failure.fRoot = path;
  XMacFolder::ThrowTreeFailure(failure, path, VE_FOLDER_CANNOT_DELETE);
  return false;
}

bool MoveOldBundleToTrash(const VUpdaterBundles& inBundles, const std::string& inAside,
                          const platform::TrashedIdentity* inExpected) {
  const std::string old = inBundles.InInstallFolder(inAside);
  const install::TrashResult trash = install::TrashSetAside(inBundles.fInstallFolder.Get(), inAside, old, inExpected);
  // Gone already: nothing is left to trash.
  if (trash.fGone) return true;
  const int error = trash.fError;
  const std::string& trashed = trash.fTrashed;
  const std::vector<platform::TrashRefusal>& refusals = trash.fRefusals;
  const VString from = PosixTextOf(old);
  const VString to = PosixTextOf(trashed);
  if (error == 0) {
    LogInfo("Moved %S to the trash: %S", &from, &to);
    MakeLogDurable();
    return true;
  }
  if (!trashed.empty())
    LogInfo("Moved %S to the trash: %S, but the disk did not confirm it: %s", &from, &to, std::strerror(error));
  // Each trash by its path, as the user finds it.
  std::string trashes;
  for (const platform::TrashRefusal& refusal : refusals)
    trashes += (trashes.empty() ? "" : "; ") + refusal.fTrash + " (" + refusal.fReason + ")";
  if (trashes.empty()) trashes = std::strerror(error);
  VErrorBase* refused = new VErrorBase(VE_UPD_TRASH_REFUSED);
  VValueBag* parameters = refused->GetBag();
  parameters->SetAttribute(StPackedDictionaryKey("path"), FolderPathOf(old).GetPath());
  parameters->SetAttribute(StPackedDictionaryKey("pathPosix"), from);
  parameters->SetAttribute(StPackedDictionaryKey("trashes"), PosixTextOf(trashes));
  _PushRetainedError(refused, VE_OK);
  return false;
}

void FinishRenamesLeftBetween(int inFolder, const std::string& inFolderPath, const std::string& inName) {
  install::AsideRecord record;
  if (!ReadMarks(inFolder, inFolderPath, inName, record) || !record.fRenames) return;
  const install::PendingRenames& renames = *record.fRenames;
  const VString installText = PosixTextOf(JoinPath(inFolderPath, inName));
  const std::optional<install::EntryIdentity> named = install::IdentityOfEntry(inFolder, inName);
  const std::optional<install::AsideMark> installed = install::MarkOfEntry(inFolder, inName);
  if (named && installed != renames.fStagedMark && installed != renames.fOldMark &&
      install::MarkOfEntry(inFolder, renames.fAside) == renames.fOldMark) {
    // Something else took the install path between them: the outdated
    // application may be the only one its user has, and is never trashed.
    std::erase(record.fAside, renames.fOldMark);
    const VString asideText = PosixTextOf(JoinPath(inFolderPath, renames.fAside));
    LogWarning("Another folder took %S while an earlier update was between its two renames: the outdated application "
             "is kept at %S",
             &installText, &asideText);
  }
  // Where the install path names a bundle, both renames were made, or
  // none: nothing is left to finish.
  if (!named) {
    // The up-to-date bundle, whole on the disk before the first rename;
    // else the outdated one back.
    const bool forward = install::MarkOfEntry(inFolder, renames.fStaged) == renames.fStagedMark;
    const std::string& from = forward ? renames.fStaged : renames.fAside;
    const VString fromText = PosixTextOf(JoinPath(inFolderPath, from));
    if (!forward && install::MarkOfEntry(inFolder, renames.fAside) != renames.fOldMark) {
      LogWarning("An earlier update left %S naming nothing between its two renames, and neither of its applications is "
               "left to put there",
               &installText);
    } else {
      if (const int error = install::PlaceAt(inFolder, from, inName)) {
        LogWarning("The install an earlier update left between its two renames could not be finished (%S to %S): %s",
                 &fromText, &installText, std::strerror(error));
        return;
      }
      LogInfo("Finished the install an earlier update left between its two renames: %s is at %S (it was %S)",
              forward ? "the up-to-date application" : "the outdated application", &installText, &fromText);
    }
  }
  record.fRenames.reset();
  WriteMarks(inFolder, inFolderPath, inName, record);
}

namespace {

// An install path that names nothing, with no note of two renames: what
// this user's earlier runs left beside it tells what it named. The one
// bundle set aside, whole before it moved, goes back; where there are
// several, or only copies, which one it was cannot be told: each is named.
void PutBackByTheNamesLeft(int inFolder, const std::string& inFolderPath, const std::string& inName) {
  std::vector<std::string> aside;
  std::vector<std::string> stages;
  Descriptor listed(openat(inFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = listed.IsOpen() ? fdopendir(listed.Get()) : nullptr;
  if (listing == nullptr) return;
  listed.Release();
  // A folder of this user's, as its descriptor shows: another user's is
  // neither counted nor named.
  const auto ownFolder = [inFolder](const char* inEntry, Descriptor& outFolder) {
    outFolder.Reset(openat(inFolder, inEntry, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    return outFolder.IsOpen() && fstat(outFolder.Get(), &status) == 0 && status.st_uid == geteuid();
  };
  Descriptor bundle;
  while (const dirent* entry = readdir(listing)) {
    const bool isAside = install::IsAsideName(entry->d_name, inName);
    Descriptor folder;
    if ((!isAside && !install::IsStaleStagingName(entry->d_name, inName)) || !ownFolder(entry->d_name, folder))
      continue;
    (isAside ? aside : stages).emplace_back(entry->d_name);
    if (isAside) bundle = std::move(folder);
  }
  closedir(listing);
  if (aside.empty() && stages.empty()) return;
  const VString installText = PosixTextOf(JoinPath(inFolderPath, inName));
  if (aside.size() == 1) {
    const VString asideText = PosixTextOf(JoinPath(inFolderPath, aside[0]));
    // Only the folder looked at moves: its mark, taken on the descriptor,
    // must still be what the name gives.
    const std::optional<install::AsideMark> mark = install::MarkOf(bundle.Get());
    if (install::CheckBundleAt(bundle.Get(), false) == BundleDefect::kNone && mark &&
        install::MarkOfEntry(inFolder, aside[0]) == mark) {
      const int error = install::PlaceAt(inFolder, aside[0], inName);
      if (error == 0) {
        LogWarning("%S named nothing, and no update noted why; beside it was %S, which an earlier update set aside: "
                   "it is put back there",
                   &installText, &asideText);
        return;
      }
      LogError("%S could not be put back at %S: %s", &asideText, &installText, std::strerror(error));
    }
  }
  std::string left;
  for (const auto* names : {&aside, &stages})
    for (const std::string& name : *names) left += (left.empty() ? "" : ", ") + JoinPath(inFolderPath, name);
  const VString leftText = PosixTextOf(left);
  LogError("%S names nothing, and no update noted why; earlier updates left beside it %S, of which this one cannot "
           "tell which was the application: move the one to keep to %S and start the update again",
           &installText, &leftText, &installText);
}

}  // namespace

void FinishInstallLeftBetweenRenames(const std::string& inOutdated, const VUpdaterTimings& inTimings) {
  const std::string folderPath = platform::ParentPath(inOutdated);
  const std::string name = platform::LastName(inOutdated);
  Descriptor folder;
  if (platform::QuitRequested().load() || inOutdated.empty() || install::OpenFolder(folderPath, folder) != 0 ||
      install::IdentityOfEntry(folder.Get(), name))
    return;
  // The run that noted them may still be between them.
  install::BundleInstallLock lock;
  if (lock.Take(folder.Get(), name,
                install::BundleInstallLock::Clock::now() + std::chrono::milliseconds(inTimings.fMaxWait),
                inTimings.fLockPollInterval, &platform::QuitRequested()) != 0 ||
      install::IdentityOfEntry(folder.Get(), name))
    return;
  install::AsideRecord record;
  if (install::ReadAsideRecord(folder.Get(), folderPath, name, record) == 0 && record.fRenames)
    FinishRenamesLeftBetween(folder.Get(), folderPath, name);
  else
    PutBackByTheNamesLeft(folder.Get(), folderPath, name);
}

namespace {

// The folders the record's marks name go to the trash (or are deleted);
// what is left of the record is on the disk when it answers.
install::AsideRecord FinishMarked(const VUpdaterBundles& inBundles, const install::AsideRecord& inRecord,
                                  const struct stat& inInstallFolder) {
  const int folder = inBundles.fInstallFolder.Get();
  const std::vector<install::AsideMark>& marks = inRecord.fAside;
  const std::vector<std::pair<std::string, install::AsideMark>> found =
      install::FindSetAside(folder, inBundles.fInstallName, marks);
  // What is not found went meanwhile (to the trash, back to the install
  // path, or where its user put it): its mark goes. One in the trash gets
  // back the information a power cut may have taken from it.
  const std::string folderNow = inBundles.InstallFolderNow();
  for (const install::AsideMark& mark : marks) {
    if (std::any_of(found.begin(), found.end(), [&](const auto& inFound) { return inFound.second == mark; })) continue;
    std::string trashed;
    // Marks are of the install folder's file system, which a rename into a
    // trash never leaves.
    if (install::CompleteTrashOf(folderNow, {inInstallFolder.st_dev, mark.fInode}, &trashed)) {
      const VString text = PosixTextOf(trashed);
      LogInfo("Made again the trash information of %S, which an earlier update trashed", &text);
    }
  }
  install::AsideRecord left;
  left.fRenames = inRecord.fRenames;
  for (const auto& [name, mark] : found) {
    const VString path = PosixTextOf(inBundles.InInstallFolder(name));
    LogInfo("Finishing %S, which an earlier update set aside and did not trash", &path);
    StErrorContextInstaller attempt(true, true);
    // Marks are of the install folder's file system.
    const platform::TrashedIdentity expected{inInstallFolder.st_dev, mark.fInode};
    bool finished = MoveOldBundleToTrash(inBundles, name, &expected);
    // Refused by the trash, it is deleted as the run's own would be; but
    // only while the name still holds it.
    if (!finished && install::MarkOfEntry(folder, name) == mark) finished = DeleteOldBundle(inBundles, name);
    if (!finished) left.fAside.push_back(mark);
    // Told, not held against this run.
    DumpErrorStack(attempt.GetContext(), false);
    if (VErrorContext* context = attempt.GetContext()) context->Flush();
  }
  if (left != inRecord && SyncedBeforeForgetting(inBundles)) WriteMarks(inBundles, left);
  return left;
}

// Whether the user root acts for (inAsker; none: root's own run, or a
// user's) may list the install folder: root lists it, and tells that user
// nothing more than the user could see.
bool AskerMayList(const VUpdaterBundles& inBundles, const platform::ProcessIdentity* inAsker) {
  if (inAsker == nullptr) return true;
  const platform::ActingAs user(inAsker);
  return user.Error() == 0 && faccessat(inBundles.fInstallFolder.Get(), ".", R_OK, AT_EACCESS) == 0;
}

// The record of the bundle, and what tells the aside names it leaves
// (TellLeftAside): the record's path when it cannot be followed, else
// empty.
struct ReadRecord {
  install::AsideRecord fRecord;
  bool fRead = false;
  std::string fUnfollowed;
};
ReadRecord ReadRecordOf(const VUpdaterBundles& inBundles) {
  ReadRecord read;
  bool unfollowed = false;
  std::string where;
  read.fRead = ReadMarks(inBundles, read.fRecord, &unfollowed, &where);
  if (!read.fRead || unfollowed) read.fUnfollowed = where;
  return read;
}

}  // namespace

void FinishWhatEarlierRunsSetAside(const VUpdaterBundles& inBundles, const platform::ProcessIdentity* inAsker) {
  const int folder = inBundles.fInstallFolder.Get();
  if (platform::QuitRequested().load()) return;
  FinishRenamesLeftBetween(folder, inBundles.fInstallFolderPath, inBundles.fInstallName);
  const ReadRecord read = ReadRecordOf(inBundles);
  install::AsideRecord left = read.fRecord;
  struct stat installFolder;
  if (read.fRead && !read.fRecord.fAside.empty() && fstat(folder, &installFolder) == 0)
    left = FinishMarked(inBundles, read.fRecord, installFolder);
  if (AskerMayList(inBundles, inAsker)) TellLeftAside(inBundles, left.fAside, read.fUnfollowed);
}

void TellWhatEarlierRunsSetAside(const VUpdaterBundles& inBundles, const platform::ProcessIdentity* inAsker) {
  if (!AskerMayList(inBundles, inAsker)) return;
  const ReadRecord read = ReadRecordOf(inBundles);
  std::vector<std::string> unfinished;
  for (const auto& [name, mark] :
       install::FindSetAside(inBundles.fInstallFolder.Get(), inBundles.fInstallName, read.fRecord.fAside))
    unfinished.push_back(inBundles.InInstallFolder(name));
  TellLeft(unfinished,
           "an earlier update set it aside, and this run, which did not update, leaves it; the next update that does "
           "moves it to the trash, or move it there yourself if it is an old version no longer needed");
  TellLeftAside(inBundles, read.fRecord.fAside, read.fUnfollowed);
  const std::map<uid_t, std::vector<std::string>> stages =
      PathsByOwner(inBundles, install::FindStaleStagings(inBundles.fInstallFolder.Get(), inBundles.fInstallName));
  for (const auto& [owner, paths] : stages) {
    TellLeft(paths, owner == geteuid() ? std::string("the copy of an interrupted install; the next update that is not "
                                                     "refused removes it")
                                       : "the copy of an interrupted install that belongs to user " +
                                             to_string(UserText(owner)) +
                                             "; only that user or an administrator may delete it");
  }
}

bool MarkSetAside(const VUpdaterBundles& inBundles, const VUpdaterTimings& inTimings) {
  const std::optional<install::AsideMark> own = MarkOfOutdated(inBundles);
  if (!own) return true;
  install::AsideRecord record;
  std::string where;
  RunObserver observer(inBundles);
  int error = install::ReadAsideRecord(inBundles.fInstallFolder.Get(), inBundles.fInstallFolderPath,
                                       inBundles.fInstallName, record, &where);
  const bool writing = error == 0;
  if (error != 0) observer.RecordFailed(false, where, error);
  if (error == 0 && std::find(record.fAside.begin(), record.fAside.end(), *own) == record.fAside.end()) {
    record.fAside.push_back(*own);
    // The install folder may take writes again, as the copy's attempts let it.
    for (int attempt = 1; attempt <= kSwapAttempts; ++attempt) {
      if (attempt > 1 && !WaitToTryAgain("Noting the outdated application in", where, error, attempt, inTimings))
        return false;
      error = install::WriteAsideRecord(inBundles.fInstallFolder.Get(), inBundles.fInstallFolderPath,
                                        inBundles.fInstallName, record, &where);
      if (error == 0) break;
      observer.RecordFailed(true, where, error);
    }
  }
  if (error == 0) return true;
  // Set aside unmarked, a bundle a kill left would stay beside the install
  // path for good.
  const VString path = PosixTextOf(inBundles.fOutdated);
  LogError("%S is not set aside: no run could finish it should this one be cut off", &path);
  ThrowFileError(FilePathOf(where), MakePosixVError(error), writing ? VE_FILE_CANNOT_WRITE : VE_FILE_CANNOT_READ);
  return false;
}

bool CheckRenamesLeaveNoWindow(const VUpdaterBundles& inBundles) {
  mode_t mode = 0;
  if (!InstallFolderWriter(inBundles, mode)) return true;
  const int error = install::ProbeExchange(inBundles.fInstallFolder.Get(), inBundles.fInstallName);
  if (error == 0 || !install::ExchangeUnsupported(error)) return true;
  ThrowRenamesExposed(inBundles, error);
  return false;
}

void ForgetSetAside(const VUpdaterBundles& inBundles) {
  const std::optional<install::AsideMark> own = MarkOfOutdated(inBundles);
  install::AsideRecord record;
  if (!own || !ReadMarks(inBundles, record)) return;
  const auto kept = std::remove(record.fAside.begin(), record.fAside.end(), *own);
  if (kept == record.fAside.end() || !SyncedBeforeForgetting(inBundles)) return;
  record.fAside.erase(kept, record.fAside.end());
  WriteMarks(inBundles, record);
}

// ------------------------------------------------------------------ restart

VString BuildRestartCommandLine(const VFilePath& inApplication, const VFilePath& inParameters, bool inHeadless) {
  VString line("open -a ");
  VProcessLauncher::AppendQuoted(line, PosixText(inApplication));
  VString parameters;
  if (inParameters.IsValid() && !inParameters.IsEmpty()) parameters = PosixText(inParameters);
  if (!parameters.IsEmpty()) {
    line.AppendString(" --args ");
    VProcessLauncher::AppendQuoted(line, parameters);
    if (inHeadless) line.AppendString(" --headless");
  } else if (inHeadless) {
    line.AppendString(" --args --headless");
  }
  return line;
}

std::optional<VRestartUser> RestartUserFor(const VCallerProcess& inCaller) {
  if (geteuid() != 0) return std::nullopt;
  VRestartUser user;
  if (inCaller.fStart) {
    user.fIdentity = inCaller.fIdentity;
    user.fCallersEnvironment = user.fIdentity.fUser != 0;
    user.fRefusal = inCaller.fWhyNotAsked;
    if (!user.fCallersEnvironment || !user.fRefusal.empty()) return user;
    if (inCaller.fEnvironment) {
      user.fEnvironment = *inCaller.fEnvironment;
      user.fState = inCaller.fState;
      user.fEnvironmentPid = inCaller.fEnvironmentPid;
      user.fHandedPid = inCaller.fHandedPid;
    } else {
      user.fEnvironment = {std::string("PATH=") + platform::kSystemPath};
      user.fState = platform::UsersDefaultProcessState();
      user.fWhyNoEnvironment = inCaller.fWhyNoEnvironment;
    }
    user.fFromPasswordDatabase = platform::AddAccountVariables(user.fEnvironment, user.fIdentity.fUser);
    return user;
  }
  // No caller: root, with the run's own groups.
  user.fIdentity.fUser = 0;
  user.fIdentity.fGroup = getegid();
  user.fIdentity.fGroups.resize(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
  const int groups = getgroups(static_cast<int>(user.fIdentity.fGroups.size()), user.fIdentity.fGroups.data());
  user.fIdentity.fGroups.resize(static_cast<size_t>(std::max(groups, 0)));
  return user;
}

bool RunRestartCommand(const VString& inCommandLine, const VString& inHelper, const std::optional<VRestartUser>& inUser,
                       int32_t inLimit) {
  // The helper of our own bundle stands for the command's first word.
  VString line;
  VProcessLauncher::AppendQuotedArgument(line, inHelper);
  VProcessLauncher::Buffer input;
  if (inUser) {
    line.AppendPrintf(" --user %s", platform::IdentityText(inUser->fIdentity).c_str());
    const std::string identity = platform::IdentityForMessages(inUser->fIdentity);
    if (inUser->fCallersEnvironment) {
      // Bytes as the caller's process had them, read by the helper once it
      // is the caller's user: never the helper's own environment, which
      // root's dynamic loader reads.
      line.AppendString(" --environment-from-input --process-state ");
      const std::string state = platform::ProcessStateText(inUser->fState);
      VProcessLauncher::AppendQuotedArgument(line, VString(state.data(), state.size(), VTC_UTF_8));
      for (const std::string& text : inUser->fEnvironment) {
        if (!input.AddData(text.c_str(), text.size() + 1)) {
          _ThrowError(VE_MEMORY_FULL);
          return false;
        }
      }
      std::string whose =
          inUser->fEnvironmentPid <= 0
              ? "in no environment or process state of its process (" + inUser->fWhyNoEnvironment +
                    "), with the system's PATH and a user's default process state"
          : inUser->fHandedPid > 0 ? "in the environment it handed process " + std::to_string(inUser->fHandedPid) +
                                         " when it asked, and the process state its process " +
                                         std::to_string(inUser->fEnvironmentPid) + " had"
                                   : "in the environment and process state its process " +
                                         std::to_string(inUser->fEnvironmentPid) + " had";
      if (!inUser->fFromPasswordDatabase.empty()) {
        whose += ", with ";
        for (size_t i = 0; i < inUser->fFromPasswordDatabase.size(); ++i)
          whose += (i == 0 ? "" : ", ") + inUser->fFromPasswordDatabase[i];
        whose += " from the password database";
      }
      const VString caller = UserText(inUser->fIdentity.fUser);
      const VString groups = GroupsText(inUser->fIdentity.fGroup, inUser->fIdentity.fGroups);
      LogInfo("The application restarts as the caller's user %S (%S), %s", &caller, &groups, whose.c_str());
    } else {
      LogInfo("The application restarts as root (%s) in the run's own environment, at / with umask 022",
              identity.c_str());
    }
  }
  const int firstSpace = inCommandLine.FindUniChar(' ');
  if (firstSpace > 0) line.AppendString(inCommandLine.After(firstSpace - 1));
  VProcessLauncher::Buffer output;
  VProcessLauncher::Buffer errors;
  int status = 0;
  VError error = VE_OK;
  {
    // The launcher's own errors are told below, in words.
    StErrorContextInstaller launch(false, true);
    error = VProcessLauncher::ExecuteCommandLine(line, 0, input.GetDataSize() > 0 ? &input : nullptr, &output,
                                                 &errors, nullptr, nullptr, &status, nullptr, nullptr, false, false,
                                                 inLimit);
  }
  if (error == VE_OK && status == 0) {
    LogInfo("Updated application restarted, returned %d", status);
    return true;
  }
  // The launcher's error, or, when only the exit status failed, the run's.
  LogError("Failed to restart updated application (returned error %d - exit status %d)",
           static_cast<int>(NumberOfVError(error != VE_OK ? error : VE_UPD_RESTART_FAILED)), status);
  // What the helper said failed; else why it did not start or end.
  std::string told(static_cast<const char*>(errors.GetDataPtr()), errors.GetDataSize());
  while (!told.empty() && (told.back() == '\n' || told.back() == '\r' || told.back() == ' ')) told.pop_back();
  // Its line's beginning marks it as an error on a terminal; here it is the
  // reason.
  if (told.compare(0, kUpdaterErrorPrefix.size(), kUpdaterErrorPrefix) == 0) told.erase(0, kUpdaterErrorPrefix.size());
  const bool posix = ComponentOfVError(error) == kCOMPONENT_POSIX;
  VString reason;
  if (error == VE_PROCESS_TIMED_OUT) {
    reason.AppendPrintf("the restart helper %S did not end within %d ms and was killed; the application may not have "
                        "started",
                        &inHelper, static_cast<int>(inLimit));
  } else if (!told.empty()) {
    reason = VString(told.data(), told.size(), VTC_UTF_8);
  } else if (error != VE_OK) {
    const std::string why = posix ? std::strerror(static_cast<int>(NumberOfVError(error)))
                                  : "error " + std::to_string(NumberOfVError(error));
    reason.AppendPrintf("the restart helper %S could not be started: %s", &inHelper, why.c_str());
    if (inUser && posix && NumberOfVError(error) == E2BIG)
      reason.AppendPrintf(" (its command line, which hands it the caller's %d supplementary groups, is longer than "
                          "the system takes)",
                          static_cast<int>(inUser->fIdentity.fGroups.size()));
  } else if (status == -127) {
    reason.AppendPrintf("the restart helper %S was ended by a signal", &inHelper);
  } else {
    reason.AppendPrintf("the restart helper ended with exit status %d", status);
  }
  // The reason is told by the error's own text.
  ThrowErrorWithText(VE_UPD_RESTART_FAILED, "reason", reason);
  return false;
}
