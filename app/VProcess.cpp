/*
 * Carries a program from start-up through its run on the main task to shutdown, and answers
 * questions about its bundle, version and activity. Init fills the state that the service getters
 * read, and the destructor gives it back: the logger before the task manager its reader needs, the
 * class store last. Failures the start-up survives are gathered by DeferStartUpWarning and reach
 * the logger in Run. Folder and file lookups build path text from the bundle's path and hand the
 * caller a reference, or null. The activity tokens and the idle time are shared between threads
 * under fTokenLock; the start-up state has no lock.
 */
#include "app/VProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/VLogger.h"
#include "files/VFile.h"
#include "files/VFileKind.h"
#include "files/VFilePath.h"
#include "files/VFileSystem.h"
#include "files/VFileSystemNamespace.h"
#include "files/VFolder.h"
#include "files/VResourceFile.h"
#include "files/mac/XMacFile.h"
#include "json/VJSONClassStore.h"
#include "memory_strings/VIntlMgr.h"
#include "platform/PlatformBundle.h"
#include "runtime/VDebugMgr.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VProgressManager.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace qorv {

namespace {

// A missing key gives an empty text, not an error. The constructor calls this before any service
// is started.
VString InfoString(const char* inKey) {
  VString text;
  if (std::optional<std::string> value = platform::GetMainBundleInfoString(inKey))
    text.FromBlock(value->data(), value->size(), VTC_UTF_8);
  return text;
}

// Null means the text made no valid path; whether the folder exists is left to the caller.
VFolder* NewFolder(const std::string& inPosixPath) {
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(inPosixPath.c_str(), true, path);
  return path.IsValid() ? new VFolder(path) : nullptr;
}

// The text before and after the first "build " of a version.
void SplitVersion(const VString& inVersion, VString* outShort, VString* outBuild) {
  // Positions count from 1, and 0 means not found. In "1.2 build 3.4567" the marker is at 5:
  // Before(5) is "1.2 ", trimmed to "1.2", and After(5 + 6 - 1) starts at character 11 and gives
  // "3.4567". Without the marker the whole text is the short version and the build is empty.
  const VString marker("build ");
  const int at = inVersion.Find(marker, 1, false);
  if (outShort != nullptr) {
    *outShort = at > 0 ? inVersion.Before(at) : inVersion;
    outShort->RemoveWhiteSpaces(true, true);
  }
  if (outBuild != nullptr) {
    outBuild->Clear();
    if (at > 0) {
      *outBuild = inVersion.After(at + marker.GetLength() - 1);
      outBuild->RemoveWhiteSpaces(true, true);
    }
  }
}

}  // namespace

// Members are initialized in the order the class declares them, so fProductName must stay declared
// above fProductFolderName, which copies it.
VProcess::VProcess()
    : fLastIdleTime(VSystem::GetCurrentTime()),
      fProductName(InfoString("CFBundleName")),
      fProductVersion(InfoString("CFBundleShortVersionString")),
      fProductFolderName(fProductName),
      fFileSystemNamespace(AdoptRef(new VFileSystemNamespace)) {}

VProcess::~VProcess() {
  // Only the logger the start-up made is stopped: a logger stood in by a
  // test is the test's.
  if (fInitCalled && fLogger) fLogger->Stop();
  fLogger.Clear();
  fFileSystemNamespace.Clear();
  if (fInitCalled) _DeInit();
  // Serves a process object that took InitIntlManager alone: _DeInit, which releases the settings
  // otherwise, does not run for it.
  ReleaseRefCountable(&fIntlMgr);
  // Its classes may be used until the services are down.
  if (fClassStore) {
    fClassStore.Clear();
    VJSONClassStore::DeInitProcessStore();
  }
}

// ---------------------------------------------------------------- start-up

bool VProcess::Init(uint32_t inFlags) {
  // The flag is set before the work, so a start that failed is not tried again, and the destructor
  // shuts down even after a start that stopped part way. The flags of later calls have no effect.
  if (!fInitCalled) {
    fInitCalled = true;
    fInitResult = _Init(inFlags);
  }
  return fInitResult;
}

bool VProcess::_Init(uint32_t inFlags) {
  const bool systemOK = DoCheckSystemVersion(SystemVersion_MacOSX_10_12);
  sInstance = this;
  // Set before VTaskMgr::Init is given this object, so that IsFibered already answers correctly
  // there.
  fFibered = (inFlags & kInitFibered) != 0;
  if (!systemOK) return false;

  // The settings come before the task manager because new tasks get a copy of them.
  if (!VIntlMgr::Init() || !InitIntlManager()) return false;

  if (!VFile::Init() || !VFileKindManager::Init() || !VResourceFile::Init()) return false;

  // Linux file systems are case-sensitive as a rule and the toolbox compares
  // paths exactly, so the install folder's case-insensitivity is not asked
  // for.

  if (!VTaskMgr::Init(this) || !VErrorBase::Init() || !VDebugMgr::Get().Init() || !VProgressManager::Init())
    return false;

  if (!_InitFileSystems()) return false;

  // A missing store does not fail the start; GetClassObject then answers null.
  fClassStore.Set(VJSONClassStore::InitProcessStore());

  // The logger comes last, so the steps above cannot log through it. Start only opens its filter:
  // the reader task is made with the first listener, and records wait in the ring until then.
  if ((inFlags & kInitWithLogger) != 0) {
    fLogger = AdoptRef<ILogger>(new VLogger);
    fLogger->Start();
  }
  return true;
}

bool VProcess::InitIntlManager() {
  if (fIntlMgr == nullptr) fIntlMgr = VIntlMgr::Create(0, 0, 1);
  if (fIntlMgr == nullptr) return false;
  // A task that was running before the process had settings (the main task
  // of a program that started its task manager first) takes a copy of them.
  VTask* task = VTask::GetCurrent();
  // A thread that is no task, or a task that already has settings, is left alone. If the copy
  // cannot be made, the task stays without one and the call still succeeds.
  if (task != nullptr && task->GetIntlManager() == nullptr) {
    if (VIntlMgr* copy = fIntlMgr->Clone()) {
      VTask::SetCurrentIntlManager(copy);
      copy->Release();
    }
  }
  return true;
}

// A folder that does not exist is skipped without failing the start; a registration or definition
// file that fails does fail it, and the steps after the first error are passed over.
bool VProcess::_InitFileSystems() {
  VError error = VE_OK;
  VRefPtr<VFolder> documents = AdoptRef(VFolder::RetainSystemFolder(eFK_UserDocuments, false));
  if (documents && documents->Exists())
    error = fFileSystemNamespace->RegisterFileSystem(VString(".USER_HOME_DIRECTORY"), documents.Get(),
                                                     VFileSystem::kHidden);
  // Null outside a bundle, which skips both this registration and the definition file.
  VRefPtr<VFolder> resources = AdoptRef(RetainFolder(kFolderResources));
  if (error == VE_OK && resources && resources->Exists())
    error = fFileSystemNamespace->RegisterFileSystem(VString(".PRODUCT_RESOURCES"), resources.Get(), 0);
  if (error == VE_OK && resources) {
    VRefPtr<VFile> definitions = AdoptRef(new VFile(*resources, VString("fileSystems.json"), PosixPathStyle));
    if (definitions->Exists()) error = fFileSystemNamespace->LoadFromDefinitionFile(definitions.Get());
  }
  return error == VE_OK;
}

bool VProcess::DoCheckSystemVersion(SystemVersion inVersion) {
  const bool recent = VSystem::IsSystemVersionOrAbove(inVersion);
  if (!recent) {
    VString message(inVersion == SystemVersion_MacOSX_10_12 ? "This application needs at least OS X 10.12"
                                                            : "This application needs at least OS X 10.7");
    VSystem::DisplayNotification(VString("Initialization failed"), message, 0, nullptr);
  }
  return recent;
}

// Undoes _Init in reverse order, except that the progress manager, started last, goes after the
// file services. The instance is cleared first, so code that asks for the process during the
// shutdown finds null.
void VProcess::_DeInit() {
  sInstance = nullptr;
  VDebugMgr::Get().DeInit();
  VErrorBase::DeInit();
  VTaskMgr::DeInit();
  VResourceFile::DeInit();
  VFileKindManager::DeInit();
  VFile::DeInit();
  VProgressManager::Deinit();
  // Released before the ICU clean-up, so that the process's own reference to its settings is gone
  // by then.
  ReleaseRefCountable(&fIntlMgr);
  VIntlMgr::ICU_Cleanup();
}

// ---------------------------------------------------------------- run and quit

void VProcess::Run() {
  VTask* main = VTaskMgr::GetMainTask();
  // Called from another task, or before the main task runs, this returns without raising an error.
  if (main == nullptr || VTask::GetCurrent() != main || main->GetState() != eTaskStateRunning) return;
  if (!fInitCalled) Init(kDefaultInitFlags);
  if (!fInitResult) {
    const VString reason("VApplication::DoInit failed");
    _ThrowError(VE_PROCESS_INIT_FAILED, &reason);
    return;
  }
  VTask::FlushErrors();
  _LogStartUpWarnings();
  // Made before the main task existed, the process binds its messages to it
  // now.
  SetMessagingTask(main->GetID());
  StartMessaging();
  DoRun();
  // Messaging is still on here, so DoQuit can use it. The Kill after it matters when DoRun
  // returned by itself: IsRunning then turns false as it does after QuitAsynchronously.
  DoQuit();
  main->Kill();
  StopMessaging();
}

void VProcess::DeferStartUpWarning(VErrorBase* inError) {
  // Null adds nothing, so a caller may pass the last error of a context untested, as
  // VProcessIPC::Init does.
  if (inError != nullptr) fStartUpWarnings.emplace_back(inError);
}

void VProcess::_LogStartUpWarnings() {
  std::vector<VRefPtr<VErrorBase>> warnings;
  // The list is emptied before the logger is asked for: warnings are dropped when no logger takes
  // their level, and one deferred during the loop goes to the new list without disturbing the
  // iteration.
  warnings.swap(fStartUpWarnings);
  ILogger* logger = GetLogger(EML_Warning);
  if (logger == nullptr) return;
  for (const VRefPtr<VErrorBase>& warning : warnings) {
    VString text;
    warning->GetErrorDescription(text);
    VRefPtr<VValueBag> record = AdoptRef(new VValueBag);
    ILoggerBagKeys::level.Set(*record, EML_Warning);
    ILoggerBagKeys::message.Set(*record, text);
    ILoggerBagKeys::error_code.Set(*record, static_cast<int64_t>(warning->GetError()));
    logger->LogBag(record.Get());
  }
}

void VProcess::QuitAsynchronously(const VString*) {
  if (VTask* main = VTaskMgr::GetMainTask()) {
    // Kill comes before the wake-up. The other way round, a loop such as VProcessIPC::DoRun could
    // wake, find IsRunning still true and wait again for up to its 100 ms.
    main->Kill();
    main->SetMessageQueueEvent();
  }
}

bool VProcess::IsRunning() const {
  VTask* main = VTaskMgr::GetMainTask();
  return main != nullptr && !main->IsDying();
}

VJSONObject* VProcess::GetClassObject(const VString& inStoreName, const VString& inClassName) const {
  if (!fClassStore || !fClassStore->GetName().EqualToStringRaw(inStoreName)) return nullptr;
  return fClassStore->GetClassObject(inClassName, false);
}

ILogger* VProcess::GetLogger(EMessageLevel inLevel) const {
  // The answer is not retained; it holds only while the process keeps its logger.
  ILogger* logger = fLogger.Get();
  return logger != nullptr && logger->ShouldLog(inLevel) ? logger : nullptr;
}

// ---------------------------------------------------------------- bundle

VFolder* VProcess::RetainFolder(OsType inKind) const {
  // The bundle path comes without a final slash, so each piece adds its own: "/opt/Demo.app" with
  // kFolderJSONSchemas gives "/opt/Demo.app/Contents/Resources/JSONSchemas/".
  const std::string bundle = platform::GetMainBundlePath();
  if (bundle.empty()) return nullptr;
  const std::string contents = bundle + "/Contents/";
  const std::string resources = contents + "Resources/";
  switch (inKind) {
    case kFolderExecutable:
      return NewFolder(contents + "MacOS/");
    case kFolderContents:
      return NewFolder(contents);
    case kFolderBundle:
      return NewFolder(bundle + "/");
    case kFolderResources:
      return NewFolder(resources);
    case kFolderNativeComponents:
      return NewFolder(contents + "Native Components/");
    case kFolderJSONSchemas:
      return NewFolder(resources + "JSONSchemas/");
    case kFolderDTDs:
      return NewFolder(resources + "DTD/");
    case kFolderXSDs:
      return NewFolder(resources + "XSD/");
    case kFolderXSLs:
      return NewFolder(resources + "XSL/");
    default:
      return nullptr;
  }
}

VFile* VProcess::RetainFile(OsType inKind, const VString& inName, OsType inFallbackKind) const {
  // Takes over the folder reference it is given, releasing it on every path, and passes the file's
  // reference to the caller through Forget.
  auto existing = [&inName](VFolder* inFolder, FilePathStyle inStyle) -> VFile* {
    VRefPtr<VFolder> folder = AdoptRef(inFolder);
    if (!folder) return nullptr;
    VRefPtr<VFile> file = AdoptRef(new VFile(*folder, inName, inStyle));
    return file->Exists() ? file.Forget() : nullptr;
  };
  // The name is read in Posix style here but in native style in the fallback folder.
  if (VFile* file = existing(RetainFolder(inKind), PosixPathStyle)) return file;
  if (inFallbackKind == 0) return nullptr;
  VRefPtr<VFolder> fallback = AdoptRef(RetainFolder(inFallbackKind));
  if (!fallback || !fallback->Exists()) return nullptr;
  // Forget hands the reference to the lambda, which adopts it; passing Get would release the
  // folder twice.
  return existing(fallback.Forget(), NativePathStyle);
}

VFilePath VProcess::GetExecutableFilePath() const {
  VFilePath path;
  const std::string executable = platform::GetMainBundleExecutablePath();
  if (!executable.empty()) XMacFile::GetFilePathFromPosixPath(executable.c_str(), false, path);
  return path;
}

VFile* VProcess::RetainExecutableFile() const {
  const VFilePath path = GetExecutableFilePath();
  return path.IsValid() ? new VFile(path) : nullptr;
}

VFilePath VProcess::GetExecutableFolderPath() const {
  VFilePath path = GetExecutableFilePath();
  if (path.IsValid()) path.ToParent();
  return path;
}

VFolder* VProcess::RetainProductSystemFolder(ESystemFolderKind inKind, bool inCreate) const {
  // The range relies on the order of the enum: a kind added between these two gets a product
  // folder unless it is excluded here.
  const bool ownFolder = inKind >= eFK_UserDocuments && inKind <= eFK_UserHome && inKind != eFK_None &&
                         inKind != eFK_Desktop && inKind != eFK_Applications && inKind != eFK_UserLibrary;
  if (!ownFolder) return VFolder::RetainSystemFolder(inKind, inCreate);

  VRefPtr<VFolder> system = AdoptRef(VFolder::RetainSystemFolder(inKind, inCreate));
  // Without the system folder itself the answer is null, and the fallback kinds below are not
  // tried.
  if (!system) return nullptr;
  // A link of the product's name that leads to a folder stands for it.
  VRefPtr<VFolder> candidate;
  VRefPtr<VFile> link = AdoptRef(new VFile(*system, fProductFolderName, NativePathStyle));
  if (link->Exists() && link->IsAliasFile()) {
    VFilePath target;
    // A link that leads nowhere raises no error to the caller; the plain folder of the same name
    // is tried next.
    StErrorContextInstaller quiet(false, true);
    if (link->ResolveAlias(target) == VE_OK && target.IsFolder()) candidate = AdoptRef(new VFolder(target));
  }
  if (!candidate) candidate = AdoptRef(new VFolder(*system, fProductFolderName, NativePathStyle));
  if (candidate->Exists()) return candidate.Forget();
  if (!inCreate) return nullptr;

  // Places where the product's folder may be refused have a per-user substitute. The substitutes
  // have none of their own in this switch, so the recursion below goes one level deep at most.
  ESystemFolderKind fallback = eFK_None;
  switch (inKind) {
    case eFK_UserDocuments:
    case eFK_Temporary:
    case eFK_CommonApplicationData:
      fallback = eFK_UserApplicationData;
      break;
    case eFK_CommonPreferences:
      fallback = eFK_UserPreferences;
      break;
    case eFK_CommonCache:
      fallback = eFK_UserCache;
      break;
    default:
      break;
  }
  if (fallback != eFK_None) {
    // Kept outside the block so that the quiet context ends before the substitute is tried: the
    // first failure is silent, while a failure of the substitute is raised.
    VError error;
    {
      StErrorContextInstaller quiet(false, true);
      error = candidate->CreateRecursive(true);
    }
    return error == VE_OK ? candidate.Forget() : RetainProductSystemFolder(fallback, true);
  }
  return candidate->CreateRecursive(false) == VE_OK ? candidate.Forget() : nullptr;
}

// ---------------------------------------------------------------- product

void VProcess::GetBuildNumber(VString& outNumber) const { SplitVersion(fProductVersion, nullptr, &outNumber); }

void VProcess::GetShortProductVersion(VString& outVersion) const {
  SplitVersion(fProductVersion, &outVersion, nullptr);
}

void VProcess::GetMainProductVersion(VString& outVersion) const {
  GetShortProductVersion(outVersion);
  // In "1.2" the dot is at 2, so one character stays: "1". A version without a dot is kept whole.
  const int dot = outVersion.FindUniChar('.');
  if (dot > 0) outVersion.Truncate(dot - 1);
}

int32_t VProcess::GetChangeListNumber() const {
  VString build;
  GetBuildNumber(build);
  // Searches backwards from the end for the last dot: "3.4567" finds 2 and gives 4567. A build
  // number without a dot gives 0.
  const int dot = build.FindUniChar('.', build.GetLength(), true);
  return dot > 0 ? build.After(dot).GetLong() : 0;
}

// ---------------------------------------------------------------- activity

bool VProcess::HasSomeActivityTokens(uint32_t inMilliseconds) const {
  // The idle time starts at construction, so a new process counts as busy for the first
  // inMilliseconds even if no token ever lived. With a last idle time of 0xFFFFFF00 and a clock
  // now at 0x100, 512 ms have passed: busy for a limit of 1000, idle for 500.
  StLocker<VCriticalSection> lock(&fTokenLock);
  // The wrapping clock's difference stays right across the wrap.
  return !fTokens.empty() || VSystem::GetCurrentTime() - fLastIdleTime < inMilliseconds;
}

void VProcess::_RegisterActivityToken(VActivityToken* inToken) {
  StLocker<VCriticalSection> lock(&fTokenLock);
  fTokens.insert(inToken);
}

void VProcess::_UnregisterActivityToken(VActivityToken* inToken) {
  StLocker<VCriticalSection> lock(&fTokenLock);
  // A token that never got in here leaves the idle time alone.
  if (fTokens.erase(inToken) != 0 && fTokens.empty()) fLastIdleTime = VSystem::GetCurrentTime();
}

// ---------------------------------------------------------------- processes

pid_t VProcess::GetSystemID() { return getpid(); }

bool VProcess::IsProcessRunning(pid_t inPid) {
  // 0 and -1 would ask about our group or every process we may signal.
  if (inPid <= 0) return false;
  // Signal 0 delivers nothing and only checks the target. A refusal for lack of permission still
  // proves that the process exists; so does an ended child its parent has not yet waited for.
  return kill(inPid, 0) == 0 || errno != ESRCH;
}

}  // namespace qorv
