#include "app/VLogger.h"

#include <algorithm>

#include "memory_strings/VString.h"
#include "runtime/VTask.h"

namespace qorv {

VLogger::VLogger() = default;

VLogger::~VLogger() {
  // First the reader task: until it is dead it may be delivering the
  // records to the listeners.
  _StopReader(-1);
  std::vector<ILogListener*> listeners;
  {
    StLocker<VCriticalSection> lock(&fListenerLock);
    listeners.swap(fListeners);
    ReleaseRefCountable(&fReaderTask);
  }
  for (ILogListener* listener : listeners) listener->Release();
  std::vector<const VValueBag*> records;
  {
    StLocker<VCriticalSection> lock(&fRingLock);
    _TakeOut(records);
  }
  for (const VValueBag* record : records) record->Release();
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
    StLocker<VCriticalSection> lock(&fRingLock);
    if (fWriteIndex >= kRingSize) {
      fWriteIndex = 0;
      fWrapped = true;
    }
    dropped = std::exchange(fRing[fWriteIndex++], inRecord);
  }
  if (dropped != nullptr) dropped->Release();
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
  StLocker<VCriticalSection> lock(&fRingLock);
  _TakeOut(outRecords);
}

void VLogger::LogMessage(EMessageLevel inLevel, const VString& inMessage, const VString& inSource) {
  if (!ShouldLog(inLevel)) return;
  VValueBag* record = new VValueBag;
  if (inSource.GetLength() > 0 && !inSource.IsNull()) {
    ILoggerBagKeys::source.Set(*record, inSource);
  } else {
    VString source;
    GetDefaultLogSource(source);
    ILoggerBagKeys::source.Set(*record, source);
  }
  ILoggerBagKeys::level.Set(*record, inLevel);
  ILoggerBagKeys::message.Set(*record, inMessage);
  LogBag(record);
  record->Release();
}

// ---------------------------------------------------------------- delivery

void VLogger::EnableFlush() {
  fFlushEnabled.store(true, std::memory_order_release);
  std::vector<const VValueBag*> records;
  StLocker<VCriticalSection> lock(&fRingLock);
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
  // Held from taking the records out to their delivery, so that a second
  // flush cannot deliver a newer batch first.
  StLocker<VCriticalSection> delivery(&fListenerLock);
  std::vector<const VValueBag*> records;
  {
    StLocker<VCriticalSection> lock(&fRingLock);
    _TakeOut(records);
  }
  if (records.empty()) return;
  for (ILogListener* listener : fListeners) listener->Put(records);
  for (const VValueBag* record : records) record->Release();
}

// ---------------------------------------------------------------- listeners

bool VLogger::AddLogListener(ILogListener* inListener) {
  if (inListener == nullptr) return false;
  StLocker<VCriticalSection> lock(&fListenerLock);
  // A reader that a stop ended is replaced; one that is still dying keeps
  // its place until it is dead.
  if (fReaderTask != nullptr && fReaderTask->GetState() == eTaskStateDead) ReleaseRefCountable(&fReaderTask);
  if (fReaderTask == nullptr) {
    fReaderTask = new VTask(kReaderStackSize, eTaskStylePreemptive, [this] { LogReaderTaskProc(this); });
    fReaderTask->SetName(VString("Logger"));
    fReaderTask->Run();
  }
  if (std::find(fListeners.begin(), fListeners.end(), inListener) != fListeners.end()) return false;
  inListener->Retain();
  fListeners.insert(fListeners.begin(), inListener);
  return true;
}

bool VLogger::RemoveLogListener(ILogListener* inListener) {
  // The listener gets what was queued before the call.
  Flush();
  if (inListener == nullptr) return false;
  {
    StLocker<VCriticalSection> lock(&fListenerLock);
    auto it = std::find(fListeners.begin(), fListeners.end(), inListener);
    if (it == fListeners.end()) return false;
    fListeners.erase(it);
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
    StLocker<VCriticalSection> lock(&fListenerLock);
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
