#pragma once
// What the scalar values of one fixed machine datum share: construction,
// clearing, cloning, the flat and stream forms and the same-kind
// comparisons. T is the value class, D its datum, S the item its stream
// form carries (wider than D for the one-byte kinds).

#include <cstring>

#include "files/VStream.h"
#include "memory_strings/QorvAPI.h"
#include "values/VValueSingle.h"

QORV_API_BEGIN
namespace qorv {

template <class T, class D, class S = D>
class VScalarValue : public VValueSingle {
 public:
  using Datum = D;

  // Datum 0, not null, dirty.
  VScalarValue() = default;
  // The datum as it is, not null, dirty.
  explicit VScalarValue(D inValue) : fValue(inValue) {}
  // The datum read from *inData, or 0 when inInit is set.
  VScalarValue(const D* inData, bool inInit) : fValue(inInit ? D() : *inData) {}

  D Get() const { return fValue; }

  const VValueInfo* GetValueInfo() const override { return &T::sInfo; }

  void Clear() override {
    fValue = D();
    _Stored();
  }

  const void* LoadFromPtr(const void* inData, bool = false) override {
    std::memcpy(&fValue, inData, sizeof(D));
    fValue = T::_DatumOfFlat(fValue);
    _Stored();
    return static_cast<const uint8_t*>(inData) + sizeof(D);
  }
  void* WriteToPtr(void* ioData, bool = false, size_t = 0) const override {
    const D datum = T::_FlatOfDatum(fValue);
    std::memcpy(ioData, &datum, sizeof(D));
    return static_cast<uint8_t*>(ioData) + sizeof(D);
  }
  using VValue::GetSpace;
  size_t GetSpace(uint64_t&, size_t = 0) const override { return sizeof(D); }
  size_t GetStreamSpace() const override { return sizeof(S); }

  // Neither flag changes: the null flag is not part of the stream form.
  VError ReadFromStream(VStream* ioStream, int32_t = 0) override {
    fValue = T::_DatumOfStreamItem(_ReadStreamItem<S>(ioStream));
    return ioStream->GetLastError();
  }
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override {
    VValueSingle::WriteToStream(ioStream, inParam);
    _WriteStreamItem<S>(ioStream, static_cast<S>(fValue));
    return ioStream->GetLastError();
  }

  bool FromValueSameKind(const VValue* inValue) override {
    const T* other = dynamic_cast<const T*>(inValue);
    if (other == nullptr) return false;
    fValue = _DatumOf(other);
    _StoredFrom(*other);
    return true;
  }

  CompareResult CompareToSameKind(const VValue* inValue, bool = false) const override {
    return T::_CompareData(fValue, _DatumOf(inValue));
  }
  CompareResult CompareToSameKindPtr(const void* inPtrToValueData, bool = false) const override {
    return T::_CompareData(fValue, _ReadFlat(inPtrToValueData));
  }
  CompareResult CompareToSameKindWithOptions(const VValue* inValue, const VCompareOptions& inOptions) const override {
    return T::_CompareDataWithOptions(fValue, _DatumOf(inValue), inOptions);
  }
  CompareResult CompareToSameKindPtrWithOptions(const void* inPtrToValueData,
                                                const VCompareOptions& inOptions) const override {
    return T::_CompareDataWithOptions(fValue, _ReadFlat(inPtrToValueData), inOptions);
  }

 protected:
  // Hooks the members replace where their forms differ.
  static D _DatumOfFlat(D inDatum) { return inDatum; }
  static D _FlatOfDatum(D inDatum) { return inDatum; }
  static D _DatumOfStreamItem(S inItem) { return static_cast<D>(inItem); }
  static CompareResult _CompareData(D inLeft, D inRight) {
    return inLeft < inRight ? CR_SMALLER : (inLeft > inRight ? CR_BIGGER : CR_EQUAL);
  }
  static CompareResult _CompareDataWithOptions(D inLeft, D inRight, const VCompareOptions&) {
    return T::_CompareData(inLeft, inRight);
  }

  // The datum of a value of the same kind.
  static D _DatumOf(const VValue* inValue) {
    return static_cast<const VScalarValue*>(static_cast<const T*>(inValue))->fValue;
  }
  static D _ReadFlat(const void* inData) {
    D datum;
    std::memcpy(&datum, inData, sizeof(D));
    return datum;
  }

  // The tail of every setter: not null, dirty.
  void _Stored() {
    SetNull(false);
    fFlags |= kDirtyFlag;
  }
  // The tail of the setters that read another value: its null flag, dirty.
  void _StoredFrom(const VValue& inSource) {
    SetNull(inSource.IsNull());
    fFlags |= kDirtyFlag;
  }

  // Same datum and flags, dirty.
  T* _Clone() const {
    T* clone = new T(static_cast<const T&>(*this));
    clone->fFlags |= kDirtyFlag;
    return clone;
  }

  D fValue = D();
};

}  // namespace qorv
QORV_API_END
