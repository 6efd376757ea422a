#include "json/VJSONNameCache.h"

#include <cstring>

namespace qorv {

namespace {

constexpr size_t kSlots = 1024;
// Longer names are seldom met again: each gets a text of its own.
constexpr int32_t kLongestCached = 64;
// Counts of a cached name taken at once and handed out one by one.
constexpr int32_t kReserve = 1024;

// Short texts compared in place, without a call.
inline bool SameUnits(const UniChar* inFirst, const UniChar* inSecond, int32_t inCount) {
  int32_t i = 0;
  for (; i + 4 <= inCount; i += 4) {
    uint64_t first, second;
    std::memcpy(&first, inFirst + i, sizeof(first));
    std::memcpy(&second, inSecond + i, sizeof(second));
    if (first != second) return false;
  }
  for (; i < inCount; ++i)
    if (inFirst[i] != inSecond[i]) return false;
  return true;
}

}  // namespace

VInlineString VJSONNameCache::Text(const UniChar* inUnits, int32_t inCount, uint32_t inHash) {
  if (inCount == 0) return VInlineString{0, nullptr, 0};
  if (inCount > kLongestCached) return VInlineString{inCount, VJSONValue::NewSharedText(inUnits, inCount), inCount};
  if (fSlots.empty()) fSlots.resize(kSlots);
  Slot& slot = fSlots[inHash & (kSlots - 1)];
  if (slot.fHash != inHash || slot.fText.fLength != inCount || slot.fText.fString == nullptr ||
      !SameUnits(slot.fText.fString, inUnits, inCount)) {
    _Settle();
    if (slot.fText.fString != nullptr) {
      fEvicted = slot.fText;
      fEvictedCounts = static_cast<uint32_t>(slot.fReserve + 1);
      __builtin_prefetch(VJSONValue::SharedTextCount(fEvicted), 1);
    }
    // A new text carries the slot's count and its reserve from the start.
    // It is returned from here, not read back from the slot just written,
    // which would stall.
    UniChar* buffer = VJSONValue::NewSharedText(inUnits, inCount, kReserve + 1);
    slot.fText = buffer == nullptr ? VInlineString{0, nullptr, 0} : VInlineString{inCount, buffer, inCount};
    slot.fHash = inHash;
    slot.fReserve = buffer == nullptr ? 0 : kReserve - 1;
    return buffer == nullptr ? VInlineString{0, nullptr, 0} : VInlineString{inCount, buffer, inCount};
  }
  if (slot.fReserve == 0) {
    VJSONValue::AddSharedTextCounts(slot.fText, kReserve);
    slot.fReserve = kReserve;
  }
  --slot.fReserve;
  return slot.fText;
}

void VJSONNameCache::_Settle() {
  VJSONValue::SubtractPrivateTextCounts(fEvicted, fEvictedCounts);
  fEvicted = VInlineString{0, nullptr, 0};
  fEvictedCounts = 0;
}

void VJSONNameCache::Clear() {
  _Settle();
  for (Slot& slot : fSlots) {
    VJSONValue::SubtractPrivateTextCounts(slot.fText, static_cast<uint32_t>(slot.fReserve + 1));
    slot = Slot();
  }
}

}  // namespace qorv
