#include "runtime/mac/XMacStackCrawl.h"

#include <execinfo.h>

#include <algorithm>

namespace qorv {

void XMacStackCrawl::LoadFrames(int inSkip, int inCount) {
  // Room for the deepest useful stack plus the frames callers skip.
  constexpr int kMaxTaken = 58;
  void* taken[kMaxTaken];
  int count = backtrace(taken, kMaxTaken);
  int skip = std::max(inSkip, 0);
  fCount = 0;
  if (count > skip) {
    fCount = std::min({count - skip, std::max(inCount, 0), kMaxFrames});
    std::copy(taken + skip, taken + skip + fCount, fFrames);
  }
}

bool XMacStackCrawl::operator==(const XMacStackCrawl& inOther) const {
  return fCount == inOther.fCount && std::equal(fFrames, fFrames + fCount, inOther.fFrames);
}

}  // namespace qorv
