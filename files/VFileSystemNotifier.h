#pragma once
// VFileSystemNotifier: watches folder trees for created, deleted and
// modified entries and hands the changes, as lists of paths of one kind, to
// a handler on the task that started the watch. There is one per process,
// made by the process start-up (Instance); other notifiers may be made and
// deleted freely.
//
// What a watch reports. The watch keeps what it last reported of the tree
// (entries with their modification times and sizes). A changed folder is
// listed again and compared: an entry no longer there is deleted (with, for
// a folder, everything reported in it), a new one created (with, for a
// folder, everything in it), a file written or whose time or size changed
// modified; folders are never modified and ".DS_Store" is never reported.
// Changes are gathered for the latency given, then delivered together; when
// the system lost events, the whole tree is compared, so that none is lost.
// Paths of folders end with their separator.
//
// Delivery. The changes reach IEventHandler::OnFileSystemEvents through a
// message to the watch's task, which must execute its messages; runs of
// one kind are one call, a path repeated at once reported once. Handlers
// run without the notifier's lock: they may start and stop watches of their
// own task. Once StopWatchingForChanges returns, the handler of that watch
// is never called again, and a delivery in progress on another task is
// over, so the handler may go.
//
// Limits. A folder tree is watched through one system watch per folder. A
// tree that does not fit under the system's watch limit is refused (the
// start fails, nothing is watched); a folder that cannot be watched later is
// reported to the handler's OnFileSystemWatchError (logged, unless the
// handler says otherwise). A watch must be started
// on a toolbox task.
//
// Any task may start and stop watches.

#include <cstdint>
#include <mutex>
#include <vector>

#include "files/VFilePath.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VError.h"
#include "runtime/VMessage.h"

QORV_API_BEGIN
namespace qorv {

class VFolder;
class VTask;
class XMacFileSystemNotification;

class VFileSystemNotifier : public VObject {
 public:
  // Bit set of kinds; each reported change has exactly one.
  using EventKind = uint32_t;
  static constexpr EventKind kFileModified = 1;
  static constexpr EventKind kFileCreated = 2;
  static constexpr EventKind kFileDeleted = 4;
  static constexpr EventKind kAllKinds = kFileModified | kFileCreated | kFileDeleted;

  // Not owned nor retained: a handler stays alive while it is registered.
  class IEventHandler {
   public:
    virtual ~IEventHandler() = default;
    virtual void OnFileSystemEvents(const std::vector<VFilePath>& inPaths, EventKind inKind) = 0;
    // A folder of the watched tree that cannot be watched (the system's
    // watch limit): its changes go unseen. inError is ('POSX', errno). By
    // default a warning of the process's log, and the watch goes on.
    virtual void OnFileSystemWatchError(const VFilePath& inFolder, VError inError);
  };

  // One watch. Reference counted: the notifier's list, each delivery
  // message and each delivery in progress hold one.
  class VChangeData : public VObject, public IRefCountable {
   public:
    struct Change {
      VFilePath fPath;
      EventKind fKind;
    };
    // A folder that could not be watched.
    struct Failure {
      VFilePath fFolder;
      VError fError;
    };

    VChangeData(const VFilePath& inFolder, EventKind inKinds, IEventHandler* inHandler, VTask* inTask,
                XMacFileSystemNotification* inPlatform);
    ~VChangeData() override;

    const VFilePath& GetFolder() const { return fFolder; }
    EventKind GetKinds() const { return fKinds; }
    VTask* GetTask() const { return fTask; }
    XMacFileSystemNotification* GetPlatform() const { return fPlatform; }
    // The handler the watch was started with, even once stopped.
    bool IsHandledBy(const IEventHandler* inHandler) const { return fStartHandler == inHandler; }

    // Called by the platform half: queues changes and failures for the
    // handler; true when a delivery must be posted (none is pending).
    bool AddChanges(std::vector<Change>&& inChanges, std::vector<Failure>&& inFailures);

   private:
    friend class VFileSystemNotifier;

    const VFilePath fFolder;
    const EventKind fKinds;
    VTask* const fTask;
    XMacFileSystemNotification* const fPlatform;
    IEventHandler* const fStartHandler;
    // Guards the four fields below it.
    std::mutex fPendingLock;
    // Null once the watch is stopped.
    IEventHandler* fHandler;
    std::vector<Change> fPending;
    std::vector<Failure> fFailures;
    bool fDeliveryPosted = false;
    // Held while the handler runs: a stop from another task waits for it.
    VCriticalSection fDeliveryLock;
  };

  class VChangeMessage : public VMessage {
   public:
    explicit VChangeMessage(VChangeData* inData) : fData(inData) {}
    void DoExecute() override { EventSignaledCallback(fData.Get()); }

   private:
    VRefPtr<VChangeData> fData;
  };

  VFileSystemNotifier();
  // Stops every watch left.
  ~VFileSystemNotifier() override;
  VFileSystemNotifier(const VFileSystemNotifier&) = delete;
  VFileSystemNotifier& operator=(const VFileSystemNotifier&) = delete;

  // The process's notifier, null when the process start-up made none.
  static VFileSystemNotifier* Instance() { return sInstance; }
  // Set by the process start-up.
  static inline VFileSystemNotifier* sInstance = nullptr;

  // Latency in milliseconds. ('qorv', 659) when the handler watches the
  // folder already (the same folder may have several handlers); ('qorv', 3)
  // without a current task or handler, or with no kind; else the failure of
  // the system watch ('POSX', errno; ENOSPC past the watch limit), also
  // pushed as a file error naming the folder.
  VError StartWatchingForChanges(const VFolder& inFolder, EventKind inKinds, IEventHandler* inHandler,
                                 int32_t inLatencyMs);
  // ('qorv', 650) when the handler does not watch the folder.
  VError StopWatchingForChanges(const VFolder& inFolder, IEventHandler* inHandler);

  // Appends a watch to the list, retaining it.
  void PushChangeData(VChangeData* inData);
  // Posts the delivery of the watch's changes to its task.
  static void SignalChange(VChangeData* inData);
  // The delivery, on the watch's task.
  static void EventSignaledCallback(VChangeData* inData);

  size_t CountWatches() const;

 private:
  // The watch of the folder and handler; not retained; null when none.
  VChangeData* _Find(const VFolder& inFolder, const IEventHandler* inHandler) const;
  // Stops a watch taken off the list, and releases the list's reference.
  void _Stop(VChangeData* inData);

  XMacFileSystemNotification* fPlatform;
  // Guards the list.
  mutable VCriticalSection fLock;
  std::vector<VChangeData*> fWatches;
};

}  // namespace qorv
QORV_API_END
