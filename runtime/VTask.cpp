#include "runtime/VTask.h"

#include "memory_strings/VIntlMgr.h"

namespace qorv {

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

}  // namespace qorv
