#pragma once
// VJSONObject: a counted map from property names to JSON values that keeps
// the order in which names were first added (insertion numbers 0 to n - 1;
// replacing a value keeps its number, removing one lowers those above it).
// Finding a name is a hash look-up, never a scan of a large object.
//
// An object may carry an implementation (IJSONObject), asked first at every
// read and write, and a class (VJSONClass) that supplies member functions,
// getters and setters; a plain object is an instance of the process store's
// "Object". Objects and arrays that reference each other form graphs;
// objects several tasks see carry a storage locker (VJSONGraph.h): any task
// reads them under the locks, only the task holding the locker in use
// changes them (others get ('QzRT', -10719)).

#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "json/IJSONObject.h"
#include "json/VJSONArray.h"
#include "json/VJSONContainer.h"
#include "json/VJSONSlots.h"
#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VJSONArray;
class VJSONClass;
struct VJSONDeepCompareState;

class VJSONObject : public VJSONContainer {
 public:
  // An own property: its name (a shared buffer, null for ""), the name's
  // hash, and its value. Its place in the object is its insertion number.
  struct Property {
    Property(const VInlineString& inName, uint32_t inHash, VJSONValue&& inValue)
        : fName(inName), fHash(inHash), fValue(std::move(inValue)) {}
    // With an undefined value, made in place.
    Property(const VInlineString& inName, uint32_t inHash) : fName(inName), fHash(inHash) {}
    Property(const Property& inOther);
    Property(Property&& inOther) noexcept
        : fName(inOther.fName), fHash(inOther.fHash), fValue(std::move(inOther.fValue)) {
      inOther.fName = VInlineString{0, nullptr, 0};
    }
    Property& operator=(Property&& inOther) noexcept;
    Property& operator=(const Property&) = delete;
    ~Property() { VJSONValue::ReleaseSharedText(fName); }

    // The name as a string sharing the buffer.
    VString GetName() const { return VString(fName); }
    const VJSONValue& GetValue() const { return fValue; }

    VInlineString fName;
    uint32_t fHash;
    VJSONValue fValue;
  };

  // The class is the one behind inClassObject, or the process store's
  // "Object" when null; inImplementation and inLocker are retained.
  explicit VJSONObject(VJSONObject* inClassObject = nullptr, IJSONObject* inImplementation = nullptr,
                       VStorageLocker* inLocker = nullptr, bool inNotCounted = false);
  // With inShared, on a new storage locker of its own.
  VJSONObject(VJSONObject* inClassObject, IJSONObject* inImplementation, bool inShared);
  VJSONObject(const VJSONObject&) = delete;
  VJSONObject& operator=(const VJSONObject&) = delete;

  // ---------------------------------------------------------------- reading
  // The implementation's answer, else the own property, else the class's
  // member or getter of that name; undefined when none.
  VJSONValue GetProperty(const VString& inName, VDBLanguageContext* inContext = nullptr) const;
  VJSONValue GetOwnProperty(const VString& inName) const;
  VJSONValue _GetOwnProperty(const VString& inName) const;
  bool HasProperty(const VString& inName, VDBLanguageContext* inContext = nullptr) const;
  bool HasOwnProperty(const VString& inName) const;
  bool _HasOwnProperty(const VString& inName) const;
  bool IsEmpty() const;
  // Own properties only.
  size_t GetCount() const { return fProperties.size(); }
  VJSONValue GetPropertyByIndex(size_t inIndex, EJSONStatus* outStatus = nullptr) const;
  size_t GetCountPropertiesByIndex(EJSONStatus* outStatus = nullptr) const;
  // A copy of the own properties in insertion order (the place is the
  // insertion number).
  std::vector<Property> GetInternalProperties() const;
  // The own properties in insertion order, without a copy: for code that
  // holds the object's lock or uses an unshared object.
  std::span<const Property> _GetOwnProperties() const { return {fProperties.data(), fProperties.size()}; }
  VError GetString(VString& outString) const;
  VError GetDescription(VString& outText, bool inTruncate = false, VDBLanguageContext* inContext = nullptr) const;
  void GetClassName(VString& outName) const;

  // ---------------------------------------------------------------- writing
  // An undefined value removes the property; the implementation, then a
  // class setter of that name, may take the write over.
  bool SetProperty(const VString& inName, const VJSONValue& inValue, VDBLanguageContext* inContext = nullptr);
  // Without implementation and setters.
  bool SetOwnProperty(const VString& inName, const VJSONValue& inValue);
  // The caller holds the locks.
  bool _SetOwnProperty(const VString& inName, const VJSONValue& inValue);
  // For the importer, which builds a tree of fresh containers outside any
  // graph: takes the value and the counted name over, unconnected.
  void _SetUnconnectedProperty(const VInlineString& inName, uint32_t inHash, VJSONValue&& inValue);
  // A new plain object of the class inUsedClass, whose use the caller
  // hands over, in one block with its properties and their index (from the
  // arena when one is given): it takes the properties of [inFirst, inLast)
  // over, unconnected; a repeated name replaces the earlier value in its
  // place.
  static VJSONObject* _NewWithProperties(Property* inFirst, Property* inLast, VJSONClass* inUsedClass,
                                         VJSONBlockArena* inArena);
  void RemoveProperty(const VString& inName);
  void RemoveOwnProperty(const VString& inName);
  void _RemoveOwnProperty(const VString& inName);
  void Clear();
  void ClearInternalProperties();
  // Writes back the empty value of the property's kind.
  void ClearProperty(const VString& inName, VDBLanguageContext* inContext = nullptr);
  bool SetProperties(const std::vector<std::pair<VString, VJSONValue>>& inProperties,
                     VDBLanguageContext* inContext = nullptr);
  // Sets the other object's properties here in their order; with
  // inOnlyMissing only those this object does not have. The first refused
  // set ends the merge and its error is returned.
  VError MergeWith(const VJSONObject* inOther, bool inOnlyMissing);

  // ---------------------------------------------------------------- stamps
  uint32_t GetPropertyStamp(const VString& inName) const;
  void TouchPropertyStamp(const VString& inName);
  void SetJSONStamp(VJSONStamp* inStamp);

  // ---------------------------------------------------------------- paths
  // "a.b[2].c" gives a, b, 2, c; spaces around dot parts are trimmed. An
  // empty part raises ('qorv', 902), an index without "]" ('qorv', 901);
  // the parts read before the error stay.
  static VError ExtractPath(const VString& inPath, std::vector<VString>& outParts);
  VJSONValue GetPropertyWithPath(const VString& inPath, VDBLanguageContext* inContext = nullptr) const;
  // An empty list gives the object itself.
  VJSONValue GetPropertyWithPath(const std::vector<VString>& inParts, VDBLanguageContext* inContext = nullptr) const;
  // Creates the objects and arrays missing on the way (arrays where the
  // next part is an index). False when the path is invalid or a part
  // enters a value that is no container (903 for an index, 904 for a name).
  bool SetPropertyWithPath(const VString& inPath, const VJSONValue& inValue, VDBLanguageContext* inContext = nullptr);
  bool SetPropertiesWithPaths(const std::vector<std::pair<VString, VJSONValue>>& inProperties);
  uint32_t GetPropertyStampWithPath(const VString& inPath) const;
  void TouchPropertyStampWithPath(const VString& inPath);

  // ---------------------------------------------------------------- copies and comparison
  VError Clone(VJSONValue& outValue, VJSONCloner& ioCloner) const;
  VError CloneProperties(VJSONCloner& ioCloner, VJSONObject* inTarget) const;
  // Same names with deep-equal values, order aside. Structures with cycles
  // compare without end; past the nesting bound the answer is false with
  // ('qorv', 108) raised.
  bool DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions) const;
  bool _DeepEqualTo(const VJSONObject* inOther, const VCompareOptions& inOptions, VJSONDeepCompareState& ioState) const;

  // ---------------------------------------------------------------- functions and implementations
  EJSONStatus CallAsFunction(VJSONObject* inThisObject, VJSONArray* inThisArray, std::vector<VJSONValue>* inArguments,
                             VJSONValue& outResult, CDBQzBaseContext* inBaseContext = nullptr,
                             VDBLanguageContext* inContext = nullptr) const;
  IJSONObject* GetImplementation() const { return fImplementation; }
  // For the binary reader, which learns an object's implementation after
  // its properties: takes the reference over; an object that has one
  // keeps it (the new one is released).
  void _SetImplementation(IJSONObject* inImplementation);
  // For implementations that keep containers of their own: joins the
  // container a value holds to this object's graph, or undoes it.
  void ConnectImplementationProperty(const VJSONValue& inValue);
  void DisconnectImplementationProperty(const VJSONValue& inValue);

  // ---------------------------------------------------------------- class
  VJSONClass* GetClass() const { return fClass; }
  void _SetClass(VJSONClass* inClass);
  // Gives the class up (a store's end takes its classes apart this way).
  void _ClearClass();
  VJSONObject* GetClassObject() const;
  VJSONObject* _GetPrototype() const;
  bool IsGenericObject() const;
  bool IsInstanceOf(const VJSONClass* inClass) const;
  bool IsInstanceOf(const VJSONObject* inClassObject) const;
  uint32_t GetConstructionLevel() const { return fConstructionLevel; }
  void SetConstructionLevel(uint32_t inLevel) { fConstructionLevel = inLevel; }
  bool IsConstructing() const { return fConstructing; }
  void SetConstructing(bool inConstructing) { fConstructing = inConstructing; }

  // ---------------------------------------------------------------- sharing
  bool IsShared() const;
  // The own properties stop counting in the graph (their children's parent
  // counts fall); no release runs.
  void DisconnectAll();
  // DisconnectAll, then every property is destroyed.
  void ClearFromGraph();

  void _CollectChildren(std::vector<VJSONContainer*>& outChildren) const override;
  void _DropContents() override;
  void _DropContainerSlots() override;
  bool _IsSharable() const override;

  // Name of the pseudo-property that reads the locker's shared id.
  static const VString sLockerIDPropertyName;

  // Counts objects made and destroyed on one task, for diagnosis: 0 is off.
  static std::atomic<int32_t> sTaskToMonitor;
  static std::atomic<int32_t> sTaskCounter;

  // The hash under which names are found.
  static uint32_t HashName(const UniChar* inUnits, int32_t inCount);

 protected:
  ~VJSONObject() override;

 private:
  friend class VJSONContainer;
  struct UsedClass {};
  // A plain object of a class whose use the caller hands over (may be null).
  VJSONObject(UsedClass, VJSONClass* inClass);
  // Index of the property with that name, or -1.
  int32_t _Find(const UniChar* inUnits, int32_t inCount, uint32_t inHash) const;
  int32_t _Find(const VString& inName) const {
    return _Find(inName.GetCPointer(), inName.GetLength(), HashName(inName.GetCPointer(), inName.GetLength()));
  }
  // Stores the value at a known place, or appends a new property.
  bool _StoreOwnProperty(int32_t inPlace, const VInlineString& inName, uint32_t inHash, VJSONValue&& inValue,
                         bool inNameCounted, bool inConnect = true);
  void _RemoveInternalProperty(size_t inPlace);
  // The index entry of a place: the name's hash above the place + 1, so
  // that a probe reads a property only when the hashes match.
  static uint64_t IndexEntry(uint32_t inHash, uint32_t inPlace) { return uint64_t{inHash} << 32 | (inPlace + 1); }
  void _RebuildIndex();
  void _IndexInsert(uint32_t inHash, uint32_t inPlace);
  // Probes the index for the name: its place in *outPlace (-1 when not
  // there) and the slot where the probe ended (free when not there).
  size_t _Probe(const UniChar* inUnits, int32_t inCount, uint32_t inHash, int32_t* outPlace) const;
  // The place of the name, or -1 after the index took inPlace for it.
  int32_t _FindOrIndex(const VInlineString& inName, uint32_t inHash, uint32_t inPlace);
  bool _IsLockerIDName(const VString& inName) const;
  VJSONValue _LockerIDValue() const;

  VJSONSlots<Property> fProperties;
  // Open-addressing table of IndexEntry (0 free), for larger objects only.
  VJSONSlots<uint64_t> fIndex;
  IJSONObject* fImplementation = nullptr;
  VJSONClass* fClass = nullptr;
  uint32_t fConstructionLevel = 0;
  bool fConstructing = false;
  bool fNotCounted;
};

// Pairs of containers whose comparison is under way, and the depth reached:
// a pair met again while compared counts as equal, so cycles terminate.
struct VJSONDeepCompareState {
  std::vector<std::pair<const void*, const void*>> fInProgress;
  int fDepth = 0;
  bool fTooDeep = false;
  // False past the nesting bound (raised once); else the pair joins the
  // list and *outAlreadyComparing tells whether it was there already.
  bool Enter(const void* inFirst, const void* inSecond, bool* outAlreadyComparing);
  void Leave();
};

inline VJSONContainer* VJSONContainer::ContainerOf(const VJSONValue& inValue) {
  if (VJSONObject* object = inValue.GetObject()) return object;
  return inValue.GetArray();
}

inline uint32_t VJSONObject::HashName(const UniChar* inUnits, int32_t inCount) {
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(inCount);
  int32_t left = inCount;
  const UniChar* units = inUnits;
  while (left >= 4) {
    uint64_t word;
    std::memcpy(&word, units, sizeof(word));
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
    units += 4;
    left -= 4;
  }
  // The last units in a register: a copy through memory would stall the
  // load that reads them back.
  uint64_t tail = 0;
  switch (left) {
    case 3: tail |= uint64_t{units[2]} << 32; [[fallthrough]];
    case 2: tail |= uint64_t{units[1]} << 16; [[fallthrough]];
    case 1: tail |= units[0]; break;
    default: break;
  }
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 29;
  return static_cast<uint32_t>(hash);
}

}  // namespace qorv
QORV_API_END
