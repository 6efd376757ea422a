#pragma once
// VJSONValue: a JSON value held by value, a small tagged record that is a
// scalar (null, false, true, undefined, a number, a UTC calendar date, a
// string) or a counted reference to a VJSONObject or a VJSONArray. Copies
// share the string buffer (the one VString shares) and retain the container;
// nothing is copied character by character. Every value carries a change
// stamp, fresh for each value made or copied; moves carry it over.
//
// A value is a plain record: it takes no lock. Shared buffers and container
// references are counted atomically, so values that share them may live on
// different tasks.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "json/VJSONErrors.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class IFile;
class VCompareOptions;
class VJSONArray;
class VJSONObject;
class VTime;
class VValueSingle;
struct VJSONDeepCompareState;

// The kind of a value; also the tag byte of the binary form.
enum JSONType : uint32_t {
  JSON_null = 0,
  JSON_false = 1,
  JSON_true = 2,
  JSON_string = 3,
  JSON_number = 4,
  JSON_object = 5,
  JSON_array = 6,
  JSON_undefined = 7,
  JSON_date = 8,
  JSON_bound = 9  // never the kind of a real value
};

class VJSONValue : public VObject {
 public:
  // Undefined.
  VJSONValue() : fType(JSON_undefined), fStamp(NextStamp()) { _ClearPayload(); }
  // A value of the kind with an empty payload: the empty string, 0, the
  // zero date; object and array kinds hold a new empty container.
  explicit VJSONValue(JSONType inType);
  explicit VJSONValue(bool inBool) : fType(inBool ? JSON_true : JSON_false), fStamp(NextStamp()) { _ClearPayload(); }
  explicit VJSONValue(double inNumber) : fType(JSON_number), fStamp(NextStamp()) { fNumber = inNumber; }
  // A string sharing the string's buffer; a null string gives null.
  explicit VJSONValue(const VString& inString);
  explicit VJSONValue(const VInlineString& inString);
  // The container, retained; null gives null.
  explicit VJSONValue(VJSONObject* inObject);
  explicit VJSONValue(VJSONArray* inArray);
  // The UTC calendar date of the time; a null time gives null.
  explicit VJSONValue(const VTime& inTime);

  VJSONValue(const VJSONValue& inOther) : VObject(), fType(inOther.fType), fStamp(NextStamp()) {
    _CopyPayload(inOther);
    if (_HoldsReference()) _RetainPayload();
  }
  // The payload and the stamp move over; the source keeps its kind with an
  // empty payload.
  VJSONValue(VJSONValue&& inOther) noexcept : VObject(), fType(inOther.fType), fStamp(inOther.fStamp) {
    _CopyPayload(inOther);
    inOther._ClearPayload();
  }
  VJSONValue& operator=(const VJSONValue& inOther);
  VJSONValue& operator=(VJSONValue&& inOther) noexcept {
    if (this != &inOther) {
      if (_HoldsReference()) _Dispose();
      fType = inOther.fType;
      fStamp = inOther.fStamp;
      _CopyPayload(inOther);
      inOther._ClearPayload();
    }
    return *this;
  }
  ~VJSONValue() override {
    if (_HoldsReference()) _Dispose();
  }

  // ---------------------------------------------------------------- kind
  JSONType GetType() const { return fType; }
  uint32_t GetStamp() const { return fStamp; }
  // A new stamp, as a fresh copy would get.
  void Touch() { fStamp = NextStamp(); }
  bool IsNull() const { return fType == JSON_null; }
  bool IsUndefined() const { return fType == JSON_undefined; }
  bool IsBool() const { return fType == JSON_true || fType == JSON_false; }
  bool IsTrue() const { return fType == JSON_true; }
  bool IsString() const { return fType == JSON_string; }
  bool IsNumber() const { return fType == JSON_number; }
  bool IsObject() const { return fType == JSON_object; }
  bool IsArray() const { return fType == JSON_array; }
  bool IsDate() const { return fType == JSON_date; }

  // ---------------------------------------------------------------- setters
  // Each releases the old payload; none changes the stamp.
  void SetNull() { _Reset(JSON_null); }
  void SetUndefined() { _Reset(JSON_undefined); }
  void SetBool(bool inBool) { _Reset(inBool ? JSON_true : JSON_false); }
  void SetNumber(double inNumber) {
    _Reset(JSON_number);
    fNumber = inNumber;
  }
  // A null string makes the value null.
  void SetString(const VString& inString);
  void SetString(const VInlineString& inString);
  // Null makes the value null.
  void SetObject(VJSONObject* inObject);
  void SetArray(VJSONArray* inArray);
  // The UTC calendar date of the time; a null time makes the value null.
  void SetTime(const VTime& inTime);
  // A date packed from the three numbers, unchecked.
  void SetDate(short inYear, short inMonth, short inDay);
  // Empties the value within its kind: true becomes false, a string empty,
  // a number 0, a date 0, a container is dropped and the value null.
  void Clear();

  // ---------------------------------------------------------------- getters
  // True 1; a number itself; a string its number ("0x..." hexadecimal);
  // every other kind 0.
  double GetNumber() const;
  // True, objects and arrays are true; a non-empty string, a non-zero
  // number or date too.
  bool GetBool() const;
  // The text of the value: empty for null and undefined, "[object Object]",
  // an array's element texts joined with "," (('qorv', 900) for a cycle),
  // numbers as JSON numbers, a date as its RFC 3339 date alone.
  VError GetString(VString& outString, std::unordered_set<const VJSONArray*>* ioVisited = nullptr) const;
  // A string that shares the value's buffer: empty for any other kind.
  VString GetStringRef() const;
  // The value's own record of its text, for code that reads the units; the
  // buffer is null for an empty text or another kind.
  const VInlineString& GetInlineString() const { return fType == JSON_string ? fString : sNoText; }
  // A date gives midnight UTC of its date, a string its time text; any
  // other kind a null time.
  void GetTime(VTime& outTime) const;
  // The parts of a date and true; zeros and false for any other kind.
  bool GetDate(short* outYear, short* outMonth, short* outDay) const;
  uint32_t GetPackedDate() const { return fType == JSON_date ? fDate : 0; }

  // The container held, not retained; null for other kinds.
  VJSONObject* GetObject() const { return fType == JSON_object ? fObject : nullptr; }
  VJSONArray* GetArray() const { return fType == JSON_array ? fArray : nullptr; }
  // The same with one reference for the caller.
  VJSONObject* RetainObject() const;
  VJSONArray* RetainArray() const;

  // An object's property (GetProperty of the object); undefined for other
  // kinds.
  VJSONValue GetProperty(const VString& inName) const;
  // Sets an object's property; other kinds ignore it.
  void SetProperty(const VString& inName, const VJSONValue& inValue) const;

  // A new scalar value for the caller to delete: VBoolean, VString (sharing
  // the buffer), VReal, VTime; an object's implementation may answer its
  // own; containers give a null string, or with the flag a marker text.
  VValueSingle* CreateVValue(bool inWithContainerMarkers = false) const;

  // Values under a path of the root object; defaults when the root is no
  // object or the value at the path has another kind.
  static bool GetBoolByPath(const VJSONValue& inRoot, const VString& inPath);
  static int32_t GetLongByPath(const VJSONValue& inRoot, const VString& inPath);
  static bool GetStringByPath(const VJSONValue& inRoot, const VString& inPath, VString& outString);

  // -1, 0, 1, or -1000 when the values cannot be compared. Kinds order by
  // number, except null and undefined which compare equal; containers only
  // equal themselves.
  CompareResult CompareTo(const VJSONValue& inOther, const VCompareOptions& inOptions) const;
  // Containers compared member by member (cycles terminate); other kinds by
  // CompareTo. Null and undefined are not deep-equal.
  bool DeepEqualTo(const VJSONValue& inOther, const VCompareOptions& inOptions) const;
  bool DeepEqualTo(const VJSONValue& inOther, const VCompareOptions& inOptions, VJSONDeepCompareState& ioState) const;

  // ---------------------------------------------------------------- text
  // JSON text of the value (VJSONWriter options). Bit 0x800: when the text
  // cannot hold the value (cycles, shared or native objects), its binary
  // form carried as {"__PRIVATE_BINARY_OBJECT": <Base64>}.
  VError Stringify(VString& outString, uint32_t inOptions = 1) const;
  // Reads JSON text; dates as asked (quoted YYYY-MM-DD and "!!"-marked texts,
  // or with inNonAmbiguousDates only "!!YYYY-MM-DD!!").
  VError ParseFromString(const VString& inText, bool inDates = false, bool inNonAmbiguousDates = false);
  VError LoadFromFile(IFile* inFile, bool inDates = false);
  VError SaveToFile(IFile* inFile, uint32_t inOptions = 1) const;

  // ---------------------------------------------------------------- statics
  static const VJSONValue sUndefined;
  static const VJSONValue sNull;
  static const VJSONValue sTrue;
  static const VJSONValue sFalse;
  static const VJSONValue sLastType;
  static const VString sUndefinedString;
  static const VString sNullString;
  static const VString sTrueString;
  static const VString sFalseString;
  static const VString sObjectString;

  // The process-wide stamp counter. Tasks take stamps from it in blocks, so
  // that stamps are unique across tasks and grow within one.
  static std::atomic<uint32_t> sStamp;
  static uint32_t NextStamp() {
    StampBlock& block = tStampBlock;
    if (block.fNext == block.fEnd) _ReserveStamps(block);
    return block.fNext++;
  }

  // Buffers of the shared heap form of VString. NewSharedText copies the
  // units into a new buffer with inCounts counts (null for 0 units or no
  // memory);
  // the other two count up and down, freeing at 0.
  static UniChar* NewSharedText(const UniChar* inUnits, int32_t inCount, uint32_t inCounts = 1);
  static void RetainSharedText(const VInlineString& inText);
  static void ReleaseSharedText(const VInlineString& inText);
  // Several counts at once, up or down (freeing at 0).
  static void AddSharedTextCounts(const VInlineString& inText, int32_t inDelta);
  // Counts down (freeing at 0) without locked arithmetic, for a buffer that
  // no other task can reach yet: one its reader made and has not handed out.
  static void SubtractPrivateTextCounts(const VInlineString& inText, uint32_t inCount);
  // Where a shared buffer keeps its count.
  static uint32_t* SharedTextCount(const VInlineString& inText) {
    return reinterpret_cast<uint32_t*>(inText.fString + ((static_cast<size_t>(inText.fMaxLength) + 2) & ~size_t{1}));
  }
  // A block of the memory manager of SharedTextBytes(inCapacity) bytes,
  // written with inLength units, made a shared buffer with one count for
  // the caller (its terminator written).
  static size_t SharedTextBytes(int32_t inCapacity);
  static VInlineString AdoptSharedText(UniChar* inBlock, int32_t inLength, int32_t inCapacity);
  // Take over a string record whose buffer already carries a count for the
  // value, or a container reference the caller owned.
  void AdoptString(const VInlineString& inText);
  void AdoptObject(VJSONObject* inObject);
  void AdoptArray(VJSONArray* inArray);

 private:
  // Takes containers out of values as it destroys them.
  friend class VJSONContainer;
  // Stamps this thread took and has not handed out yet.
  struct StampBlock {
    uint32_t fNext;
    uint32_t fEnd;
  };
  static inline thread_local StampBlock tStampBlock{};
  static void _ReserveStamps(StampBlock& ioBlock);
  static const VInlineString sNoText;

  bool _HoldsReference() const {
    return (fType == JSON_string && fString.fString != nullptr) || fType == JSON_object || fType == JSON_array;
  }
  void _ClearPayload() { fPayload.fWords[0] = fPayload.fWords[1] = 0; }
  // Word by word: the words of a value just made were stored one by one,
  // and a load of both at once would wait for them to reach memory.
  void _CopyPayload(const VJSONValue& inOther) {
    uint64_t first, second;
    std::memcpy(&first, &inOther.fPayload.fWords[0], sizeof(first));
    std::memcpy(&second, &inOther.fPayload.fWords[1], sizeof(second));
    __asm__("" : "+r"(first), "+r"(second));
    fPayload.fWords[0] = first;
    fPayload.fWords[1] = second;
  }
  void _RetainPayload();
  void _Dispose();
  void _Reset(JSONType inType) {
    if (_HoldsReference()) _Dispose();
    fType = inType;
    _ClearPayload();
  }

  struct Payload {
    uint64_t fWords[2];
  };

  JSONType fType;
  uint32_t fStamp;
  union {
    Payload fPayload;
    double fNumber;
    uint32_t fDate;  // year << 16 | month << 8 | day
    VInlineString fString;
    VJSONObject* fObject;
    VJSONArray* fArray;
  };
};

}  // namespace qorv
QORV_API_END
