#pragma once
// Helpers of the string tests: a look at the buffer bookkeeping, and texts
// shown as ASCII so that failures read well.

#include <atomic>
#include <cstdio>
#include <string>

#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"

namespace qorv {

class VStringInspector {
 public:
  static constexpr uint8_t kBorrowed = VString::kBorrowedMark;
  static constexpr uint8_t kSystemBlock = VString::kSystemBlockMark;
  static constexpr uint8_t kExclusive = VString::kExclusiveMark;

  static int MaxLength(const VString& inString) { return inString.fMaxLength; }
  static int InlineMaxLength(const VString& inString) { return inString.fInlineMaxLength; }
  static bool OnInline(const VString& inString) { return inString._OnInline(); }
  static const UniChar* Buffer(const VString& inString) { return inString.fString; }
  static uint8_t Marks(const VString& inString) { return inString.fFlags & VString::kBufferMarks; }
  // Share count of a heap buffer.
  static uint32_t Count(const VString& inString) {
    return std::atomic_ref<uint32_t>(*inString._CountSlot()).load();
  }
  static uint32_t CountOf(UniChar* inBuffer, int inMaxLength) {
    return std::atomic_ref<uint32_t>(*VString::CountSlot(inBuffer, inMaxLength)).load();
  }
  static bool Realloc(VString& ioString, int inMaxLength, bool inKeep) {
    return ioString._ReallocBuffer(inMaxLength, inKeep);
  }
  static void EmptyBeforeRewriting(VString& ioString) { ioString._EmptyBeforeRewriting(); }
};

namespace testing {

// A UTF-16 literal as a string.
inline VString U(const char16_t* inText) { return VString(reinterpret_cast<const UniChar*>(inText)); }

// The text with every unit outside printable ASCII as \uXXXX.
inline std::string Show(const VString& inString) {
  std::string out;
  for (int i = 1; i <= inString.GetLength(); ++i) {
    UniChar c = inString.GetCPointer()[i - 1];
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", c);
      out += escaped;
    }
  }
  return out;
}

// While alive, the process's memory manager hands out no block.
class StNoMemory {
 public:
  StNoMemory() : fSaved(VObject::sCppMemMgr), fEmpty(new VCppMemMgr(static_cast<VCppMemMgr::EAllocatorKind>(3))) {
    VObject::sCppMemMgr = fEmpty;
  }
  ~StNoMemory() {
    VObject::sCppMemMgr = fSaved;
    delete fEmpty;
  }
  StNoMemory(const StNoMemory&) = delete;
  StNoMemory& operator=(const StNoMemory&) = delete;

 private:
  VCppMemMgr* fSaved;
  VCppMemMgr* fEmpty;
};

// Errors raised on this thread's task since the last call.
inline VError TakeLastError() {
  VTask* task = VTask::GetCurrent();
  VError error = task->GetLastError();
  task->FlushErrors();
  return error;
}

}  // namespace testing
}  // namespace qorv
