#include "runtime/mac/XMacStackCrawl.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "memory_strings/VString.h"
#include "runtime/VSystem.h"

namespace qorv {

// Not inlined: its own frame is frame 0 of the capture.
[[gnu::noinline]] void XMacStackCrawl::LoadFrames(int inSkip, int inCount) {
  // Room for the deepest useful stack plus the frames callers skip.
  constexpr int kMaxTaken = 58;
  void* taken[kMaxTaken];
  int count = backtrace(taken, kMaxTaken);
  // A checking runtime may put its own wrapper of backtrace in front: the
  // caller's frame tells where this function's frame is.
  int self = 0;
  void* const caller = __builtin_return_address(0);
  for (int i = 1; i < count; ++i) {
    if (taken[i] == caller) {
      self = i - 1;
      break;
    }
  }
  int skip = self + std::max(inSkip, 0);
  fCount = 0;
  if (count > skip) {
    fCount = std::min({count - skip, std::max(inCount, 0), kMaxFrames});
    std::copy(taken + skip, taken + skip + fCount, fFrames);
  }
}

void XMacStackCrawl::Dump(FILE* inFile) const {
  if (inFile == nullptr || fCount < 1) return;
  char** symbols = backtrace_symbols(fFrames, fCount);
  for (int i = 0; i < fCount; ++i) {
    const unsigned number = static_cast<unsigned>(fCount - 1 - i);
    if (symbols != nullptr && symbols[i] != nullptr) {
      std::fprintf(inFile, "  :: frame %u: %s\n", number, symbols[i]);
    } else {
      // Without memory for the texts the addresses still tell where.
      std::fprintf(inFile, "  :: frame %u: [%p]\n", number, fFrames[i]);
    }
  }
  std::free(symbols);
}

void XMacStackCrawl::Dump(VString& ioText) const {
  for (int i = 0; i < fCount; ++i) {
    ioText.AppendCString("   {");
    ioText.AppendLong(fCount - 1 - i);
    ioText.AppendCString("} ");
    VString address;
    address.FromHexLong(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(fFrames[i])), true);
    ioText.AppendString(address);
    ioText.AppendCString(" - ");

    Dl_info info{};
    if (dladdr(fFrames[i], &info) != 0 && info.dli_sname != nullptr) {
      VString name;
      VSystem::DemangleSymbol(info.dli_sname, name);
      ioText.AppendString(name);
    } else {
      ioText.AppendCString("<inline>");
    }
    ioText.AppendUniChar('\n');
  }
}

bool XMacStackCrawl::operator==(const XMacStackCrawl& inOther) const {
  return fCount == inOther.fCount && std::equal(fFrames, fFrames + fCount, inOther.fFrames);
}

bool XMacStackCrawl::operator<(const XMacStackCrawl& inOther) const {
  if (fCount != inOther.fCount) return fCount < inOther.fCount;
  for (int i = 0; i < fCount; ++i) {
    if (fFrames[i] != inOther.fFrames[i])
      return reinterpret_cast<uintptr_t>(fFrames[i]) < reinterpret_cast<uintptr_t>(inOther.fFrames[i]);
  }
  return false;
}

}  // namespace qorv
