#pragma once
// The typed value model: the root of every value, the descriptors of value
// kinds and their process-wide registry, and the comparison options.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VBlob;
class VIntlMgr;
class VJSONObject;
class VJSONValue;
class VStream;
class VString;
class VValue;
class VValueSingle;

using ValueKind = uint16_t;

// Value kinds of this system.
constexpr ValueKind VK_EMPTY = 0;
constexpr ValueKind VK_BOOLEAN = 1;
constexpr ValueKind VK_BYTE = 2;
constexpr ValueKind VK_WORD = 3;
constexpr ValueKind VK_LONG = 4;
constexpr ValueKind VK_LONG8 = 5;
constexpr ValueKind VK_REAL = 6;
constexpr ValueKind VK_TIME = 8;
constexpr ValueKind VK_DURATION = 9;
constexpr ValueKind VK_STRING = 10;
constexpr ValueKind VK_BLOB = 11;
constexpr ValueKind VK_IMAGE = 12;
constexpr ValueKind VK_UUID = 13;
constexpr ValueKind VK_ARRAY_BOOLEAN = 100;
constexpr ValueKind VK_ARRAY_BYTE = 101;
constexpr ValueKind VK_ARRAY_WORD = 102;
constexpr ValueKind VK_ARRAY_LONG = 103;
constexpr ValueKind VK_ARRAY_LONG8 = 104;
constexpr ValueKind VK_ARRAY_REAL = 105;
constexpr ValueKind VK_ARRAY_TIME = 107;
constexpr ValueKind VK_ARRAY_DURATION = 108;
constexpr ValueKind VK_ARRAY_STRING = 109;
constexpr ValueKind VK_ARRAY_BLOB = 110;
constexpr ValueKind VK_ARRAY_IMAGE = 111;
constexpr ValueKind VK_BAG = 200;
constexpr ValueKind VK_UNDEFINED = 65535;

// Options of a value comparison.
class VCompareOptions : public VObject {
 public:
  VIntlMgr* GetIntlMgr() const { return fIntlMgr; }
  void SetIntlManager(VIntlMgr* inIntlMgr) { fIntlMgr = inIntlMgr; }
  bool IsLike() const { return fLike; }
  void SetLike(bool inLike) { fLike = inLike; }
  bool IsDiacritical() const { return fDiacritical; }
  void SetDiacritical(bool inDiacritical) { fDiacritical = inDiacritical; }
  bool IsBeginsWith() const { return fBeginsWith; }
  void SetBeginsWith(bool inBeginsWith) { fBeginsWith = inBeginsWith; }
  double GetEpsilon() const { return fEpsilon; }
  void SetEpsilon(double inEpsilon) { fEpsilon = inEpsilon; }

  // Only the diacritical flag has a JSON form, under "diacritical".
  VError ToJSON(VJSONObject* outObject) const;
  VError FromJSON(const VJSONObject* inObject);

 private:
  VIntlMgr* fIntlMgr = nullptr;
  bool fLike = false;
  bool fDiacritical = false;
  bool fBeginsWith = false;
  double fEpsilon = 1e-6;
};

// Descriptor of one value kind; constructing one registers it under its
// true kind, destroying it unregisters that kind.
class VValueInfo : public VObject {
 public:
  explicit VValueInfo(ValueKind inKind);
  VValueInfo(ValueKind inKind, ValueKind inTrueKind);
  ~VValueInfo() override;
  VValueInfo(const VValueInfo&) = delete;
  VValueInfo& operator=(const VValueInfo&) = delete;

  ValueKind GetKind() const { return fKind; }
  ValueKind GetTrueKind() const { return fTrueKind; }

  // A new empty value of the kind, owned by the caller.
  virtual VValue* Generate() const = 0;
  virtual VValue* Generate(VBlob* inBlob) const = 0;
  // A new value read from the kind's flat form.
  virtual VValue* LoadFromPtr(const void* inData, bool inRefOnly = false) const = 0;
  // Swaps one flat form in place; returns the address just past it.
  virtual void* ByteSwapPtr(void* inData, bool inFromNative) const = 0;

  virtual CompareResult CompareTwoPtrToData(const void* inPtr1, const void* inPtr2,
                                            bool inDiacritical = false) const;
  virtual CompareResult CompareTwoPtrToDataBegining(const void* inPtr1, const void* inPtr2,
                                                    bool inDiacritical = false) const;
  virtual CompareResult CompareTwoPtrToData_Like(const void* inPtr1, const void* inPtr2,
                                                 bool inDiacritical = false) const;
  virtual CompareResult CompareTwoPtrToDataBegining_Like(const void* inPtr1, const void* inPtr2,
                                                         bool inDiacritical = false) const;
  virtual CompareResult CompareTwoPtrToDataWithOptions(const void* inPtr1, const void* inPtr2,
                                                       const VCompareOptions& inOptions) const;
  virtual size_t GetSizeOfValueDataPtr(const void* inData) const;
  virtual size_t GetAvgSpace() const;

 private:
  ValueKind fKind;
  ValueKind fTrueKind;
};

// Descriptor of a kind whose values need nothing but a default constructor.
template <class T, ValueKind kKind>
class VValueInfo_default : public VValueInfo {
 public:
  VValueInfo_default() : VValueInfo(kKind, kKind) {}
  VValue* Generate() const override { return new T(); }
  VValue* Generate(VBlob*) const override { return new T(); }
  VValue* LoadFromPtr(const void* inData, bool inRefOnly = false) const override {
    T* value = new T();
    value->LoadFromPtr(inData, inRefOnly);
    return value;
  }
  void* ByteSwapPtr(void* inData, bool) const override { return inData; }
};

// Two reals are equal when closer than the epsilon; otherwise a NaN on
// either side sorts as smaller.
inline CompareResult CompareRealsWithEpsilon(double inLeft, double inRight, double inEpsilon) {
  if (inLeft == inRight || std::fabs(inLeft - inRight) < inEpsilon) return CR_EQUAL;
  return inLeft > inRight ? CR_BIGGER : CR_SMALLER;
}

// Descriptor of a kind whose whole data is one D, kept in native order in
// its flat form. T(D) makes a value holding the datum as it is.
template <class T, ValueKind kKind, class D>
class VValueInfo_scalar : public VValueInfo {
  static_assert(std::is_trivially_copyable_v<D>, "a flat datum is copied byte for byte");

 public:
  VValueInfo_scalar() : VValueInfo(kKind, kKind) {}
  VValue* Generate() const override { return new T(); }
  VValue* Generate(VBlob*) const override { return new T(); }
  VValue* LoadFromPtr(const void* inData, bool = false) const override { return new T(ReadDatum(inData)); }
  void* ByteSwapPtr(void* inData, bool) const override {
    uint8_t* bytes = static_cast<uint8_t*>(inData);
    for (size_t i = 0; i < sizeof(D) / 2; ++i) std::swap(bytes[i], bytes[sizeof(D) - 1 - i]);
    return bytes + sizeof(D);
  }
  CompareResult CompareTwoPtrToData(const void* inPtr1, const void* inPtr2, bool inDiacritical = false) const override {
    const D left = ReadDatum(inPtr1), right = ReadDatum(inPtr2);
    if constexpr (std::is_floating_point_v<D>) {
      // Reals compare exactly only when asked to be strict; a NaN orders
      // below either way.
      return CompareRealsWithEpsilon(left, right, inDiacritical ? 0.0 : 1e-6);
    }
    // A plain char orders as signed on every processor.
    using Key = std::conditional_t<std::is_same_v<D, char>, signed char, D>;
    const Key a = static_cast<Key>(left), b = static_cast<Key>(right);
    return a < b ? CR_SMALLER : (a > b ? CR_BIGGER : CR_EQUAL);
  }
  CompareResult CompareTwoPtrToDataBegining(const void* inPtr1, const void* inPtr2,
                                            bool inDiacritical = false) const override {
    return CompareTwoPtrToData(inPtr1, inPtr2, inDiacritical);
  }
  CompareResult CompareTwoPtrToDataWithOptions(const void* inPtr1, const void* inPtr2,
                                               const VCompareOptions& inOptions) const override {
    return CompareTwoPtrToData(inPtr1, inPtr2, inOptions.IsDiacritical());
  }
  size_t GetSizeOfValueDataPtr(const void*) const override { return sizeof(D); }
  size_t GetAvgSpace() const override { return sizeof(D); }

  // Flat forms need not be aligned.
  static D ReadDatum(const void* inData) {
    D datum;
    std::memcpy(&datum, inData, sizeof(D));
    return datum;
  }
};

// What is left to read of the stream's medium, in bytes; 0 when the medium
// cannot tell. Readers check announced counts against it before they
// allocate anything.
int64_t GetStreamBytesLeft(VStream* inStream);
// Ends a read whose announced count is more than the stream holds, as a
// read of that many bytes would end, but without asking for them: at the
// end of the data, with the end of data recorded on the stream. Returns the
// stream's error.
VError RefuseStreamCount(VStream* ioStream);

class VValue : public VObject {
 public:
  VValue() : fFlags(kDirtyFlag) {}
  explicit VValue(bool inIsNull) : fFlags(kDirtyFlag | (inIsNull ? kNullFlag : 0)) {}
  VValue(const VValue&) = default;
  VValue& operator=(const VValue&) = default;
  ~VValue() override = default;

  bool IsNull() const { return (fFlags & kNullFlag) != 0; }
  bool IsDirty() const { return (fFlags & kDirtyFlag) != 0; }
  void SetNull(bool inIsNull);
  void SetDirty(bool inIsDirty);

  virtual const VValueInfo* GetValueInfo() const;
  virtual void Clear() {}
  virtual const VValueSingle* IsVValueSingle() const { return nullptr; }
  virtual VValueSingle* IsVValueSingle() { return nullptr; }

  // JSON forms; the root has none and raises ('qorv', 2).
  virtual VError FromJSONString(const VString& inJSONString, uint32_t inOptions = 0);
  virtual VError GetJSONString(VString& outJSONString, uint32_t inOptions = 0) const;
  virtual VError FromJSONValue(const VJSONValue& inJSONValue);
  virtual VError GetJSONValue(VJSONValue& outJSONValue, uint32_t inOptions = 0) const;

  // Comparisons with a value of the same kind, or with its flat form.
  virtual CompareResult CompareToSameKindWithOptions(const VValue* inValue,
                                                     const VCompareOptions& inOptions) const;
  virtual bool EqualToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const;
  virtual CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                        const VCompareOptions& inOptions) const;
  virtual bool EqualToSameKindPtrWithOptions(const void* inPtrToValueData,
                                             const VCompareOptions& inOptions) const;
  virtual CompareResult Swap_CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                             const VCompareOptions& inOptions) const;

  virtual CompareResult CompareToSameKind(const VValue* inValue, bool inDiacritical = false) const;
  virtual CompareResult CompareBeginingToSameKind(const VValue* inValue, bool inDiacritical = false) const;
  virtual bool EqualToSameKind(const VValue* inValue, bool inDiacritical = false) const;
  virtual bool FromValueSameKind(const VValue* inValue);
  virtual CompareResult CompareToSameKindPtr(const void* inPtrToValueData, bool inDiacritical = false) const;
  virtual CompareResult Swap_CompareToSameKindPtr(const void* inPtrToValueData, bool inDiacritical = false) const;
  virtual CompareResult CompareBeginingToSameKindPtr(const void* inPtrToValueData,
                                                     bool inDiacritical = false) const;
  virtual CompareResult IsTheBeginingToSameKindPtr(const void* inPtrToValueData,
                                                   bool inDiacritical = false) const;
  virtual bool EqualToSameKindPtr(const void* inPtrToValueData, bool inDiacritical = false) const;

  // Wildcard ("like") variants; values other than strings compare as usual.
  virtual CompareResult CompareToSameKind_Like(const VValue* inValue, bool inDiacritical = false) const;
  virtual CompareResult CompareBeginingToSameKind_Like(const VValue* inValue, bool inDiacritical = false) const;
  virtual bool EqualToSameKind_Like(const VValue* inValue, bool inDiacritical = false) const;
  virtual CompareResult CompareToSameKindPtr_Like(const void* inPtrToValueData,
                                                  bool inDiacritical = false) const;
  virtual CompareResult Swap_CompareToSameKindPtr_Like(const void* inPtrToValueData,
                                                       bool inDiacritical = false) const;
  virtual CompareResult CompareBeginingToSameKindPtr_Like(const void* inPtrToValueData,
                                                          bool inDiacritical = false) const;
  virtual CompareResult IsTheBeginingToSameKindPtr_Like(const void* inPtrToValueData,
                                                        bool inDiacritical = false) const;
  virtual bool EqualToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical = false) const;
  virtual bool Swap_EqualToSameKindPtr_Like(const void* inPtrToValueData, bool inDiacritical = false) const;

  // Flat form, through which values are stored in memory.
  virtual const void* LoadFromPtr(const void* inData, bool inRefOnly = false);
  virtual void* WriteToPtr(void* ioData, bool inRefOnly = false, size_t inMax = 0) const;
  virtual size_t GetSpace(uint64_t& ioCounter, size_t inMax = 0) const;
  size_t GetSpace(size_t inMax = 0) const {
    uint64_t counter = 0;
    return GetSpace(counter, inMax);
  }
  virtual bool CanBeStreamed() const { return false; }
  virtual size_t GetFullSpaceOnDisk(uint64_t& ioCounter) const { return GetSpace(ioCounter, 0); }

  // Stream form.
  virtual VError ReadFromStream(VStream* ioStream, int32_t inParam = 0);
  virtual VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const;
  virtual size_t GetStreamSpace() const { return GetSpace(0); }

  // Hooks for values kept in records and outside files; unused here.
  virtual VError Flush(void* inDataPtr, void* inContext) const;
  virtual void SetReservedBlobNumber(int32_t inBlobNum);
  virtual VValue* FullyClone(bool /*inForAllValues*/ = false) const { return Clone(); }
  virtual void RestoreFromPop(void* inContext);
  virtual void Detach(bool inMayEmpty = false);
  virtual bool WillContainBlobData() const { return false; }
  virtual void SetOutsidePath(const VString& inPath, bool inIsRelative = false);
  virtual void GetOutsidePath(VString& outPath, bool* outIsRelative = nullptr);
  virtual void SetOutsideSuffixe(const VString& inSuffix);
  virtual bool IsOutsidePath() { return false; }
  virtual bool IsStoredOnDisk() { return false; }
  virtual VError ReloadFromOutsidePath() { return VE_OK; }
  virtual bool ForcePathIfEmpty() const { return false; }
  virtual void SetForcePathIfEmpty(bool inForcePathIfEmpty);
  virtual void SetHintRecNum(int32_t inTableNum, int32_t inFieldNum, int32_t inHint, bool inForce = false);
  virtual void AssociateRecord(void* inPrimKey, int32_t inFieldNum);
  virtual bool HasInternalPropertyChanged() const { return false; }
  virtual void ResetInternalPropertyChanged() {}
  virtual void AddJSONStamp() {}
  virtual VError ReadRawFromStream(VStream* ioStream, int32_t inParam = 0) {
    return ReadFromStream(ioStream, inParam);
  }
  virtual void* GetDataBlob() const { return nullptr; }

  // A new heap copy owned by the caller.
  virtual VValue* Clone() const = 0;
  virtual bool CanBeEvaluated() const { return true; }

  // Registry of value kinds.
  static void RegisterValueInfo(const VValueInfo* inInfo);
  static void UnregisterValueInfo(const VValueInfo* inInfo);
  static const VValueInfo* ValueInfoFromValueKind(ValueKind inKind);
  static VValue* NewValueFromValueKind(ValueKind inKind);
  static CompareResult InvertCompResult(CompareResult inResult) {
    return inResult == CR_BIGGER ? CR_SMALLER : (inResult == CR_SMALLER ? CR_BIGGER : inResult);
  }

 protected:
  static constexpr uint8_t kNullFlag = 0x01;
  static constexpr uint8_t kDirtyFlag = 0x02;

  virtual void DoNullChanged() {}
  virtual void DoDirtyChanged() {}

  // Bit 0 null, bit 1 dirty; the other bits belong to derived classes.
  uint8_t fFlags;
};

}  // namespace qorv
QORV_API_END
