/*
 * Carries the state of an indicator's sessions between processes as a value bag. On the producing
 * side FromProgressInfo fills the fields and sets the bits of fFlags that vouch for them, then
 * SaveToBag writes the flagged ones. On the receiving side LoadFromBag reads fFlags first and lets
 * it choose what else to read. The levels travel either as the current level alone or as the whole
 * stack, and in both forms the back of fSessionStack is the current level. Nothing here takes a
 * lock.
 */
#include "runtime/VRemoteProgressSessionInfo.h"

#include "runtime/ProgressBagAttributes.h"
#include "values/VBoolean.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

namespace qorv {

using progress_bag::LongOf;
using progress_bag::Read;

namespace {

namespace Keys {
// SaveToBag and LoadFromBag share these keys, so changing one changes the form that both processes
// must agree on.
constexpr StPackedDictionaryKey fFlags = StaticKey("fFlags");
constexpr StPackedDictionaryKey fSessionCount = StaticKey("fSessionCount");
constexpr StPackedDictionaryKey fChangesVersion = StaticKey("fChangesVersion");
constexpr StPackedDictionaryKey fSessionVersion = StaticKey("fSessionVersion");
constexpr StPackedDictionaryKey fMasterSessionVersion = StaticKey("fMasterSessionVersion");
constexpr StPackedDictionaryKey fUserAbort = StaticKey("fUserAbort");
constexpr StPackedDictionaryKey fCanInterrupt = StaticKey("fCanInterrupt");
constexpr StPackedDictionaryKey fCurrent = StaticKey("fCurrent");
constexpr StPackedDictionaryKey fSessionStack = StaticKey("fSessionStack");
// Looked up in the level's own bag, inside the fCurrent element, not in the session's bag.
constexpr StPackedDictionaryKey fUpdateFlags = StaticKey("fUpdateFlags");
}  // namespace Keys

}  // namespace

VRemoteProgressSessionInfo::VRemoteProgressSessionInfo(const VRemoteProgressSessionInfo* inOther) {
  if (inOther != nullptr) *this = *inOther;
}

// fCurrentUpdateFlags is left out, so the target keeps its own value. fLevelsVersion is copied
// although it does not travel in the bag.
VRemoteProgressSessionInfo& VRemoteProgressSessionInfo::operator=(const VRemoteProgressSessionInfo& inOther) {
  if (this == &inOther) return *this;
  fSessionCount = inOther.fSessionCount;
  fSessionStack = inOther.fSessionStack;
  fChangesVersion = inOther.fChangesVersion;
  fMasterSessionVersion = inOther.fMasterSessionVersion;
  fSessionVersion = inOther.fSessionVersion;
  fUserAbort = inOther.fUserAbort;
  fCanInterrupt = inOther.fCanInterrupt;
  fFlags = inOther.fFlags;
  fLevelsVersion = inOther.fLevelsVersion;
  return *this;
}

// Needed before FromProgressInfo fills a used object again: that method ORs its flags in and
// appends a lone current level, so old bits and levels would otherwise remain.
void VRemoteProgressSessionInfo::Reset() {
  fFlags = 0;
  fSessionCount = 0;
  fChangesVersion = 0;
  fMasterSessionVersion = 0;
  fSessionVersion = 0;
  fUserAbort = false;
  fCanInterrupt = false;
  fSessionStack.clear();
  fLevelsVersion = 0;
}

void VRemoteProgressSessionInfo::FromProgressInfo(const VProgressIndicatorInfo* inCurrent,
                                                  const std::deque<VProgressIndicatorInfo>* inStack,
                                                  int32_t inSessionCount, uint32_t inChangesVersion,
                                                  uint32_t inSessionVersion, uint32_t inMasterSessionVersion) {
  // Bits set earlier, such as eUserAbort, survive. From empty flags, a lone current level ends at
  // 0x0F | 0x40 = 0x4F and a whole stack at 0x0F | 0x80 = 0x8F.
  fFlags |= eSessionCount | eChangesVersion | eSessionVersion | eMasterSessionVersion;
  fSessionCount = inSessionCount;
  fChangesVersion = inChangesVersion;
  fSessionVersion = inSessionVersion;
  fMasterSessionVersion = inMasterSessionVersion;
  if (inStack != nullptr) {
    fFlags |= eWholeStack;
    fSessionStack = *inStack;
    // The current level must go last, since SaveToBag and its comparison with the previous state
    // take it from the back.
    if (inCurrent != nullptr) fSessionStack.push_back(*inCurrent);
  } else if (inSessionCount >= 1 && inCurrent != nullptr) {
    fSessionStack.push_back(*inCurrent);
    fFlags |= eCurrentLevel;
  }
}

VError VRemoteProgressSessionInfo::SaveToBag(VValueBag& ioBag, VString& outKind,
                                             const VRemoteProgressSessionInfo* inPrevious) const {
  // Written whatever its value, because the loader can interpret no other attribute without it.
  ioBag.SetAttribute(Keys::fFlags, LongOf(fFlags));
  if (fFlags & eSessionCount) ioBag.SetAttribute(Keys::fSessionCount, VLong(fSessionCount));
  if (fFlags & eChangesVersion) ioBag.SetAttribute(Keys::fChangesVersion, LongOf(fChangesVersion));
  if (fFlags & eSessionVersion) ioBag.SetAttribute(Keys::fSessionVersion, LongOf(fSessionVersion));
  if (fFlags & eMasterSessionVersion) ioBag.SetAttribute(Keys::fMasterSessionVersion, LongOf(fMasterSessionVersion));
  if (fFlags & eUserAbort) ioBag.SetAttribute(Keys::fUserAbort, VBoolean(fUserAbort));
  if (fFlags & eCanInterrupt) ioBag.SetAttribute(Keys::fCanInterrupt, VBoolean(fCanInterrupt));
  VString kind;
  if (fFlags & eCurrentLevel) {
    if (!fSessionStack.empty()) {
      // A difference makes sense only between two states of the same level, and an equal session
      // count stands for that. With 2 sessions before and 2 now, the previous level is passed;
      // with 2 before and 3 now, null is.
      const bool differential = inPrevious != nullptr && inPrevious->fSessionCount >= 0 &&
                                inPrevious->fSessionCount == fSessionCount && !inPrevious->fSessionStack.empty();
      VRefPtr<VValueBag> current = AdoptRef(new VValueBag);
      fSessionStack.back().SaveToBag(*current, kind, differential ? &inPrevious->fSessionStack.back() : nullptr);
      ioBag.AddElement(Keys::fCurrent, current.Get());
    }
  } else if (fFlags & eWholeStack) {
    for (const VProgressIndicatorInfo& level : fSessionStack) {
      VRefPtr<VValueBag> element = AdoptRef(new VValueBag);
      level.SaveToBag(*element, kind, nullptr);
      ioBag.AddElement(Keys::fSessionStack, element.Get());
    }
  }
  // The kind each level reported in the local variable is dropped; the caller gets the kind of the
  // whole bag.
  outKind = VString("DistantSessionInfo");
  return VE_OK;
}

VError VRemoteProgressSessionInfo::LoadFromBag(const VValueBag& inBag) {
  fSessionStack.clear();
  fCurrentUpdateFlags = 0;
  // A flagged field the bag lacks reads as 0 or false.
  auto read = [&inBag](const StPackedDictionaryKey& inKey, auto& outField, auto inKind) {
    outField = {};
    Read<decltype(inKind)>(inBag, inKey, outField);
  };
  // Zeroed first, so that a bag without the attribute loads as one with nothing flagged. Fields
  // whose bit is clear keep the values they had before the load.
  fFlags = 0;
  Read<VLong>(inBag, Keys::fFlags, fFlags);
  if (fFlags & eSessionCount) read(Keys::fSessionCount, fSessionCount, VLong());
  if (fFlags & eChangesVersion) read(Keys::fChangesVersion, fChangesVersion, VLong());
  if (fFlags & eSessionVersion) read(Keys::fSessionVersion, fSessionVersion, VLong());
  if (fFlags & eMasterSessionVersion) read(Keys::fMasterSessionVersion, fMasterSessionVersion, VLong());
  if (fFlags & eUserAbort) read(Keys::fUserAbort, fUserAbort, VBoolean());
  if (fFlags & eCanInterrupt) read(Keys::fCanInterrupt, fCanInterrupt, VBoolean());
  if (fFlags & eCurrentLevel) {
    VBagArray* current = inBag.GetElements(Keys::fCurrent);
    // The flag stays set while the stack is empty, and the result is still VE_OK, so callers must
    // check the stack before taking its back.
    if (current == nullptr || current->GetCount() != 1) return VE_OK;
    VProgressIndicatorInfo level;
    level.LoadFromBag(*current->GetNth(1));
    fSessionStack.push_back(level);
    Read<VLong>(*current->GetNth(1), Keys::fUpdateFlags, fCurrentUpdateFlags);
  } else if (fFlags & eWholeStack) {
    if (VBagArray* levels = inBag.GetElements(Keys::fSessionStack)) {
      // Elements of a bag array count from 1, and going upwards keeps the saved order, with the
      // current level last.
      for (int i = 1; i <= levels->GetCount(); ++i) {
        VProgressIndicatorInfo level;
        level.LoadFromBag(*levels->GetNth(i));
        level.SetRemote(true);
        fSessionStack.push_back(level);
      }
    }
  }
  return VE_OK;
}

}  // namespace qorv
