#pragma once
// VJSONArray: the counted, ordered list of JSON values, indexed from 0. It
// keeps its graph's bookkeeping right at every change, and refuses changes
// of a shared array from a task that does not hold its locker
// (('QzRT', -10720), nothing changed). Unshared arrays take no lock: they
// cost no more than a vector and are used by one task at a time.
// Out-of-range indexes are never errors: reads give undefined, writes do
// nothing.

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "json/VJSONContainer.h"
#include "json/VJSONSlots.h"
#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VCompareOptions;
class VJSONCloner;
struct VJSONDeepCompareState;

// Orders two elements for Sort; callers provide it.
class IJSONValueComparator {
 public:
  virtual ~IJSONValueComparator() = default;
  // True when inFirst sorts before inSecond.
  virtual bool IsLessThan(const VJSONValue& inFirst, const VJSONValue& inSecond) = 0;
};

class VJSONArray : public VJSONContainer {
 public:
  VJSONArray() : VJSONArray(static_cast<VStorageLocker*>(nullptr)) {}
  // With true, on a new storage locker of its own.
  explicit VJSONArray(bool inShared);
  explicit VJSONArray(VStorageLocker* inLocker);
  VJSONArray(const VJSONArray&) = delete;
  VJSONArray& operator=(const VJSONArray&) = delete;

  // ---------------------------------------------------------------- reading
  size_t GetCount() const;
  // A copy of the element; undefined past the end.
  VJSONValue GetAt(size_t inIndex) const;
  bool GetAt(size_t inIndex, VJSONValue& outValue) const;
  void GetValues(std::vector<VJSONValue>& outValues) const;
  // The elements without a copy: for code that holds the array's lock or
  // uses an unshared array.
  std::span<const VJSONValue> _GetValues() const { return {fValues.data(), fValues.size()}; }
  uint32_t GetStampAt(size_t inIndex) const;
  void TouchStampAt(size_t inIndex);
  // The element texts joined with ","; ('qorv', 900) for an array met again
  // inside itself (the other elements' texts are still joined).
  VError GetString(VString& outString, std::unordered_set<const VJSONArray*>* ioVisited = nullptr) const;
  // The element texts joined by the separator; null and undefined elements
  // as "null" with inNullAsText (else skipped); empty texts skipped unless
  // inKeepEmpty.
  void JoinAsString(const VString& inSeparator, VString& outString, bool inKeepEmpty, bool inNullAsText) const;
  bool DeepEqualTo(const VJSONArray* inOther, const VCompareOptions& inOptions) const;
  bool _DeepEqualTo(const VJSONArray* inOther, const VCompareOptions& inOptions, VJSONDeepCompareState& ioState) const;
  // {"ranges": [{"start": i, "end": j}, ...]}: the runs of elements found in
  // the selection (objects by identity, other values by CompareTo).
  VJSONValue GetSelectedRows(const VJSONValue& inSelection) const;
  VError Clone(VJSONValue& outValue, VJSONCloner& ioCloner) const;

  // ---------------------------------------------------------------- changing
  bool Push(const VJSONValue& inValue);
  bool Push(VJSONValue&& inValue);
  // Past the end: nothing changes, true all the same.
  bool SetAt(size_t inIndex, const VJSONValue& inValue);
  bool SetAt_unchecked(size_t inIndex, const VJSONValue& inValue);
  void RemoveAt(size_t inIndex, size_t inCount = 1);
  // Lengthens with copies of one value of the kind (one container shared by
  // every new slot), or shortens.
  bool Resize(size_t inCount, JSONType inFillKind);
  // Lengthens with nulls, or shortens.
  bool Resize(size_t inCount);
  bool Clear();
  bool Concatenate(const VJSONArray& inOther);
  // The array takes the values over; the vector is left empty.
  void SwapValues(std::vector<VJSONValue>& ioValues);
  // ('qorv', 917) when the comparator throws; the elements then stay.
  void Sort(IJSONValueComparator* inComparator);
  void SetJSONStamp(VJSONStamp* inStamp);
  // The slots from inFromIndex on stop counting in the graph.
  void DisconnectAll(size_t inFromIndex = 0);
  void ClearFromGraph();
  // For the importer, which builds a tree of fresh containers outside any
  // graph: a new array, in one block with its elements (from the arena
  // when one is given), that takes the values over, unconnected.
  static VJSONArray* _NewWithValues(VJSONValue* inFirst, VJSONValue* inLast, VJSONBlockArena* inArena);
  // The same with inCount nulls, for a reader that fills them in place.
  static VJSONArray* _NewWithNulls(size_t inCount, VJSONBlockArena* inArena);
  // For readers that fill a fresh array outside any graph: takes the value
  // over in place inIndex (below the count), unconnected.
  void _SetUnconnectedAt(size_t inIndex, VJSONValue&& inValue);

  void _CollectChildren(std::vector<VJSONContainer*>& outChildren) const override;
  void _DropContents() override;
  void _DropContainerSlots() override;

  static std::atomic<int32_t> sTaskToMonitor;
  static std::atomic<int32_t> sTaskCounter;

 protected:
  ~VJSONArray() override;

 private:
  friend class VJSONContainer;
  // The first steps of every change: which path, the locker check, the
  // locker of an inserted container. False when the change is refused.
  class StChange;
  // A new empty array in one block with room for inCount values.
  static VJSONArray* _NewInBlock(size_t inCount, VJSONBlockArena* inArena);
  // Lowers the counts of the container slots in [inFrom, inTo); with
  // inRelease, frees what only those slots kept alive.
  void _DisconnectRange(size_t inFrom, size_t inTo, bool inRelease);
  void _AppendConnected(VJSONValue&& inValue);
  void _RaiseStamp() {
    if (fStamp != nullptr) fStamp->Increment();
  }

  VJSONSlots<VJSONValue> fValues;
};

}  // namespace qorv
QORV_API_END
