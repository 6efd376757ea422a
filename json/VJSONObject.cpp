/*
 * Keeps an object's named properties in one list, with a hash index beside it once there are more
 * than eight, and lets an optional implementation and a class take part in reads and writes. A
 * read typically asks the implementation, then the list, then the class; a write asks the
 * implementation and the class's setter before it stores. Locked methods lead to underscored ones
 * that do the work on the list. A change to the list has to keep the index, the graph's links to
 * child containers and the stamp in step with it.
 */
#include "json/VJSONObject.h"

#include <cstring>

#include "json/VJSONArray.h"
#include "json/VJSONClass.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONCloner.h"
#include "json/VJSONFunctionContext.h"
#include "json/VJSONPropertyIterator.h"
#include "json/VJSONWriter.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTaskMgr.h"
#include "values/VValue.h"

namespace qorv {

// On an object with a storage locker this name is computed on reading and refused on writing, so
// it has no entry in the list. On other objects it is an ordinary name.
const VString VJSONObject::sLockerIDPropertyName("__LockerID");
// Zero means that no task is monitored.
std::atomic<int32_t> VJSONObject::sTaskToMonitor{0};
std::atomic<int32_t> VJSONObject::sTaskCounter{0};

namespace {

// Objects up to this many properties are searched without an index.
constexpr size_t kLinearSearchLimit = 8;

// The count is tested before memcmp because an empty name may have a null buffer, which memcmp
// must not be given.
bool SameUnits(const VInlineString& inName, const UniChar* inUnits, int32_t inCount) {
  return inName.fLength == inCount &&
         (inCount == 0 || std::memcmp(inName.fString, inUnits, static_cast<size_t>(inCount) * sizeof(UniChar)) == 0);
}

// The name of a string as a record with one count of its own.
VInlineString CountedName(const VString& inName) {
  // The count taken by RetainBuffer belongs to whoever gets the record. A null buffer with a
  // non-empty name tells _SetOwnProperty that memory ran out.
  VInlineString name{0, nullptr, 0};
  name.fString = inName.RetainBuffer(&name.fLength, &name.fMaxLength);
  return name;
}

bool IsMonitoredTask() {
  const int32_t task = VJSONObject::sTaskToMonitor.load(std::memory_order_relaxed);
  return task != 0 && VTaskMgr::GetCurrentTaskID() == task;
}

}  // namespace


// ====================================================================== properties

VJSONObject::Property::Property(const Property& inOther)
    : fName(inOther.fName), fHash(inOther.fHash), fValue(inOther.fValue) {
  // The copy shares the name's buffer, so it needs a count of its own for its destruction.
  VJSONValue::RetainSharedText(fName);
}

VJSONObject::Property& VJSONObject::Property::operator=(Property&& inOther) noexcept {
  // Assigning to itself would release the name that is about to be kept. Emptying the source's
  // name below leaves a single owner for its count.
  if (this != &inOther) {
    VJSONValue::ReleaseSharedText(fName);
    fName = inOther.fName;
    fHash = inOther.fHash;
    fValue = std::move(inOther.fValue);
    inOther.fName = VInlineString{0, nullptr, 0};
  }
  return *this;
}

// ====================================================================== lifetime

VJSONObject::VJSONObject(VJSONObject* inClassObject, IJSONObject* inImplementation, VStorageLocker* inLocker,
                         bool inNotCounted)
    : VJSONContainer(false, inLocker), fImplementation(inImplementation), fNotCounted(inNotCounted) {
  // The object takes its own count here, whereas _SetImplementation takes over the caller's.
  if (fImplementation != nullptr) fImplementation->Retain();
  VJSONClass* theClass = nullptr;
  if (inClassObject != nullptr) {
    // A class object whose implementation is not a VJSONClass gives null, and the new object then
    // has no class; the store's object class is used only when no class object was passed.
    theClass = dynamic_cast<VJSONClass*>(inClassObject->GetImplementation());
  } else if (VJSONClassStore* store = VJSONClassStore::GetProcessStore()) {
    theClass = store->GetObjectClass();
  }
  if (theClass != nullptr) {
    fClass = theClass;
    theClass->UseClassObject();
  }
  if (!fNotCounted && IsMonitoredTask()) sTaskCounter.fetch_add(1);
  // Comes last so that the implementation is handed an object whose class is already set.
  if (fImplementation != nullptr) fImplementation->IJSON_DoConnectDependencies(this);
}

// Takes over the caller's count on the implementation instead of adding one. The first
// implementation stays: a later one is released at once and never connected.
void VJSONObject::_SetImplementation(IJSONObject* inImplementation) {
  if (inImplementation == nullptr) return;
  if (fImplementation != nullptr) {
    inImplementation->Release();
    return;
  }
  fImplementation = inImplementation;
  fImplementation->IJSON_DoConnectDependencies(this);
}

// Does not call UseClassObject, yet the destructor calls UnuseClassObject on a class that is set.
// The caller must therefore have taken a use of the class for this object beforehand.
VJSONObject::VJSONObject(UsedClass, VJSONClass* inClass) : VJSONContainer(false, nullptr), fClass(inClass), fNotCounted(false) {
  if (IsMonitoredTask()) sTaskCounter.fetch_add(1);
}

VJSONObject::VJSONObject(VJSONObject* inClassObject, IJSONObject* inImplementation, bool inShared)
    : VJSONObject(inClassObject, inImplementation, inShared ? new VStorageLocker : nullptr, false) {
  // The object holds the only reference to its new locker.
  if (inShared) fStorageLocker->Release();
}

VJSONObject::~VJSONObject() {
  // The implementation is told first, while the class, the graph links and the properties are
  // still in place, and is released only after they have been dealt with.
  if (fImplementation != nullptr) fImplementation->IJSON_DoDisconnectDependencies(this);
  _ClearClass();
  _LeaveGraph();
  ReleaseRefCountable(&fImplementation);
  if (!fNotCounted && IsMonitoredTask()) sTaskCounter.fetch_sub(1);
}

// ====================================================================== finding

int32_t VJSONObject::_Find(const UniChar* inUnits, int32_t inCount, uint32_t inHash) const {
  // Without an index the list is short enough to walk. Hashes are compared first, so texts are
  // compared only when the hashes agree. The result is a place in fProperties, or -1.
  if (fIndex.empty()) {
    for (size_t i = 0; i < fProperties.size(); ++i) {
      const Property& property = fProperties[i];
      if (property.fHash == inHash && SameUnits(property.fName, inUnits, inCount)) return static_cast<int32_t>(i);
    }
    return -1;
  }
  int32_t place;
  _Probe(inUnits, inCount, inHash, &place);
  return place;
}

// Searches by linear probing from the slot given by the low bits of the hash; the mask needs a
// size that is a power of two. The upper half of an entry is the hash and the lower half the place
// plus one, so that zero can mark a free slot: place 3 is kept as 4. With 16 slots, hash 0x25
// starts at slot 5, goes on to 6 if that is taken, and wraps from 15 to 0. On a miss the free slot
// reached is returned, where the name can be entered.
size_t VJSONObject::_Probe(const UniChar* inUnits, int32_t inCount, uint32_t inHash, int32_t* outPlace) const {
  const size_t mask = fIndex.size() - 1;
  size_t slot = inHash & mask;
  for (; fIndex[slot] != 0; slot = (slot + 1) & mask) {
    const uint64_t entry = fIndex[slot];
    // Names with other hashes can lie in the same run of slots, so a mismatch moves on instead of
    // ending the search.
    if (static_cast<uint32_t>(entry >> 32) != inHash) continue;
    const uint32_t place = static_cast<uint32_t>(entry) - 1;
    if (SameUnits(fProperties[place].fName, inUnits, inCount)) {
      *outPlace = static_cast<int32_t>(place);
      return slot;
    }
  }
  *outPlace = -1;
  return slot;
}

// Gives the place of a name already present, or enters the new one and gives -1. After -1 the
// caller must append the property at exactly inPlace, or the index would point at the wrong entry.
int32_t VJSONObject::_FindOrIndex(const VInlineString& inName, uint32_t inHash, uint32_t inPlace) {
  int32_t place;
  const size_t slot = _Probe(inName.fString, inName.fLength, inHash, &place);
  if (place < 0) fIndex[slot] = IndexEntry(inHash, inPlace);
  return place;
}

// Does not look for an equal name, so the name must be known to be absent. The loop ends only
// because the table has a free slot, which the sizing in _RebuildIndex ensures.
void VJSONObject::_IndexInsert(uint32_t inHash, uint32_t inPlace) {
  const size_t mask = fIndex.size() - 1;
  size_t slot = inHash & mask;
  while (fIndex[slot] != 0) slot = (slot + 1) & mask;
  fIndex[slot] = IndexEntry(inHash, inPlace);
}

// Makes the index afresh from the list, or drops it when the list is back to eight or fewer. The
// size is a power of two and at least twice the number of properties, so at least half the slots
// stay free: 9 properties need 18 and get 32, and 17 need 34 and get 64.
void VJSONObject::_RebuildIndex() {
  if (fProperties.size() <= kLinearSearchLimit) {
    fIndex.clear();
    return;
  }
  size_t capacity = 16;
  while (capacity < fProperties.size() * 2) capacity *= 2;
  fIndex.clear();
  fIndex.resize(capacity, 0);
  for (size_t i = 0; i < fProperties.size(); ++i) _IndexInsert(fProperties[i].fHash, static_cast<uint32_t>(i));
}

// Replaces the value at inPlace, or appends a property when it is negative. With inNameCounted the
// caller hands over one count on the name, which a new entry keeps and a replacement gives back.
// Without it, a new entry takes a count of its own. With inConnect false the graph is left to the
// caller. inPlace must come from a search made under the same lock, since a removal shifts places.
bool VJSONObject::_StoreOwnProperty(int32_t inPlace, const VInlineString& inName, uint32_t inHash,
                                    VJSONValue&& inValue, bool inNameCounted, bool inConnect) {
  // Looked up now because inValue is moved from before the child is connected.
  VJSONContainer* child = inConnect ? ContainerOf(inValue) : nullptr;
  if (inPlace >= 0) {
    Property& property = fProperties[static_cast<size_t>(inPlace)];
    if (inNameCounted) VJSONValue::ReleaseSharedText(inName);
    // The old value must leave the graph while it can still be read, before the new one overwrites
    // it.
    VJSONGraph::Disconnect(fGraph, property.fValue);
    property.fValue = std::move(inValue);
  } else {
    if (!inNameCounted) VJSONValue::RetainSharedText(inName);
    const uint32_t place = static_cast<uint32_t>(fProperties.size());
    fProperties.emplace_back(inName, inHash, std::move(inValue));
    if (fProperties.size() > kLinearSearchLimit) {
      // The ninth property finds no index and builds one of 32 slots; the tenth to sixteenth are
      // inserted singly, and the seventeenth rebuilds it with 64. A rebuild already covers the
      // property just appended.
      if (fIndex.size() < fProperties.size() * 2)
        _RebuildIndex();
      else
        _IndexInsert(inHash, place);
    }
  }
  if (child != nullptr) VJSONGraph::Connect(this, child);
  if (fStamp != nullptr) fStamp->Increment();
  return true;
}

bool VJSONObject::_IsLockerIDName(const VString& inName) const {
  return fStorageLocker != nullptr && inName.EqualToStringRaw(sLockerIDPropertyName);
}

VJSONValue VJSONObject::_LockerIDValue() const {
  return VJSONValue(static_cast<double>(static_cast<int32_t>(GetSharedID())));
}

// ====================================================================== reading

VJSONValue VJSONObject::GetProperty(const VString& inName, VDBLanguageContext* inContext) const {
  // Own properties win over the class's functions, and functions over its getters. An
  // implementation that answers with anything but eJSON_NotHandled, a failure included, ends the
  // search with whatever it left in result.
  VJSONValue result;
  {
    StReadLock lock(this);
    if (fImplementation != nullptr &&
        fImplementation->IJSON_GetProperty(this, inName, result, inContext) != eJSON_NotHandled)
      return result;
    result = _GetOwnProperty(inName);
  }
  // The read lock has been given up by now, so a getter's code does not run under it. A stored
  // value is never undefined through _SetOwnProperty, so undefined here stands for not found.
  if (result.IsUndefined() && fClass != nullptr) {
    if (VJSONObject* member = fClass->FindFunction(inName)) {
      result.SetObject(member);
    } else if (VJSONObject* getter = fClass->FindGetter(inName)) {
      getter->CallAsFunction(const_cast<VJSONObject*>(this), nullptr, nullptr, result, nullptr, inContext);
    }
  }
  return result;
}

VJSONValue VJSONObject::GetOwnProperty(const VString& inName) const {
  StReadLock lock(this);
  return _GetOwnProperty(inName);
}

VJSONValue VJSONObject::_GetOwnProperty(const VString& inName) const {
  if (_IsLockerIDName(inName)) return _LockerIDValue();
  const int32_t place = _Find(inName);
  return place >= 0 ? fProperties[static_cast<size_t>(place)].fValue : VJSONValue();
}

// An implementation that reports eJSON_Handled with an undefined value overrules the stored
// properties: they are not searched, and the question goes to the prototype.
bool VJSONObject::HasProperty(const VString& inName, VDBLanguageContext* inContext) const {
  {
    StReadLock lock(this);
    EJSONStatus status = eJSON_NotHandled;
    if (fImplementation != nullptr) {
      VJSONValue scratch;
      status = fImplementation->IJSON_GetProperty(this, inName, scratch, inContext);
      if (status == eJSON_Handled && !scratch.IsUndefined()) return true;
    }
    if (status == eJSON_NotHandled && (_IsLockerIDName(inName) || _Find(inName) >= 0)) return true;
  }
  VJSONObject* prototype = _GetPrototype();
  // The test against this stops an object that is its own prototype from asking itself without
  // end. The prototype is asked with no context.
  return prototype != nullptr && prototype != this && prototype->HasProperty(inName, nullptr);
}

bool VJSONObject::HasOwnProperty(const VString& inName) const {
  StReadLock lock(this);
  return _HasOwnProperty(inName);
}

bool VJSONObject::_HasOwnProperty(const VString& inName) const { return _IsLockerIDName(inName) || _Find(inName) >= 0; }

// Getters of the class count as content, so an object with an empty list is still not empty when
// its class has them.
bool VJSONObject::IsEmpty() const {
  StReadLock lock(this);
  if (!fProperties.empty()) return false;
  if (fImplementation != nullptr && !fImplementation->IJSON_IsEmpty(this)) return false;
  return fClass == nullptr || !fClass->HasGetters();
}

// Stored properties are not reached by index; only the implementation answers. Without one the
// value is undefined and the status eJSON_NotHandled, which tells this case from an element that
// is itself undefined.
VJSONValue VJSONObject::GetPropertyByIndex(size_t inIndex, EJSONStatus* outStatus) const {
  StReadLock lock(this);
  VJSONValue value;
  EJSONStatus status = eJSON_NotHandled;
  if (fImplementation != nullptr) status = fImplementation->IJSON_GetPropertyByIndex(this, inIndex, value);
  if (outStatus != nullptr) *outStatus = status;
  return value;
}

size_t VJSONObject::GetCountPropertiesByIndex(EJSONStatus* outStatus) const {
  StReadLock lock(this);
  size_t count = 0;
  EJSONStatus status = eJSON_NotHandled;
  if (fImplementation != nullptr) status = fImplementation->IJSON_GetCountPropertiesByIndex(this, count);
  if (outStatus != nullptr) *outStatus = status;
  return count;
}

// Returns copies made under the lock, each with its own count on the name, so the caller can use
// them after the lock is gone.
std::vector<VJSONObject::Property> VJSONObject::GetInternalProperties() const {
  StReadLock lock(this);
  return std::vector<Property>(fProperties.begin(), fProperties.end());
}

VError VJSONObject::GetString(VString& outString) const {
  outString.FromString(VJSONValue::sObjectString);
  return VE_OK;
}

VError VJSONObject::GetDescription(VString& outText, bool inTruncate, VDBLanguageContext* inContext) const {
  if (fImplementation != nullptr) {
    const EJSONStatus status = fImplementation->IJSON_GetDescription(this, outText);
    // A failure by the implementation becomes an error here; the writer is used only when it did
    // not handle the request.
    if (status != eJSON_NotHandled) return status == eJSON_Handled ? VE_OK : VE_UNKNOWN_ERROR;
  }
  StReadLock lock(this);
  VJSONWriter writer(inContext, inTruncate ? 0x4001 : 0x1);
  return writer.StringifyObject(this, outText);
}

void VJSONObject::GetClassName(VString& outName) const {
  outName.Clear();
  if (fImplementation != nullptr &&
      fImplementation->IJSON_GetClassName(this, outName) != eJSON_NotHandled && !outName.IsEmpty() && !outName.IsNull())
    return;
  // Cleared again because the implementation may have written to outName and then declined, or
  // left it null. An empty or null name counts as no answer.
  outName.Clear();
  if (fClass != nullptr) outName.FromString(fClass->GetName());
  if (outName.IsEmpty() || outName.IsNull()) outName.FromCString(fStorageLocker != nullptr ? "Shared Object" : "Object");
}

// ====================================================================== class

void VJSONObject::_SetClass(VJSONClass* inClass) {
  // Null is ignored, so a class is taken away only through _ClearClass.
  if (inClass == nullptr || inClass == fClass) return;
  // The new class is in use before the old one is let go, so anything the two share is not given
  // up in between.
  inClass->UseClassObject();
  VJSONClass* old = fClass;
  fClass = inClass;
  if (old != nullptr) old->UnuseClassObject();
}

void VJSONObject::_ClearClass() {
  VJSONClass* old = fClass;
  // The field is emptied before the use is given back, so that code run by that call finds no
  // class here.
  fClass = nullptr;
  if (old != nullptr) old->UnuseClassObject();
}

VJSONObject* VJSONObject::GetClassObject() const { return fClass != nullptr ? fClass->GetClassObject() : nullptr; }

VJSONObject* VJSONObject::_GetPrototype() const { return fClass != nullptr ? fClass->GetPrototype() : nullptr; }

bool VJSONObject::IsGenericObject() const { return fClass == nullptr || fClass->GetInheritanceDepth() == 0; }

// The object's own class counts too; the walk then goes up through the superclasses. No class, or
// a null argument, gives false.
bool VJSONObject::IsInstanceOf(const VJSONClass* inClass) const {
  for (const VJSONClass* theClass = fClass; theClass != nullptr; theClass = theClass->GetSuperClass())
    if (theClass == inClass) return true;
  return false;
}

bool VJSONObject::IsInstanceOf(const VJSONObject* inClassObject) const {
  const VJSONClass* theClass =
      inClassObject != nullptr ? dynamic_cast<const VJSONClass*>(inClassObject->GetImplementation()) : nullptr;
  // A null object, or one that is not a class, raises an error besides the false result, which
  // distinguishes it from a plain mismatch.
  if (theClass == nullptr) {
    _ThrowError(VE_JSON_NOT_A_CLASS);
    return false;
  }
  return IsInstanceOf(theClass);
}

bool VJSONObject::IsShared() const { return fStorageLocker != nullptr || _IsSharable(); }

bool VJSONObject::_IsSharable() const {
  // The call needs somewhere to put this answer, but only its result matters here.
  bool join = false;
  return fImplementation != nullptr && fImplementation->IJSON_IsSharable(this, join);
}

// ====================================================================== writing

bool VJSONObject::SetProperty(const VString& inName, const VJSONValue& inValue, VDBLanguageContext* inContext) {
  // Storing undefined means removal, and true is returned even when there was nothing to remove.
  if (inValue.IsUndefined()) {
    RemoveProperty(inName);
    return true;
  }
  // The implementation and the setter are asked before the write lock is taken, so their code runs
  // outside it. A failure from either is final; only eJSON_NotHandled lets the value reach the
  // list.
  if (fImplementation != nullptr) {
    const EJSONStatus status = fImplementation->IJSON_SetProperty(this, inName, inValue, inContext);
    if (status != eJSON_NotHandled) return status == eJSON_Handled;
  }
  if (fClass != nullptr) {
    if (VJSONObject* setter = fClass->FindSetter(inName)) {
      std::vector<VJSONValue> arguments{inValue};
      VJSONValue scratch;
      const EJSONStatus status = setter->CallAsFunction(this, nullptr, &arguments, scratch, nullptr, inContext);
      if (status != eJSON_NotHandled) return status == eJSON_Handled;
    }
  }
  StWriteLock lock(this, IsSharedValue(inValue));
  return _SetOwnProperty(inName, inValue);
}

// Goes straight to the list, past the implementation and the class's setters.
bool VJSONObject::SetOwnProperty(const VString& inName, const VJSONValue& inValue) {
  if (inValue.IsUndefined()) {
    RemoveOwnProperty(inName);
    return true;
  }
  StWriteLock lock(this, IsSharedValue(inValue));
  return _SetOwnProperty(inName, inValue);
}

bool VJSONObject::_SetOwnProperty(const VString& inName, const VJSONValue& inValue) {
  if (inValue.IsUndefined()) {
    _RemoveOwnProperty(inName);
    return true;
  }
  // A shared object has further conditions: the locker ID name is reserved, the object must be in
  // use, and the locker must accept the value. A static locker then takes only null, objects and
  // arrays. They are checked before the list is touched, so a refusal leaves the properties
  // unchanged.
  if (fStorageLocker != nullptr) {
    if (inName.EqualToStringRaw(sLockerIDPropertyName)) return false;
    if (!_CheckInUse(VE_JSON_OBJECT_NOT_IN_USE)) return false;
    if (!fStorageLocker->AssignValue(inValue)) return false;
    if (fStorageLocker->IsStatic()) {
      const JSONType type = inValue.GetType();
      if (type != JSON_null && type != JSON_object && type != JSON_array && type != JSON_undefined) {
        _ThrowError(VE_JSON_STATIC_LOCKER_VALUE);
        return false;
      }
    }
  }
  const uint32_t hash = HashName(inName.GetCPointer(), inName.GetLength());
  const int32_t place = _Find(inName.GetCPointer(), inName.GetLength(), hash);
  // Passing the entry's own name as not counted leaves its count as it is.
  if (place >= 0) return _StoreOwnProperty(place, fProperties[static_cast<size_t>(place)].fName, hash, VJSONValue(inValue), false);
  const VInlineString name = CountedName(inName);
  // An empty name may rightly have no buffer, so only a longer one without a buffer means that
  // memory ran out.
  if (name.fString == nullptr && inName.GetLength() > 0) {
    _ThrowError(VE_NOT_ENOUGH_MEMORY);
    return false;
  }
  return _StoreOwnProperty(-1, name, hash, VJSONValue(inValue), true);
}

// Builds an object in one block: the object itself, then its property slots, then the index if
// there is one. Names and values are moved out of the given range. For a repeated name the later
// value wins but keeps the first one's place: a=1, b=2, a=3 becomes a=3, b=2. The name of such a
// repeat stays in the range, for the caller to dispose of.
VJSONObject* VJSONObject::_NewWithProperties(Property* inFirst, Property* inLast, VJSONClass* inUsedClass,
                                             VJSONBlockArena* inArena) {
  // The parts follow each other without padding, so each size must keep the next part aligned.
  static_assert(sizeof(VJSONObject) % alignof(Property) == 0 && sizeof(Property) % alignof(uint64_t) == 0);
  const size_t count = static_cast<size_t>(inLast - inFirst);
  // Sized as in _RebuildIndex, but from the count with repeats included, so the table is at most
  // half full: 10 properties get 32 slots.
  size_t indexSize = 0;
  if (count > kLinearSearchLimit) {
    indexSize = 16;
    while (indexSize < count * 2) indexSize *= 2;
  }
  void* block = NewBlock(sizeof(VJSONObject) + count * sizeof(Property) + indexSize * sizeof(uint64_t), inArena);
  auto* object = new (block) VJSONObject(UsedClass{}, inUsedClass);
  char* slots = static_cast<char*>(block) + sizeof(VJSONObject);
  object->fProperties.Borrow(reinterpret_cast<Property*>(slots), count);
  if (indexSize != 0) {
    object->fIndex.Borrow(reinterpret_cast<uint64_t*>(slots + count * sizeof(Property)), indexSize);
    object->fIndex.resize(indexSize, 0);
  }
  // The index of a large object outgrows the caches: its slots are asked
  // for a few properties ahead.
  constexpr ptrdiff_t kAhead = 8;
  for (Property* property = inFirst; property != inLast; ++property) {
    // The test keeps property[kAhead] inside the range: of 10 properties, only the first two look
    // ahead, at the ninth and tenth.
    if (indexSize != 0 && inLast - property > kAhead)
      __builtin_prefetch(&object->fIndex[property[kAhead].fHash & (indexSize - 1)], 1);
    // Done before the value is moved out of the range below.
    if (VJSONContainer* child = ContainerOf(property->fValue)) _CountSlot(child);
    // Large objects find a repeated name and index a new one in one probe.
    const uint32_t next = static_cast<uint32_t>(object->fProperties.size());
    // next is the place emplace_back will give the property, as _FindOrIndex requires.
    const int32_t place = indexSize != 0 ? object->_FindOrIndex(property->fName, property->fHash, next)
                                         : object->_Find(property->fName.fString, property->fName.fLength, property->fHash);
    if (place >= 0) {
      object->fProperties[static_cast<size_t>(place)].fValue = std::move(property->fValue);
      continue;
    }
    object->fProperties.emplace_back(std::move(*property));
  }
  return object;
}

// Takes over the caller's count on the name whether or not the property exists. A child container
// gets _CountSlot instead of a full connection to this object.
void VJSONObject::_SetUnconnectedProperty(const VInlineString& inName, uint32_t inHash, VJSONValue&& inValue) {
  VJSONContainer* child = ContainerOf(inValue);
  const int32_t place = _Find(inName.fString, inName.fLength, inHash);
  _StoreOwnProperty(place, inName, inHash, std::move(inValue), true, false);
  if (child != nullptr) _CountSlot(child);
}

void VJSONObject::RemoveProperty(const VString& inName) {
  // Any answer but eJSON_NotHandled, a failure included, leaves the stored properties alone.
  if (fImplementation != nullptr && fImplementation->IJSON_RemoveProperty(this, inName) != eJSON_NotHandled) return;
  RemoveOwnProperty(inName);
}

void VJSONObject::RemoveOwnProperty(const VString& inName) {
  StWriteLock lock(this, false);
  _RemoveOwnProperty(inName);
}

void VJSONObject::_RemoveOwnProperty(const VString& inName) {
  if (!_CheckInUse(VE_JSON_OBJECT_NOT_IN_USE)) return;
  // The stamp moves even when the name is not found.
  if (fStamp != nullptr) fStamp->Increment();
  const int32_t place = _Find(inName);
  if (place >= 0) _RemoveInternalProperty(static_cast<size_t>(place));
}

// Erasing shifts the later properties down, so place 3 becomes 2 when 2 is removed and the index
// entries no longer fit; hence the rebuild. It also drops the index once eight are left.
void VJSONObject::_RemoveInternalProperty(size_t inPlace) {
  VJSONGraph::Disconnect(fGraph, fProperties[inPlace].fValue);
  fProperties.erase(fProperties.begin() + inPlace, fProperties.begin() + inPlace + 1);
  if (!fIndex.empty()) _RebuildIndex();
}

void VJSONObject::Clear() {
  // Unlike RemoveProperty, this goes on to empty the list whatever the implementation answers.
  if (fImplementation != nullptr) fImplementation->IJSON_Clear(this);
  ClearInternalProperties();
}

void VJSONObject::ClearInternalProperties() {
  StWriteLock lock(this, false);
  if (!_CheckInUse(VE_JSON_OBJECT_NOT_IN_USE)) return;
  // Child containers must leave the graph while the list still shows which they are, before it is
  // cleared.
  _DropContainerSlots();
  fProperties.clear();
  fIndex.clear();
  if (fStamp != nullptr) fStamp->Increment();
}

// Resets a property to an empty value of its kind instead of removing it. A missing one is not
// created. Null and false stay as they are but are still written back, so the implementation or a
// setter sees the write.
void VJSONObject::ClearProperty(const VString& inName, VDBLanguageContext* inContext) {
  VJSONValue value = GetProperty(inName, inContext);
  switch (value.GetType()) {
    case JSON_undefined: return;
    case JSON_date: value.SetDate(0, 0, 0); break;
    case JSON_null:
    case JSON_false: break;
    default: value.Clear(); break;
  }
  SetProperty(inName, value, inContext);
}

bool VJSONObject::SetProperties(const std::vector<std::pair<VString, VJSONValue>>& inProperties,
                                VDBLanguageContext* inContext) {
  if (inProperties.empty()) return true;
  // The end call is made even after a failed begin, so the two are always paired once the
  // implementation has been asked.
  if (fImplementation != nullptr && fImplementation->IJSON_BeginChangeProperties() == eJSON_Failed) {
    fImplementation->IJSON_EndChangeProperties();
    return false;
  }
  bool ok = true;
  // Stops at the first failure; properties set before it keep their new values.
  for (const auto& [name, value] : inProperties)
    if (!(ok = SetProperty(name, value, inContext))) break;
  if (fImplementation != nullptr && fImplementation->IJSON_EndChangeProperties() == eJSON_Failed) ok = false;
  return ok;
}

VError VJSONObject::MergeWith(const VJSONObject* inOther, bool inOnlyMissing) {
  if (inOther == nullptr || inOther == this) return VE_OK;
  // Collects the errors raised while setting, so that the last one can be returned. A refusal that
  // raised none becomes VE_UNKNOWN_ERROR.
  StErrorContextInstaller errors(true, false);
  for (VJSONPropertyConstOrderedIterator it(inOther, 3); it.IsValid(); it.Next()) {
    const VString name = it.GetName();
    // Looks only at the target's own properties: a name supplied by its class or prototype still
    // counts as missing.
    if (inOnlyMissing && HasOwnProperty(name)) continue;
    if (!SetProperty(name, it.GetValue(), nullptr)) {
      const VError error = errors.GetLastError();
      return error != VE_OK ? error : VE_UNKNOWN_ERROR;
    }
  }
  return VE_OK;
}

// ====================================================================== stamps

uint32_t VJSONObject::GetPropertyStamp(const VString& inName) const {
  if (fImplementation != nullptr) {
    uint32_t stamp = 0;
    if (fImplementation->IJSON_GetPropertyStamp(inName, stamp) != eJSON_NotHandled) return stamp;
  }
  uint32_t stamp = 0;
  {
    StReadLock lock(this);
    const int32_t place = _Find(inName);
    if (place >= 0) stamp = fProperties[static_cast<size_t>(place)].fValue.GetStamp();
  }
  // A getter's value is not stored and so has no stamp of its own; the stamp of the whole object
  // stands in for it, made on first demand. Any other name that is not found gives 0.
  if (fClass != nullptr && fClass->FindGetter(inName) != nullptr) {
    VJSONObject* self = const_cast<VJSONObject*>(this);
    if (fStamp == nullptr) {
      VJSONStamp* counter = new VJSONStamp;
      self->SetJSONStamp(counter);
      // SetJSONStamp has taken its own count, so the one from new is given back.
      counter->Release();
    }
    return fStamp->GetCount();
  }
  return stamp;
}

void VJSONObject::TouchPropertyStamp(const VString& inName) {
  StReadLock lock(this);
  if (fImplementation != nullptr && fImplementation->IJSON_TouchPropertyStamp(inName) != eJSON_NotHandled) return;
  // The object's stamp moves even if the name is not stored, which is what a property served by a
  // getter relies on.
  if (fStamp != nullptr) fStamp->Increment();
  const int32_t place = _Find(inName);
  if (place >= 0) fProperties[static_cast<size_t>(place)].fValue.Touch();
}

void VJSONObject::SetJSONStamp(VJSONStamp* inStamp) {
  {
    StGraphLocker lock(_NeedsGraphLock());
    if (inStamp != fStamp) {
      // The new stamp is retained before the old one is released. The implementation is told
      // below, outside the graph lock, even when the stamp is the same.
      if (inStamp != nullptr) inStamp->Retain();
      VJSONStamp* old = fStamp;
      fStamp = inStamp;
      if (old != nullptr) old->Release();
    }
  }
  if (fImplementation != nullptr) fImplementation->IJSON_SetJSONStamp(inStamp);
}

// ====================================================================== copies and comparison

VError VJSONObject::Clone(VJSONValue& outValue, VJSONCloner& ioCloner) const {
  // In this mode a shared object is not copied: the clone is another reference to the same object.
  if (ioCloner.GetMode() == VJSONCloner::kKeepShared && IsShared()) {
    outValue.SetObject(const_cast<VJSONObject*>(this));
    return VE_OK;
  }
  if (fImplementation != nullptr) {
    VError error = VE_OK;
    if (fImplementation->IJSON_Clone(this, ioCloner, outValue, &error) != eJSON_NotHandled) return error;
  }
  // Only kShareOneLocker gives the copy a locker; in the other modes it starts out unshared.
  VStorageLocker* locker =
      ioCloner.GetMode() == VJSONCloner::kShareOneLocker ? ioCloner.GetStorageLockerAndAssignIfNecessary() : nullptr;
  auto* copy = new VJSONObject(GetClassObject(), nullptr, locker, false);
  // With no class object the constructor falls back on the store's object class, so a source
  // without a class needs it taken off again.
  if (fClass == nullptr) copy->_ClearClass();
  copy->fConstructionLevel = fConstructionLevel;
  // Keeps the copy in use while it is filled, since storing into an object with a locker fails
  // when it is not. Once outValue holds the copy, the count from new is given back.
  VJSONUser user(copy);
  outValue.SetObject(copy);
  copy->Release();
  return CloneProperties(ioCloner, copy);
}

VError VJSONObject::CloneProperties(VJSONCloner& ioCloner, VJSONObject* inTarget) const {
  if (inTarget == nullptr) return VE_OK;
  // The target loses its earlier properties first. If a value cannot be cloned, the ones already
  // copied remain in it.
  inTarget->ClearInternalProperties();
  for (VJSONPropertyConstOrderedIterator it(this, 3); it.IsValid(); it.Next()) {
    VJSONValue value = it.GetValue();
    const VError error = ioCloner.CloneValue(value);
    if (error != VE_OK) return error;
    inTarget->SetOwnProperty(it.GetName(), value);
  }
  return VE_OK;
}

bool VJSONObject::DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions) const {
  VJSONDeepCompareState state;
  return _DeepEqualTo(inOther, inOptions, state);
}

bool VJSONObject::_DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions,
                               VJSONDeepCompareState& ioState) const {
  if (inOther == this) return true;
  if (inOther == nullptr) return false;
  StReadLock mine(this);
  StReadLock theirs(inOther);
  // Only this object's implementation is asked, not the other's.
  if (fImplementation != nullptr) {
    bool equal = false;
    if (fImplementation->IJSON_DeepEqualTo(this, inOther, equal) != eJSON_NotHandled) return equal;
  }
  // Names are unique within an object, so with equal counts it is enough to find each property of
  // this one in the other. Their order plays no part.
  if (fProperties.size() != inOther->fProperties.size()) return false;
  bool comparing = false;
  if (!ioState.Enter(this, inOther, &comparing)) return false;
  bool equal = true;
  // A pair already being compared further out is taken as equal here, which lets cycles end. If
  // a.self is a and b.self is b, comparing a with b meets the same pair again inside, and the
  // outer comparison decides by the other properties.
  if (!comparing) {
    for (const Property& property : fProperties) {
      const int32_t place = inOther->_Find(property.fName.fString, property.fName.fLength, property.fHash);
      if (place < 0 || !property.fValue.DeepEqualTo(inOther->fProperties[static_cast<size_t>(place)].fValue, inOptions, ioState)) {
        equal = false;
        break;
      }
    }
  }
  ioState.Leave();
  // Once the depth limit has been hit, the result is false rather than a guess from a partial
  // comparison.
  return equal && !ioState.fTooDeep;
}

// After true the caller must call Leave once; after false nothing was entered and Leave must not
// be called. fTooDeep stays set, so the remaining comparisons fail at once and the error is raised
// only one time.
bool VJSONDeepCompareState::Enter(const void* inFirst, const void* inSecond, bool* outAlreadyComparing) {
  if (fTooDeep) return false;
  if (fDepth >= kJSONMaxNestingDepth) {
    fTooDeep = true;
    _ThrowError(VE_JSON_TOO_DEEP);
    return false;
  }
  *outAlreadyComparing = false;
  for (const auto& pair : fInProgress) {
    if (pair.first == inFirst && pair.second == inSecond) {
      *outAlreadyComparing = true;
      break;
    }
  }
  // Entered even when the pair was found above, so that the pop in Leave always matches.
  fInProgress.emplace_back(inFirst, inSecond);
  ++fDepth;
  return true;
}

void VJSONDeepCompareState::Leave() {
  fInProgress.pop_back();
  --fDepth;
}

// ====================================================================== functions

EJSONStatus VJSONObject::CallAsFunction(VJSONObject* inThisObject, VJSONArray* inThisArray,
                                        std::vector<VJSONValue>* inArguments, VJSONValue& outResult,
                                        CDBQzBaseContext* inBaseContext, VDBLanguageContext* inContext) const {
  // An object can be called only through its implementation.
  if (fImplementation == nullptr) return eJSON_NotHandled;
  VJSONFunctionContext context(inThisObject, inThisArray, inArguments, inBaseContext, inContext);
  const EJSONStatus status = fImplementation->IJSON_CallAsFunction(const_cast<VJSONObject*>(this), context);
  // The result is fetched whatever the status, so the caller must look at the status first.
  context.GetResult(outResult);
  return status;
}

void VJSONObject::ConnectImplementationProperty(const VJSONValue& inValue) {
  // A shared value calls for the graph lock even if this object alone would not, since the link
  // involves both.
  StGraphLocker lock(_NeedsGraphLock() || IsSharedValue(inValue));
  VJSONGraph::Connect(this, inValue);
}

void VJSONObject::DisconnectImplementationProperty(const VJSONValue& inValue) {
  StGraphLocker lock(_NeedsGraphLock());
  VJSONGraph::Disconnect(fGraph, inValue);
}

// ====================================================================== graph

void VJSONObject::DisconnectAll() {
  StGraphLocker lock(_NeedsGraphLock());
  if (fGraph == nullptr) return;
  std::vector<VJSONContainer*> children;
  // The children are gathered before any link is undone. A container held by two properties is
  // listed twice, once for each slot.
  _CollectChildren(children);
  _DisconnectSlots(children);
}

void VJSONObject::ClearFromGraph() {
  // The links go first, because the children are found through the contents dropped next.
  DisconnectAll();
  _DropContents();
}

void VJSONObject::_CollectChildren(std::vector<VJSONContainer*>& outChildren) const {
  for (const Property& property : fProperties)
    if (VJSONContainer* child = ContainerOf(property.fValue)) outChildren.push_back(child);
}

void VJSONObject::_DropContainerSlots() {
  for (Property& property : fProperties) {
    if (ContainerOf(property.fValue) == nullptr) continue;
    VJSONGraph::Disconnect(fGraph, property.fValue);
    // With the value gone, the slot no longer refers to a container whose link has been removed.
    // Plain values are left in place.
    property.fValue.SetUndefined();
  }
}

void VJSONObject::_DropContents() {
  // The list is swapped into a local, so the values are destroyed at the end of the method, when
  // the object is already empty. Releasing a child may run code that comes back to this object,
  // which then finds no half-destroyed properties.
  VJSONSlots<Property> properties;
  properties.swap(fProperties);
  fIndex.clear();
}

}  // namespace qorv
