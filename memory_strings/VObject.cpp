#include "memory_strings/VObject.h"

#include <mutex>

#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VString.h"

namespace qorv {

VCppMemMgr* VObject::sCppMemMgr = nullptr;

VCppMemMgr* VObject::_MakeMainMemMgr() {
  // Threads racing to be first wait for the one that makes it. A manager
  // that is gone again (a test standing in for a time before it existed)
  // is not made anew.
  static std::mutex sMaking;
  static bool sMade = false;
  thread_local bool tMaking = false;
  if (tMaking) return nullptr;
  std::lock_guard<std::mutex> lock(sMaking);
  std::atomic_ref<VCppMemMgr*> main(sCppMemMgr);
  if (main.load(std::memory_order_acquire) == nullptr && !sMade) {
    tMaking = true;
    VCppMemMgr* manager = new VCppMemMgr(VCppMemMgr::eAllocatorFromBundle);
    tMaking = false;
    if (manager != nullptr) {
      main.store(manager, std::memory_order_release);
      sMade = true;
    }
  }
  return main.load(std::memory_order_acquire);
}

CharSet VObject::DebugDump(char* /*ioBuffer*/, int& ioSize) const {
  ioSize = 0;
  return VTC_UTF_8;
}

void VObject::DebugDump(VString& outDump) const {
  char buffer[1024];
  int size = sizeof(buffer);
  CharSet charSet = DebugDump(buffer, size);
  if (size < 0) size = 0;
  if (size > static_cast<int>(sizeof(buffer))) size = sizeof(buffer);
  outDump.FromBlock(buffer, static_cast<size_t>(size), charSet);
}

void VObject::DebugGetClassName(VString& outName) const { outName.Clear(); }

}  // namespace qorv
