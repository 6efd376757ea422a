#pragma once
// What the fuzz targets run under: the block memory manager, the main task
// and a process object, as in the updater, so that hostile bytes take the
// roads they would take there (blocks from the manager, errors raised and
// pushed).

#include "app/VProcess.h"
#include "memory_strings/VCppMemMgr.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"

namespace qorv::fuzzing {

// Once per process, from LLVMFuzzerInitialize.
inline void StartLikeTheUpdater() {
  if (VObject::sCppMemMgr == nullptr) VObject::sCppMemMgr = new VCppMemMgr(VCppMemMgr::eAllocatorSystem);
  VTaskMgr::Init(nullptr);
  static VProcess process;
  VProcess::sInstance = &process;
  process.InitIntlManager();
}

// The errors an input raised go, so that they do not pile up across inputs.
inline void DropErrors() { VTask::FlushErrors(); }

}  // namespace qorv::fuzzing
