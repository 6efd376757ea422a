#pragma once
// VJSONSlots: the elements of an array or the properties of an object, in
// one contiguous run like a vector, that may also live in storage the
// container does not own: the importer builds each container in one block
// with its elements right behind it (VJSONContainer::NewBlock). Slots in
// such borrowed storage are destroyed in place; a growth moves them to a
// heap block of their own. Used by one task at a time, like its container.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

template <class T>
class VJSONSlots {
 public:
  VJSONSlots() = default;
  VJSONSlots(const VJSONSlots&) = delete;
  VJSONSlots& operator=(const VJSONSlots&) = delete;
  ~VJSONSlots() { _Release(); }

  // Room for inCapacity slots that outlives these slots and is not theirs
  // to free; it holds no slot yet.
  void Borrow(T* inStorage, size_t inCapacity) {
    _Release();
    fData = inStorage;
    fCount = 0;
    fCapacity = static_cast<uint32_t>(inCapacity);
    fBorrowed = true;
  }

  size_t size() const { return fCount; }
  bool empty() const { return fCount == 0; }
  T* data() { return fData; }
  const T* data() const { return fData; }
  T* begin() { return fData; }
  T* end() { return fData + fCount; }
  const T* begin() const { return fData; }
  const T* end() const { return fData + fCount; }
  T& operator[](size_t inIndex) { return fData[inIndex]; }
  const T& operator[](size_t inIndex) const { return fData[inIndex]; }
  T& back() { return fData[fCount - 1]; }
  const T& back() const { return fData[fCount - 1]; }

  void reserve(size_t inCapacity) {
    if (inCapacity > fCapacity) _MoveTo(inCapacity);
  }
  template <class... Args>
  T& emplace_back(Args&&... inArgs) {
    if (fCount == fCapacity) _MoveTo(std::max<size_t>(4, size_t{fCapacity} * 2));
    T* slot = ::new (static_cast<void*>(fData + fCount)) T(std::forward<Args>(inArgs)...);
    ++fCount;
    return *slot;
  }
  void push_back(T&& inValue) { emplace_back(std::move(inValue)); }
  // Removes [inFirst, inLast), moving the slots after them down.
  void erase(T* inFirst, T* inLast) {
    T* newEnd = std::move(inLast, end(), inFirst);
    std::destroy(newEnd, end());
    fCount = static_cast<uint32_t>(newEnd - fData);
  }
  void resize(size_t inCount) { _Resize(inCount, [](T* inSlot) { ::new (static_cast<void*>(inSlot)) T(); }); }
  void resize(size_t inCount, const T& inFill) {
    _Resize(inCount, [&inFill](T* inSlot) { ::new (static_cast<void*>(inSlot)) T(inFill); });
  }
  // Destroys every slot; the storage stays for the next ones.
  void clear() {
    std::destroy(begin(), end());
    fCount = 0;
  }
  void swap(VJSONSlots& ioOther) noexcept {
    std::swap(fData, ioOther.fData);
    std::swap(fCount, ioOther.fCount);
    const uint32_t capacity = fCapacity;
    const bool borrowed = fBorrowed;
    fCapacity = ioOther.fCapacity;
    fBorrowed = ioOther.fBorrowed;
    ioOther.fCapacity = capacity;
    ioOther.fBorrowed = borrowed;
  }

 private:
  template <class Make>
  void _Resize(size_t inCount, Make inMake) {
    if (inCount <= fCount) {
      std::destroy(fData + inCount, end());
    } else {
      reserve(inCount);
      for (size_t i = fCount; i < inCount; ++i) inMake(fData + i);
    }
    fCount = static_cast<uint32_t>(inCount);
  }
  void _MoveTo(size_t inCapacity) {
    if (inCapacity >= size_t{1} << 31) throw std::bad_alloc();
    T* data = static_cast<T*>(::operator new(inCapacity * sizeof(T)));
    std::uninitialized_move(begin(), end(), data);
    std::destroy(begin(), end());
    if (!fBorrowed) ::operator delete(fData);
    fData = data;
    fCapacity = static_cast<uint32_t>(inCapacity);
    fBorrowed = false;
  }
  void _Release() {
    std::destroy(begin(), end());
    if (!fBorrowed) ::operator delete(fData);
    fData = nullptr;
    fCount = 0;
    fCapacity = 0;
    fBorrowed = false;
  }

  T* fData = nullptr;
  uint32_t fCount = 0;
  // The mark of borrowed storage shares the capacity's word, so that the
  // slots take two words in their container.
  uint32_t fCapacity : 31 = 0;
  uint32_t fBorrowed : 1 = 0;
};

}  // namespace qorv
QORV_API_END
