#include "app/VLogger.h"

#include <algorithm>
#include <utility>

#include "memory_strings/VString.h"
#include "runtime/VTask.h"

namespace qorv {

namespace {

// The logger whose delivery runs on this thread, if any: a record its
// listeners log waits for the next delivery.
thread_local const VLogger* tDelivering = nullptr;

}  // namespace

// Emptied records waiting to be used again. Open while its logger lives;
// records that come back after that are freed.
class VLogger::RecordStore : public IRefCountable {
 public:
  // Enough for a full ring, a batch in delivery and the records in the
  // making.
  static constexpr size_t kMaxKept = 2 * kRingSize;

  VValueBag* NewRecord() {
    {
      std::lock_guard lock(fLock);
      if (!fKept.empty()) {
        VValueBag* record = fKept.back();
        fKept.pop_back();
        // Back from 0 to the caller's one reference.
        record->Retain();
        return record;
      }
    }
    return new Record(this);
  }

  // Frees the kept records; those that come back later are freed too.
  void Close() {
    std::vector<VValueBag*> kept;
    {
      std::lock_guard lock(fLock);
      fClosed = true;
      kept.swap(fKept);
    }
    for (VValueBag* record : kept) delete record;
  }

 private:
  // A record that comes back to its store when its last reference goes.
  class Record final : public VValueBag {
   public:
    explicit Record(RecordStore* inStore) : fStore(inStore) { fStore->Retain(); }
    ~Record() override { fStore->Release(); }

   protected:
    void DoOnRefCountZero() override {
      if (!fStore->_Keep(this)) delete this;
    }

   private:
    RecordStore* fStore;
  };

  // False when the record is not kept: the caller frees it.
  bool _Keep(VValueBag* inRecord) {
    // Emptied outside the lock; the room its attributes took stays.
    inRecord->Destroy();
    std::lock_guard lock(fLock);
    if (fClosed || fKept.size() >= kMaxKept) return false;
    fKept.push_back(inRecord);
    return true;
  }

  std::mutex fLock;
  std::vector<VValueBag*> fKept;
  bool fClosed = false;
};

VLogger::VLogger() : fRecordStore(new RecordStore) {}

VValueBag* VLogger::_NewRecord() { return fRecordStore->NewRecord(); }

VLogger::~VLogger() {
  // First the reader task: until it is dead it may be delivering the
  // records to the listeners.
  _StopReader(-1);
  std::vector<ILogListener*> listeners;
  {
    std::lock_guard lock(fListenerLock);
    listeners.swap(fListeners);
    fListenerCount.store(0, std::memory_order_release);
    ReleaseRefCountable(&fReaderTask);
  }
  for (ILogListener* listener : listeners) listener->Release();
  std::vector<const VValueBag*> records;
  {
    std::lock_guard lock(fRingLock);
    _TakeOut(records);
  }
  for (const VValueBag* record : records) record->Release();
  fRecordStore->Close();
  fRecordStore->Release();
}

// ---------------------------------------------------------------- levels

bool VLogger::ShouldLog(EMessageLevel inLevel) const {
  if (!fFlushEnabled.load(std::memory_order_acquire)) return true;
  if (!fStarted.load(std::memory_order_acquire)) return false;
  return (fLevelMask.load(std::memory_order_relaxed) >> (static_cast<uint32_t>(inLevel) % 32)) & 1;
}

bool VLogger::WithTag(uint32_t inBit, bool inOn) {
  const uint32_t bit = 1u << (inBit % 32);
  const uint32_t before = inOn ? fLevelMask.fetch_or(bit) : fLevelMask.fetch_and(~bit);
  return (before & bit) != 0;
}

// ---------------------------------------------------------------- the ring

void VLogger::AddLogBag(const VValueBag* inRecord) {
  if (inRecord == nullptr) return;
  if (fWriteIndex >= kRingSize) {
    fWriteIndex = 0;
    fWrapped = true;
  }
  const VValueBag*& slot = fRing[fWriteIndex++];
  inRecord->Retain();
  if (slot != nullptr) slot->Release();
  slot = inRecord;
}

void VLogger::LogBag(const VValueBag* inRecord) {
  if (inRecord == nullptr || !ShouldLog(ILoggerBagKeys::level.Get(*inRecord))) return;
  // Counting, and freeing a dropped record, happen outside the lock.
  inRecord->Retain();
  const VValueBag* dropped;
  {
    std::lock_guard lock(fRingLock);
    if (fWriteIndex >= kRingSize) {
      fWriteIndex = 0;
      fWrapped = true;
    }
    dropped = std::exchange(fRing[fWriteIndex++], inRecord);
  }
  if (dropped != nullptr) dropped->Release();
  if (fDeliverAtOnce.load(std::memory_order_acquire) && fListenerCount.load(std::memory_order_acquire) > 0 &&
      tDelivering != this)
    Flush();
}

void VLogger::_TakeOut(std::vector<const VValueBag*>& outRecords) {
  if (fWriteIndex < 1) return;
  if (fWrapped) {
    outRecords.reserve(outRecords.size() + kRingSize);
    outRecords.insert(outRecords.end(), fRing + fWriteIndex, fRing + kRingSize);
  } else {
    outRecords.reserve(outRecords.size() + static_cast<size_t>(fWriteIndex));
  }
  outRecords.insert(outRecords.end(), fRing, fRing + fWriteIndex);
  std::fill(fRing, fRing + kRingSize, nullptr);
  fWriteIndex = 0;
  fWrapped = false;
}

void VLogger::Read(std::vector<const VValueBag*>& outRecords) {
  std::lock_guard lock(fRingLock);
  _TakeOut(outRecords);
}

void VLogger::LogMessage(EMessageLevel inLevel, const VString& inMessage, const VString& inSource) {
  if (!ShouldLog(inLevel)) return;
  VValueBag* record = _NewRecord();
  // The record is empty: its attributes are appended without a search.
  VValueBag::Attributes& attributes = record->GetAttributes();
  if (inSource.GetLength() > 0 && !inSource.IsNull()) {
    attributes.Append(ILoggerBagKeys::source, inSource);
  } else {
    VString source;
    GetDefaultLogSource(source);
    attributes.Append(ILoggerBagKeys::source, source);
  }
  // INFO is the level of a record without one.
  if (inLevel != StLogLevelKey::kDefault) attributes.Append(ILoggerBagKeys::level, VLong(inLevel));
  attributes.Append(ILoggerBagKeys::message, inMessage);
  LogBag(record);
  record->Release();
}

// ---------------------------------------------------------------- delivery

void VLogger::EnableFlush() {
  fFlushEnabled.store(true, std::memory_order_release);
  std::vector<const VValueBag*> records;
  std::lock_guard lock(fRingLock);
  _TakeOut(records);
  // Fewer than the ring holds: they go back in order from slot 0.
  for (const VValueBag* record : records) {
    if (ShouldLog(ILoggerBagKeys::level.Get(*record)))
      fRing[fWriteIndex++] = record;
    else
      record->Release();
  }
}

void VLogger::Flush() {
  if (!fFlushEnabled.load(std::memory_order_acquire)) return;
  std::vector<const VValueBag*> records;
  {
    // Held from taking the records out to their delivery, so that a second
    // flush cannot deliver a newer batch first.
    std::lock_guard delivery(fListenerLock);
    {
      std::lock_guard lock(fRingLock);
      _TakeOut(records);
    }
    if (records.empty()) return;
    const VLogger* outer = std::exchange(tDelivering, this);
    for (ILogListener* listener : fListeners) listener->Put(records);
    tDelivering = outer;
  }
  for (const VValueBag* record : records) record->Release();
}

void VLogger::MakeDurable() {
  if (!fFlushEnabled.load(std::memory_order_acquire)) return;
  Flush();
  // Under the listener lock, as deliveries are: no listener goes meanwhile.
  std::lock_guard delivery(fListenerLock);
  for (ILogListener* listener : fListeners) listener->MakeDurable();
}

// ---------------------------------------------------------------- listeners

bool VLogger::AddLogListener(ILogListener* inListener) {
  if (inListener == nullptr) return false;
  std::lock_guard lock(fListenerLock);
  // A reader that a stop ended is replaced; one that is still dying keeps
  // its place until it is dead.
  if (fReaderTask != nullptr && fReaderTask->GetState() == eTaskStateDead) ReleaseRefCountable(&fReaderTask);
  if (fReaderTask == nullptr) {
    VTask* reader = new VTask(kReaderStackSize, eTaskStylePreemptive, [this] { LogReaderTaskProc(this); });
    reader->SetName(VString("Logger"));
    // One that cannot start (Run told why) is not kept: nothing waits for
    // it, and the records wait for a flush.
    if (reader->Run())
      fReaderTask = reader;
    else
      reader->Release();
  }
  if (std::find(fListeners.begin(), fListeners.end(), inListener) != fListeners.end()) return false;
  inListener->Retain();
  fListeners.insert(fListeners.begin(), inListener);
  fListenerCount.store(fListeners.size(), std::memory_order_release);
  return true;
}

bool VLogger::RemoveLogListener(ILogListener* inListener) {
  // The listener gets what was queued before the call.
  Flush();
  if (inListener == nullptr) return false;
  {
    std::lock_guard lock(fListenerLock);
    auto it = std::find(fListeners.begin(), fListeners.end(), inListener);
    if (it == fListeners.end()) return false;
    fListeners.erase(it);
    fListenerCount.store(fListeners.size(), std::memory_order_release);
  }
  inListener->Release();
  return true;
}

// ---------------------------------------------------------------- the reader task

void VLogger::LogReaderTaskProc(VLogger* inLogger) {
  // The reader alone does not keep the process busy.
  VTask::ReleaseCurrentActivityToken();
  VTask* self = VTask::GetCurrent();
  while (self != nullptr && !self->IsDying()) {
    inLogger->Flush();
    VTask::Sleep(kReaderPeriodMs);
  }
}

bool VLogger::_StopReader(int32_t inTimeoutMs) {
  VTask* task;
  {
    std::lock_guard lock(fListenerLock);
    task = fReaderTask;
    if (task == nullptr) return true;
    task->Retain();
  }
  task->Kill();
  // The sleep in progress, or the next one, ends at once.
  task->WakeUp();
  bool dead;
  if (VTask::GetCurrent() == task) {
    // The reader stopping itself from a delivery: it ends when that returns.
    dead = false;
  } else if (inTimeoutMs < 0) {
    while (!task->WaitForDeath(1000)) {
    }
    dead = true;
  } else {
    dead = task->WaitForDeath(inTimeoutMs);
  }
  task->Release();
  return dead;
}

void VLogger::Stop() {
  _StopReader(3000);
  // What was logged after the reader's last pass.
  Flush();
}

}  // namespace qorv
