#include "runtime/VTask.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

#include "memory_strings/VIntlMgr.h"
#include "runtime/VDebugMgr.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"

namespace qorv {

VTask::~VTask() { ReleaseRefCountable(&fErrorContext); }

VErrorTaskContext* VTask::GetErrorContext(bool inCreate) {
  VTask* task = GetCurrent();
  if (task == nullptr) return nullptr;
  if (task->fErrorContext == nullptr && inCreate) task->fErrorContext = new (std::nothrow) VErrorTaskContext;
  return task->fErrorContext;
}

bool VTask::PushError(VErrorBase* inError) {
  if (inError == nullptr) return false;
  VErrorTaskContext* stack = GetErrorContext(true);
  if (stack == nullptr) return false;
  bool silent = false;
  const bool pushed = stack->PushError(inError, &silent);
  if (pushed && !silent) VDebugMgr::Get().ErrorThrown(inError);
  return pushed;
}

bool VTask::PushRetainedError(VErrorBase* inError) {
  const bool pushed = PushError(inError);
  if (inError != nullptr) inError->Release();
  return pushed;
}

void VTask::PushErrors(const VErrorContext* inContext) {
  if (VErrorTaskContext* stack = GetErrorContext(true)) stack->PushErrorsFromContext(inContext);
}

void VTask::FlushErrors() {
  if (VErrorTaskContext* stack = GetErrorContext(false)) stack->Flush();
}

VError VTask::GetLastError() const { return fErrorContext != nullptr ? fErrorContext->GetLastError() : VE_OK; }

size_t VTask::CountErrors() const {
  const VErrorContext* top = fErrorContext != nullptr ? fErrorContext->GetLastContext() : nullptr;
  return top != nullptr ? top->GetErrorsCount() : 0;
}

bool VTask::FailedForMemory() const { return fErrorContext != nullptr && fErrorContext->FailedForMemory(); }

VTask* VTask::GetCurrent() {
  thread_local VTask sThreadTask;
  return &sThreadTask;
}

VIntlMgr* VTask::GetCurrentIntlManager() {
  // Until the process object owns one, a process-wide manager for the
  // system dialect, made once.
  static VIntlMgr* sProcessIntlMgr = VIntlMgr::Create(0, 0, 1);
  return sProcessIntlMgr;
}

void VTask::Sleep(int32_t inMilliseconds) {
  if (inMilliseconds <= 0) {
    sched_yield();
    return;
  }
  timespec remaining{inMilliseconds / 1000, static_cast<long>(inMilliseconds % 1000) * 1000000L};
  // A signal cuts the sleep short: sleep what is left.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &remaining, &remaining) == EINTR) {
  }
}

}  // namespace qorv
