/*
 * Keeps the figures of one progress level and turns them into formatted text, a JSON object or a
 * bag for a peer. SaveToBag compares the level with an earlier copy and writes the differing
 * fields with their flags, LoadFromBag reads the fields those flags name, and UpdateFromRemoteInfo
 * applies them to an existing level. The attribute bag is cloned on every copy, and a version
 * number stands in for comparing its contents, while the collected JSON object is shared by
 * reference count. _SetExtraInfoBag and SetCollectedInfo replace these two pointers and release
 * what they held before.
 */
#include "runtime/VProgressIndicatorInfo.h"

#include <utility>

#include "json/VJSONCloner.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "runtime/ProgressBagAttributes.h"
#include "runtime/VSystem.h"
#include "runtime/VTask.h"
#include "values/VBoolean.h"
#include "values/VDuration.h"
#include "values/VLong.h"
#include "values/VTime.h"
#include "values/VValueBag.h"

namespace qorv {

using progress_bag::LongOf;
using progress_bag::Read;

namespace {

namespace Keys {
// SaveToBag writes and LoadFromBag reads under these names, so changing a text breaks the exchange
// with a peer that still uses the old one.
constexpr StPackedDictionaryKey fUpdateFlags = StaticKey("fUpdateFlags");
constexpr StPackedDictionaryKey fMessage = StaticKey("fMessage");
constexpr StPackedDictionaryKey fValue = StaticKey("fValue");
constexpr StPackedDictionaryKey fMax = StaticKey("fMax");
constexpr StPackedDictionaryKey fStartTime = StaticKey("fStartTime");
constexpr StPackedDictionaryKey fCanInterrupt = StaticKey("fCanInterrupt");
constexpr StPackedDictionaryKey fExtraInfoBagVersion = StaticKey("fExtraInfoBagVersion");
// Written under this name; the older readers looked the element up under
// "Extra", which a bag from them may still hold.
constexpr StPackedDictionaryKey ExtraInfo = StaticKey("ExtraInfo");
constexpr StPackedDictionaryKey Extra = StaticKey("Extra");
}  // namespace Keys

// The one child under the name; null when none or several.
VValueBag* UniqueElement(const VValueBag& inBag, const StPackedDictionaryKey& inName) {
  VBagArray* list = inBag.GetElements(inName);
  // GetNth counts from 1, so this is the first and only entry.
  return list != nullptr && list->GetCount() == 1 ? list->GetNth(1) : nullptr;
}

}  // namespace

VProgressIndicatorInfo::VProgressIndicatorInfo() : fUUID(true) {
  if (VTask* task = VTaskMgr::GetCurrentTask()) fTaskID = task->GetID();
  _ResetStartTime();
}

// fRemote is copied here because _CopyFrom, which assignment shares, leaves it out. The bag and
// collected pointers start as null, so _CopyFrom finds nothing to release.
VProgressIndicatorInfo::VProgressIndicatorInfo(const VProgressIndicatorInfo& inOther)
    : VObject(), fUUID(inOther.fUUID), fRemote(inOther.fRemote) {
  _CopyFrom(inOther);
}

VProgressIndicatorInfo& VProgressIndicatorInfo::operator=(const VProgressIndicatorInfo& inOther) {
  if (this != &inOther) {
    fUUID = inOther.fUUID;
    _CopyFrom(inOther);
  }
  return *this;
}

VProgressIndicatorInfo& VProgressIndicatorInfo::operator=(const VProgressIndicatorInfo* inOther) {
  // Falls through only for null; the code below leaves fRemote alone as well.
  if (inOther != nullptr) return *this = *inOther;
  fValue = 0;
  fMax = 0;
  fStartTime = 0;
  fMessage.Clear();
  fCanInterrupt = true;
  fExtraInfoBagVersion = 0;
  _SetExtraInfoBag(nullptr);
  fCollector = nullptr;
  SetCollectedInfo(nullptr);
  return *this;
}

// The collector is not released: fCollector is a plain pointer without a reference, so whoever
// sets it must keep it alive as long as it may be used.
VProgressIndicatorInfo::~VProgressIndicatorInfo() {
  ReleaseRefCountable(&fExtraInfoBag);
  ReleaseRefCountable(&fCollectedInfo);
}

void VProgressIndicatorInfo::_CopyFrom(const VProgressIndicatorInfo& inOther) {
  fTaskID = inOther.fTaskID;
  fMessage = inOther.fMessage;
  fValue = inOther.fValue;
  fMax = inOther.fMax;
  fStartTime = inOther.fStartTime;
  fCanInterrupt = inOther.fCanInterrupt;
  // A clone of its own keeps a later SetAttribute on one level from changing the other.
  _SetExtraInfoBag(inOther.fExtraInfoBag != nullptr ? inOther.fExtraInfoBag->Clone() : nullptr);
  fExtraInfoBagVersion = inOther.fExtraInfoBagVersion;
  fCollector = inOther.fCollector;
  SetCollectedInfo(inOther.fCollectedInfo);
}

// Takes over the caller's reference without another Retain, which suits the result of Clone. The
// version is not touched, so each caller has to set it or move it on.
void VProgressIndicatorInfo::_SetExtraInfoBag(VValueBag* inBag) {
  VValueBag* old = std::exchange(fExtraInfoBag, inBag);
  if (old != nullptr) old->Release();
}

void VProgressIndicatorInfo::Reset() {
  fValue = 0;
  fMax = 0;
  fMessage.Clear();
  _ResetStartTime();
  _SetExtraInfoBag(nullptr);
  // Counted on rather than set to 0, so that SaveToBag sees a difference from a copy taken before
  // the reset: with version 3 in the copy and 4 here, the peer is told that the attributes went.
  ++fExtraInfoBagVersion;
  fCollector = nullptr;
  SetCollectedInfo(nullptr);
}

void VProgressIndicatorInfo::_ResetStartTime() { fStartTime = VSystem::GetCurrentTime(); }

// The unsigned result stays right when the clock wraps once: a start at 4294967290 and a current
// time of 4 give 10. After about 49.7 days the count begins again at 0.
uint32_t VProgressIndicatorInfo::GetElapsedMilliseconds() const { return VSystem::GetCurrentTime() - fStartTime; }

void VProgressIndicatorInfo::SetCollectedInfo(VJSONObject* inInfo) {
  if (inInfo == fCollectedInfo) return;
  // Retained before the old object is released, in case the old one holds the last other reference
  // to the new one.
  if (inInfo != nullptr) inInfo->Retain();
  VJSONObject* old = std::exchange(fCollectedInfo, inInfo);
  if (old != nullptr) old->Release();
}

// ---------------------------------------------------------------- attributes

void VProgressIndicatorInfo::SetAttribute(const VString& inName, const VValueSingle& inValue) {
  if (fExtraInfoBag == nullptr) fExtraInfoBag = new VValueBag;
  fExtraInfoBag->SetAttribute(StPackedDictionaryKey(inName), inValue);
  ++fExtraInfoBagVersion;
}

void VProgressIndicatorInfo::RemoveAttribute(const VString& inName) {
  if (fExtraInfoBag == nullptr) return;
  fExtraInfoBag->RemoveAttribute(StPackedDictionaryKey(inName));
  // Moves on even when the name was not in the bag; the next SaveToBag against an earlier copy
  // then just sends the attributes again.
  ++fExtraInfoBagVersion;
}

VValueBag* VProgressIndicatorInfo::RetainExtraInfoBag() const {
  if (fExtraInfoBag != nullptr) fExtraInfoBag->Retain();
  return fExtraInfoBag;
}

// ---------------------------------------------------------------- message

int64_t VProgressIndicatorInfo::GetRateValue() const {
  // Read once, so that the test and the division see the same number even if the reporting task
  // stores 0 in between.
  const int64_t max = fMax;
  if (max <= 0) return 0;
  // 1 of 3 gives 33. The result has no upper limit: 5 of 4 gives 125, while -1 of 4 gives -25 and
  // is returned as 0.
  const int64_t rate = TruncateReal<int64_t>(static_cast<double>(fValue) / static_cast<double>(max) * 100.0);
  return rate < 0 ? 0 : rate;
}

void VProgressIndicatorInfo::GetMessage(VString& outMessage) const {
  if (fMessage.IsEmpty()) return;
  const uint32_t elapsed = GetElapsedMilliseconds();
  VTime startTime;
  VTime::Now(startTime);
  // fStartTime is a millisecond count and not a date, so the time of day is found by going back
  // from now by the elapsed time. Using one reading of it keeps "startTime" and "duration"
  // consistent.
  startTime.Substract(VDuration(elapsed));
  VRefPtr<VValueBag> figures = AdoptRef(new VValueBag);
  figures->SetAttribute(StaticKey("maxValue"), VLong8(fMax));
  figures->SetAttribute(StaticKey("curValue"), VLong8(fValue));
  figures->SetAttribute(StaticKey("rateValue"), VLong8(GetRateValue()));
  figures->SetAttribute(StaticKey("startTime"), startTime);
  figures->SetAttribute(StaticKey("duration"), VDuration(elapsed));
  // The figures are filled into the caller's copy; fMessage keeps its braces, so the next call can
  // fill in newer figures.
  outMessage = fMessage;
  outMessage.Format(figures.Get(), true);
}

// ---------------------------------------------------------------- JSON

void VProgressIndicatorInfo::GetJSONObject(VJSONObject& outObject) const {
  outObject.Clear();
  VString message;
  // Leaves the text empty when the level has no message, so "message" is present in either case.
  GetMessage(message);
  const uint32_t elapsed = GetElapsedMilliseconds();
  VTime startTime;
  VTime::Now(startTime);
  startTime.Substract(VDuration(elapsed));
  VString startText;
  startTime.GetStringLocalTime(startText);
  VString uuidText;
  fUUID.GetString(uuidText);
  outObject.SetProperty(VString("message"), VJSONValue(message));
  // A double holds whole numbers exactly up to 2^53; larger counts may be rounded.
  outObject.SetProperty(VString("maxValue"), VJSONValue(static_cast<double>(fMax)));
  outObject.SetProperty(VString("currentValue"), VJSONValue(static_cast<double>(fValue)));
  outObject.SetProperty(VString("interruptible"), VJSONValue(fCanInterrupt));
  outObject.SetProperty(VString("remote"), VJSONValue(fRemote));
  outObject.SetProperty(VString("uuid"), VJSONValue(uuidText));
  outObject.SetProperty(VString("taskId"), VJSONValue(static_cast<double>(fTaskID)));
  outObject.SetProperty(VString("startTime"), VJSONValue(startText));
  outObject.SetProperty(VString("duration"), VJSONValue(static_cast<double>(elapsed)));
  if (fCollectedInfo != nullptr) {
    // A collected property replaces one of the same name.
    VJSONValue collected;
    VJSONCloner cloner;
    // Merging a clone keeps later changes to outObject away from the object shared with other
    // copies. If cloning fails, the properties set above still stand.
    if (cloner.CloneObject(fCollectedInfo, collected) == VE_OK && collected.GetObject() != nullptr)
      outObject.MergeWith(collected.GetObject(), false);
  }
}

// ---------------------------------------------------------------- bag form

VError VProgressIndicatorInfo::SaveToBag(VValueBag& ioBag, VString& outKind,
                                         const VProgressIndicatorInfo* inPrevious) const {
  uint32_t flags = 0;
  // A message that changed in any way reaches the peer, even when only its
  // case or accents did.
  if (inPrevious == nullptr || !fMessage.EqualToStringRaw(inPrevious->fMessage)) {
    ioBag.SetAttribute(Keys::fMessage, fMessage);
    flags |= eUpdateMessage;
  }
  if (inPrevious == nullptr || fValue != inPrevious->fValue) {
    ioBag.SetAttribute(Keys::fValue, VLong8(fValue));
    flags |= eUpdateValue;
  }
  if (inPrevious == nullptr || fMax != inPrevious->fMax) {
    ioBag.SetAttribute(Keys::fMax, VLong8(fMax));
    flags |= eUpdateMax;
  }
  if (inPrevious == nullptr || fStartTime != inPrevious->fStartTime) {
    ioBag.SetAttribute(Keys::fStartTime, LongOf(fStartTime));
    flags |= eUpdateStartTime;
  }
  if (inPrevious == nullptr || fCanInterrupt != inPrevious->fCanInterrupt) {
    ioBag.SetAttribute(Keys::fCanInterrupt, VBoolean(fCanInterrupt));
    flags |= eUpdateCanInterrupt;
  }
  // Only the versions are compared, so any change to the bag must move the version on or the peer
  // will miss it.
  if (inPrevious == nullptr || fExtraInfoBagVersion != inPrevious->fExtraInfoBagVersion) {
    ioBag.SetAttribute(Keys::fExtraInfoBagVersion, LongOf(fExtraInfoBagVersion));
    flags |= eUpdateExtraVersion;
    if (fExtraInfoBag != nullptr) {
      // Cloned so that later attribute changes on this level do not reach the saved bag.
      VRefPtr<VValueBag> extra = AdoptRef(fExtraInfoBag->Clone());
      ioBag.AddElement(Keys::ExtraInfo, extra.Get());
    }
    // The bit without an element tells the peer that the attributes went.
    flags |= eUpdateExtraBag;
  }
  // A change of value and maximum alone gives 0x2 | 0x4 = 0x6. Without a previous information the
  // single bits are dropped and 0x400 stands for all of them.
  ioBag.SetAttribute(Keys::fUpdateFlags, LongOf(inPrevious == nullptr ? eUpdateAll : flags));
  outKind = VString("VProgressIndicatorInfo");
  return VE_OK;
}

VError VProgressIndicatorInfo::LoadFromBag(const VValueBag& inBag) {
  uint32_t flags = eUpdateAll;
  // 0x400 does not contain the single bits, so it is widened to all ones; otherwise the tests
  // below would each fail and nothing would be read.
  if (!Read<VLong>(inBag, Keys::fUpdateFlags, flags) || (flags & eUpdateAll) != 0) flags = ~0u;
  if (flags & eUpdateMessage) {
    if (!inBag.GetAttribute(Keys::fMessage, fMessage)) fMessage.Clear();
  }
  if (flags & eUpdateValue) Read<VLong8>(inBag, Keys::fValue, fValue);
  if (flags & eUpdateMax) Read<VLong8>(inBag, Keys::fMax, fMax);
  if (flags & eUpdateCanInterrupt) Read<VBoolean>(inBag, Keys::fCanInterrupt, fCanInterrupt);
  if (flags & eUpdateStartTime) Read<VLong>(inBag, Keys::fStartTime, fStartTime);
  if (flags & eUpdateExtraVersion) Read<VLong>(inBag, Keys::fExtraInfoBagVersion, fExtraInfoBagVersion);
  if (flags & eUpdateExtraBag) {
    // "Extra" is tried only when there is no "ExtraInfo" at all. Several elements "ExtraInfo" give
    // null, without a look at "Extra".
    const VValueBag* extra = inBag.GetElements(Keys::ExtraInfo) != nullptr ? UniqueElement(inBag, Keys::ExtraInfo)
                                                                           : UniqueElement(inBag, Keys::Extra);
    // Null drops the present attributes, which is how the bit without an element takes effect
    // here.
    _SetExtraInfoBag(extra != nullptr ? extra->Clone() : nullptr);
  }
  return VE_OK;
}

void VProgressIndicatorInfo::UpdateFromRemoteInfo(const VProgressIndicatorInfo& inOther, uint32_t inUpdateFlags) {
  // The assignment also brings over the UUID, task id, start time, collector and collected object,
  // which no single bit below does; the remote mark stays.
  if (inUpdateFlags & eUpdateAll) {
    *this = inOther;
    return;
  }
  if (inUpdateFlags & eUpdateMessage) fMessage = inOther.fMessage;
  if (inUpdateFlags & eUpdateValue) fValue = inOther.fValue;
  if (inUpdateFlags & eUpdateMax) fMax = inOther.fMax;
  if (inUpdateFlags & eUpdateCanInterrupt) fCanInterrupt = inOther.fCanInterrupt;
  // SaveToBag sets this bit and the next together. Taking one without the other would leave a
  // version that does not belong to the bag.
  if (inUpdateFlags & eUpdateExtraVersion) fExtraInfoBagVersion = inOther.fExtraInfoBagVersion;
  if (inUpdateFlags & eUpdateExtraBag)
    _SetExtraInfoBag(inOther.fExtraInfoBag != nullptr ? inOther.fExtraInfoBag->Clone() : nullptr);
}

}  // namespace qorv
