#pragma once
// Root of the toolbox's classes.

#include <atomic>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VTypes.h"

QORV_API_BEGIN
namespace qorv {

class VCppMemMgr;
class VString;

class VObject {
 public:
  VObject() = default;
  VObject(const VObject&) = default;
  VObject& operator=(const VObject&) = default;
  virtual ~VObject() = default;

  // Writes a debug description into the buffer. On entry ioSize is the
  // buffer's capacity in bytes, on return the number of bytes written; the
  // result is the charset of those bytes.
  virtual CharSet DebugDump(char* ioBuffer, int& ioSize) const;

  // The debug description as a string.
  void DebugDump(VString& outDump) const;
  void DebugGetClassName(VString& outName) const;

  // The process's block memory manager; null until the entry point (or the
  // first user) creates it, never replaced afterwards.
  static VCppMemMgr* sCppMemMgr;
  // The manager, made by the first caller that finds none (kind 0, as the
  // entry point makes it), so that a program without a process object gets
  // its blocks too. Made once per process: null only when it cannot be made,
  // or while it is being made (its own construction takes no blocks from it).
  static VCppMemMgr* GetMainMemMgr() {
    VCppMemMgr* manager = std::atomic_ref<VCppMemMgr*>(sCppMemMgr).load(std::memory_order_acquire);
    return manager != nullptr ? manager : _MakeMainMemMgr();
  }

 private:
  static VCppMemMgr* _MakeMainMemMgr();
};

}  // namespace qorv
QORV_API_END
