/*
 * Maps value kinds to their descriptors and gives the base answers that value classes inherit. A
 * descriptor registers itself when constructed and unregisters when destroyed;
 * NewValueFromValueKind looks one up and lets it generate the value. Registrations live in a map
 * and, for kinds below 256, also in a table, and the two must change together. SetNull and
 * SetDirty update the flags and then call hooks. Many comparison variants are built on a few basic
 * ones, so a class that overrides a basic comparison changes the variants resting on it.
 */
#include "values/VValue.h"

#include <algorithm>
#include <map>
#include <new>

#include "files/VStream.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "values/VEmpty.h"

namespace qorv {

namespace {

using ValueInfoMap = std::map<ValueKind, const VValueInfo*>;

// Created at the first registration and never freed: descriptors of other
// units may unregister after this unit's statics are gone.
ValueInfoMap* sInfos = nullptr;
// The kinds below 256, every kind of this system's scalars and arrays, also
// stand in a table that costs no search: bags look kinds up for every
// attribute they read. Constant-initialised, so usable at any time.
constexpr size_t kTableKinds = 256;
const VValueInfo* sTable[kTableKinds] = {};

}  // namespace

// ---------------------------------------------------------------- options

VError VCompareOptions::ToJSON(VJSONObject* outObject) const {
  if (outObject != nullptr)
    outObject->SetProperty(VString("diacritical"),
                           VJSONValue(fDiacritical ? JSON_true : JSON_false));
  return VE_OK;
}

VError VCompareOptions::FromJSON(const VJSONObject* inObject) {
  // Only a boolean is accepted. A missing object, a missing property or a value of another type
  // leaves fDiacritical as it was, and the result is still VE_OK.
  if (inObject != nullptr) {
    VJSONValue value = inObject->GetProperty(VString("diacritical"));
    if (value.IsBool()) fDiacritical = value.GetBool();
  }
  return VE_OK;
}

// ------------------------------------------------------------ descriptors

VValueInfo::VValueInfo(ValueKind inKind) : VValueInfo(inKind, inKind) {}

// The registry keeps the bare pointer, so a descriptor must stay at its address until its
// destructor takes it out. Registration reads the true kind, which the initialisers have set by
// the time the body runs.
VValueInfo::VValueInfo(ValueKind inKind, ValueKind inTrueKind) : fKind(inKind), fTrueKind(inTrueKind) {
  VValue::RegisterValueInfo(this);
}

VValueInfo::~VValueInfo() { VValue::UnregisterValueInfo(this); }

// A descriptor that does not override this reports any two pieces of data as equal.
CompareResult VValueInfo::CompareTwoPtrToData(const void*, const void*, bool) const { return CR_EQUAL; }

CompareResult VValueInfo::CompareTwoPtrToDataBegining(const void*, const void*, bool) const {
  return CR_EQUAL;
}

// Passes on to the plain comparison, so a descriptor that overrides only CompareTwoPtrToData gets
// the same order here.
CompareResult VValueInfo::CompareTwoPtrToData_Like(const void* inPtr1, const void* inPtr2,
                                                   bool inDiacritical) const {
  return CompareTwoPtrToData(inPtr1, inPtr2, inDiacritical);
}

CompareResult VValueInfo::CompareTwoPtrToDataBegining_Like(const void* inPtr1, const void* inPtr2,
                                                           bool inDiacritical) const {
  return CompareTwoPtrToDataBegining(inPtr1, inPtr2, inDiacritical);
}

// Unlike the _Like forms, this one does not fall back on CompareTwoPtrToData; a descriptor has to
// override it separately, as VUUID_info does.
CompareResult VValueInfo::CompareTwoPtrToDataWithOptions(const void*, const void*,
                                                         const VCompareOptions&) const {
  return CR_EQUAL;
}

size_t VValueInfo::GetSizeOfValueDataPtr(const void*) const { return 0; }

size_t VValueInfo::GetAvgSpace() const { return 0; }

// --------------------------------------------------------------- registry

void VValue::RegisterValueInfo(const VValueInfo* inInfo) {
  // Runs during static initialisation: an allocation failure leaves the kind
  // unregistered rather than ending the program before main.
  try {
    // Created on demand because the order in which static objects of different units are built is
    // not fixed. The map is filled before the table, so a failed allocation leaves the kind out of
    // both. A later descriptor of the same true kind replaces the earlier one.
    if (sInfos == nullptr) sInfos = new ValueInfoMap;
    (*sInfos)[inInfo->GetTrueKind()] = inInfo;
    if (inInfo->GetTrueKind() < kTableKinds) sTable[inInfo->GetTrueKind()] = inInfo;
  } catch (const std::bad_alloc&) {
  }
}

// Both places are cleared, since lookups below 256 read the table alone and would otherwise return
// a destroyed descriptor.
void VValue::UnregisterValueInfo(const VValueInfo* inInfo) {
  if (sInfos != nullptr) sInfos->erase(inInfo->GetTrueKind());
  if (inInfo->GetTrueKind() < kTableKinds) sTable[inInfo->GetTrueKind()] = nullptr;
}

const VValueInfo* VValue::ValueInfoFromValueKind(ValueKind inKind) {
  // For small kinds the table's answer is final, null included: kind 13 reads sTable[13], while
  // kind 300 is searched for in the map.
  if (inKind < kTableKinds) return sTable[inKind];
  if (sInfos == nullptr) return nullptr;
  auto found = sInfos->find(inKind);
  return found == sInfos->end() ? nullptr : found->second;
}

// Returns null for an unregistered kind, so callers reading kinds from data must test the result.
VValue* VValue::NewValueFromValueKind(ValueKind inKind) {
  const VValueInfo* info = ValueInfoFromValueKind(inKind);
  return info == nullptr ? nullptr : info->Generate();
}

// ---------------------------------------------------------------- streams

int64_t GetStreamBytesLeft(VStream* inStream) {
  // A position beyond the end counts as nothing left: size 100 and position 120 give 0, not -20.
  return std::max<int64_t>(inStream->GetSize() - inStream->GetPos(), 0);
}

// Reading one byte past the end makes the stream record the failure itself, so later checks of its
// last error can see it. If the stream reports none, VE_STREAM_EOF is returned, so the result is
// an error in either case. The position is left at the end, not where the count stood.
VError RefuseStreamCount(VStream* ioStream) {
  ioStream->SetPos(ioStream->GetSize());
  uint8_t past;
  ioStream->GetData(&past, 1);
  return ioStream->GetLastError() != VE_OK ? ioStream->GetLastError() : VE_STREAM_EOF;
}

// ------------------------------------------------------------------ flags

void VValue::SetNull(bool inIsNull) {
  // Without a real change neither hook runs and the dirty flag stays as it is. A setter that
  // changes content but not the null state must mark the value dirty itself, as VUUID::_GotValue
  // does.
  if (IsNull() == inIsNull) return;
  fFlags = inIsNull ? (fFlags | kNullFlag) : (fFlags & ~kNullFlag);
  // Called with the new state already in place; VUUID's hook relies on that to tell whether it
  // should wipe its bytes.
  DoNullChanged();
  // The hook may not undo the change.
  fFlags = inIsNull ? (fFlags | kNullFlag) : (fFlags & ~kNullFlag);
  // A null change is also a content change. The dirty hook runs only on the step from clean to
  // dirty, not again for a value that was dirty before.
  if (!IsDirty()) {
    fFlags |= kDirtyFlag;
    DoDirtyChanged();
  }
}

// The flag is changed before the hook, so DoDirtyChanged sees the new state.
void VValue::SetDirty(bool inIsDirty) {
  if (IsDirty() == inIsDirty) return;
  fFlags = inIsDirty ? (fFlags | kDirtyFlag) : (fFlags & ~kDirtyFlag);
  DoDirtyChanged();
}

// ------------------------------------------------------------ base answers

const VValueInfo* VValue::GetValueInfo() const {
  // Built at the first call, which also registers it, and shared by the values whose class does
  // not override this method.
  static const VValueInfo_default<VEmpty, VK_UNDEFINED> sGenericInfo;
  return &sGenericInfo;
}

// The JSON defaults both raise the error and return it, so a class without JSON support does not
// pass for one that succeeded.
VError VValue::FromJSONString(const VString&, uint32_t) {
  _ThrowError(VE_UNIMPLEMENTED);
  return VE_UNIMPLEMENTED;
}

VError VValue::GetJSONString(VString&, uint32_t) const {
  _ThrowError(VE_UNIMPLEMENTED);
  return VE_UNIMPLEMENTED;
}

VError VValue::FromJSONValue(const VJSONValue&) {
  _ThrowError(VE_UNIMPLEMENTED);
  return VE_UNIMPLEMENTED;
}

VError VValue::GetJSONValue(VJSONValue& outJSONValue, uint32_t) const {
  // Set before the error is raised, so the caller does not go on with an old value in
  // outJSONValue.
  outJSONValue.SetUndefined();
  _ThrowError(VE_UNIMPLEMENTED);
  return VE_UNIMPLEMENTED;
}

// Compares nothing. A class with content must override this, or EqualToSameKindWithOptions will
// hold for any two of its values.
CompareResult VValue::CompareToSameKindWithOptions(const VValue*, const VCompareOptions&) const {
  return CR_EQUAL;
}

bool VValue::EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const {
  return CompareToSameKindWithOptions(inValue, inOptions) == CR_EQUAL;
}

CompareResult VValue::CompareToSameKindPtrWithOptions(const void*, const VCompareOptions&) const {
  return CR_EQUAL;
}

bool VValue::EqualToSameKindPtrWithOptions(const void* inPtrToValueData,
                                           const VCompareOptions& inOptions) const {
  return CompareToSameKindPtrWithOptions(inPtrToValueData, inOptions) == CR_EQUAL;
}

// Gives the result as seen from the stored data: the comparison runs with this value on the left
// and is then inverted.
CompareResult VValue::Swap_CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                           const VCompareOptions& inOptions) const {
  return InvertCompResult(CompareToSameKindPtrWithOptions(inPtrToValueData, inOptions));
}

CompareResult VValue::CompareToSameKind(const VValue*, bool) const { return CR_EQUAL; }

// Treats the beginning as the whole value, which suits fixed-size values; a kind where a prefix
// may match needs its own version.
CompareResult VValue::CompareBeginingToSameKind(const VValue* inValue, bool inDiacritical) const {
  return CompareToSameKind(inValue, inDiacritical);
}

bool VValue::EqualToSameKind(const VValue* inValue, bool inDiacritical) const {
  return CompareToSameKind(inValue, inDiacritical) == CR_EQUAL;
}

// False tells the caller that nothing was taken over.
bool VValue::FromValueSameKind(const VValue*) { return false; }

CompareResult VValue::CompareToSameKindPtr(const void*, bool) const { return CR_EQUAL; }

CompareResult VValue::Swap_CompareToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  return InvertCompResult(CompareToSameKindPtr(inPtrToValueData, inDiacritical));
}

CompareResult VValue::CompareBeginingToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  return CompareToSameKindPtr(inPtrToValueData, inDiacritical);
}

CompareResult VValue::IsTheBeginingToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  return CompareToSameKindPtr(inPtrToValueData, inDiacritical);
}

bool VValue::EqualToSameKindPtr(const void* inPtrToValueData, bool inDiacritical) const {
  return CompareToSameKindPtr(inPtrToValueData, inDiacritical) == CR_EQUAL;
}

// By default the _Like forms know no patterns and give the plain answers. They go through the
// plain methods, so an override of CompareToSameKind reaches CompareBeginingToSameKind_Like by way
// of CompareBeginingToSameKind.
CompareResult VValue::CompareToSameKind_Like(const VValue* inValue, bool inDiacritical) const {
  return CompareToSameKind(inValue, inDiacritical);
}

CompareResult VValue::CompareBeginingToSameKind_Like(const VValue* inValue, bool inDiacritical) const {
  return CompareBeginingToSameKind(inValue, inDiacritical);
}

bool VValue::EqualToSameKind_Like(const VValue* inValue, bool inDiacritical) const {
  return EqualToSameKind(inValue, inDiacritical);
}

CompareResult VValue::CompareToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  return CompareToSameKindPtr(inPtrToValueData, inDiacritical);
}

// Rests on CompareToSameKindPtr directly, so overriding CompareToSameKindPtr_Like alone does not
// alter this answer.
CompareResult VValue::Swap_CompareToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  return InvertCompResult(CompareToSameKindPtr(inPtrToValueData, inDiacritical));
}

CompareResult VValue::CompareBeginingToSameKindPtr_Like(const void* inPtrToValueData,
                                                        bool inDiacritical) const {
  return CompareBeginingToSameKindPtr(inPtrToValueData, inDiacritical);
}

CompareResult VValue::IsTheBeginingToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  return IsTheBeginingToSameKindPtr(inPtrToValueData, inDiacritical);
}

bool VValue::EqualToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  return EqualToSameKindPtr(inPtrToValueData, inDiacritical);
}

// Equality is the same from either side, so nothing needs inverting.
bool VValue::Swap_EqualToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical) const {
  return EqualToSameKindPtr(inPtrToValueData, inDiacritical);
}

// The base value has no flat data: loading and writing return the pointer without advancing it, in
// step with GetSpace's 0. A class that overrides one of the three must keep all of them in
// agreement, as VUUID does with 16 bytes.
const void* VValue::LoadFromPtr(const void* inData, bool) { return inData; }

void* VValue::WriteToPtr(void* ioData, bool, size_t) const { return ioData; }

size_t VValue::GetSpace(uint64_t&, size_t) const { return 0; }

// No bytes are read or written, but an error already standing on the stream is passed on rather
// than hidden behind VE_OK.
VError VValue::ReadFromStream(VStream* ioStream, int32_t) { return ioStream->GetLastError(); }

VError VValue::WriteToStream(VStream* ioStream, int32_t) const { return ioStream->GetLastError(); }

// From here on the defaults do nothing, for values that keep no data outside themselves.
VError VValue::Flush(void*, void*) const { return VE_OK; }
void VValue::SetReservedBlobNumber(int32_t) {}
void VValue::RestoreFromPop(void*) {}
void VValue::Detach(bool) {}
void VValue::SetOutsidePath(const VString&, bool) {}
// Leaves both outputs untouched, so callers should initialise them first.
void VValue::GetOutsidePath(VString&, bool*) {}
void VValue::SetOutsideSuffixe(const VString&) {}
void VValue::SetForcePathIfEmpty(bool) {}
void VValue::SetHintRecNum(int32_t, int32_t, int32_t, bool) {}
void VValue::AssociateRecord(void*, int32_t) {}

}  // namespace qorv
