#pragma once
// The process object: one per program, reachable as VProcess::sInstance from
// the start of Init to the end of its shutdown (tests may stand one in).
// Init brings the toolbox's services up in a fixed order, once, and stops at
// the first that fails; Run runs the program on the main task; the object
// answers the folders and files of the application bundle, the product name
// and version, and holds the process's logger, JSON class store, named
// file systems, international settings and localizer. It counts activity tokens, so that
// anybody may ask whether the process is busy.
//
// Outside an application bundle the product name and version are empty and
// every bundle folder is null; nothing else changes.
//
// Init, Run and destruction belong to the main thread. QuitAsynchronously,
// the activity tokens and the getters may be used from any thread.

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <vector>

#include "app/ILogger.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/IMessageable.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VError.h"
#include "runtime/VSystem.h"

QORV_API_BEGIN
namespace qorv {

class ILocalizer;
class VActivityToken;
class VErrorBase;
class VFile;
class VFilePath;
class VFileSystemNamespace;
class VFolder;
class VIntlMgr;
class VJSONClassStore;
class VJSONObject;
class VResourceFile;
class VSleepNotifier;
enum ESystemFolderKind : int32_t;

// Run was called without a successful Init.
constexpr VError VE_PROCESS_INIT_FAILED = MakeVError(kCOMPONENT_QORV, 4);

class VProcess : public VObject, public virtual IMessageable {
 public:
  // Start-up flags of Init.
  static constexpr uint32_t kInitFibered = 0x2;
  static constexpr uint32_t kInitWithLogger = 0x10;
  static constexpr uint32_t kInitWithFileSystemNotifier = 0x40;
  // What Run uses when nobody called Init.
  static constexpr uint32_t kDefaultInitFlags = kInitWithLogger | kInitWithFileSystemNotifier;

  // Folder kinds of RetainFolder.
  static constexpr OsType kFolderExecutable = Tag("EXEC");
  static constexpr OsType kFolderContents = Tag("PLST");
  static constexpr OsType kFolderBundle = Tag("BNDL");
  static constexpr OsType kFolderResources = Tag("RSRC");
  static constexpr OsType kFolderNativeComponents = Tag("NCMP");
  static constexpr OsType kFolderJSONSchemas = Tag("JSNs");
  static constexpr OsType kFolderDTDs = Tag("DTDs");
  static constexpr OsType kFolderXSDs = Tag("XSDs");
  static constexpr OsType kFolderXSLs = Tag("XSLs");

  // Reads the product name and version from the main bundle and makes the
  // namespace of named file systems; starts nothing.
  VProcess();
  // Releases the logger, then shuts the services down when Init ran.
  ~VProcess() override;
  VProcess(const VProcess&) = delete;
  VProcess& operator=(const VProcess&) = delete;

  // The process singleton; null before Init and after the shutdown.
  static inline VProcess* sInstance = nullptr;

  // Starts the services once; later calls answer the first result.
  virtual bool Init(uint32_t inFlags);
  // On the running main task only: Init with kDefaultInitFlags when nobody
  // did, then DoRun and DoQuit with messaging on, and the main task ends.
  // Without a successful Init it raises VE_PROCESS_INIT_FAILED and runs
  // nothing. Before DoRun it logs the start-up's warnings.
  void Run();
  // Kills the main task and wakes it; from any thread. The reason is not
  // used.
  virtual void QuitAsynchronously(const VString* inReason = nullptr);
  // There is a main task and it is not dying.
  bool IsRunning() const;

  // ------------------------------------------------------------ services
  // The process logger, or null when the process has none.
  ILogger* GetLogger() const { return fLogger.Get(); }
  // The logger only when it takes records of the level.
  ILogger* GetLogger(EMessageLevel inLevel) const;
  // The source of the process's own log records: the product name.
  virtual VString GetLogSourceIdentifier() const { return fProductName; }
  // The international settings made by Init (not retained), or null; the
  // settings of every thread that is no task, copied into every new task.
  VIntlMgr* GetIntlManager() const { return fIntlMgr; }
  // Makes them for the user's language, once, and gives the calling task a
  // copy when it has none; false when they cannot be made. Init's second
  // step; a process object that stands in without Init (tests, benchmarks,
  // fuzz targets) takes it alone.
  bool InitIntlManager();
  // The localizer of the process's interface texts, not owned: whoever owns
  // a localization manager lends it, before other tasks ask for texts, and
  // takes it back before it goes.
  ILocalizer* GetLocalizer() const { return fLocalizer; }
  void SetLocalizer(ILocalizer* inLocalizer) { fLocalizer = inLocalizer; }
  // The process's named file systems: ".USER_HOME_DIRECTORY" (the user's
  // documents, hidden), ".PRODUCT_RESOURCES" and those the bundle's
  // resources define in "fileSystems.json", once Init ran.
  VFileSystemNamespace* GetFileSystemNamespace() const { return fFileSystemNamespace.Get(); }
  // The process's resource file, retained for the caller; none here.
  virtual VResourceFile* RetainResourceFile() const { return nullptr; }
  // The JSON class store "qz" made by Init, or null.
  VJSONClassStore* GetClassStore() const { return fClassStore.Get(); }
  // The class object of the name (retained for the caller) when the store
  // is named inStoreName exactly; else null.
  virtual VJSONObject* GetClassObject(const VString& inStoreName, const VString& inClassName) const;
  // The command-line process's sleep notifier; none here.
  virtual VSleepNotifier* GetSleepNotifier() const { return nullptr; }
  // Tasks may run as fibers (start-up flag kInitFibered).
  bool IsFibered() const { return fFibered; }

  // ------------------------------------------------------------ bundle
  // A new folder of one of the kinds above, whether it exists or not; null
  // for another kind and outside a bundle.
  virtual VFolder* RetainFolder(OsType inKind) const;
  // The existing file of the name in the kind's folder; else, with a
  // fallback kind, the existing file of the name in that kind's existing
  // folder; else null.
  VFile* RetainFile(OsType inKind, const VString& inName, OsType inFallbackKind) const;
  // The bundle's executable; an empty path when there is none.
  VFilePath GetExecutableFilePath() const;
  VFile* RetainExecutableFile() const;
  VFilePath GetExecutableFolderPath() const;
  // The product's folder in a system folder (a link to a folder counts),
  // made when asked; null when it is missing and not made. The kinds that
  // are no place for a product's files answer the system folder itself.
  VFolder* RetainProductSystemFolder(ESystemFolderKind inKind, bool inCreate) const;

  // ------------------------------------------------------------ product
  // The bundle's name and short version string; empty when absent.
  const VString& GetProductName() const { return fProductName; }
  const VString& GetProductVersion() const { return fProductVersion; }
  // For a version "1.2 build 3.4567": "3.4567", "1.2", "1" and 4567. The
  // build number is empty, and the change list 0, without "build ".
  void GetBuildNumber(VString& outNumber) const;
  void GetShortProductVersion(VString& outVersion) const;
  void GetMainProductVersion(VString& outVersion) const;
  int32_t GetChangeListNumber() const;

  // ------------------------------------------------------------ activity
  // True while an activity token lives, and for inMilliseconds after the
  // last one went.
  bool HasSomeActivityTokens(uint32_t inMilliseconds) const;
  // Called by the tokens themselves; a token is listed once.
  void _RegisterActivityToken(VActivityToken* inToken);
  void _UnregisterActivityToken(VActivityToken* inToken);

  // ------------------------------------------------------------ processes
  static pid_t GetSystemID();
  // The process exists, whether or not we may signal it.
  static bool IsProcessRunning(pid_t inPid);

 protected:
  // The program's work and its end, on the main task.
  virtual void DoRun() {}
  virtual void DoQuit() {}
  // The system is recent enough; a notice tells the user otherwise.
  virtual bool DoCheckSystemVersion(SystemVersion inVersion);
  // A failure of the start-up that the program goes on without: kept
  // (retained), and logged once at WARN by Run, with its text, since the
  // program's own texts load after the toolbox's start-up.
  void DeferStartUpWarning(VErrorBase* inError);

  // Held with one reference. Tests stand their own logger in.
  VRefPtr<ILogger> fLogger;
  bool fFibered = false;

  // Guards the two fields below it.
  mutable VCriticalSection fTokenLock;
  // The living tokens, not owned.
  std::set<VActivityToken*> fTokens;
  // VSystem::GetCurrentTime when the process was made or its last token
  // went.
  uint32_t fLastIdleTime = 0;

  // From the bundle at construction.
  VString fProductName;
  VString fProductVersion;
  // The name of the product's folders in the system folders.
  VString fProductFolderName;

 private:
  bool _Init(uint32_t inFlags);
  void _DeInit();
  bool _InitFileSystems();
  void _LogStartUpWarnings();
  // The main bundle's folder, ending with '/'; empty outside a bundle.
  std::string _GetBundlePosixPath() const;

  bool fInitCalled = false;
  bool fInitResult = false;
  VIntlMgr* fIntlMgr = nullptr;
  VRefPtr<VJSONClassStore> fClassStore;
  VRefPtr<VFileSystemNamespace> fFileSystemNamespace;
  ILocalizer* fLocalizer = nullptr;
  std::vector<VRefPtr<VErrorBase>> fStartUpWarnings;
};

}  // namespace qorv
QORV_API_END
