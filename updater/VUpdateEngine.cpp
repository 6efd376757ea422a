#include "updater/VUpdateEngine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "app/VCommandLineParser.h"
#include "app/VLog4jMsgFileLogger.h"
#include "app/VLogger.h"
#include "files/VFile.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "memory_strings/VCppMemMgr.h"
#include "platform/PlatformAsker.h"
#include "platform/PlatformNotification.h"
#include "platform/PlatformOpenApplication.h"
#include "platform/PlatformOwnFolders.h"
#include "platform/PlatformQuitRequest.h"
#include "platform/PlatformReveal.h"
#include "platform/PlatformRootEnvironment.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "updater/UpdaterErrorLine.h"
#include "updater/UpdaterTimeSeam.h"
#include "updater/VUpdateEngineClient.h"
#include "updater/VUpdateEngineTools.h"
#include "values/VTime.h"
#include "values/VValueBag.h"
#include "xml_localization/VComponentManager.h"
#include "xml_localization/VLocalizationManager.h"
#include "xml_localization/VUTIManager.h"

using namespace qorv;

namespace {

// The components whose error texts the updater's bundle serves, in the
// order they are registered.
constexpr OsType kLocalizedComponents[] = {Tag("qorv"), Tag("xmlc"), Tag("PW32"), kCOMPONENT_UPDATER};

void FormatNow(VString& outDate, VString& outTime) {
  VTime now;
  VTime::Now(now);
  now.FormatByOS(outDate, outTime, false);
}

// The system's reason for an errno value, in words.
const char* ReasonOf(int inError) {
  const char* reason = strerrordesc_np(inError);
  return reason != nullptr ? reason : "unknown error";
}

// The entry a failure of the log met; the folder when it names none.
std::string EntryOf(const std::string& inFolder, const VLogFileFailure& inFailure) {
  return inFailure.fPath.empty() ? inFolder : inFailure.fPath;
}

// The log's failure as an error of the run: a link refused on the log
// folder's path, or the entry it met and the system's reason.
void ThrowLogFailure(const VFilePath& inFolder, const VLogFileFailure& inFailure, const std::string& inRights) {
  VErrorBase* error = new VErrorBase(inFailure.fRefusedLink ? VE_UPD_LOG_LINK_REFUSED : VE_UPD_LOG_NOT_WRITTEN);
  VValueBag& bag = *error->GetBag();
  bag.SetAttribute(StaticKey("path"), inFolder.GetPath());
  bag.SetAttribute(StaticKey("pathPosix"), PosixText(inFolder));
  bag.SetAttribute(StaticKey("entryPosix"), PosixTextOf(EntryOf(PosixBytesOf(inFolder), inFailure)));
  if (inFailure.fRefusedLink) {
    bag.SetAttribute(StaticKey("linkOwner"), UserText(inFailure.fLinkOwner));
  } else {
    bag.SetAttribute(StaticKey("reason"), PosixTextOf(ReasonOf(inFailure.fError) + inRights));
  }
  _PushRetainedError(error, VE_OK);
}

// A failure of the log on the way: one line on standard error, on whichever
// task met it; a warning, since the run goes on without its log.
void TellLogFailure(const std::string& inFolder, const VLogFileFailure& inFailure, const std::string& inRights) {
  const std::string entry = EntryOf(inFolder, inFailure);
  if (inFailure.fRefusedLink) {
    TellWarning("the log in " + inFolder + " cannot be written: " + entry + " is a link of user " +
                to_string(UserText(inFailure.fLinkOwner)) + " in a folder others may write, not followed");
  } else {
    TellWarning("the log in " + inFolder + " cannot be written: " + entry + ": " + ReasonOf(inFailure.fError) +
                inRights);
  }
}

// In a run as root that a user started, what a log failure's reason adds:
// the log was tried with that user's rights, not root's.
std::string TriedWithRightsOf(const std::optional<platform::ProcessIdentity>& inAsker) {
  return inAsker ? ", tried with the rights of user " + to_string(UserText(inAsker->fUser)) +
                       ", who started this run as root"
                 : std::string();
}

// What a caller that gets no restart did, in words: a process of the
// user who started the run asked, only not that one.
std::string NotAskedBy(const VCallerProcess& inCaller, const std::optional<platform::ProcessIdentity>& inAsker) {
  return inAsker && inAsker->fUser == inCaller.fIdentity.fUser ? "is not the process that asked for this update"
                                                                : "did not ask for this update";
}

// Why a run as root that a user started has no caller of that user's to
// restart the application as, in words.
std::string NoCallerOfTheAsker(const VCallerProcess& inCaller) {
  if (inCaller.fPid <= 0) return "and no caller was named (--pid)";
  if (!inCaller.fStart) return "and its caller, process " + std::to_string(inCaller.fPid) + ", was gone";
  return "and its caller, process " + std::to_string(inCaller.fPid) + ", is root's";
}

// A start that failed before the log and the notice were set up: what the
// task's errors tell, on standard error.
void TellStartFailure() {
  VErrorTaskContext* stack = VTask::GetErrorContext(false);
  if (stack == nullptr) return;
  VErrorContext errors;
  stack->GetErrors(errors);
  for (VErrorBase* error : errors.GetErrors()) {
    VString text;
    error->GetErrorDescription(text);
    TellError(to_string(text));
  }
}

// Standard input, output and error become /dev/null: closed, they would be
// taken by the next file or pipe opened.
void SilenceStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
  if (null > 2) close(null);
}

// When the run started, as its log is named: now, or the tests' second.
void RunStartTime(VTime& outTime) {
  const long long second = UpdaterStartSecondForTests();
  std::tm fields{};
  const std::time_t given = static_cast<std::time_t>(second);
  if (second < 0 || gmtime_r(&given, &fields) == nullptr) {
    VTime::Now(outTime);
    return;
  }
  outTime.FromUTCTime(static_cast<short>(fields.tm_year + 1900), static_cast<short>(fields.tm_mon + 1),
                      static_cast<short>(fields.tm_mday), static_cast<short>(fields.tm_hour),
                      static_cast<short>(fields.tm_min), static_cast<short>(fields.tm_sec), 0);
}

}  // namespace

VUpdateEngine::VUpdateEngine() : fTimings(VUpdaterTimings::FromEnvironment()) {
  // A test's own folders, in the test build only.
  const auto given = [](const std::string& inPath) { return inPath.empty() ? std::nullopt : std::optional(inPath); };
  const std::optional<std::string> lock = given(UpdaterLockFolderForTests());
  const std::optional<std::string> state = given(UpdaterStateFolderForTests());
  if (lock || state) platform::SetOwnFoldersForTests(lock, state);
}

VUpdateEngine::~VUpdateEngine() {
  // A quit request from now on would reach an engine being taken apart.
  StopQuitRequests();
  // Nothing may reach the manager once it is gone.
  if (fLocalizationManager) {
    for (OsType component : kLocalizedComponents) {
      if (VErrorBase::GetLocalizer(component) == fLocalizationManager.Get())
        VErrorBase::UnregisterLocalizer(component);
    }
    if (GetLocalizer() == fLocalizationManager.Get()) SetLocalizer(nullptr);
    VUTIManager::GetUTIManager()->SetLocalizationManager(nullptr);
    fLocalizationManager = nullptr;
  }
  // DoQuit deletes it in a run; a run cut short leaves it here.
  _DeInitLog();
}

bool VUpdateEngine::Init(uint32_t inFlags) {
  // The terminal the caller ran in may close at any moment of the run.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGHUP, &ignore, nullptr);
  platform::SetTerminalAnswerTimeLimit(fTimings.fAnswerLimit);
  if (!VProcessIPC::Init(inFlags)) return false;
  // No signal ends a run without a record: a file-size limit fails the
  // write with its reason, the others stop the run as SIGTERM does.
  platform::HandleEndingSignalsAsQuit(SIGTERM);
  _InitLocalizationManager();
  // A notice nobody can answer says so in the run's language too.
  platform::SetUnattendedAnswerText(
      to_string(LocalizeString("NoticeAnsweredForNobody", "(answered \"{button}\": nobody to ask)")));
  for (const char* button : {"OK", "Cancel", "Yes", "No", "Abort", "Retry", "Ignore"}) {
    VString key("NoticeButton");
    key.AppendCString(button);
    platform::SetUnattendedButtonName(button, to_string(LocalizeString(key, button)));
  }
  return true;
}

void VUpdateEngine::QuitAsynchronously(const VString* inMessage) {
  VProcessIPC::QuitAsynchronously(inMessage);
  if (VTask* main = VTaskMgr::GetMainTask()) main->WakeUp();
}

int VUpdateEngine::DoParseCommandLine(VCommandLineParser& ioParser) {
  return ParseUpdaterCommandLine(ioParser, GetProductVersion(), fSettings);
}

bool VUpdateEngine::_InitLocalizationManager() {
  VRefPtr<VFolder> bundle = AdoptRef(RetainFolder(kFolderBundle));
  const DialectCode dialect = VComponentManager::GetLocalizationLanguage(bundle.Get(), true, 0);
  fLocalizationManager = AdoptRef(new VLocalizationManager(dialect));
  fLocalizationManager->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle.Get());
  SetLocalizer(fLocalizationManager.Get());
  VUTIManager::GetUTIManager()->SetLocalizationManager(fLocalizationManager.Get());
  for (OsType component : kLocalizedComponents) VErrorBase::RegisterLocalizer(component, fLocalizationManager.Get());
  return true;
}

// ------------------------------------------------------------------ run

void VUpdateEngine::DoRun() {
  StErrorContextInstaller scope(true, true);
  // Read at once, while the processes that started the run live.
  if (geteuid() == 0) {
    std::optional<platform::Asker> asker;
    fAskerUnknown = platform::FindAsker(getpid(), asker, platform::StartEnvironment()) != 0;
    if (asker) fAsker = asker->fIdentity;
  }
  _InitLog();
  VString date, time;
  FormatNow(date, time);
  LogInfo("Updater starting - %S - %S", &date, &time);
  // The first records are on the disk before anything changes: a log that
  // cannot be written stops the run as one that cannot be set up. That is
  // told by the notice; a failure on the way, at once on standard error too.
  if (fFileLogger != nullptr) {
    MakeLogDurable();
    fFileLogger->SetFailureHandler(
        [folder = PosixBytesOf(fSettings.fLogFolderPath), rights = TriedWithRightsOf(fAsker)](
            const VLogFileFailure& inFailure) { TellLogFailure(folder, inFailure, rights); });
    VLogFileFailure failure;
    if (fFileLogger->GetFailure(failure)) {
      ThrowLogFailure(fSettings.fLogFolderPath, failure, TriedWithRightsOf(fAsker));
      // The file it made holds nothing of the run: none is left to be
      // read in vain.
      fFileLogger->StopRemovingIfEmpty();
      _DeInitLog();
    }
  }
  // A log that cannot be set up is told even to a silent run.
  if (scope.GetLastError() != VE_OK) fSettings.fSilent = false;
  if (scope.GetLastError() == VE_OK) _ApplyUpdate();
  if (platform::QuitRequested().load() && scope.GetLastError() != VE_UPD_STOPPED_BY_SIGNAL) {
    const std::string signal = platform::SignalName(platform::GetQuitSignal());
    LogInfo("%s received once the install had begun to take effect: the run finished first", signal.c_str());
  }
  // Each error told here by its text; once this silent scope hands them to
  // the task, the logger tells each again by its component and number.
  DumpErrorStack(scope.GetContext(), true);
  FormatNow(date, time);
  const bool succeeded = scope.GetLastError() == VE_OK;
  if (succeeded)
    LogInfo("Update successful - %S - %S", &date, &time);
  else
    LogInfo("Update failed - %S - %S", &date, &time);
  // What the log lost on the way is told too, even after a successful run:
  // its user would look there in vain.
  VLogFileFailure lost;
  if (fFileLogger != nullptr) {
    MakeLogDurable();
    fFileLogger->GetFailure(lost);
  }
  if (!fSettings.fSilent && (!succeeded || lost)) _ShowFailureNotice(scope.GetContext());
}

void VUpdateEngine::DoQuit() {
  if (ILogger* logger = GetLogger()) logger->Flush();
  _DeInitLog();
}

void VUpdateEngine::_DeInitLog() {
  if (fFileLogger == nullptr) return;
  fFileLogger->Stop();
  fFileLogger.reset();
}

bool VUpdateEngine::_InitLog() {
  const VFilePath& folderPath = fSettings.fLogFolderPath;
  if (!folderPath.IsValid() || !folderPath.IsFolder()) return false;
  // Nothing is made for a user who cannot be told.
  if (fAskerUnknown) {
    _ThrowError(VE_UPD_ASKER_UNKNOWN);
    return false;
  }
  // The writer walks to the folder, making what is missing.
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(folderPath));
  VTime now;
  RunStartTime(now);
  short year, month, day, hour, minute, second, millisecond;
  now.GetLocalTime(year, month, day, hour, minute, second, millisecond);
  VString name;
  name.Printf("%04d-%02d-%02d_%02d-%02d-%02d_log", year, month, day, hour, minute, second);
  fFileLogger = std::make_unique<VLog4jMsgFileLogger>(*folder, name);
  // The user's log: made where that user may make it, and that user's.
  if (fAsker) fFileLogger->SetMaker(fAsker->fUser, fAsker->fGroup, fAsker->fGroups);
  // A power cut between two durable steps leaves whole records, no NULs.
  fFileLogger->SetWriteOut(true);
  // Its records end their lines: one a power cut left cut short is ended.
  fFileLogger->SetEndsCutLine(true);
  // A log of its own, whatever other runs started in its second.
  fFileLogger->StartOwn();
  if (fFileLogger->IsStarted()) {
    // Each record is in the file before the step it tells begins, so that
    // the log of a run killed at any moment says how far it got.
    if (auto* logger = dynamic_cast<VLogger*>(GetLogger())) logger->DeliverAtOnce(true);
    return true;
  }
  _ThrowError(VE_UPD_LOG_NOT_STARTED);
  VLogFileFailure failure;
  if (fFileLogger->GetFailure(failure)) ThrowLogFailure(folderPath, failure, TriedWithRightsOf(fAsker));
  // A writer is kept only while it writes.
  _DeInitLog();
  return false;
}

void VUpdateEngine::_ApplyUpdate() {
  StErrorContextInstaller scope(true, true);
  if (fAskerUnknown) {
    _ThrowError(VE_UPD_ASKER_UNKNOWN);
    return;
  }
  if (fAsker) {
    const VString asker = UserText(fAsker->fUser);
    const VString rights = GroupsText(fAsker->fGroup, fAsker->fGroups);
    LogInfo("Acting for user %S, who started this run as root, with that user's rights (%S)", &asker, &rights);
  }
  fCaller = VCallerProcess::Now(fSettings.fCallerPid);
  // Whom the application restarts as is known now. The application lies
  // where the user who started the run chose, and would run as root with
  // whatever that user put there meanwhile: a run a user started never
  // hands it root's rights.
  std::optional<VRestartUser> user = RestartUserFor(fCaller);
  const bool rootForAUser = fAsker && user && user->fIdentity.fUser == 0;
  const bool restarts = (!user || user->fRefusal.empty()) && !rootForAUser;
  // A mistyped id would let the update replace an application that still
  // runs: the run goes on as for a caller that quit, and says so, on
  // standard error while it is still the caller's. So does a caller whose
  // user will get no restart, for whoever started the run may have meant
  // another.
  std::string told;
  const std::string pid = std::to_string(fCaller.fPid);
  if (fCaller.fPid > 0 && !fCaller.fStart && fCaller.fPid != getpid()) {
    told = fCaller.fEnded ? "Process " + pid + " had already quit when the update started"
                          : "No process had the id " + pid + " when the update started";
  } else if (!fCaller.fWhyNotAsked.empty()) {
    told = "Process " + pid + " of user " + to_string(UserText(fCaller.fIdentity.fUser)) +
           " " + NotAskedBy(fCaller, fAsker) + " (" + fCaller.fWhyNotAsked + "): the application will not be restarted";
  }
  if (rootForAUser) {
    told += (told.empty() ? "User " : "; user ") + to_string(UserText(fAsker->fUser)) + " started this run as root, " +
            NoCallerOfTheAsker(fCaller) + ": the application will not be restarted";
  }
  if (!told.empty()) {
    // An error only where it fails the run: a restart the run will not make.
    const std::string line = static_cast<char>(std::tolower(told[0])) + told.substr(1);
    if (restarts)
      TellWarning(line);
    else
      TellError(line);
    LogWarning("%s", told.c_str());
  }
  // What the user who asked cannot look at is told as that alone: nothing
  // root would see there reaches that user's words or log.
  if (fAsker && !CheckAskerMayReach(fSettings.fOutdatedPosix, fSettings.fUpToDatePosix, *fAsker)) return;
  // An install path an earlier run of the asker's left naming nothing: what
  // lies beside it is the asker's to finish, as the asker's plain run would.
  if (fAsker && !_BecomeTheAskerForWhatItLeft()) return;
  // An install path an earlier run left naming nothing between two renames
  // gets its bundle back first.
  FinishInstallLeftBetweenRenames(fSettings.fOutdatedPosix, fTimings);
  // Bundles both, and apart, before anything changes: a folder given by
  // mistake is never replaced, nor one that cannot restart. Each is opened
  // here once, and acted on through what was opened.
  // For a user, what they hold is looked at once that user's checks passed.
  if (!OpenBundles(fSettings.fOutdatedPosix, fSettings.fUpToDatePosix, fBundles, !fAsker)) {
    // Found before the install as it is, told as its failure.
    if (scope.GetLastError() == VE_UPD_SAME_OR_NESTED_APPS) {
      LogError("Up-to-date application install failed");
      _ThrowError(VE_UPD_INSTALL_FAILED);
    }
    return;
  }
  // What runs keep is never made inside either bundle, whatever the
  // variables that place it name.
  platform::KeepOwnFoldersOutOf(fBundles.fOutdatedFolder.Get());
  platform::KeepOwnFoldersOutOf(fBundles.fUpToDateFolder.Get());
  // The asker's own application: the rest of the run is the asker's own,
  // and the application restarts as the run is.
  if (fAsker && !_BecomeTheAskerForItsOwnBundle()) return;
  if (fAsker && geteuid() != 0 && user && user->fIdentity.fUser == fAsker->fUser) user->fIdentity = *fAsker;
  // A run refused here leaves what earlier runs set aside: it says so.
  const auto refused = [this] { TellWhatEarlierRunsSetAside(fBundles, fAsker ? &*fAsker : nullptr); };
  // A bundle this user cannot set aside is told before any wait or copy.
  if (!CheckMayBeSetAside(fBundles, fAsker ? &*fAsker : nullptr)) return refused();
  // An administrator's update installs only what nobody else may change,
  // and for a user only what that user may read.
  if (geteuid() == 0 && !CheckOthersCannotChange(fBundles)) return refused();
  if (fAsker && (!CheckAskerMayRead(fBundles, *fAsker) || !CheckBundlesHold(fBundles))) return refused();
  // A user asks root for a version of the application that is installed,
  // never another one nor an older one; over the user's own, the run is
  // that user's plain run, which installs what it may.
  if (fAsker && geteuid() == 0 && !CheckSameApplication(fBundles, *fAsker)) return refused();
  if (!CheckRenamesLeaveNoWindow(fBundles)) return refused();

  if (fSettings.fClientInfoPath.IsValid() && fSettings.fClientInfoPath.IsFile()) {
    _FinishClientCustomization();
    if (scope.GetLastError() != VE_OK) return;
  }

  if (fSettings.fCallerLog) {
    std::fprintf(stdout, "%s,%d\n", "waitquit", -1);
    std::fflush(stdout);
    SilenceStandardStreams();
    fSettings.fCallerLog = false;
  }

  LogInfo("Waiting for external process to quit");
  const uint32_t waitStart = VSystem::GetCurrentTime();
  _WaitForPidToQuit();
  if (scope.GetLastError() != VE_OK) {
    if (scope.GetLastError() != VE_UPD_STOPPED_BY_SIGNAL) {
      LogError("External process wait failed");
      _ThrowError(VE_UPD_CALLER_STILL_RUNNING);
    }
    return;
  }

  LogInfo("Proceeding with up-to-date application install...");
  // Held until the trash step is done: one run at a time installs here, and
  // the longest wait covers the wait for another run too.
  install::BundleInstallLock lock;
  const uint32_t waited = VSystem::GetCurrentTime() - waitStart;
  bool oldBundle = false;
  if (TakeInstallLock(fBundles, waited < fTimings.fMaxWait ? fTimings.fMaxWait - waited : 0, fTimings, lock)) {
    // Old bundles never pile up: what runs that did not finish set aside
    // goes first, and this run's is marked before it moves.
    FinishWhatEarlierRunsSetAside(fBundles, fAsker ? &*fAsker : nullptr);
    if (MarkSetAside(fBundles, fTimings)) oldBundle = _SwapApplications();
    if (!oldBundle &&
        install::IdentityOfEntry(fBundles.fInstallFolder.Get(), fBundles.fInstallName) == fBundles.fOutdatedIdentity)
      ForgetSetAside(fBundles);
  }
  if (const VError error = scope.GetLastError(); error != VE_OK) {
    // These tell the whole story; the others are an install that failed.
    if (error != VE_UPD_STOPPED_BY_SIGNAL && error != VE_UPD_INSTALL_BUSY && error != VE_UPD_REPLACED_MEANWHILE &&
        error != VE_UPD_OUTDATED_APP_MISSING) {
      LogError("Up-to-date application install failed");
      // These tell what was made and what was not, which the general
      // failure would belie.
      if (error != VE_UPD_CANNOT_EXCHANGE && error != VE_UPD_NOT_ON_DISK && error != VE_UPD_NO_LOCK_FOLDER &&
          error != VE_UPD_LEFT_BETWEEN && error != VE_UPD_RENAMES_EXPOSED)
        _ThrowError(VE_UPD_INSTALL_FAILED);
    }
    return;
  }

  LogInfo("Proceeding with up-to-date application restart...");
  if (restarts) _LaunchApplication(fSettings.fInstallPath, user);
  if (scope.GetLastError() != VE_OK) {
    // The old bundle stays under its aside name, which the notice gives.
    LogError("Up-to-date application restart failed");
    if (oldBundle) {
      const VString aside = PosixTextOf(fBundles.InInstallFolder(fOldBundleName));
      LogInfo("The old bundle is kept at %S until the next update of this application moves it to the trash (it "
              "may be deleted before)",
              &aside);
      if (VErrorBase* failed = scope.GetContext()->GetLast())
        failed->GetBag()->SetAttribute(StPackedDictionaryKey("asidePosix"), aside);
    }
    return;
  }
  if (restarts) {
    LogInfo("Up-to-date application restarted");
  } else if (rootForAUser) {
    const VString asker = UserText(fAsker->fUser);
    LogInfo("The application is not restarted: it would run as root, and user %S started this run", &asker);
  } else {
    // Told as an error by the one the run raises for it below.
    const VString caller = UserText(fCaller.fIdentity.fUser);
    LogInfo("The application is not restarted: process %d of user %S %s (%s)", static_cast<int>(fCaller.fPid), &caller,
            NotAskedBy(fCaller, fAsker).c_str(), user->fRefusal.c_str());
  }
  if (oldBundle && MoveOldBundleToTrash(fBundles, fOldBundleName)) {
    UpdaterPhaseReached("trashed");
    ForgetSetAside(fBundles);
  } else if (oldBundle) {
    // The trash's refusal stays: the run fails even when the deletion
    // works, and says that the update itself was made, and which trashes
    // refused and why, as the trash told.
    VString trashes;
    if (const VErrorBase* refusal = scope.GetContext()->GetLast())
      refusal->GetBag()->GetAttribute(StPackedDictionaryKey("trashes"), trashes);
    if (DeleteOldBundle(fBundles, fOldBundleName)) ForgetSetAside(fBundles);
    VFilePath aside;
    XMacFile::GetFilePathFromPosixPath(fBundles.InInstallFolder(fOldBundleName).c_str(), true, aside);
    ThrowErrorWithPath(VE_UPD_OLD_NOT_TRASHED, aside);
    if (const VErrorBase* told = scope.GetContext()->GetLast())
      told->GetBag()->SetAttribute(StPackedDictionaryKey("trashes"), trashes);
  }
  // Last, so that the notice tells it.
  if (rootForAUser) {
    VErrorBase* notRestarted = new VErrorBase(VE_UPD_NOT_RESTARTED_AS_ROOT);
    notRestarted->GetBag()->SetAttribute(StPackedDictionaryKey("asker"), UserText(fAsker->fUser));
    notRestarted->GetBag()->SetAttribute(StPackedDictionaryKey("reason"), PosixTextOf(NoCallerOfTheAsker(fCaller)));
    _PushRetainedError(notRestarted, VE_OK);
  } else if (!restarts) {
    VErrorBase* notRestarted = new VErrorBase(VE_UPD_NOT_RESTARTED);
    VValueBag* parameters = notRestarted->GetBag();
    parameters->SetAttribute(StPackedDictionaryKey("pid"), VString(std::to_string(fCaller.fPid).c_str()));
    parameters->SetAttribute(StPackedDictionaryKey("user"), UserText(fCaller.fIdentity.fUser));
    parameters->SetAttribute(StPackedDictionaryKey("reason"), PosixTextOf(user->fRefusal));
    parameters->SetAttribute(StPackedDictionaryKey("what"), PosixTextOf(NotAskedBy(fCaller, fAsker)));
    _PushRetainedError(notRestarted, VE_OK);
  }
}

bool VUpdateEngine::_BecomeTheAskerForWhatItLeft() {
  const std::string& install = fSettings.fOutdatedPosix;
  const std::string name = platform::LastName(install);
  platform::Descriptor folder;
  if (geteuid() != 0 || fAsker->fUser == 0 || install.empty() ||
      install::OpenFolder(platform::ParentPath(install), folder) != 0 ||
      install::IdentityOfEntry(folder.Get(), name) || !install::HoldsLeftoversOf(folder.Get(), name, fAsker->fUser))
    return true;
  return _BecomeTheAsker(true);
}

bool VUpdateEngine::_BecomeTheAskerForItsOwnBundle() {
  struct stat outdated;
  if (fstat(fBundles.fOutdatedFolder.Get(), &outdated) != 0) {
    ThrowFileError(FilePathOf(fBundles.fOutdated), MakePosixVError(errno), VE_FOLDER_CANNOT_GET_ATTRIBUTES);
    return false;
  }
  if (geteuid() != 0 || outdated.st_uid == 0 || outdated.st_uid != fAsker->fUser) return true;
  return _BecomeTheAsker(false);
}

bool VUpdateEngine::_BecomeTheAsker(bool inLeftovers) {
  // What the asker could do alone, done as the asker: every thread, for
  // good, before the wait and any copy; and where the asker's own runs keep,
  // lock and trash theirs, whatever the environment the run was handed.
  std::string what = "taking its folders";
  int error = platform::TakeIdentity(*fAsker, &what);
  if (error == 0) error = platform::TakeAccountFolders(fAsker->fUser);
  const VString path = PosixTextOf(fSettings.fOutdatedPosix);
  const VString asker = UserText(fAsker->fUser);
  if (error != 0) {
    VErrorBase* failed = new VErrorBase(VE_UPD_CANNOT_BECOME_ASKER);
    VValueBag* bag = failed->GetBag();
    bag->SetAttribute(StaticKey("path"), FilePathOf(fSettings.fOutdatedPosix).GetPath());
    bag->SetAttribute(StaticKey("pathPosix"), path);
    bag->SetAttribute(StaticKey("asker"), asker);
    bag->SetAttribute(StaticKey("reason"), VString((what + ": " + ReasonOf(error)).c_str()));
    _PushRetainedError(failed, VE_OK);
    return false;
  }
  if (inLeftovers)
    LogInfo("%S names nothing, and what an earlier run left beside it is user %S's own: the rest of this run is that "
            "user's, with that user's rights alone",
            &path, &asker);
  else
    LogInfo("%S is user %S's own: the rest of this run is that user's, with that user's rights alone", &path, &asker);
  return true;
}

bool VUpdateEngine::_WaitForPidToQuit() {
  // The skip's own line names a negative pid: none given is told apart.
  if (!fSettings.fPidGiven) LogInfo("No --pid was given: no caller to wait for");
  return WaitForProcessToQuit(fCaller, fTimings);
}

// The bundles were opened by the run's checks: the swap acts on those.
bool VUpdateEngine::_SwapApplications() { return SwapApplications(fBundles, fTimings, fOldBundleName); }

bool VUpdateEngine::_LaunchApplication(const VFilePath& inApplication,
                                       const std::optional<VRestartUser>& inUser) const {
  const VString line =
      BuildRestartCommandLine(inApplication, fSettings.fRestartParamsPath, fSettings.fRestartHeadless);
  LogInfo("Restarting installed application (%S)...", &line);
  VString helper;
  VRefPtr<VFolder> programs = AdoptRef(RetainFolder(kFolderExecutable));
  if (programs) {
    const std::string& bytes = programs->GetPosixPathBytes();
    helper = PosixTextOf(bytes + "open");
  }
  return RunRestartCommand(line, helper, inUser, fTimings.fRestartLimit);
}

// ------------------------------------------------------------------ client

// The customization writes into the up-to-date bundle the run opened.
bool VUpdateEngine::_FinishClientCustomization() {
  return FinishClientCustomization(fSettings.fClientInfoPath, fBundles.fUpToDateFolder.Get(), fBundles.fUpToDate,
                                   fAsker ? &*fAsker : nullptr);
}

// ------------------------------------------------------------------ notice

void VUpdateEngine::_ShowFailureNotice(VErrorContext* inErrors) {
  // The text of the key (or the default) with the values' attributes
  // filled in.
  auto localized = [](const char* inKey, const char* inDefault, const VValueBag& inValues) {
    VString text = LocalizeString(inKey, inDefault);
    text.Format(&inValues, true);
    return text;
  };
  VString message;
  if (inErrors != nullptr) GetFailureText(*inErrors, message);
  std::string logFile;
  if (fFileLogger != nullptr) {
    VFilePath file;
    fFileLogger->GetLogFilePath(file);
    // Only a log that was started is pointed to: never an empty path.
    if (file.IsValid()) logFile = PosixBytesOf(file);
    VLogFileFailure lost;
    if (fFileLogger->GetFailure(lost)) {
      VRefPtr<VValueBag> values = AdoptRef(new VValueBag);
      values->SetAttribute(StaticKey("entryPosix"),
                           PosixTextOf(EntryOf(PosixBytesOf(fSettings.fLogFolderPath), lost)));
      values->SetAttribute(StaticKey("reason"), VString(ReasonOf(lost.fError)));
      if (message.IsEmpty()) {
        message = localized("UpdatedButLogStoppedShort",
                            "The application was updated, but its log stopped short: {entryPosix} could not be "
                            "written ({reason}).",
                            *values);
      } else {
        const VString stopped = localized(
            "LogStoppedShort", "The log stopped short: {entryPosix} could not be written ({reason}).", *values);
        message.AppendPrintf("\n%S", &stopped);
      }
    }
  }
  // Asked only where the log folder can be shown: without a log, or with
  // nothing to show it (no display, no opener), "Yes" would do nothing.
  const bool asks = !logFile.empty() && platform::FileManagerRevealError() == 0;
  if (!logFile.empty()) {
    VRefPtr<VValueBag> values = AdoptRef(new VValueBag);
    values->SetAttribute(StaticKey("LogFilePath"), PosixTextOf(logFile));
    const VString more = localized("MoreInformationsAvailableInLogFile",
                                   "More information is in the log file '{LogFilePath}'.", *values);
    if (!more.IsEmpty()) message.AppendPrintf("\n%S", &more);
    const VString question = LocalizeString("OpenTheLogFolder", "Open the log folder?");
    if (asks) message.AppendPrintf(" %S", &question);
  }
  ENotificationResponse response = ENR_None;
  VSystem::DisplayNotification(VString(), message, asks ? static_cast<uint32_t>(ENF_YesNo) : 0u, &response);
  // The log folder, in the desktop's file manager; a "Yes" whose opener
  // cannot start is answered, with where the log is.
  if (response != ENR_Yes || !asks) return;
  const int shown = platform::RevealInFileManager(logFile.c_str());
  if (shown == 0) return;
  VRefPtr<VValueBag> values = AdoptRef(new VValueBag);
  values->SetAttribute(StaticKey("LogFilePath"), PosixTextOf(logFile));
  values->SetAttribute(StaticKey("reason"), VString(shown == ENXIO    ? "there is no display"
                                                    : shown == ENOPKG ? "xdg-open was not found"
                                                                      : ReasonOf(shown)));
  const VString unshown =
      localized("LogFolderNotShown", "The log folder cannot be shown: {reason}. The log file is '{LogFilePath}'.",
                *values);
  LogInfo("%S", &unshown);
  VSystem::DisplayNotification(VString(), unshown, 0, nullptr);
}

// ------------------------------------------------------------------ entry

int _main() {
  if (VObject::sCppMemMgr == nullptr) {
    VObject::sCppMemMgr = new VCppMemMgr(VCppMemMgr::eAllocatorFromBundle);
    if (VObject::sCppMemMgr == nullptr) return 1;
  }
  int exitCode;
  {
    VUpdateEngine engine;
    if (!engine.Init(VUpdateEngine::kInitFlags)) {
      exitCode = engine.GetExitCode();
      if (exitCode != 0) TellStartFailure();
    } else {
      engine.SetExitCode(0);
      engine.Run();
      VTask* task = VTask::GetCurrent();
      const VError last = task != nullptr ? task->GetLastError() : VE_OK;
      exitCode = last == VE_OK ? 0 : last == VE_MEMORY_FULL ? 1 : 2;
      engine.SetExitCode(exitCode);
    }
  }
  return exitCode;
}
