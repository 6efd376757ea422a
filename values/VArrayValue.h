#pragma once
// Typed arrays (value kinds 100 to 111): ordered elements of one scalar
// kind in one storage block, addressed by 1-based position. They grow and
// shrink, insert and delete runs, convert elements to and from single
// values, search, sort alone or together, and have stream forms: a count,
// then the elements. Arrays are plain objects owned by their creator. No
// operation raises an error except the stream readers.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "values/ISortable.h"
#include "values/VDuration.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VTime.h"
#include "values/VValueMultiple.h"

QORV_API_BEGIN
namespace qorv {

class VBlob;
class VString;
class VValueSingle;

// The test Find applies between an element e and the searched value v.
enum CompareMethod : int32_t {
  CM_GreaterOrEqual = -2,  // e >= v
  CM_Greater = -1,         // e > v
  CM_Equal = 0,            // e = v
  CM_Less = 1,             // e < v
  CM_LessOrEqual = 2       // e <= v
};

// Descriptor of an array kind; E is the element's storage type.
template <class T, ValueKind kKind, class E>
class VValueInfo_array : public VValueInfo_default<T, kKind> {};

class VArrayValue : public VValueMultiple, public ISortable {
 public:
  ~VArrayValue() override;

  void Clear() override { SetCount(0); }
  // Arrays have no flat form.
  const void* LoadFromPtr(const void* inData, bool = false) override { return inData; }
  void* WriteToPtr(void* ioData, bool = false, size_t = 0) const override { return ioData; }
  bool CanBeEvaluated() const override { return true; }
  int32_t GetCount() const override { return fCount; }

  virtual ValueKind GetElemValueKind() const = 0;
  // New elements are 0, false or missing; false when the storage cannot be
  // resized (the array is then unchanged).
  virtual bool SetCount(int32_t inCount);
  // inCount new cleared elements before inPosition (count + 1 appends).
  virtual bool Insert(int32_t inPosition, int32_t inCount);
  // Removes the run of inCount elements from inPosition; a run outside the
  // array removes nothing.
  virtual void Delete(int32_t inPosition, int32_t inCount);
  // The position of the first element from inStart on (backwards when not
  // inForward) that stands to the value as inMethod asks; -1 when none.
  virtual int32_t Find(const VValueSingle& inValue, int32_t inStart, bool inForward,
                       CompareMethod inMethod) const = 0;
  // Sorts positions inFirst..inLast; nothing unless 1 <= first < last <=
  // count.
  virtual void Sort(int32_t inFirst, int32_t inLast, bool inDescending);
  // Scrambles the elements by a fixed pattern.
  virtual void Unsort();
  virtual void FromValue(const VValueSingle& inValue, int32_t inPosition) = 0;
  virtual void GetValue(VValueSingle& outValue, int32_t inPosition) const = 0;
  // A new single value of the element's class, owned by the caller.
  virtual VValueSingle* CloneValue(int32_t inPosition) const = 0;
  // Takes a copy of an array of the same class; false otherwise or when the
  // storage cannot be had.
  virtual bool Copy(const VArrayValue& inSource);

  uint8_t* LockAndGetData() const override { return fData; }
  void UnlockData() const override {}
  // Positions from 0: copies the run as memmove does; nothing unless both
  // runs lie inside the array.
  virtual void MoveElements(int32_t inFrom, int32_t inTo, int32_t inCount);
  // Positions from 0: releases the run's element objects.
  virtual void DeleteElements(int32_t, int32_t) {}
  // Positions from 0: makes the run 0, false or missing (without deleting
  // anything).
  virtual void InitElements(int32_t inFrom, int32_t inCount);

  bool SetDataSize(int32_t inBytes);
  int32_t GetDataSize() const { return static_cast<int32_t>(fDataSize); }
  bool ValidIndex(int32_t inPosition) const { return inPosition >= 1 && inPosition <= fCount; }
  void Destroy() { SetCount(0); }

  // Each appends one element through the setter of its kind and returns the
  // new count.
  int32_t AppendBoolean(uint8_t inValue);
  int32_t AppendByte(int8_t inValue);
  int32_t AppendWord(int16_t inValue);
  int32_t AppendLong(int32_t inValue);
  int32_t AppendLong8(int64_t inValue);
  int32_t AppendReal(double inValue);
  int32_t AppendDuration(const VDuration& inValue);
  int32_t AppendTime(const VTime& inValue);
  int32_t AppendString(const VString& inValue);

  // Sorts the first array and makes the others, up to a null pointer (15
  // arrays at most), follow its exchanges. Nothing when a follower is
  // shorter than the first.
  static void SynchronizedSort(bool inDescending, VArrayValue* inFirst, ...);

 protected:
  explicit VArrayValue(uint32_t inElemSize) : fElemSize(inElemSize) {}
  // Grows by one element, sets it through the setter of its kind and
  // returns the new count.
  template <class T>
  int32_t _Append(void (VValueMultiple::*inSetter)(T, int32_t), std::type_identity_t<T> inValue) {
    if (Insert(fCount + 1, 1)) (this->*inSetter)(inValue, fCount);
    return fCount;
  }
  VArrayValue(const VArrayValue& inOther);
  VArrayValue& operator=(const VArrayValue&) = delete;

  // The storage block resized to exactly inBytes, new bytes zeroed; false,
  // with the block kept, when it cannot be.
  bool _SetStorageSize(size_t inBytes);
  // The storage size for a count.
  virtual size_t _StorageSizeFor(int32_t inCount) const { return static_cast<size_t>(inCount) * fElemSize; }
  // The fewest stream bytes that many elements take.
  virtual int64_t _MinStreamBytes(int32_t inCount) const { return static_cast<int64_t>(inCount) * fElemSize; }
  // Makes inCount zeroed elements (constructors).
  void _MakeElements(int32_t inCount);
  // Takes the other's width, count and bytes as they are; on failure the
  // array is left empty.
  bool _CopyStorage(const VArrayValue& inSource);
  // The optional kind header ('VVAL') and the count.
  void _WriteCount(VStream* ioStream, int32_t inParam) const;
  // Reads the count and sizes the array to it. A count that is negative,
  // or more than the data can hold, fails the read with the array
  // unchanged, as does a count the storage cannot take.
  VError _ReadCount(VStream* ioStream, int32_t& outCount);
  // The positions a Find visits, handed to inMatches until it answers true.
  template <class Matches>
  int32_t _FindPosition(int32_t inStart, bool inForward, Matches inMatches) const {
    if (fCount == 0 || inStart < 1 || inStart > fCount || fData == nullptr) return -1;
    // In 64 bits: the step past the last position of the largest array.
    for (int64_t i = inStart; i >= 1 && i <= fCount; i += inForward ? 1 : -1)
      if (inMatches(static_cast<int32_t>(i - 1))) return static_cast<int32_t>(i);
    return -1;
  }

  uint32_t fElemSize;
  int32_t fCount = 0;
  uint8_t* fData = nullptr;
  size_t fDataSize = 0;
};

// Whether the comparison of an element with a value meets the method.
inline bool MeetsMethod(CompareResult inResult, CompareMethod inMethod) {
  switch (inMethod) {
    case CM_GreaterOrEqual: return inResult == CR_BIGGER || inResult == CR_EQUAL;
    case CM_Greater: return inResult == CR_BIGGER;
    case CM_Equal: return inResult == CR_EQUAL;
    case CM_Less: return inResult == CR_SMALLER;
    case CM_LessOrEqual: return inResult == CR_SMALLER || inResult == CR_EQUAL;
  }
  return false;
}

// Arrays whose elements are numbers of type E kept in the storage.
template <class E>
class VArrayOfNumbers : public VArrayValue {
 public:
  void SwapElements(uint8_t* inData, int inA, int inB) override {
    E* elements = reinterpret_cast<E*>(inData);
    const E kept = elements[inA];
    elements[inA] = elements[inB];
    elements[inB] = kept;
  }
  CompareResult CompareElements(uint8_t* inData, int inA, int inB) override {
    const E* elements = reinterpret_cast<const E*>(inData);
    return CompareData(elements[inA], elements[inB]);
  }
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;
  VError ReadFromStream(VStream* ioStream, int32_t inParam = 0) override;

  // Reals: a NaN is equal to everything.
  static CompareResult CompareData(E inA, E inB) { return inA < inB ? CR_SMALLER : (inB < inA ? CR_BIGGER : CR_EQUAL); }

 protected:
  VArrayOfNumbers() : VArrayValue(sizeof(E)) {}
  VArrayOfNumbers(const VArrayOfNumbers& inOther) : VArrayValue(inOther) {}

  E* _Elements() const { return reinterpret_cast<E*>(fData); }
  E _Get(int32_t inPosition) const { return ValidIndex(inPosition) ? _Elements()[inPosition - 1] : E(); }
  void _Set(int32_t inPosition, E inValue) {
    if (ValidIndex(inPosition)) _Elements()[inPosition - 1] = inValue;
  }
  int32_t _Find(E inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const;
  // Binary search of an ascending array; -1 when absent.
  int32_t _QuickFind(E inValue) const;
  // The numeric kinds sort their own storage.
  void _SortNumbers(int32_t inFirst, int32_t inLast, bool inDescending);
};

class VArrayBoolean : public VArrayValue {
 public:
  static const VValueInfo_array<VArrayBoolean, VK_ARRAY_BOOLEAN, unsigned char> sInfo;

  explicit VArrayBoolean(int32_t inCount = 0);
  VArrayBoolean(const VArrayBoolean& inOther);
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  VArrayBoolean* Clone() const override { return new VArrayBoolean(*this); }
  ValueKind GetElemValueKind() const override { return VK_BOOLEAN; }

  bool SetCount(int32_t inCount) override;
  void Delete(int32_t inPosition, int32_t inCount) override;
  void MoveElements(int32_t inFrom, int32_t inTo, int32_t inCount) override;
  void InitElements(int32_t inFrom, int32_t inCount) override;
  void Sort(int32_t inFirst, int32_t inLast, bool inDescending) override;
  // Booleans keep their order.
  void Unsort() override {}

  void FromBoolean(uint8_t inValue, int32_t inPosition) override;
  bool GetBoolean(int32_t inPosition) const;
  int32_t Find(bool inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const;
  int32_t Find(const VValueSingle& inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const override;
  void FromValue(const VValueSingle& inValue, int32_t inPosition) override;
  void GetValue(VValueSingle& outValue, int32_t inPosition) const override;
  VValueSingle* CloneValue(int32_t inPosition) const override;
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical, int32_t inPosition) const override;

  void SwapElements(uint8_t* inData, int inA, int inB) override;
  CompareResult CompareElements(uint8_t* inData, int inA, int inB) override;
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;
  VError ReadFromStream(VStream* ioStream, int32_t inParam = 0) override;

 protected:
  size_t _StorageSizeFor(int32_t inCount) const override { return (static_cast<size_t>(inCount) + 8) / 8; }
  int64_t _MinStreamBytes(int32_t inCount) const override { return inCount == 0 ? 0 : (int64_t{inCount} + 8) / 8; }

 private:
  static bool _Bit(const uint8_t* inData, int32_t inIndex) { return (inData[inIndex / 8] >> (inIndex % 8)) & 1; }
  static void _SetBit(uint8_t* ioData, int32_t inIndex, bool inValue);
};

// Arrays of plain numbers, whose single values are of class V: the
// elements convert through V's own getter and setter.
template <class E, class V>
class VArrayOfPlainNumbers : public VArrayOfNumbers<E> {
 public:
  int32_t Find(E inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const {
    return this->_Find(inValue, inStart, inForward, inMethod);
  }
  int32_t Find(const VValueSingle& inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const override {
    return Find(_Read(inValue), inStart, inForward, inMethod);
  }
  int32_t QuickFind(E inValue) const { return this->_QuickFind(inValue); }
  void FromValue(const VValueSingle& inValue, int32_t inPosition) override { this->_Set(inPosition, _Read(inValue)); }
  void GetValue(VValueSingle& outValue, int32_t inPosition) const override;
  VValueSingle* CloneValue(int32_t inPosition) const override {
    V* value = new V;
    GetValue(*value, inPosition);
    return value;
  }
  // The element (0 out of range) against the value read as the kind.
  CompareResult CompareTo(const VValueSingle& inValue, bool, int32_t inPosition) const override {
    return VArrayOfNumbers<E>::CompareData(this->_Get(inPosition), _Read(inValue));
  }
  void Sort(int32_t inFirst, int32_t inLast, bool inDescending) override {
    this->_SortNumbers(inFirst, inLast, inDescending);
  }

 protected:
  VArrayOfPlainNumbers() = default;
  VArrayOfPlainNumbers(const VArrayOfPlainNumbers& inOther) : VArrayOfNumbers<E>(inOther) {}

  static E _Read(const VValueSingle& inValue);
  // The smallest and biggest element; the type's bounds, swapped, on an
  // empty array.
  E _Min() const;
  E _Max() const;
};

class VArrayByte : public VArrayOfPlainNumbers<int8_t, VByte> {
 public:
  static const VValueInfo_array<VArrayByte, VK_ARRAY_BYTE, char> sInfo;

  explicit VArrayByte(int32_t inCount = 0) { _MakeElements(inCount); }
  VArrayByte(const VArrayByte& inOther) : VArrayOfPlainNumbers(inOther) {}
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  VArrayByte* Clone() const override { return new VArrayByte(*this); }
  ValueKind GetElemValueKind() const override { return VK_BYTE; }

  void FromByte(int8_t inValue, int32_t inPosition) override { _Set(inPosition, inValue); }
  int8_t GetByte(int32_t inPosition) const { return _Get(inPosition); }
  int8_t GetMax() const { return _Max(); }
  int8_t GetMin() const { return _Min(); }
};

class VArrayWord : public VArrayOfPlainNumbers<int16_t, VWord> {
 public:
  static const VValueInfo_array<VArrayWord, VK_ARRAY_WORD, short> sInfo;

  explicit VArrayWord(int32_t inCount = 0) { _MakeElements(inCount); }
  VArrayWord(const VArrayWord& inOther) : VArrayOfPlainNumbers(inOther) {}
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  VArrayWord* Clone() const override { return new VArrayWord(*this); }
  ValueKind GetElemValueKind() const override { return VK_WORD; }

  void FromWord(int16_t inValue, int32_t inPosition) override { _Set(inPosition, inValue); }
  int16_t GetWord(int32_t inPosition) const { return _Get(inPosition); }
  int16_t GetMax() const { return _Max(); }
  int16_t GetMin() const { return _Min(); }
};

class VArrayLong : public VArrayOfPlainNumbers<int32_t, VLong> {
 public:
  static const VValueInfo_array<VArrayLong, VK_ARRAY_LONG, int> sInfo;

  explicit VArrayLong(int32_t inCount = 0) { _MakeElements(inCount); }
  VArrayLong(const VArrayLong& inOther) : VArrayOfPlainNumbers(inOther) {}
  VArrayLong& operator=(const VArrayLong& inOther) {
    Copy(inOther);
    return *this;
  }
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  VArrayLong* Clone() const override { return new VArrayLong(*this); }
  ValueKind GetElemValueKind() const override { return VK_LONG; }

  void FromLong(int32_t inValue, int32_t inPosition) override { _Set(inPosition, inValue); }
  int32_t GetLong(int32_t inPosition) const { return _Get(inPosition); }
  int32_t GetMax() const { return _Max(); }
  int32_t GetMin() const { return _Min(); }
};

class VArrayLong8 : public VArrayOfPlainNumbers<int64_t, VLong8> {
 public:
  static const VValueInfo_array<VArrayLong8, VK_ARRAY_LONG8, long long> sInfo;

  explicit VArrayLong8(int32_t inCount = 0) { _MakeElements(inCount); }
  VArrayLong8(const VArrayLong8& inOther) : VArrayOfPlainNumbers(inOther) {}
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  VArrayLong8* Clone() const override { return new VArrayLong8(*this); }
  ValueKind GetElemValueKind() const override { return VK_LONG8; }

  void FromLong8(int64_t inValue, int32_t inPosition) override { _Set(inPosition, inValue); }
  int64_t GetLong8(int32_t inPosition) const { return _Get(inPosition); }
};

class VArrayReal : public VArrayOfPlainNumbers<double, VReal> {
 public:
  static const VValueInfo_array<VArrayReal, VK_ARRAY_REAL, double> sInfo;

  explicit VArrayReal(int32_t inCount = 0) { _MakeElements(inCount); }
  VArrayReal(const VArrayReal& inOther) : VArrayOfPlainNumbers(inOther) {}
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  VArrayReal* Clone() const override { return new VArrayReal(*this); }
  ValueKind GetElemValueKind() const override { return VK_REAL; }

  void FromReal(double inValue, int32_t inPosition) override { _Set(inPosition, inValue); }
  double GetReal(int32_t inPosition) const { return _Get(inPosition); }

  // All 0.0 on an empty array. GetStdDev is the mean of the squared
  // differences from the average, no root taken.
  double GetSum() const;
  double GetAverage() const;
  double GetSquareSum() const;
  double GetStdDev() const;
};

// Arrays of numbers that stand for values of class V: times as their
// stamps, durations as milliseconds. D tells how an element and a V convert
// (ElementOf, Read, Write, Load); the numbers sort as numbers, with the
// order and the exchanges of the sorting interface.
template <class D, class E, class V>
class VArrayOfValueNumbers : public VArrayOfNumbers<E> {
 public:
  void Sort(int32_t inFirst, int32_t inLast, bool inDescending) override {
    this->_SortNumbers(inFirst, inLast, inDescending);
  }
  int32_t Find(const V& inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const {
    return this->_Find(D::ElementOf(inValue), inStart, inForward, inMethod);
  }
  int32_t Find(const VValueSingle& inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const override {
    V value;
    D::Read(inValue, value);
    return Find(value, inStart, inForward, inMethod);
  }
  void FromValue(const VValueSingle& inValue, int32_t inPosition) override {
    V value;
    D::Read(inValue, value);
    this->_Set(inPosition, D::ElementOf(value));
  }
  void GetValue(VValueSingle& outValue, int32_t inPosition) const override {
    V value;
    _Derived().Load(value, inPosition);
    D::Write(value, outValue);
  }
  VValueSingle* CloneValue(int32_t inPosition) const override {
    V* value = new V;
    GetValue(*value, inPosition);
    return value;
  }
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical, int32_t inPosition) const override {
    V value;
    _Derived().Load(value, inPosition);
    return value.CompareTo(inValue, inDiacritical);
  }

 protected:
  VArrayOfValueNumbers() = default;
  VArrayOfValueNumbers(const VArrayOfValueNumbers& inOther) : VArrayOfNumbers<E>(inOther) {}

 private:
  const D& _Derived() const { return static_cast<const D&>(*this); }
};

// Time stamps, as VTime::GetStamp gives them; they sort by stamp.
class VArrayTime : public VArrayOfValueNumbers<VArrayTime, uint64_t, VTime> {
 public:
  static const VValueInfo_array<VArrayTime, VK_ARRAY_TIME, unsigned long long> sInfo;

  explicit VArrayTime(int32_t inCount = 0) { _MakeElements(inCount); }
  VArrayTime(const VArrayTime& inOther) : VArrayOfValueNumbers(inOther) {}
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  VArrayTime* Clone() const override { return new VArrayTime(*this); }
  ValueKind GetElemValueKind() const override { return VK_TIME; }

  void FromTime(const VTime& inValue, int32_t inPosition) override { _Set(inPosition, ElementOf(inValue)); }
  // Out of range, the time is left as it was.
  void GetTime(VTime& outValue, int32_t inPosition) const {
    if (ValidIndex(inPosition)) outValue.FromStamp(_Get(inPosition));
  }

 private:
  friend VArrayOfValueNumbers;
  static uint64_t ElementOf(const VTime& inValue) { return inValue.GetStamp(); }
  static void Read(const VValueSingle& inValue, VTime& outValue) { outValue.FromValue(inValue); }
  static void Write(const VTime& inValue, VValueSingle& outValue) { outValue.FromTime(inValue); }
  void Load(VTime& outValue, int32_t inPosition) const { GetTime(outValue, inPosition); }
};

// Durations as signed counts of milliseconds.
class VArrayDuration : public VArrayOfValueNumbers<VArrayDuration, int64_t, VDuration> {
 public:
  static const VValueInfo_array<VArrayDuration, VK_ARRAY_DURATION, long long> sInfo;

  explicit VArrayDuration(int32_t inCount = 0) { _MakeElements(inCount); }
  VArrayDuration(const VArrayDuration& inOther) : VArrayOfValueNumbers(inOther) {}
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  VArrayDuration* Clone() const override { return new VArrayDuration(*this); }
  ValueKind GetElemValueKind() const override { return VK_DURATION; }

  void FromDuration(const VDuration& inValue, int32_t inPosition) override { _Set(inPosition, ElementOf(inValue)); }
  // 0 ms out of range.
  void GetDuration(VDuration& outValue, int32_t inPosition) const { outValue.FromNbMilliseconds(_Get(inPosition)); }
  int32_t QuickFind(const VDuration& inValue) const { return _QuickFind(ElementOf(inValue)); }

 private:
  friend VArrayOfValueNumbers;
  static int64_t ElementOf(const VDuration& inValue) { return inValue.ConvertToMilliseconds(); }
  static void Read(const VValueSingle& inValue, VDuration& outValue) { inValue.GetDuration(outValue); }
  static void Write(const VDuration& inValue, VValueSingle& outValue) { outValue.FromDuration(inValue); }
  void Load(VDuration& outValue, int32_t inPosition) const { GetDuration(outValue, inPosition); }
};

// Arrays of owned element objects of class T, kept as pointers; a null
// pointer is a missing element, which sorts first.
template <class T>
class VArrayOfObjects : public VArrayValue {
 public:
  ~VArrayOfObjects() override { DeleteElements(0, fCount); }

  void DeleteElements(int32_t inFrom, int32_t inCount) override;
  bool Copy(const VArrayValue& inSource) override;
  void SwapElements(uint8_t* inData, int inA, int inB) override {
    T** elements = reinterpret_cast<T**>(inData);
    T* kept = elements[inA];
    elements[inA] = elements[inB];
    elements[inB] = kept;
  }
  CompareResult CompareElements(uint8_t* inData, int inA, int inB) override {
    const T* const* elements = reinterpret_cast<const T* const*>(inData);
    if (elements[inA] == nullptr || elements[inB] == nullptr)
      return elements[inA] == elements[inB] ? CR_EQUAL : (elements[inA] == nullptr ? CR_SMALLER : CR_BIGGER);
    return _CompareObjects(*elements[inA], *elements[inB]);
  }

  // Null out of range or for a missing element.
  const T* GetElement(int32_t inPosition) const { return ValidIndex(inPosition) ? _Elements()[inPosition - 1] : nullptr; }

 protected:
  VArrayOfObjects() : VArrayValue(sizeof(T*)) {}
  VArrayOfObjects(const VArrayOfObjects& inOther) : VArrayValue(inOther) { _CloneObjects(); }

  T** _Elements() const { return reinterpret_cast<T**>(fData); }
  // Each element takes at least a 32-bit tag or count.
  int64_t _MinStreamBytes(int32_t inCount) const override { return int64_t{inCount} * 4; }
  // After the pointers were copied from another array: copies of their
  // objects take their places.
  void _CloneObjects();
  virtual CompareResult _CompareObjects(const T& inA, const T& inB) const = 0;
};

class VArrayString : public VArrayOfObjects<VString> {
 public:
  static const VValueInfo_array<VArrayString, VK_ARRAY_STRING, char> sInfo;

  explicit VArrayString(int32_t inCount = 0) { _MakeElements(inCount); }
  VArrayString(const VArrayString& inOther) : VArrayOfObjects(inOther) {}
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  VArrayString* Clone() const override { return new VArrayString(*this); }
  ValueKind GetElemValueKind() const override { return VK_STRING; }

  void FromString(const VString& inValue, int32_t inPosition) override;
  // Cleared out of range or for a missing element.
  void GetString(VString& outValue, int32_t inPosition) const;
  int32_t Find(const VString& inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const;
  int32_t Find(const VValueSingle& inValue, int32_t inStart, bool inForward, CompareMethod inMethod) const override;
  // Missing elements count as smaller than every text.
  int32_t QuickFind(const VString& inValue) const;
  void FromValue(const VValueSingle& inValue, int32_t inPosition) override;
  void GetValue(VValueSingle& outValue, int32_t inPosition) const override;
  VValueSingle* CloneValue(int32_t inPosition) const override;
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical, int32_t inPosition) const override;
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;
  VError ReadFromStream(VStream* ioStream, int32_t inParam = 0) override;

 protected:
  CompareResult _CompareObjects(const VString& inA, const VString& inB) const override;
};

class VArrayBlob : public VArrayOfObjects<VBlob> {
 public:
  static const VValueInfo_array<VArrayBlob, VK_ARRAY_BLOB, char> sInfo;

  explicit VArrayBlob(int32_t inCount = 0) { _MakeElements(inCount); }
  VArrayBlob(const VArrayBlob& inOther) : VArrayOfObjects(inOther) {}
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  VArrayBlob* Clone() const override { return new VArrayBlob(*this); }
  ValueKind GetElemValueKind() const override { return VK_BLOB; }

  // Blobs have no order to search by: -1.
  int32_t Find(const VValueSingle&, int32_t, bool, CompareMethod) const override { return -1; }
  void FromValue(const VValueSingle& inValue, int32_t inPosition) override;
  void GetValue(VValueSingle& outValue, int32_t inPosition) const override;
  VValueSingle* CloneValue(int32_t inPosition) const override;
  CompareResult CompareTo(const VValueSingle& inValue, bool inDiacritical, int32_t inPosition) const override;
  // A missing element is written as an empty blob.
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;
  VError ReadFromStream(VStream* ioStream, int32_t inParam = 0) override;

 protected:
  CompareResult _CompareObjects(const VBlob& inA, const VBlob& inB) const override;
};

// Images (kind 12) kept as their own values in a list; this system has no
// image class, so the array holds only what callers give it.
class VArrayImage : public VArrayValue {
 public:
  static const VValueInfo_array<VArrayImage, VK_ARRAY_IMAGE, char> sInfo;

  explicit VArrayImage(int32_t inCount = 0);
  ~VArrayImage() override;
  const VValueInfo* GetValueInfo() const override { return &sInfo; }
  // Images are not copied.
  VArrayImage* Clone() const override { return nullptr; }
  bool CanBeEvaluated() const override { return false; }
  ValueKind GetElemValueKind() const override { return VK_IMAGE; }

  bool SetCount(int32_t inCount) override;
  bool Insert(int32_t inPosition, int32_t inCount) override;
  void Delete(int32_t inPosition, int32_t inCount) override;
  bool Copy(const VArrayValue&) override { return false; }
  void Unsort() override {}
  // Images have no order: sorting leaves them, searching finds nothing.
  int32_t Find(const VValueSingle&, int32_t, bool, CompareMethod) const override { return 0; }
  void FromValue(const VValueSingle& inValue, int32_t inPosition) override;
  // The target takes the element's null and dirty flags.
  void GetValue(VValueSingle& outValue, int32_t inPosition) const override;
  VValueSingle* CloneValue(int32_t inPosition) const override;
  CompareResult CompareTo(const VValueSingle&, bool, int32_t) const override { return CR_UNRELEVANT; }
  void SwapElements(uint8_t*, int, int) override {}
  CompareResult CompareElements(uint8_t*, int, int) override { return CR_UNRELEVANT; }
  // Deletes the elements at positions inFrom (from 1) onwards.
  void DeleteElements(int32_t inFrom, int32_t inCount) override;
  void DeleteAllElements();
  VError WriteToStream(VStream* ioStream, int32_t inParam = 0) const override;
  // Without a descriptor of kind 12 only an empty array can be read.
  VError ReadFromStream(VStream* ioStream, int32_t inParam = 0) override;

 protected:
  int64_t _MinStreamBytes(int32_t) const override { return 0; }

 private:
  // Room for inCount images; false, with the list as it was, when memory
  // runs out.
  bool _ReserveImages(size_t inCount);

  // Owned; the places from the count to the room are missing elements.
  VValueSingle** fImages = nullptr;
  size_t fImagesRoom = 0;
};

}  // namespace qorv
QORV_API_END
