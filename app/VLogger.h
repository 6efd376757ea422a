#pragma once
// The process logger. Records from any task go into a ring of the newest
// 1000 (a full ring drops its oldest record without notice); the reader task
// "Logger", made by the first listener, hands them to the listeners every
// 100 ms, and any task may flush in between. Each record reaches the
// listeners once and in the order it was logged: batches never overtake
// each other, and Put calls never overlap. Stopping ends the reader task and
// delivers what it left. Records that LogMessage builds come back to the
// logger when their last reference goes, so that logging reuses their
// memory.
//
// A logger told to deliver at once (DeliverAtOnce) hands each record that
// passes to its listeners before the call that logged it returns, on the
// logging task, whenever a listener is registered (before that, records
// wait in the ring for the first one): a record then reaches a file before
// the step it tells begins, and none is dropped. A record a listener logs
// from its Put follows at the next delivery, never inside the batch being
// delivered. The choice costs a delivery per record; by default records
// wait for the reader task or a flush.
//
// Logging holds the ring lock only to move a pointer; a delivery holds the
// listener lock, taking the ring lock inside it only to empty the ring. Both
// are thread locks: held that briefly, and fought over by tasks that flush
// at once, they wait best by sleeping in the kernel.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "app/ILogger.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

class VTask;

class VLogger : public VObject, public ILogger {
 public:
  static constexpr int32_t kRingSize = 1000;
  // How long the reader task sleeps between two deliveries.
  static constexpr int32_t kReaderPeriodMs = 100;
  static constexpr size_t kReaderStackSize = 64000;
  // INFO, WARN, ERROR and FATAL.
  static constexpr uint32_t kDefaultLevelMask = 0xF0;

  // Not started, flush enabled, the default mask; one reference.
  VLogger();
  // Ends the reader task, waiting as long as it takes, before the listeners
  // and the records it may be using go.
  ~VLogger() override;
  VLogger(const VLogger&) = delete;
  VLogger& operator=(const VLogger&) = delete;

  void Start() override { fStarted.store(true, std::memory_order_release); }
  // Ends the reader task (waiting at most 3000 ms), then delivers what is
  // queued. The started flag stays.
  void Stop() override;
  bool IsStarted() const override { return fStarted.load(std::memory_order_acquire); }
  void EnableFlush() override;
  void DisableFlush() override { fFlushEnabled.store(false, std::memory_order_release); }

  // Everything while flush is disabled; nothing before Start; otherwise the
  // level's bit (level mod 32) of the mask.
  bool ShouldLog(EMessageLevel inLevel) const override;
  // A null record is ignored.
  void LogBag(const VValueBag* inRecord) override;
  void LogMessage(EMessageLevel inLevel, const VString& inMessage, const VString& inSource) override;
  // Nothing while flush is disabled. Records taken while no listener is
  // registered are dropped.
  void Flush() override;

  bool WithDump(bool inOn) override { return WithTag(EML_Dump, inOn); }
  bool WithTrace(bool inOn) override { return WithTag(EML_Trace, inOn); }
  bool WithAssert(bool inOn) override { return WithTag(EML_Assert, inOn); }
  bool WithDebug(bool inOn) override { return WithTag(EML_Debug, inOn); }
  bool WithInfo(bool inOn) override { return WithTag(EML_Information, inOn); }
  bool WithWarning(bool inOn) override { return WithTag(EML_Warning, inOn); }
  bool WithError(bool inOn) override { return WithTag(EML_Error, inOn); }
  bool WithFatal(bool inOn) override { return WithTag(EML_Fatal, inOn); }
  // Any bit (mod 32); answers its previous value.
  bool WithTag(uint32_t inBit, bool inOn);

  // The first listener starts the reader task; a reader that cannot start
  // is told (VE_THREAD_NOT_STARTED) and the next listener tries again. A
  // new listener goes first in the list.
  bool AddLogListener(ILogListener* inListener) override;
  bool RemoveLogListener(ILogListener* inListener) override;

  // With inOn, every record that passes is delivered to the listeners
  // before the call that logs it returns (see above).
  void DeliverAtOnce(bool inOn) { fDeliverAtOnce.store(inOn, std::memory_order_release); }
  bool DeliversAtOnce() const { return fDeliverAtOnce.load(std::memory_order_acquire); }
  // Flushes, then has each listener make what it was given durable: the
  // records logged before the call are on the disk when it returns, where
  // listeners keep them there (ILogListener::MakeDurable). Nothing while
  // flush is disabled.
  void MakeDurable();

  // Takes every queued record out, oldest first; the caller gets the
  // references.
  void Read(std::vector<const VValueBag*>& outRecords);
  // The insertion alone, without filtering; the caller holds the ring lock.
  void AddLogBag(const VValueBag* inRecord);

  // The reader task's body: a delivery every 100 ms until the task dies.
  static void LogReaderTaskProc(VLogger* inLogger);


 private:
  class RecordStore;

  // An empty record, one reference for the caller. Records made here go
  // back to the logger when their last reference goes, and the next record
  // is built in the room they took.
  VValueBag* _NewRecord();

  // Empties the ring into outRecords, oldest first; the ring lock is held.
  void _TakeOut(std::vector<const VValueBag*>& outRecords);
  // Ends the reader task, waiting at most inTimeoutMs (negative: as long as
  // it takes); true when it is gone. The listener lock is not held.
  bool _StopReader(int32_t inTimeoutMs);

  // Guards the ring, the write index and the wrapped flag.
  std::mutex fRingLock;
  const VValueBag* fRing[kRingSize] = {};
  // The slot the next record goes to.
  int32_t fWriteIndex = 0;
  // Every slot is filled and the oldest record sits at the write index.
  bool fWrapped = false;

  // Guards the listeners and the reader task, and makes one delivery at a
  // time. A listener may log, or flush, from its Put.
  std::recursive_mutex fListenerLock;
  std::vector<ILogListener*> fListeners;
  // The size of fListeners, read without the lock.
  std::atomic<size_t> fListenerCount{0};
  VTask* fReaderTask = nullptr;

  // Shared with the records it made, which may outlive the logger.
  RecordStore* fRecordStore;

  std::atomic<uint32_t> fLevelMask{kDefaultLevelMask};
  std::atomic<bool> fStarted{false};
  std::atomic<bool> fFlushEnabled{true};
  std::atomic<bool> fDeliverAtOnce{false};
};

}  // namespace qorv
QORV_API_END
