/*
 * Keeps a counted list of JSON values and, beside it, the graph's record of the containers the
 * list refers to. A typical change takes a write lock, checks the storage locker, raises the
 * stamp, disconnects the slots it drops and connects those it fills; StChange does the first two
 * steps for most changes. Readers copy out under a read lock, and longer work such as cloning,
 * sorting or matching a selection runs on such a copy. The static builders at the end work outside
 * any graph and only count slots.
 */
#include "json/VJSONArray.h"

#include <algorithm>
#include <numeric>

#include "json/VJSONCloner.h"
#include "json/VJSONObject.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "values/VValue.h"

namespace qorv {

std::atomic<int32_t> VJSONArray::sTaskToMonitor{0};
std::atomic<int32_t> VJSONArray::sTaskCounter{0};

namespace {

// Task 0 means that no task is monitored, so the current task is not even looked up then.
bool IsMonitoredTask() {
  const int32_t task = VJSONArray::sTaskToMonitor.load(std::memory_order_relaxed);
  return task != 0 && VTaskMgr::GetCurrentTaskID() == task;
}

}  // namespace

// The first steps of every change: the lock by the rules of the graph, the
// check that the caller holds a shared array's locker, and the move of an
// inserted container under that locker.
class VJSONArray::StChange {
 public:
  // The lock lives as long as the StChange, so a caller's whole edit runs under it. An unlocked
  // change or an array without a locker is allowed at once. The in-use check comes before
  // AssignValue, so a task refused by that check has not moved the inserted container to this
  // array's locker.
  StChange(VJSONArray* inArray, const VJSONValue* inInserted)
      : fLock(inArray, inInserted != nullptr && IsSharedValue(*inInserted)) {
    if (!fLock.IsLocked() || inArray->fStorageLocker == nullptr) return;
    if (!inArray->_CheckInUse(VE_JSON_ARRAY_NOT_IN_USE)) {
      fAllowed = false;
      return;
    }
    if (inInserted != nullptr) fAllowed = inArray->fStorageLocker->AssignValue(*inInserted);
  }
  StChange(const StChange&) = delete;
  StChange& operator=(const StChange&) = delete;

  bool IsAllowed() const { return fAllowed; }
  bool IsLocked() const { return fLock.IsLocked(); }

 private:
  StWriteLock fLock;
  bool fAllowed = true;
};

// ====================================================================== lifetime

VJSONArray::VJSONArray(bool inShared) : VJSONArray(inShared ? new VStorageLocker : nullptr) {
  // The array holds the only reference to its new locker.
  if (inShared) fStorageLocker->Release();
}

VJSONArray::VJSONArray(VStorageLocker* inLocker) : VJSONContainer(true, inLocker) {
  if (IsMonitoredTask()) sTaskCounter.fetch_add(1);
}

VJSONArray::~VJSONArray() {
  // Must run in this destructor: in the base destructor fValues is gone and virtual calls no
  // longer reach this class's overrides.
  _LeaveGraph();
  if (IsMonitoredTask()) sTaskCounter.fetch_sub(1);
}

void VJSONArray::_CollectChildren(std::vector<VJSONContainer*>& outChildren) const {
  for (const VJSONValue& value : fValues)
    if (VJSONContainer* child = ContainerOf(value)) outChildren.push_back(child);
}

void VJSONArray::_DropContainerSlots() { _DisconnectRange(0, fValues.size(), true); }

void VJSONArray::_DropContents() {
  VJSONSlots<VJSONValue> values;
  // The values die with the local, after fValues is already empty, so code that their release sets
  // off finds no half-destroyed elements here.
  values.swap(fValues);
}

// The range must lie within fValues. With inRelease the container slots become undefined but the
// length stays: [1, object, 2] turns into [1, undefined, 2], and the caller then erases, shrinks
// or refills. Without it the slots keep their values and only the counts change.
void VJSONArray::_DisconnectRange(size_t inFrom, size_t inTo, bool inRelease) {
  // Slot by slot, each dropped at once: a cycle that only these slots kept
  // alive is then seen whole when its last slot goes.
  std::vector<VJSONContainer*> children;
  for (size_t i = inFrom; i < inTo; ++i) {
    VJSONContainer* child = ContainerOf(fValues[i]);
    if (child == nullptr) continue;
    if (inRelease) {
      // The graph is told first, while the slot's own reference still keeps the child alive.
      VJSONGraph::Disconnect(fGraph, child);
      fValues[i].SetUndefined();
    } else {
      children.push_back(child);
    }
  }
  _DisconnectSlots(children);
}

void VJSONArray::_AppendConnected(VJSONValue&& inValue) {
  // Connected as soon as stored: the graph counts the slots stored so far.
  fValues.push_back(std::move(inValue));
  // Looked up in fValues.back(), because inValue has been moved from.
  if (VJSONContainer* child = ContainerOf(fValues.back())) VJSONGraph::Connect(this, child);
}

// ====================================================================== reading

size_t VJSONArray::GetCount() const {
  StReadLock lock(this);
  return fValues.size();
}

VJSONValue VJSONArray::GetAt(size_t inIndex) const {
  StReadLock lock(this);
  return inIndex < fValues.size() ? fValues[inIndex] : VJSONValue();
}

bool VJSONArray::GetAt(size_t inIndex, VJSONValue& outValue) const {
  StReadLock lock(this);
  // The result tells a missing element from a stored undefined, which both give undefined in
  // outValue.
  if (inIndex >= fValues.size()) {
    outValue.SetUndefined();
    return false;
  }
  outValue = fValues[inIndex];
  return true;
}

void VJSONArray::GetValues(std::vector<VJSONValue>& outValues) const {
  StReadLock lock(this);
  // Copies under the lock; the caller then works on the copy with no lock held, even if the array
  // changes meanwhile.
  outValues.assign(fValues.begin(), fValues.end());
}

uint32_t VJSONArray::GetStampAt(size_t inIndex) const {
  StReadLock lock(this);
  return inIndex < fValues.size() ? fValues[inIndex].GetStamp() : 0;
}

void VJSONArray::TouchStampAt(size_t inIndex) {
  StReadLock lock(this);
  if (inIndex < fValues.size()) fValues[inIndex].Touch();
}

VError VJSONArray::GetString(VString& outString, std::unordered_set<const VJSONArray*>* ioVisited) const {
  StReadLock lock(this);
  if (fValues.empty()) {
    outString.Clear();
    return VE_OK;
  }
  std::unordered_set<const VJSONArray*> ownVisited;
  // The set holds the arrays on the path from the outermost one down to this one. Each removes
  // itself when done, so an array that appears twice side by side is no cycle; only one met inside
  // itself is.
  std::unordered_set<const VJSONArray*>& visited = ioVisited != nullptr ? *ioVisited : ownVisited;
  if (visited.count(this) != 0) return vThrowError(VE_JSON_CYCLE);
  // Nested arrays deeper than the bound are refused like a cycle.
  if (visited.size() >= static_cast<size_t>(kJSONMaxNestingDepth)) return vThrowError(VE_JSON_TOO_DEEP);
  visited.insert(this);
  std::vector<VString> texts(fValues.size());
  VError error = VE_OK;
  // The first error ends the loop; the texts made so far are still joined and the error is
  // returned.
  for (size_t i = 0; i < fValues.size() && error == VE_OK; ++i) {
    error = fValues[i].GetString(texts[i], &visited);
    if (error != VE_OK) texts[i].Clear();
  }
  visited.erase(this);
  if (!outString.Join(texts, ',')) {
    if (error == VE_OK) error = vThrowError(VE_STRING_ALLOC_FAILED);
  }
  return error;
}

void VJSONArray::JoinAsString(const VString& inSeparator, VString& outString, bool inKeepEmpty, bool inNullAsText) const {
  outString.Clear();
  VJSONUser user(this);
  bool first = true;
  VString text;
  for (size_t i = 0;; ++i) {
    VJSONValue value;
    // The end is found by a failed read rather than a count taken beforehand, so a length that
    // changes between two reads does no harm.
    if (!GetAt(i, value)) break;
    if (value.IsNull() || value.IsUndefined()) {
      if (!inNullAsText) continue;
      text.FromString(VJSONValue::sNullString);
    } else {
      value.GetString(text, nullptr);
      if (!inKeepEmpty && (text.IsEmpty() || text.IsNull())) continue;
    }
    // The flag, not the index, decides on the separator, since skipped elements must leave none:
    // [null, "a"] without inNullAsText gives "a".
    if (!first) outString.AppendString(inSeparator);
    first = false;
    outString.AppendString(text);
  }
}

bool VJSONArray::DeepEqualTo(const VJSONArray* inOther, const VCompareOptions& inOptions) const {
  VJSONDeepCompareState state;
  return _DeepEqualTo(inOther, inOptions, state);
}

bool VJSONArray::_DeepEqualTo(const VJSONArray* inOther, const VCompareOptions& inOptions,
                              VJSONDeepCompareState& ioState) const {
  if (inOther == this) return true;
  if (inOther == nullptr) return false;
  StReadLock mine(this);
  StReadLock theirs(inOther);
  if (fValues.size() != inOther->fValues.size()) return false;
  bool comparing = false;
  // When Enter reports through comparing that this pair is already being compared, the elements
  // are not walked again and the pair counts as equal, which ends the recursion on cyclic arrays.
  // A refused Enter returns without Leave; an accepted one must be matched by it.
  if (!ioState.Enter(this, inOther, &comparing)) return false;
  bool equal = true;
  for (size_t i = 0; i < fValues.size() && equal && !comparing; ++i)
    equal = fValues[i].DeepEqualTo(inOther->fValues[i], inOptions, ioState);
  ioState.Leave();
  return equal && !ioState.fTooDeep;
}

VJSONValue VJSONArray::GetSelectedRows(const VJSONValue& inSelection) const {
  VJSONValue result(JSON_object);
  VJSONValue ranges(JSON_array);
  // The property and the local refer to one array, so the ranges pushed later show up in the
  // result. A selection that is no array returns here with the ranges empty.
  result.GetObject()->SetProperty(VString("ranges"), ranges);
  const VJSONArray* selection = inSelection.GetArray();
  if (selection == nullptr) return result;
  VCompareOptions options;
  options.SetIntlManager(VTask::GetCurrentIntlManager());
  options.SetEpsilon(1e-06);
  VJSONUser mine(this);
  VJSONUser theirs(selection);
  std::vector<VJSONValue> values, selected;
  GetValues(values);
  selection->GetValues(selected);
  auto isSelected = [&](const VJSONValue& inValue) {
    for (const VJSONValue& candidate : selected) {
      if (inValue.IsObject() ? candidate.GetObject() == inValue.GetObject() : inValue.CompareTo(candidate, options) == CR_EQUAL)
        return true;
    }
    return false;
  };
  auto addRange = [&](size_t inStart, size_t inEnd) {
    VJSONValue range(JSON_object);
    range.GetObject()->SetProperty(VString("start"), VJSONValue(static_cast<double>(inStart)));
    range.GetObject()->SetProperty(VString("end"), VJSONValue(static_cast<double>(inEnd)));
    ranges.GetArray()->Push(range);
  };
  bool open = false;
  size_t start = 0;
  // Joins neighbouring selected elements into runs with both ends included: of [a, b, c, d] with b
  // and c selected, start is 1, and d at index 3 closes the run as {"start": 1, "end": 2}.
  for (size_t i = 0; i < values.size(); ++i) {
    if (isSelected(values[i])) {
      if (!open) start = i;
      open = true;
    } else if (open) {
      addRange(start, i - 1);
      open = false;
    }
  }
  // Closes a run that reaches the last element. An open run means there is at least one value, so
  // the subtraction cannot wrap.
  if (open) addRange(start, values.size() - 1);
  return result;
}

VError VJSONArray::Clone(VJSONValue& outValue, VJSONCloner& ioCloner) const {
  // A shared array is not copied in this mode: the result refers to this same array.
  if (ioCloner.GetMode() == VJSONCloner::kKeepShared && fStorageLocker != nullptr) {
    outValue.SetArray(const_cast<VJSONArray*>(this));
    return VE_OK;
  }
  VStorageLocker* locker =
      ioCloner.GetMode() == VJSONCloner::kShareOneLocker ? ioCloner.GetStorageLockerAndAssignIfNecessary() : nullptr;
  auto* copy = new VJSONArray(locker);
  // outValue owns the copy before any element is cloned, so after an error the copy is not lost
  // but stays there with the elements done so far.
  outValue.SetArray(copy);
  copy->Release();
  std::vector<VJSONValue> values;
  GetValues(values);
  VJSONUser user(copy);
  for (VJSONValue& value : values) {
    // The clone replaces the value in the local list, from where it is moved into the copy.
    const VError error = ioCloner.CloneValue(value);
    if (error != VE_OK) return error;
    copy->Push(std::move(value));
  }
  return VE_OK;
}

// ====================================================================== changing

bool VJSONArray::Push(const VJSONValue& inValue) { return Push(VJSONValue(inValue)); }

bool VJSONArray::Push(VJSONValue&& inValue) {
  StChange change(this, &inValue);
  if (!change.IsAllowed()) return false;
  _RaiseStamp();
  fValues.push_back(std::move(inValue));
  if (VJSONContainer* child = ContainerOf(fValues.back())) VJSONGraph::Connect(this, child);
  return true;
}

bool VJSONArray::SetAt(size_t inIndex, const VJSONValue& inValue) {
  StChange change(this, &inValue);
  if (!change.IsAllowed()) return false;
  // The bound is tested under the change's lock, as the length could differ before it.
  if (inIndex >= fValues.size()) return true;
  _RaiseStamp();
  _DisconnectRange(inIndex, inIndex + 1, true);
  fValues[inIndex] = inValue;
  if (VJSONContainer* child = ContainerOf(fValues[inIndex])) VJSONGraph::Connect(this, child);
  return true;
}

// inIndex must be below the count, since the slot is read before any check. Only when the array is
// unshared and neither the old nor the new value is a container is the value stored directly; no
// lock, locker or graph count is concerned then. Anything else takes the full SetAt.
bool VJSONArray::SetAt_unchecked(size_t inIndex, const VJSONValue& inValue) {
  if (fStorageLocker == nullptr && !IsSharedGraph() && ContainerOf(inValue) == nullptr &&
      ContainerOf(fValues[inIndex]) == nullptr) {
    _RaiseStamp();
    fValues[inIndex] = inValue;
    return true;
  }
  return SetAt(inIndex, inValue);
}

void VJSONArray::RemoveAt(size_t inIndex, size_t inCount) {
  if (inIndex >= GetCount()) return;
  StChange change(this, nullptr);
  // The index is tested again because the array may have shrunk between GetCount and the write
  // lock.
  if (!change.IsAllowed() || inIndex >= fValues.size()) return;
  _RaiseStamp();
  // Clamped by what is left rather than by adding first, so a huge count cannot overflow: index 3
  // of 5 elements with the largest size_t gives end 5.
  const size_t end = inIndex + std::min(inCount, fValues.size() - inIndex);
  _DisconnectRange(inIndex, end, true);
  fValues.erase(fValues.begin() + static_cast<ptrdiff_t>(inIndex), fValues.begin() + static_cast<ptrdiff_t>(end));
}

bool VJSONArray::Resize(size_t inCount, JSONType inFillKind) {
  StChange change(this, nullptr);
  if (!change.IsAllowed()) return false;
  if (fStorageLocker == nullptr) _RaiseStamp();
  const size_t count = fValues.size();
  if (inCount <= count) {
    _DisconnectRange(inCount, count, true);
    fValues.resize(inCount);
    return true;
  }
  // One value for every new slot: a container kind shares one container.
  const VJSONValue fill(inFillKind);
  fValues.reserve(inCount);
  while (fValues.size() < inCount) _AppendConnected(VJSONValue(fill));
  return true;
}

bool VJSONArray::Resize(size_t inCount) {
  StChange change(this, nullptr);
  _RaiseStamp();
  if (!change.IsAllowed()) return false;
  const size_t count = fValues.size();
  if (inCount <= count) {
    _DisconnectRange(inCount, count, true);
    fValues.resize(inCount);
  } else {
    // Nulls are no containers, so the new slots need no connection to the graph.
    fValues.resize(inCount, VJSONValue::sNull);
  }
  return true;
}

bool VJSONArray::Clear() {
  StChange change(this, nullptr);
  if (!change.IsAllowed()) return false;
  if (fStorageLocker == nullptr) _RaiseStamp();
  _DisconnectRange(0, fValues.size(), true);
  fValues.clear();
  return true;
}

bool VJSONArray::Concatenate(const VJSONArray& inOther) {
  // The copy is taken before the own write lock, so the two arrays are not locked together here
  // and an array can be appended to itself: [1, 2] becomes [1, 2, 1, 2].
  std::vector<VJSONValue> values;
  inOther.GetValues(values);
  if (values.empty()) return true;
  StWriteLock lock(this, inOther.IsSharedGraph());
  if (lock.IsLocked() && fStorageLocker != nullptr) {
    if (!_CheckInUse(VE_JSON_ARRAY_NOT_IN_USE)) return false;
    // All values go to the locker before the first is appended, so a refusal leaves this array's
    // elements as they were.
    for (const VJSONValue& value : values)
      if (!fStorageLocker->AssignValue(value)) return false;
  }
  _RaiseStamp();
  fValues.reserve(fValues.size() + values.size());
  for (VJSONValue& value : values) _AppendConnected(std::move(value));
  return true;
}

// The old elements are dropped, not handed back through ioValues. When the change is refused,
// ioValues keeps its contents.
void VJSONArray::SwapValues(std::vector<VJSONValue>& ioValues) {
  bool shared = false;
  for (const VJSONValue& value : ioValues) shared = shared || IsSharedValue(value);
  StWriteLock lock(this, shared);
  if (lock.IsLocked() && fStorageLocker != nullptr) {
    if (!_CheckInUse(VE_JSON_ARRAY_NOT_IN_USE)) return;
    for (const VJSONValue& value : ioValues)
      if (!fStorageLocker->AssignValue(value)) return;
  }
  _RaiseStamp();
  _DisconnectRange(0, fValues.size(), true);
  fValues.clear();
  fValues.reserve(ioValues.size());
  for (VJSONValue& value : ioValues) _AppendConnected(std::move(value));
  ioValues.clear();
}

// Sorts indexes over a copy, so the caller's comparator runs without this array's lock, and
// applies the order afterwards under the write lock. The comparator must be a strict ordering, as
// std::sort demands, and equal elements may change places.
void VJSONArray::Sort(IJSONValueComparator* inComparator) {
  if (inComparator == nullptr) return;
  const VRefPtr<VStorageLocker> locker = GetStorageLocker();
  if (locker != nullptr && !locker->IsUsedByCurrentTask()) {
    _ThrowError(VE_JSON_ARRAY_NOT_IN_USE);
    return;
  }
  std::vector<VJSONValue> values;
  GetValues(values);
  std::vector<size_t> order(values.size());
  std::iota(order.begin(), order.end(), size_t{0});
  bool sorted = true;
  try {
    std::sort(order.begin(), order.end(),
              [&](size_t inFirst, size_t inSecond) { return inComparator->IsLessThan(values[inFirst], values[inSecond]); });
  } catch (...) {
    _ThrowError(VE_JSON_COMPARATOR_FAILED);
    sorted = false;
  }
  StWriteLock lock(this, false);
  _RaiseStamp();
  // The order fits only a list of the length it was made for; otherwise the elements stay where
  // they are.
  if (!sorted || order.size() != fValues.size()) return;
  // Each cycle of the permutation is followed once, moving the values.
  std::vector<bool> placed(order.size(), false);
  // order[i] is the old index of the value that belongs at i. For [c, a, b] the order is [1, 2,
  // 0]: c is carried, a moves to 0, b to 1, and c lands at 2. Moves within the array leave the
  // graph's counts alone.
  for (size_t start = 0; start < order.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    VJSONValue carried = std::move(fValues[start]);
    size_t at = start;
    while (order[at] != start) {
      fValues[at] = std::move(fValues[order[at]]);
      placed[at] = true;
      at = order[at];
    }
    fValues[at] = std::move(carried);
    placed[at] = true;
  }
}

void VJSONArray::SetJSONStamp(VJSONStamp* inStamp) {
  StGraphLocker lock(_NeedsGraphLock());
  if (inStamp == fStamp) return;
  // The new stamp is retained and stored before the old one is released, so fStamp does not refer
  // to a released stamp.
  if (inStamp != nullptr) inStamp->Retain();
  VJSONStamp* old = fStamp;
  fStamp = inStamp;
  if (old != nullptr) old->Release();
}

void VJSONArray::DisconnectAll(size_t inFromIndex) {
  StGraphLocker lock(_NeedsGraphLock());
  if (inFromIndex < fValues.size()) _DisconnectRange(inFromIndex, fValues.size(), false);
}

void VJSONArray::ClearFromGraph() {
  // Lowers the counts while the slots still name their containers; dropping the contents first
  // would leave nothing to find them by.
  DisconnectAll(0);
  _DropContents();
}

// The child is counted before the move empties inValue. The old value's count is not lowered, so
// the slot should hold no container, as with the nulls from _NewWithNulls.
void VJSONArray::_SetUnconnectedAt(size_t inIndex, VJSONValue&& inValue) {
  if (VJSONContainer* child = ContainerOf(inValue)) _CountSlot(child);
  fValues[inIndex] = std::move(inValue);
}

VJSONArray* VJSONArray::_NewInBlock(size_t inCount, VJSONBlockArena* inArena) {
  // The values begin right behind the array object, at offset sizeof(VJSONArray), which must
  // therefore be a multiple of their alignment.
  static_assert(sizeof(VJSONArray) % alignof(VJSONValue) == 0);
  void* block = NewBlock(sizeof(VJSONArray) + inCount * sizeof(VJSONValue), inArena);
  auto* array = new (block) VJSONArray();
  array->fValues.Borrow(reinterpret_cast<VJSONValue*>(static_cast<char*>(block) + sizeof(VJSONArray)), inCount);
  return array;
}

VJSONArray* VJSONArray::_NewWithNulls(size_t inCount, VJSONBlockArena* inArena) {
  VJSONArray* array = _NewInBlock(inCount, inArena);
  // Fills the borrowed room to its full length, so that _SetUnconnectedAt can store at each index
  // below inCount in any order.
  for (size_t i = 0; i < inCount; ++i) array->fValues.push_back(VJSONValue(JSON_null));
  return array;
}

// Takes the half-open range [inFirst, inLast) and leaves its values moved from; the caller still
// owns their storage.
VJSONArray* VJSONArray::_NewWithValues(VJSONValue* inFirst, VJSONValue* inLast, VJSONBlockArena* inArena) {
  const size_t count = static_cast<size_t>(inLast - inFirst);
  VJSONArray* array = _NewInBlock(count, inArena);
  for (VJSONValue* value = inFirst; value != inLast; ++value) {
    if (VJSONContainer* child = ContainerOf(*value)) _CountSlot(child);
    array->fValues.push_back(std::move(*value));
  }
  return array;
}

}  // namespace qorv
