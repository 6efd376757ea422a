#pragma once
// Packed dictionaries: the stores of a value bag's attributes and element
// lists. All keys of one dictionary lie in one byte buffer (a length byte,
// then the UTF-8 name), the slots run parallel to them in key order. The
// attribute dictionary keeps every value flat in one buffer of 16-bit
// units, the backstore: per slot a record made of the value's kind and its
// flat form.
//
// Two indexes serve a dictionary of six keys or more. Lookups go through an
// index in memory whose runs no set of keys can make long: it hashes keys
// with their own hash until they pile up, then with a hash keyed by a
// secret of the process. The stream form carries the index the keys' own
// hash lays out in a table of prescribed sizes; it is laid out when written,
// and of a stored index only the bucket count is kept. So reading and
// looking up stay near linear in the input whatever its bytes, and the
// bytes written are those peers expect.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VBagArray;
class VStream;
class VString;
class VValueSingle;

// The name of an attribute or element: UTF-8 bytes with their hash. A key
// borrows a constant text or owns a copy of its text.
class StPackedDictionaryKey {
 public:
  struct BorrowTag {};
  static constexpr BorrowTag borrow{};
  // The longest name a dictionary stores, in bytes; longer keys find
  // nothing and are refused when stored.
  static constexpr size_t kMaxLength = 255;

  // The whole name in UTF-8. A name that cannot be converted gives the
  // empty key.
  StPackedDictionaryKey(const VString& inName);
  explicit StPackedDictionaryKey(const wchar_t* inName);
  // Copies the inLength bytes of the text, adding a terminator.
  StPackedDictionaryKey(const char* inText, size_t inLength);
  // Borrows the text, which must outlive the key.
  constexpr StPackedDictionaryKey(const char* inText, size_t inLength, BorrowTag)
      : fKey(inText), fLength(inLength), fHash(GetHashCode(inText, inLength)) {}
  StPackedDictionaryKey(const StPackedDictionaryKey& inOther) { _CopyFrom(inOther); }
  StPackedDictionaryKey(StPackedDictionaryKey&& inOther) noexcept;
  StPackedDictionaryKey& operator=(const StPackedDictionaryKey& inOther);
  StPackedDictionaryKey& operator=(StPackedDictionaryKey&& inOther) noexcept;
  constexpr ~StPackedDictionaryKey() { delete[] fOwned; }

  const char* GetKey() const { return fKey; }
  size_t GetKeyLength() const { return fLength; }
  uint32_t GetHash() const { return fHash; }
  // Whether a dictionary can hold the key.
  bool IsStorable() const { return fLength <= kMaxLength; }
  bool Equals(const char* inText, size_t inLength) const;
  // The name decoded from UTF-8.
  void GetName(VString& outName) const;

  // h = length, then h = h * 257 + byte over every byte, or over the first
  // and the last eight of a longer name; unsigned 32-bit arithmetic.
  static constexpr uint32_t GetHashCode(const char* inText, size_t inLength) {
    if (inLength == 0) return 0;
    uint32_t hash = static_cast<uint32_t>(inLength);
    auto add = [&hash](char inByte) { hash = hash * 257 + static_cast<uint8_t>(inByte); };
    if (inLength <= 16) {
      for (size_t i = 0; i < inLength; ++i) add(inText[i]);
    } else {
      for (size_t i = 0; i < 8; ++i) add(inText[i]);
      for (size_t i = inLength - 8; i < inLength; ++i) add(inText[i]);
    }
    return hash;
  }

 private:
  void _CopyFrom(const StPackedDictionaryKey& inOther);
  void _Own(const char* inText, size_t inLength);

  const char* fKey = "";
  size_t fLength = 0;
  char* fOwned = nullptr;
  uint32_t fHash = 0;
};

// A key over a constant text, made at compile time: safe to define at
// namespace scope, before any memory manager exists.
template <size_t N>
constexpr StPackedDictionaryKey StaticKey(const char (&inText)[N]) {
  return StPackedDictionaryKey(inText, N - 1, StPackedDictionaryKey::borrow);
}

// How many buckets and keys the calling thread's dictionaries have looked
// at to find, place and lay out keys: what near linear means, counted
// rather than timed.
uint64_t PackedDictionaryProbesForTests();

// The hash index of a dictionary's stream form: buckets holding slot
// indexes, each slot put in slot order in the first empty bucket from its
// key's hash on.
class _VHashKeyMap {
 public:
  static constexpr uint32_t tag_empty = 0xFFFFFFFF;

  // The bucket count for an index of inCount keys.
  static size_t _ComputeHashVectorSize(size_t inCount);

  bool IsEmpty() const { return fBuckets.empty(); }
  size_t GetSize() const { return fBuckets.size(); }
  uint32_t GetBucket(size_t inIndex) const { return fBuckets[inIndex]; }
  void Clear() { fBuckets.clear(); }
  bool operator==(const _VHashKeyMap& inOther) const { return fBuckets == inOther.fBuckets; }

  // Lays out inSize buckets for the slots whose keys have these hashes, in
  // time near linear however the hashes pile up; false, with no index, when
  // the slots outnumber the buckets or memory runs out.
  bool Lay(size_t inSize, const std::vector<uint32_t>& inHashes);
  VError WriteToStream(VStream* ioStream) const;
  // Reads a stored index of a dictionary of inSlotCount keys; counts the
  // data cannot hold and buckets naming no slot fail the read.
  VError Rebuild(VStream* ioStream, size_t inSlotCount);

 private:
  std::vector<uint32_t> fBuckets;
};

// What the dictionaries' slots hold: a scalar value packed in the
// backstore, or a list of bags.
class VPackedValue_VValueSingle {
 public:
  // Byte size of the record at inRecord (kind unit included), from its kind.
  static size_t GetRecordBytes(const void* inRecord);
  // When the record has exactly the size the value needs, writes the
  // value's kind and flat form into it and answers true.
  static bool SaveValueCheckSpace(const VValueSingle& inValue, void* ioRecord);
  // Writes the value's kind and flat form; the record has room for them.
  static void SaveValue(const VValueSingle& inValue, void* outRecord);
  // A new value made from the record; null when its kind has no scalar
  // descriptor.
  static VValueSingle* LoadValue(const void* inRecord);
};

class VPackedValue_VBagArray {};

template <class V>
struct _VPackedDictionary_with_backstore_slot;

template <>
struct _VPackedDictionary_with_backstore_slot<VPackedValue_VValueSingle> {
  uint64_t fKeyOffset = 0;
  // Where the record begins in the backstore, in units.
  mutable uint64_t fRecordIndex = 0;
  // Owned; when present it holds the value, which the record may not.
  mutable VValueSingle* fValue = nullptr;
};

template <class V>
struct _VPackedDictionary_slot;

template <>
struct _VPackedDictionary_slot<VPackedValue_VBagArray> {
  uint64_t fKeyOffset = 0;
  // One reference held.
  VBagArray* fList = nullptr;
};

template <class Slot>
class VPackedDictionary_base : public VObject {
 public:
  // Dictionaries with this many keys or more get their hash indexes.
  static constexpr size_t kMinIndexedCount = 6;

  size_t GetCount() const { return fSlots.size(); }
  // The key of the slot at inIndex (from 0), borrowing the dictionary's
  // bytes: valid until the dictionary changes.
  StPackedDictionaryKey GetNthKey(size_t inIndex) const;
  void GetNthKeyName(size_t inIndex, VString& outName) const;

  // The index of the first slot whose key equals inKey, or GetCount().
  size_t _Find(const StPackedDictionaryKey& inKey) const;
  // Appends the key and the slot without looking for an equal key; null,
  // with nothing changed, when the key is too long (('qorv', 3) raised) or
  // memory runs out.
  Slot* _AppendKeyAndSlot(const StPackedDictionaryKey& inKey, const Slot& inSlot);
  // Removes the key and the slot; the indexes are dropped.
  void _RemoveKeyAndSlot(size_t inIndex);
  VError _WriteKeysToStream(VStream* ioStream, bool inWithHash) const;
  // Fills the keys and empty slots from the stream; on failure the caller
  // empties the dictionary.
  VError _ReadKeysFromStream(VStream* ioStream);
  void _ClearKeys();

 protected:
  // A bucket of the lookup index: a slot and the hash it went in by.
  struct LookupBucket {
    uint32_t fSlot;
    uint32_t fHash;
  };

  bool _KeyEquals(size_t inIndex, const char* inKey, size_t inLength) const;
  bool _KeyEquals(size_t inIndex, const StPackedDictionaryKey& inKey) const {
    return _KeyEquals(inIndex, inKey.GetKey(), inKey.GetKeyLength());
  }
  uint32_t _HashOfSlot(size_t inIndex) const;
  std::vector<uint32_t> _HashesOfSlots() const;
  // The stream form's index comes into being at six keys, with the bucket
  // count for the keys there are then.
  void _PlanStoredIndex() const;

  // The lookup index: false when it cannot be had (lookups then scan).
  bool _BuildLookup() const;
  // Puts the slot in the lookup index unless an equal key is there; false
  // when it took a probe too long for the keys' own hash.
  bool _PutInLookup(size_t inSlot, uint32_t inHash) const;
  void _AddToLookup(size_t inSlot) const;
  size_t _FindInLookup(const StPackedDictionaryKey& inKey) const;
  // The hash a key goes in the lookup index by.
  uint32_t _LookupHash(const char* inKey, size_t inLength, uint32_t inOwnHash) const;
  void _DropIndexes() const;

  std::vector<char> fKeys;
  std::vector<Slot> fSlots;
  // The bucket count of the stream form's index; 0 while it has none.
  mutable size_t fStoredIndexSize = 0;
  // Open addressing in a power of two of buckets, at most half full.
  mutable std::vector<LookupBucket> fLookup;
  // The lookup index hashes with the process's secret, for good: some keys
  // piled up under their own hash.
  mutable bool fLookupKeyed = false;
};

template <class V>
class VPackedDictionary_with_backstore;

// The attributes of a bag, in insertion order.
template <>
class VPackedDictionary_with_backstore<VPackedValue_VValueSingle>
    : public VPackedDictionary_base<_VPackedDictionary_with_backstore_slot<VPackedValue_VValueSingle>> {
 public:
  using Slot = _VPackedDictionary_with_backstore_slot<VPackedValue_VValueSingle>;

  VPackedDictionary_with_backstore() = default;
  VPackedDictionary_with_backstore(const VPackedDictionary_with_backstore& inOther) { *this = inOther; }
  // Packs the source first; the copy reads its values from its own records.
  VPackedDictionary_with_backstore& operator=(const VPackedDictionary_with_backstore& inOther);
  ~VPackedDictionary_with_backstore() override;

  // False when the key is absent; otherwise true, with the stored value
  // converted into outValue's kind (outValue unchanged when the stored kind
  // has no descriptor).
  bool GetValue(const StPackedDictionaryKey& inKey, VValueSingle& outValue) const;
  // False, with nothing changed, when the key is absent.
  bool SetExistingValue(const StPackedDictionaryKey& inKey, const VValueSingle& inValue);
  // Adds the key with a copy of the value, without looking for the key;
  // false when the key cannot be stored.
  bool Append(const StPackedDictionaryKey& inKey, const VValueSingle& inValue);
  // Removes the key, its slot and its record.
  void Clear(const StPackedDictionaryKey& inKey);
  // Empties the dictionary.
  void Destroy();

  // The stored value of the slot at inIndex (from 0), made from its record
  // and kept in the slot on first use; null when its kind has no scalar
  // descriptor.
  const VValueSingle* GetNthValue(size_t inIndex) const;
  const VValueSingle* GetValuePtr(const StPackedDictionaryKey& inKey) const;
  // The stored value kept in its slot for the caller to change in place;
  // the record is brought up to date when the dictionary is packed. Null
  // when the key is absent or its kind has no scalar descriptor.
  VValueSingle* _GetValueForChange(const StPackedDictionaryKey& inKey);

  VError WriteToStream(VStream* ioStream, bool inWithHash) const;
  VError ReadFromStream(VStream* ioStream);

  // Brings every record up to date with the slot's kept value.
  void _Pack() const;

 private:
  uint16_t* _Record(const Slot& inSlot) const { return fBackstore.data() + inSlot.fRecordIndex; }
  void _DeleteValues();
  // Checks every record against the backstore's end (turning it into the
  // processor's order when inSwap) and sets the slots' record indexes.
  bool _WalkReadRecords(bool inSwap);

  mutable std::vector<uint16_t> fBackstore;
  mutable bool fPackNeeded = false;
};

template <class V>
class VPackedDictionary;

// The element lists of a bag, by name, in insertion order.
template <>
class VPackedDictionary<VPackedValue_VBagArray>
    : public VPackedDictionary_base<_VPackedDictionary_slot<VPackedValue_VBagArray>> {
 public:
  using Slot = _VPackedDictionary_slot<VPackedValue_VBagArray>;

  VPackedDictionary() = default;
  // Copies every list, and every bag of it (deep copy).
  VPackedDictionary(const VPackedDictionary& inOther);
  VPackedDictionary& operator=(const VPackedDictionary&) = delete;
  ~VPackedDictionary() override;

  // Not retained; null when the key is absent.
  VBagArray* GetValue(const StPackedDictionaryKey& inKey) const;
  VBagArray* GetNthValue(size_t inIndex) const { return fSlots[inIndex].fList; }
  // Stores the list under the key (appended when absent), retaining it and
  // releasing the one it replaces; false when the key cannot be stored.
  bool SetValue(const StPackedDictionaryKey& inKey, VBagArray* inList);
  // Releases the key's list and removes the key.
  void Clear(const StPackedDictionaryKey& inKey);
  // Releases every list and empties the dictionary.
  void Destroy();

  // inDepth: nesting depth of the bags of the lists.
  VError ReadFromStream(VStream* ioStream, int inDepth = 1);
};

}  // namespace qorv
QORV_API_END
