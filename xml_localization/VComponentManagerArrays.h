#pragma once
// The array templates of the component registry: VArrayOf, a growable
// array of plain elements (numbers, pointers) in a block of the memory
// manager; VArrayRetainedPtrOf, whose elements are counted references it
// releases as they leave; VArrayIteratorOf, a position walking one.
// Positions are 1-based. An array is owned and used by one task at a time.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VObject.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

template <class T>
class VArrayOf : public VObject {
  static_assert(std::is_trivially_copyable_v<T>, "elements are moved as bytes");

 public:
  // inUnique: adding an element already there adds nothing; inDelete: each
  // element leaving passes through DoDeleteDataRange.
  explicit VArrayOf(int32_t inGrowthStep = 10, bool inUnique = false, bool inDelete = false)
      : fGrowthStep(inGrowthStep > 0 ? inGrowthStep : 1), fUnique(inUnique), fDelete(inDelete) {}
  ~VArrayOf() override {
    if (fData != nullptr) VObject::sCppMemMgr->Free(fData);
  }
  VArrayOf(const VArrayOf&) = delete;
  VArrayOf& operator=(const VArrayOf&) = delete;

  int32_t GetCount() const { return fCount; }
  bool IsEmpty() const { return fCount == 0; }
  // 0-based.
  T& operator[](int32_t inIndex) { return fData[inIndex]; }
  const T& operator[](int32_t inIndex) const { return fData[inIndex]; }
  // 1-based; T() out of range.
  T GetNth(int32_t inPosition) const {
    return inPosition >= 1 && inPosition <= fCount ? fData[inPosition - 1] : T();
  }

  // The position is brought into 1 ... count + 1. The block grows by the
  // growth step, or by one element when that is refused; false, with
  // ('qorv', 100) raised, when even that is. False, adding nothing, for an
  // element already there in a unique array.
  bool AddNth(const T& inValue, int32_t inPosition) {
    if (fUnique && FindPos(inValue) != 0) return false;
    if (inPosition < 1) inPosition = 1;
    if (inPosition > fCount + 1) inPosition = fCount + 1;
    if (fCount == fAllocated && !_Grow()) return false;
    T* at = fData + inPosition - 1;
    std::memmove(static_cast<void*>(at + 1), at, sizeof(T) * static_cast<size_t>(fCount - inPosition + 1));
    *at = inValue;
    ++fCount;
    return true;
  }
  bool AddTail(const T& inValue) { return AddNth(inValue, fCount + 1); }

  // Positions outside 1 ... count are ignored.
  void DeleteNth(int32_t inPosition) {
    if (inPosition < 1 || inPosition > fCount) return;
    T* at = fData + inPosition - 1;
    if (fDelete) DoDeleteDataRange(at, at + 1);
    std::memmove(static_cast<void*>(at), at + 1, sizeof(T) * static_cast<size_t>(fCount - inPosition));
    --fCount;
  }
  // Empties the array, passing every element through the deletion hook.
  void DeleteAll() {
    if (fDelete && fCount > 0) DoDeleteDataRange(fData, fData + fCount);
    fCount = 0;
  }

  // The first position of an equal element, 0 when none.
  int32_t FindPos(const T& inValue) const {
    const T* found = DoFindData(fData, fData + fCount, inValue);
    return found == fData + fCount ? 0 : static_cast<int32_t>(found - fData) + 1;
  }

 protected:
  virtual const T* DoFindData(const T* inBegin, const T* inEnd, const T& inValue) const {
    for (const T* it = inBegin; it != inEnd; ++it)
      if (*it == inValue) return it;
    return inEnd;
  }
  virtual void DoDeleteDataRange(T*, T*) {}

  bool DeletesElements() const { return fDelete; }

 private:
  bool _Grow() {
    for (int32_t more : {fGrowthStep, 1}) {
      const size_t bytes = sizeof(T) * static_cast<size_t>(fCount + more);
      VCppMemMgr* manager = VObject::GetMainMemMgr();
      void* block = manager != nullptr ? manager->Malloc(bytes, false, Tag("arr "), -1) : nullptr;
      if (block == nullptr) continue;
      if (fData != nullptr) {
        std::memcpy(block, fData, sizeof(T) * static_cast<size_t>(fCount));
        VObject::sCppMemMgr->Free(fData);
      }
      fData = static_cast<T*>(block);
      fAllocated = fCount + more;
      return true;
    }
    _ThrowError(VE_NOT_ENOUGH_MEMORY);
    return false;
  }

  T* fData = nullptr;
  int32_t fCount = 0;
  int32_t fAllocated = 0;
  const int32_t fGrowthStep;
  const bool fUnique;
  const bool fDelete;
};

// Elements are counted objects: each one leaving is released.
template <class T>
class VArrayRetainedPtrOf : public VArrayOf<T> {
 public:
  explicit VArrayRetainedPtrOf(int32_t inGrowthStep = 10, bool inUnique = false)
      : VArrayOf<T>(inGrowthStep, inUnique, true) {}
  ~VArrayRetainedPtrOf() override { this->DeleteAll(); }

 protected:
  void DoDeleteDataRange(T* inBegin, T* inEnd) override {
    for (T* it = inBegin; it != inEnd; ++it)
      if (*it != nullptr) (*it)->Release(nullptr);
  }
};

// A position in an array: -1 before the start, 0 off either end, else the
// position of the element last given. Elements are answered by value, T()
// when there is none.
template <class T>
class VArrayIteratorOf : public VObject {
 public:
  explicit VArrayIteratorOf(const VArrayOf<T>* inArray) : fArray(inArray) {}

  T First() { return _At(fArray != nullptr && fArray->GetCount() > 0 ? 1 : 0); }
  T Last() { return _At(fArray != nullptr ? fArray->GetCount() : 0); }
  T Next() {
    if (fArray == nullptr) return T();
    if (fPosition == -1) return First();
    return _At(fPosition >= 1 && fPosition < fArray->GetCount() ? fPosition + 1 : 0);
  }
  T Previous() {
    if (fArray == nullptr) return T();
    if (fPosition == -1) return Last();
    return _At(fPosition >= 2 ? fPosition - 1 : 0);
  }
  T Current() const {
    if (fArray == nullptr) return T();
    if (fPosition == -1) return fArray->GetNth(1);
    return fArray->GetNth(fPosition);
  }
  void SetPos(int32_t inPosition) {
    if (inPosition == -1) {
      fPosition = -1;
    } else {
      fPosition = inPosition < 0 || fArray == nullptr || inPosition > fArray->GetCount() ? 0 : inPosition;
    }
  }
  int32_t GetPos() const { return fPosition; }

 private:
  T _At(int32_t inPosition) {
    fPosition = inPosition;
    return fArray != nullptr ? fArray->GetNth(inPosition) : T();
  }

  const VArrayOf<T>* fArray;
  int32_t fPosition = -1;
};

}  // namespace qorv
QORV_API_END
