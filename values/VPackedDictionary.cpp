/*
 * Keeps maps from UTF-8 keys to values or bag arrays in packed form and moves them to and from
 * streams. Keys lie end to end in fKeys, each behind a length byte, and the slots point at them in
 * the order of insertion. Small maps are scanned, larger ones searched through fLookup, while
 * _VHashKeyMap lays out the index that streams carry. Attribute values are records in fBackstore
 * until an object is needed; fPackNeeded then marks that _Pack must bring objects back into
 * records. Const methods build indexes and load objects, so even a lookup can change the
 * dictionary's inner state.
 */
#include "values/VPackedDictionary.h"

#include <endian.h>
#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <numeric>
#include <random>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"
#include "values/VValueBag.h"
#include "values/VValueSingle.h"

namespace qorv {

namespace {

// A stream whose content contradicts itself: the read fails with this
// error, raised, whatever the stream's own state.
VError RefuseBadData() { return vThrowError(VE_STREAM_BAD_DATA); }

// Room for inExtra more items, growing by half at least: a small
// dictionary fills a handful of blocks, not one per key. Throws bad_alloc.
template <class V>
void MakeRoom(V& ioVector, size_t inExtra, size_t inFirst) {
  // inFirst is the least room asked for: slots, added one at a time with inFirst 8, ask for 8,
  // then 12, then 18.
  const size_t needed = ioVector.size() + inExtra;
  if (needed > ioVector.capacity()) ioVector.reserve(std::max({needed, ioVector.capacity() * 3 / 2, inFirst}));
}

// Copied instead of read through a cast, because callers also pass plain byte buffers, whose
// alignment is not promised.
uint16_t ReadUnit(const void* inData) {
  uint16_t unit;
  std::memcpy(&unit, inData, 2);
  return unit;
}

// Records start on 16-bit units, so an odd size rounds up: the 3 bytes of a boolean record take 2
// units.
size_t UnitsOfBytes(size_t inBytes) { return (inBytes + 1) / 2; }

// Buckets and keys looked at by the thread's searches. Added once a search
// ends: a plain add to a variable of the thread costs a lookup nothing.
thread_local uint64_t tProbes = 0;

// Adds a search's probes, the last one included, when it ends.
class StProbeCount {
 public:
  explicit StProbeCount(const size_t& inProbes) : fProbes(inProbes) {}
  ~StProbeCount() { tProbes += fProbes + 1; }
  StProbeCount(const StProbeCount&) = delete;
  StProbeCount& operator=(const StProbeCount&) = delete;

 private:
  // A reference, so that the destructor sees the final count on whichever return ends the search.
  // The counter must be declared before this object.
  const size_t& fProbes;
};

// Probes past this many in a run of the lookup index mean that the keys
// pile up under their own hash.
constexpr size_t kMaxLookupProbes = 32;

// The first bucket of a hash in a power of two of buckets: the top bits of
// a multiplication that spreads hashes that differ only in their low bits.
size_t LookupHome(uint32_t inHash, size_t inSize) {
  // inSize must be a power of two and at least 2, since a size of 1 would shift by 64 bits. With
  // 32 buckets the shift is 59 and leaves the top five bits, a number from 0 to 31.
  return static_cast<size_t>((uint64_t{inHash} * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(inSize)));
}

// The process's secret for the keyed hash, drawn once.
struct HashSecret {
  uint64_t fKey[2] = {0, 0};
  HashSecret() {
    // A failed or short read falls back to the standard device, where two 32-bit draws make up
    // each 64-bit half.
    if (getrandom(fKey, sizeof(fKey), 0) != static_cast<ssize_t>(sizeof(fKey))) {
      std::random_device device;
      fKey[0] = (uint64_t{device()} << 32) ^ device();
      fKey[1] = (uint64_t{device()} << 32) ^ device();
    }
  }
};

uint64_t Rotate(uint64_t inValue, int inBits) { return (inValue << inBits) | (inValue >> (64 - inBits)); }

// SipHash-1-3 of the bytes under the process's secret: which keys share a
// hash cannot be told without the secret.
uint32_t KeyedHash(const char* inKey, size_t inLength) {
  // Drawn at the first call and kept for the life of the process, so keyed hashes stay valid when
  // a lookup index is copied to another dictionary. They never go into a stream: the stored index
  // is laid out from the keys' own hash.
  static const HashSecret sSecret;
  uint64_t v0 = 0x736f6d6570736575ull ^ sSecret.fKey[0], v1 = 0x646f72616e646f6dull ^ sSecret.fKey[1];
  uint64_t v2 = 0x6c7967656e657261ull ^ sSecret.fKey[0], v3 = 0x7465646279746573ull ^ sSecret.fKey[1];
  auto round = [&] {
    v0 += v1;
    v1 = Rotate(v1, 13) ^ v0;
    v0 = Rotate(v0, 32);
    v2 += v3;
    v3 = Rotate(v3, 16) ^ v2;
    v0 += v3;
    v3 = Rotate(v3, 21) ^ v0;
    v2 += v1;
    v1 = Rotate(v1, 17) ^ v2;
    v2 = Rotate(v2, 32);
  };
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(inKey);
  const size_t whole = inLength - inLength % 8;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    // Reads the bytes as little-endian on every machine, so the byte order of the host does not
    // alter the algorithm.
    word = le64toh(word);
    v3 ^= word;
    round();
    v0 ^= word;
  }
  // The last word holds the low byte of the length on top and the 0 to 7 bytes left over below. A
  // key of 10 bytes puts its last two at shifts 0 and 8.
  uint64_t last = uint64_t{inLength} << 56;
  for (size_t i = whole; i < inLength; ++i) last |= uint64_t{bytes[i]} << (8 * (i - whole));
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  const uint64_t hash = v0 ^ v1 ^ v2 ^ v3;
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

}  // namespace

// Counts only the calling thread's searches and is never reset, so a measurement is the difference
// of two readings.
uint64_t PackedDictionaryProbesForTests() { return tProbes; }

// ===================================================================== keys

StPackedDictionaryKey::StPackedDictionaryKey(const VString& inName) {
  const int length = inName.GetLength();
  const UniChar* units = inName.GetCPointer();
  int ascii = 0;
  while (ascii < length && units[ascii] < 0x80) ++ascii;
  if (ascii == length) {
    // Plain ASCII, the common case, needs no converter.
    fOwned = new char[static_cast<size_t>(length) + 1];
    for (int i = 0; i < length; ++i) fOwned[i] = static_cast<char>(units[i]);
    fOwned[length] = 0;
    fKey = fOwned;
    fLength = static_cast<size_t>(length);
  } else {
    // Room for the worst case, three bytes a unit.
    const size_t room = static_cast<size_t>(length) * 3 + 1;
    char* buffer = new char[room];
    int consumed = 0;
    size_t produced = 0;
    // A name converted only in part must not pass for a shorter key, so consumed has to reach the
    // full length. One byte of the room is held back for the terminator.
    if (VTextConverters::Get()->ConvertFromVString(inName, &consumed, buffer, room - 1, &produced, VTC_UTF_8) &&
        consumed == length) {
      buffer[produced] = 0;
      fOwned = buffer;
      fKey = fOwned;
      fLength = produced;
    } else {
      delete[] buffer;
    }
  }
  // The hash is taken of the UTF-8 bytes, as _HashOfSlot does for stored keys. The two must stay
  // the same function, or lookups by own hash would miss keys that are present.
  fHash = GetHashCode(fKey, fLength);
}

StPackedDictionaryKey::StPackedDictionaryKey(const wchar_t* inName) : StPackedDictionaryKey(VString(inName)) {}

StPackedDictionaryKey::StPackedDictionaryKey(const char* inText, size_t inLength) {
  _Own(inText, inLength);
  fHash = GetHashCode(fKey, fLength);
}

StPackedDictionaryKey::StPackedDictionaryKey(StPackedDictionaryKey&& inOther) noexcept
    : fKey(inOther.fKey), fLength(inOther.fLength), fOwned(inOther.fOwned), fHash(inOther.fHash) {
  // The source becomes an empty key that owns nothing; otherwise two objects would hold the same
  // buffer.
  inOther.fOwned = nullptr;
  inOther.fKey = "";
  inOther.fLength = 0;
  inOther.fHash = 0;
}

StPackedDictionaryKey& StPackedDictionaryKey::operator=(const StPackedDictionaryKey& inOther) {
  if (this != &inOther) {
    // The copy is made before this key gives up anything, so a failed allocation leaves it as it
    // was.
    StPackedDictionaryKey copy(inOther);
    *this = std::move(copy);
  }
  return *this;
}

StPackedDictionaryKey& StPackedDictionaryKey::operator=(StPackedDictionaryKey&& inOther) noexcept {
  // Without this test a self-move would delete the buffer it is about to take.
  if (this != &inOther) {
    delete[] fOwned;
    fKey = inOther.fKey;
    fLength = inOther.fLength;
    fOwned = inOther.fOwned;
    fHash = inOther.fHash;
    inOther.fOwned = nullptr;
    inOther.fKey = "";
    inOther.fLength = 0;
    inOther.fHash = 0;
  }
  return *this;
}

void StPackedDictionaryKey::_CopyFrom(const StPackedDictionaryKey& inOther) {
  fHash = inOther.fHash;
  // No owned buffer means that the text is borrowed. The copy shares the pointer, so the text must
  // outlive both keys.
  if (inOther.fOwned == nullptr) {
    fKey = inOther.fKey;
    fLength = inOther.fLength;
  } else {
    _Own(inOther.fKey, inOther.fLength);
  }
}

// Does not free an earlier fOwned: call it only on a key that owns nothing yet.
void StPackedDictionaryKey::_Own(const char* inText, size_t inLength) {
  // The terminator is written, not copied: a text cut from a longer one
  // (a path piece, a key of a dictionary) has none of its own.
  fOwned = new char[inLength + 1];
  std::memcpy(fOwned, inText, inLength);
  fOwned[inLength] = 0;
  fKey = fOwned;
  fLength = inLength;
}

bool StPackedDictionaryKey::Equals(const char* inText, size_t inLength) const {
  // The lengths are compared first, which keeps memcmp within both texts. The comparison is by
  // byte, so case matters.
  return inLength == fLength && std::memcmp(inText, fKey, inLength) == 0;
}

void StPackedDictionaryKey::GetName(VString& outName) const { outName.FromBlock(fKey, fLength, VTC_UTF_8); }

// ==================================================================== index

size_t _VHashKeyMap::_ComputeHashVectorSize(size_t inCount) {
  // Each size serves the counts below its bound.
  static constexpr struct {
    uint64_t fBound;
    uint64_t fSize;
  } kSizes[] = {{5, 5},
                {9, 11},
                {18, 23},
                {30, 41},
                {48, 67},
                {77, 113},
                {124, 199},
                {200, 317},
                {323, 521},
                {522, 839},
                {844, 1361},
                {1365, 2207},
                {2208, 3571},
                {3572, 5779},
                {5779, 9349},
                {9350, 15121},
                {15128, 24473},
                {24477, 39607},
                {39604, 64081},
                {64080, 103681},
                {103683, 167759},
                {167762, 271429},
                {271444, 439199},
                {439205, 710641},
                {710648, 1149857},
                {1149852, 1860503},
                {1860499, 3010349},
                {3010350, 4870843},
                {4870848, 7881193},
                {7881197, 12752029},
                {12752044, 20633237},
                {20633240, 33385273},
                {33385283, 54018521},
                {54018522, 87403763},
                {87403804, 141422317},
                {141422325, 228826121},
                {228826128, 370248451},
                {370248452, 599074561},
                {599074579, 969323023},
                {969323030, 1568397599},
                {1568397608, 2537720629},
                {2537720637, 4106118251}};
  // The first bound above the count wins: 4 keys get 5 buckets, 5 keys get 11, and 10 keys get 23.
  // These sizes decide the index bytes written to streams, so changing the table changes the
  // stored form.
  for (const auto& entry : kSizes)
    if (entry.fBound > inCount) return static_cast<size_t>(entry.fSize);
  return static_cast<size_t>(kSizes[std::size(kSizes) - 1].fSize);
}

bool _VHashKeyMap::Lay(size_t inSize, const std::vector<uint32_t>& inHashes) {
  fBuckets.clear();
  // With more slots than buckets the search below would find no empty bucket, and a bucket number
  // must not reach the value of tag_empty. A table filled exactly is allowed.
  if (inHashes.size() > inSize || inSize > tag_empty) return false;
  try {
    fBuckets.assign(inSize, tag_empty);
    // next[b] leads, going round, to an empty bucket at or after b: an
    // empty bucket leads to itself, a taken one to the bucket after it.
    // Followed with path halving, every slot finds its bucket in near
    // constant time, even when all keys share one hash.
    std::vector<uint32_t> next(inSize);
    std::iota(next.begin(), next.end(), uint32_t{0});
    for (size_t i = 0; i < inHashes.size(); ++i) {
      // Slots land where plain linear probing in slot order would put them: in 5 buckets, hashes
      // 7, 12 and 2 all start at bucket 2 and take 2, 3 and 4.
      size_t bucket = inHashes[i] % inSize;
      size_t probes = 0;
      const StProbeCount count(probes);
      for (; next[bucket] != bucket; ++probes) {
        next[bucket] = next[next[bucket]];
        bucket = next[bucket];
      }
      fBuckets[bucket] = static_cast<uint32_t>(i);
      next[bucket] = static_cast<uint32_t>(bucket + 1 == inSize ? 0 : bucket + 1);
    }
    return true;
  } catch (const std::bad_alloc&) {
    // Running out of memory here fails no write: _WriteKeysToStream then marks the keys as having
    // no index.
    fBuckets.clear();
    fBuckets.shrink_to_fit();
    return false;
  }
}

VError _VHashKeyMap::WriteToStream(VStream* ioStream) const {
  ioStream->PutLong(static_cast<int32_t>(fBuckets.size()));
  ioStream->PutLongs(reinterpret_cast<const int32_t*>(fBuckets.data()), static_cast<int32_t>(fBuckets.size()));
  return ioStream->GetLastError();
}

VError _VHashKeyMap::Rebuild(VStream* ioStream, size_t inSlotCount) {
  fBuckets.clear();
  int32_t count = 0;
  if (ioStream->GetLong(count) != VE_OK) return ioStream->GetLastError();
  if (count < 0) return RefuseBadData();
  // Tested before the resize, so that a damaged count cannot ask for far more memory than the
  // stream could fill. The product is taken in 64 bits because count * 4 may exceed 32.
  if (static_cast<int64_t>(count) * 4 > GetStreamBytesLeft(ioStream)) return RefuseStreamCount(ioStream);
  fBuckets.resize(static_cast<size_t>(count));
  int32_t read = count;
  if (ioStream->GetLongs(reinterpret_cast<int32_t*>(fBuckets.data()), &read) != VE_OK) {
    fBuckets.clear();
    return ioStream->GetLastError();
  }
  // A bucket is either empty or names one of the keys already read, so the keys must be read
  // before the index.
  for (uint32_t bucket : fBuckets)
    if (bucket != tag_empty && bucket >= inSlotCount) {
      fBuckets.clear();
      return RefuseBadData();
    }
  return VE_OK;
}

// ===================================================================== base

template <class Slot>
StPackedDictionaryKey VPackedDictionary_base<Slot>::GetNthKey(size_t inIndex) const {
  // The key borrows its text from fKeys and is valid only until the keys change; an append may
  // move the whole block. The text has no terminator, as the next key's length byte follows it
  // directly.
  const char* key = fKeys.data() + fSlots[inIndex].fKeyOffset;
  return StPackedDictionaryKey(key + 1, static_cast<uint8_t>(key[0]), StPackedDictionaryKey::borrow);
}

template <class Slot>
void VPackedDictionary_base<Slot>::GetNthKeyName(size_t inIndex, VString& outName) const {
  const char* key = fKeys.data() + fSlots[inIndex].fKeyOffset;
  outName.FromBlock(key + 1, static_cast<uint8_t>(key[0]), VTC_UTF_8);
}

template <class Slot>
bool VPackedDictionary_base<Slot>::_KeyEquals(size_t inIndex, const char* inKey, size_t inLength) const {
  const char* key = fKeys.data() + fSlots[inIndex].fKeyOffset;
  // The length byte is read unsigned: where char is signed, a key of 200 bytes would otherwise
  // show a length of -56.
  return static_cast<uint8_t>(key[0]) == inLength && std::memcmp(key + 1, inKey, inLength) == 0;
}

template <class Slot>
uint32_t VPackedDictionary_base<Slot>::_HashOfSlot(size_t inIndex) const {
  const char* key = fKeys.data() + fSlots[inIndex].fKeyOffset;
  return StPackedDictionaryKey::GetHashCode(key + 1, static_cast<uint8_t>(key[0]));
}

template <class Slot>
std::vector<uint32_t> VPackedDictionary_base<Slot>::_HashesOfSlots() const {
  std::vector<uint32_t> hashes(fSlots.size());
  for (size_t i = 0; i < fSlots.size(); ++i) hashes[i] = _HashOfSlot(i);
  return hashes;
}

template <class Slot>
void VPackedDictionary_base<Slot>::_PlanStoredIndex() const {
  // A size of 0 means that none is planned yet. Once chosen it stays until it is outgrown or the
  // indexes are dropped, and _Find also calls this, so the stored size can depend on how many keys
  // there were at the first search.
  if (fStoredIndexSize == 0 && fSlots.size() >= kMinIndexedCount)
    fStoredIndexSize = _VHashKeyMap::_ComputeHashVectorSize(fSlots.size());
}

template <class Slot>
void VPackedDictionary_base<Slot>::_DropIndexes() const {
  // fLookup names slots by number, and a removal moves each later slot down by one, so it is
  // dropped and built again on demand. The stored size is planned anew from the count at that
  // time.
  fStoredIndexSize = 0;
  fLookup.clear();
}

// ------------------------------------------------------------ lookup index

template <class Slot>
uint32_t VPackedDictionary_base<Slot>::_LookupHash(const char* inKey, size_t inLength, uint32_t inOwnHash) const {
  // One lookup index holds hashes of one sort only. Whoever sets fLookupKeyed must rebuild or
  // clear fLookup, since the hashes already in it would no longer match.
  return fLookupKeyed ? KeyedHash(inKey, inLength) : inOwnHash;
}

// Answers false when the run of taken buckets grows too long under the keys' own hash. The caller
// must then rebuild the index with the keyed hash. Under that hash it never refuses.
template <class Slot>
bool VPackedDictionary_base<Slot>::_PutInLookup(size_t inSlot, uint32_t inHash) const {
  const char* key = fKeys.data() + fSlots[inSlot].fKeyOffset;
  const size_t length = static_cast<uint8_t>(key[0]);
  const size_t mask = fLookup.size() - 1;
  size_t bucket = LookupHome(inHash, fLookup.size());
  size_t probes = 0;
  const StProbeCount count(probes);
  // The table is kept at most half full, so an empty bucket ends every run. The mask takes the
  // search from the last bucket back to the first, which needs a power of two as size.
  for (;; ++probes, bucket = (bucket + 1) & mask) {
    LookupBucket& place = fLookup[bucket];
    if (place.fSlot == _VHashKeyMap::tag_empty) {
      place = {static_cast<uint32_t>(inSlot), inHash};
      return fLookupKeyed || probes <= kMaxLookupProbes;
    }
    // The first of equal keys stays: it is the one a lookup answers.
    if (place.fHash == inHash && _KeyEquals(place.fSlot, key + 1, length)) return true;
    if (!fLookupKeyed && probes > kMaxLookupProbes) return false;
  }
}

template <class Slot>
bool VPackedDictionary_base<Slot>::_BuildLookup() const {
  // Runs at most twice, since the keyed hash makes _PutInLookup accept every slot.
  for (;;) {
    try {
      // At least twice as many buckets as keys, rounded up to a power of two: 10 keys get 32
      // buckets and 20 keys get 64.
      fLookup.assign(std::bit_ceil(std::max<size_t>(fSlots.size() * 2, 32)), {_VHashKeyMap::tag_empty, 0});
    } catch (const std::bad_alloc&) {
      fLookup.clear();
      fLookup.shrink_to_fit();
      return false;
    }
    size_t i = 0;
    for (; i < fSlots.size(); ++i) {
      const char* key = fKeys.data() + fSlots[i].fKeyOffset;
      if (!_PutInLookup(i, _LookupHash(key + 1, static_cast<uint8_t>(key[0]), _HashOfSlot(i)))) break;
    }
    if (i == fSlots.size()) return true;
    // The keys pile up under their own hash: the secret one takes over.
    fLookupKeyed = true;
  }
}

template <class Slot>
void VPackedDictionary_base<Slot>::_AddToLookup(size_t inSlot) const {
  // No index has been built yet, or it was dropped: the next search that wants one builds it from
  // all slots.
  if (fLookup.empty()) return;
  const char* key = fKeys.data() + fSlots[inSlot].fKeyOffset;
  // Two cases lead to a rebuild: the table would be more than half full, as when a 17th key meets
  // 32 buckets, or the new key's run was too long.
  if (fSlots.size() * 2 > fLookup.size() ||
      !_PutInLookup(inSlot, _LookupHash(key + 1, static_cast<uint8_t>(key[0]), _HashOfSlot(inSlot)))) {
    // Only the long run calls for the keyed hash; plain growth keeps the hash in use.
    if (fSlots.size() * 2 <= fLookup.size()) fLookupKeyed = true;
    if (!_BuildLookup()) fLookup.clear();
  }
}

template <class Slot>
size_t VPackedDictionary_base<Slot>::_FindInLookup(const StPackedDictionaryKey& inKey) const {
  // The answer has three forms: a slot number, the slot count for an absent key, or one more than
  // the count when no index could be built. fLookup must not be empty here.
  const uint32_t hash = _LookupHash(inKey.GetKey(), inKey.GetKeyLength(), inKey.GetHash());
  const size_t mask = fLookup.size() - 1;
  size_t bucket = LookupHome(hash, fLookup.size());
  size_t probes = 0;
  const StProbeCount count(probes);
  for (;; ++probes, bucket = (bucket + 1) & mask) {
    const LookupBucket& place = fLookup[bucket];
    if (place.fSlot == _VHashKeyMap::tag_empty) return fSlots.size();
    if (place.fHash == hash && _KeyEquals(place.fSlot, inKey)) return place.fSlot;
    if (!fLookupKeyed && probes > kMaxLookupProbes) {
      // A run this long is no accident of the keys' own hash. Past the
      // slots: no index to answer, the caller scans.
      fLookupKeyed = true;
      if (!_BuildLookup()) return fSlots.size() + 1;
      // Goes only one level deep, because fLookupKeyed is now set and the probe limit no longer
      // applies.
      return _FindInLookup(inKey);
    }
  }
}

// ------------------------------------------------------------------- keys

template <class Slot>
size_t VPackedDictionary_base<Slot>::_Find(const StPackedDictionaryKey& inKey) const {
  const size_t count = fSlots.size();
  // _AppendKeyAndSlot refuses such keys, so none can be present.
  if (!inKey.IsStorable()) return count;
  _PlanStoredIndex();
  if (count >= kMinIndexedCount && (!fLookup.empty() || _BuildLookup())) {
    const size_t found = _FindInLookup(inKey);
    // Covers both a found slot and the count itself, which means absent. Only count + 1 falls
    // through to the scan.
    if (found <= count) return found;
  }
  size_t scanned = 0;
  const StProbeCount counted(scanned);
  // Answers the first of equal keys, just as the lookup index does.
  for (; scanned < count; ++scanned)
    if (_KeyEquals(scanned, inKey)) return scanned;
  return count;
}

template <class Slot>
Slot* VPackedDictionary_base<Slot>::_AppendKeyAndSlot(const StPackedDictionaryKey& inKey, const Slot& inSlot) {
  // A length that does not fit the length byte would garble every key
  // after it.
  if (!inKey.IsStorable()) {
    _ThrowError(VE_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    // Both vectors get their room before either changes, so a failed allocation cannot leave a key
    // without its slot. The caller has already set the slot's fKeyOffset to the present size of
    // fKeys, where the length byte goes next.
    MakeRoom(fKeys, 1 + inKey.GetKeyLength(), 64);
    MakeRoom(fSlots, 1, 8);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  fKeys.push_back(static_cast<char>(inKey.GetKeyLength()));
  fKeys.insert(fKeys.end(), inKey.GetKey(), inKey.GetKey() + inKey.GetKeyLength());
  fSlots.push_back(inSlot);
  // A full stored index grows to the size for the keys there are now.
  if (fStoredIndexSize != 0 && fSlots.size() > fStoredIndexSize)
    fStoredIndexSize = _VHashKeyMap::_ComputeHashVectorSize(fSlots.size());
  _AddToLookup(fSlots.size() - 1);
  return &fSlots.back();
}

template <class Slot>
void VPackedDictionary_base<Slot>::_RemoveKeyAndSlot(size_t inIndex) {
  // The length byte goes with its key. With "ab", "c" and "def" at offsets 0, 3 and 5, removing
  // "c" erases 2 bytes and moves "def" to offset 3.
  const uint64_t offset = fSlots[inIndex].fKeyOffset;
  const size_t length = static_cast<uint8_t>(fKeys[offset]) + size_t{1};
  fKeys.erase(fKeys.begin() + static_cast<ptrdiff_t>(offset),
              fKeys.begin() + static_cast<ptrdiff_t>(offset + length));
  fSlots.erase(fSlots.begin() + static_cast<ptrdiff_t>(inIndex));
  for (size_t i = inIndex; i < fSlots.size(); ++i) fSlots[i].fKeyOffset -= length;
  _DropIndexes();
}

template <class Slot>
void VPackedDictionary_base<Slot>::_ClearKeys() {
  fKeys.clear();
  fSlots.clear();
  _DropIndexes();
  // An emptied dictionary starts again with the keys' own hash; removing a single key keeps the
  // keyed one.
  fLookupKeyed = false;
}

template <class Slot>
VError VPackedDictionary_base<Slot>::_WriteKeysToStream(VStream* ioStream, bool inWithHash) const {
  if (inWithHash) _PlanStoredIndex();
  // The order is count, size of the key bytes, key bytes, index flag and then the index if there
  // is one. _ReadKeysFromStream must read them in the same order.
  ioStream->PutLong(static_cast<int32_t>(fSlots.size()));
  ioStream->PutLong(static_cast<int32_t>(fKeys.size()));
  if (!fKeys.empty()) ioStream->PutData(fKeys.data(), fKeys.size());
  _VHashKeyMap index;
  // The flag also becomes 0 when Lay fails, so a reader never expects an index that does not
  // follow.
  const uint8_t withIndex = inWithHash && fStoredIndexSize != 0 && index.Lay(fStoredIndexSize, _HashesOfSlots());
  ioStream->PutData(&withIndex, 1);
  if (withIndex) index.WriteToStream(ioStream);
  return ioStream->GetLastError();
}

template <class Slot>
VError VPackedDictionary_base<Slot>::_ReadKeysFromStream(VStream* ioStream) {
  // An error further down leaves the keys partly read; both ReadFromStream methods then call
  // Destroy.
  _ClearKeys();
  int32_t count = 0, keysSize = 0;
  ioStream->GetLong(count);
  ioStream->GetLong(keysSize);
  if (ioStream->GetLastError() != VE_OK) return ioStream->GetLastError();
  // Every key takes at least its length byte.
  if (count < 0 || keysSize < 0 || count > keysSize) return RefuseBadData();
  if (keysSize > GetStreamBytesLeft(ioStream)) return RefuseStreamCount(ioStream);
  fKeys.resize(static_cast<size_t>(keysSize));
  if (keysSize > 0 && ioStream->GetData(fKeys.data(), fKeys.size()) != VE_OK) return ioStream->GetLastError();

  // The length bytes must cut the key bytes into exactly count keys.
  fSlots.resize(static_cast<size_t>(count));
  // For the bytes 2 'a' 'b' 1 'c' and a count of 2, the offsets are 0 and 3 and the walk ends at
  // 5, the size of the block.
  size_t offset = 0;
  for (Slot& slot : fSlots) {
    if (offset >= fKeys.size()) return RefuseBadData();
    slot.fKeyOffset = offset;
    offset += static_cast<uint8_t>(fKeys[offset]) + size_t{1};
  }
  // Catches both bytes left over after the last key and a last length that reaches past the end.
  if (offset != fKeys.size()) return RefuseBadData();

  uint8_t withIndex = 0;
  if (ioStream->GetData(&withIndex, 1) != VE_OK) return ioStream->GetLastError();
  if (withIndex == 1) {
    _VHashKeyMap stored;
    // Only the size is kept, but the buckets must still be read to bring the stream to what
    // follows them.
    VError error = stored.Rebuild(ioStream, fSlots.size());
    if (error != VE_OK) return error;
    // The index is laid out anew from the keys, in as many buckets when
    // they hold every key: the bytes written back are those read unless the
    // stored layout was not the keys' own. Either way, time near linear in
    // the index, however it was made.
    if (stored.GetSize() >= fSlots.size()) fStoredIndexSize = stored.GetSize();
  }
  _PlanStoredIndex();
  return VE_OK;
}

template class VPackedDictionary_base<_VPackedDictionary_with_backstore_slot<VPackedValue_VValueSingle>>;
template class VPackedDictionary_base<_VPackedDictionary_slot<VPackedValue_VBagArray>>;

// ================================================================== records

size_t VPackedValue_VValueSingle::GetRecordBytes(const void* inRecord) {
  // The result counts the two bytes of the kind as well as the data, but not the byte that pads an
  // odd record.
  const uint16_t kind = ReadUnit(inRecord);
  switch (kind) {
    case VK_BOOLEAN:
    case VK_BYTE:
      return 3;
    case VK_WORD:
      return 4;
    case VK_LONG:
      return 6;
    case VK_LONG8:
    case VK_REAL:
    case VK_DURATION:
      return 10;
    default: {
      // An unknown kind counts as its two kind bytes alone.
      const VValueInfo* info = VValue::ValueInfoFromValueKind(kind);
      return info == nullptr ? 2 : 2 + info->GetSizeOfValueDataPtr(static_cast<const uint8_t*>(inRecord) + 2);
    }
  }
}

bool VPackedValue_VValueSingle::SaveValueCheckSpace(const VValueSingle& inValue, void* ioRecord) {
  // Only the size has to match, not the kind: a long8 may replace a real, as both records take 10
  // bytes. On false the record is untouched.
  if (GetRecordBytes(ioRecord) != 2 + inValue.GetSpace()) return false;
  SaveValue(inValue, ioRecord);
  return true;
}

void VPackedValue_VValueSingle::SaveValue(const VValueSingle& inValue, void* outRecord) {
  const uint16_t kind = inValue.GetValueInfo()->GetTrueKind();
  std::memcpy(outRecord, &kind, 2);
  inValue.WriteToPtr(static_cast<uint8_t*>(outRecord) + 2);
}

VValueSingle* VPackedValue_VValueSingle::LoadValue(const void* inRecord) {
  // The caller owns the object returned. Null stands for an unknown kind, a failed load or a kind
  // that is no single value.
  const VValueInfo* info = VValue::ValueInfoFromValueKind(ReadUnit(inRecord));
  if (info == nullptr) return nullptr;
  VValue* value = info->LoadFromPtr(static_cast<const uint8_t*>(inRecord) + 2, false);
  // Kinds of bags and arrays have descriptors too, but no scalar value.
  VValueSingle* single = value != nullptr ? value->IsVValueSingle() : nullptr;
  if (single == nullptr) delete value;
  return single;
}

// =============================================================== attributes

using VAttributes = VPackedDictionary_with_backstore<VPackedValue_VValueSingle>;

VAttributes::~VPackedDictionary_with_backstore() { _DeleteValues(); }

void VAttributes::_DeleteValues() {
  for (Slot& slot : fSlots) {
    delete slot.fValue;
    // Cleared so that a second call, from Destroy or the destructor, does not delete the same
    // object again.
    slot.fValue = nullptr;
  }
}

VAttributes& VAttributes::operator=(const VPackedDictionary_with_backstore& inOther) {
  if (this == &inOther) return *this;
  // The copy takes over records, not objects, so changes that exist only in the source's objects
  // must first go into its records.
  if (inOther.fPackNeeded) {
    inOther._Pack();
    inOther.fPackNeeded = false;
  }
  _DeleteValues();
  fKeys = inOther.fKeys;
  fSlots = inOther.fSlots;
  // The copied pointers still belong to the source. Kept here, they would be deleted by both
  // dictionaries.
  for (Slot& slot : fSlots) slot.fValue = nullptr;
  fStoredIndexSize = inOther.fStoredIndexSize;
  fLookup = inOther.fLookup;
  fLookupKeyed = inOther.fLookupKeyed;
  fBackstore = inOther.fBackstore;
  fPackNeeded = false;
  return *this;
}

void VAttributes::Destroy() {
  _DeleteValues();
  _ClearKeys();
  fBackstore.clear();
  fPackNeeded = false;
}

bool VAttributes::GetValue(const StPackedDictionaryKey& inKey, VValueSingle& outValue) const {
  const size_t index = _Find(inKey);
  if (index == fSlots.size()) return false;
  const Slot& slot = fSlots[index];
  // A target of the record's own kind is filled straight from the record and no object is made.
  // For another kind the object is loaded once, kept in the slot and asked to convert itself.
  if (slot.fValue == nullptr) {
    const uint16_t* record = _Record(slot);
    const VValueInfo* info = VValue::ValueInfoFromValueKind(record[0]);
    // True says only that the key exists; outValue stays unchanged when the record cannot be read
    // as a value.
    if (info == nullptr) return true;
    if (outValue.GetValueInfo()->GetTrueKind() == record[0]) {
      // A blob's flat form of no bytes leaves the blob as it was: the
      // attribute's empty blob must not read as the target's old bytes.
      if (record[0] == VK_BLOB) outValue.Clear();
      outValue.LoadFromPtr(record + 1, false);
      return true;
    }
    slot.fValue = VPackedValue_VValueSingle::LoadValue(record);
    if (slot.fValue == nullptr) return true;
  }
  slot.fValue->GetValue(outValue);
  return true;
}

const VValueSingle* VAttributes::GetNthValue(size_t inIndex) const {
  // The object loaded here stays in the slot and belongs to the dictionary: callers must not
  // delete it. From then on it stands before the record, so _Pack writes from it.
  const Slot& slot = fSlots[inIndex];
  if (slot.fValue == nullptr) slot.fValue = VPackedValue_VValueSingle::LoadValue(_Record(slot));
  return slot.fValue;
}

const VValueSingle* VAttributes::GetValuePtr(const StPackedDictionaryKey& inKey) const {
  const size_t index = _Find(inKey);
  return index == fSlots.size() ? nullptr : GetNthValue(index);
}

VValueSingle* VAttributes::_GetValueForChange(const StPackedDictionaryKey& inKey) {
  const size_t index = _Find(inKey);
  if (index == fSlots.size()) return nullptr;
  VValueSingle* value = const_cast<VValueSingle*>(GetNthValue(index));
  // Set before any change is made, because the caller alters the object later, without a further
  // call here.
  if (value != nullptr) fPackNeeded = true;
  return value;
}

bool VAttributes::SetExistingValue(const StPackedDictionaryKey& inKey, const VValueSingle& inValue) {
  const size_t index = _Find(inKey);
  if (index == fSlots.size()) return false;
  Slot& slot = fSlots[index];
  if (slot.fValue == nullptr) {
    // A new value of the same size goes straight into the record, which is then up to date and
    // needs no packing.
    if (VPackedValue_VValueSingle::SaveValueCheckSpace(inValue, _Record(slot))) return true;
  } else if (slot.fValue == &inValue) {
    // The caller changed the dictionary's own object in place. Copying it onto itself is needless,
    // but its record is now out of date.
    fPackNeeded = true;
    return true;
  } else if (slot.fValue->GetValueInfo()->GetTrueKind() == inValue.GetValueInfo()->GetTrueKind() &&
             slot.fValue->FromValueSameKind(&inValue)) {
    // Two classes of one kind (a blob and a view of bytes) may not copy
    // each other: the value is then cloned below.
    fPackNeeded = true;
    return true;
  }
  // The clone is made before the old object goes, so a Clone that gives null leaves the old value
  // in place. The answer is still true, since it reports that the key exists.
  if (VValueSingle* copy = inValue.Clone()) {
    delete slot.fValue;
    slot.fValue = copy;
    fPackNeeded = true;
  }
  return true;
}

bool VAttributes::Append(const StPackedDictionaryKey& inKey, const VValueSingle& inValue) {
  // Two bytes for the kind plus the data, rounded up to units: 1 byte of data gives (1 + 3) / 2 =
  // 2 units, and 5 bytes give 4.
  const size_t units = (inValue.GetSpace() + 3) / 2;
  const size_t recordIndex = fBackstore.size();
  try {
    MakeRoom(fBackstore, units, 32);
    fBackstore.resize(recordIndex + units);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Slot slot;
  slot.fKeyOffset = fKeys.size();
  slot.fRecordIndex = recordIndex;
  if (_AppendKeyAndSlot(inKey, slot) == nullptr) {
    // The key was refused or found no room, so the units added for its record are taken back.
    fBackstore.resize(recordIndex);
    return false;
  }
  VPackedValue_VValueSingle::SaveValue(inValue, fBackstore.data() + recordIndex);
  return true;
}

void VAttributes::Clear(const StPackedDictionaryKey& inKey) {
  const size_t index = _Find(inKey);
  if (index == fSlots.size()) return;
  delete fSlots[index].fValue;
  fSlots[index].fValue = nullptr;
  const uint64_t begin = fSlots[index].fRecordIndex;
  // Records lie in slot order without gaps, which Append, _Pack and _WalkReadRecords keep up, so a
  // record ends where the next slot's begins. With records at 0, 2 and 6, clearing the second
  // removes 4 units and moves the third to 2.
  const uint64_t end = index + 1 < fSlots.size() ? fSlots[index + 1].fRecordIndex : fBackstore.size();
  fBackstore.erase(fBackstore.begin() + static_cast<ptrdiff_t>(begin),
                   fBackstore.begin() + static_cast<ptrdiff_t>(end));
  for (size_t i = index + 1; i < fSlots.size(); ++i) fSlots[i].fRecordIndex -= end - begin;
  // Must come last: it renumbers the slots that the loop above has just walked.
  _RemoveKeyAndSlot(index);
}

void VAttributes::_Pack() const {
  // Tries first to write each loaded object over its old record. The first one whose size has
  // changed ends the attempt, and all records are then laid out afresh.
  bool fits = true;
  for (const Slot& slot : fSlots)
    if (slot.fValue != nullptr && !VPackedValue_VValueSingle::SaveValueCheckSpace(*slot.fValue, _Record(slot))) {
      fits = false;
      break;
    }
  if (fits) return;

  std::vector<uint16_t> packed;
  try {
    packed.reserve(fBackstore.size());
    // New positions wait here until every allocation is done, so a failure midway leaves the slots
    // pointing into the old records.
    std::vector<uint64_t> indexes(fSlots.size());
    for (size_t i = 0; i < fSlots.size(); ++i) {
      const Slot& slot = fSlots[i];
      const size_t at = packed.size();
      indexes[i] = at;
      if (slot.fValue != nullptr) {
        packed.resize(at + (slot.fValue->GetSpace() + 3) / 2);
        VPackedValue_VValueSingle::SaveValue(*slot.fValue, packed.data() + at);
      } else {
        const uint16_t* record = _Record(slot);
        const size_t bytes = VPackedValue_VValueSingle::GetRecordBytes(record);
        // The resize fills with zeros, so the pad byte of an odd record is 0.
        packed.resize(at + UnitsOfBytes(bytes));
        std::memcpy(packed.data() + at, record, bytes);
      }
    }
    for (size_t i = 0; i < fSlots.size(); ++i) fSlots[i].fRecordIndex = indexes[i];
  } catch (const std::bad_alloc&) {
    // The old records stay, with the values kept beside them.
    return;
  }
  // The loaded objects remain in their slots, so pointers handed out by GetNthValue stay valid
  // after packing.
  fBackstore.swap(packed);
}

VError VAttributes::WriteToStream(VStream* ioStream, bool inWithHash) const {
  if (fPackNeeded) {
    _Pack();
    fPackNeeded = false;
  }
  _WriteKeysToStream(ioStream, inWithHash);
  // The count is in 16-bit units, not bytes.
  ioStream->PutLong(static_cast<int32_t>(fBackstore.size()));
  if (fBackstore.empty()) return ioStream->GetLastError();
  if (!ioStream->NeedSwap()) {
    ioStream->PutData(fBackstore.data(), fBackstore.size() * 2);
    return ioStream->GetLastError();
  }
  // Records turn to the stream's order in a copy: the dictionary stays
  // readable while it is written.
  std::vector<uint16_t> swapped(fBackstore);
  for (const Slot& slot : fSlots) {
    uint16_t* record = swapped.data() + slot.fRecordIndex;
    // The descriptor must be found before the kind is swapped, since the search needs the kind in
    // the machine's own order.
    const VValueInfo* info = VValue::ValueInfoFromValueKind(record[0]);
    record[0] = __builtin_bswap16(record[0]);
    if (info != nullptr) info->ByteSwapPtr(record + 1, true);
  }
  ioStream->PutData(swapped.data(), swapped.size() * 2);
  return ioStream->GetLastError();
}

// The stream does not say where records start, so each start follows from the size of the record
// before it. The keys must be read first, because there is one record for each slot.
bool VAttributes::_WalkReadRecords(bool inSwap) {
  const size_t total = fBackstore.size() * 2;
  size_t at = 0;  // in bytes
  for (Slot& slot : fSlots) {
    if (total - at < 2) return false;
    uint8_t* record = reinterpret_cast<uint8_t*>(fBackstore.data()) + at;
    uint16_t kind = ReadUnit(record);
    if (inSwap) {
      kind = __builtin_bswap16(kind);
      std::memcpy(record, &kind, 2);
    }
    // The size comes from a zeroed copy of the flat form's start: no
    // descriptor reads past the backstore. Flat forms whose size varies
    // begin with their 32-bit count, which is turned around first when the
    // stream swaps.
    uint8_t head[2 + 16] = {};
    std::memcpy(head, record, std::min<size_t>(sizeof(head), total - at));
    // Kinds of fixed size are not affected, as their size comes from the kind alone.
    if (inSwap) std::reverse(head + 2, head + 6);
    const size_t bytes = VPackedValue_VValueSingle::GetRecordBytes(head);
    // Tested before ByteSwapPtr is let onto the record itself.
    if (bytes > total - at) return false;
    if (inSwap)
      if (const VValueInfo* info = VValue::ValueInfoFromValueKind(kind)) info->ByteSwapPtr(record + 2, false);
    slot.fRecordIndex = at / 2;
    slot.fValue = nullptr;
    // Both total and at are even and the record fits in what is left, so rounding up cannot pass
    // total, and the subtractions above cannot wrap.
    at += UnitsOfBytes(bytes) * 2;
  }
  return true;
}

VError VAttributes::ReadFromStream(VStream* ioStream) {
  // The old content goes even when the stream already carries an error.
  Destroy();
  if (ioStream->GetLastError() != VE_OK) return ioStream->GetLastError();
  VError error = _ReadKeysFromStream(ioStream);
  if (error == VE_OK) {
    int32_t units = 0;
    ioStream->GetLong(units);
    error = ioStream->GetLastError();
    if (error == VE_OK && units < 0) error = RefuseBadData();
    // Checked before the resize for the same reason as the counts of the keys and the index.
    if (error == VE_OK && static_cast<int64_t>(units) * 2 > GetStreamBytesLeft(ioStream))
      error = RefuseStreamCount(ioStream);
    if (error == VE_OK) {
      fBackstore.resize(static_cast<size_t>(units));
      if (units > 0) error = ioStream->GetData(fBackstore.data(), fBackstore.size() * 2);
    }
    if (error == VE_OK && !_WalkReadRecords(ioStream->NeedSwap())) error = RefuseBadData();
  }
  // A failed read leaves an empty dictionary, never a partly filled one.
  if (error != VE_OK) Destroy();
  return error;
}

// ================================================================= elements

using VElements = VPackedDictionary<VPackedValue_VBagArray>;

VElements::VPackedDictionary(const VPackedDictionary& inOther) : VPackedDictionary_base(inOther) {
  // The slots arrive with the source's list pointers. Each is replaced below by a list of its own,
  // so that Destroy on the copy does not release references the source holds.
  fStoredIndexSize = 0;
  // A key may hold no list: its copy holds none either.
  for (Slot& slot : fSlots)
    if (slot.fList != nullptr) slot.fList = new VBagArray(*slot.fList);
}

VElements::~VPackedDictionary() { Destroy(); }

void VElements::Destroy() {
  // The lists are released first, since clearing the slots would lose the pointers to them.
  for (Slot& slot : fSlots) ReleaseRefCountable(&slot.fList);
  _ClearKeys();
}

VBagArray* VElements::GetValue(const StPackedDictionaryKey& inKey) const {
  const size_t index = _Find(inKey);
  // Null means either an absent key or a key without a list. The pointer is not retained for the
  // caller.
  return index == fSlots.size() ? nullptr : fSlots[index].fList;
}

bool VElements::SetValue(const StPackedDictionaryKey& inKey, VBagArray* inList) {
  size_t index = _Find(inKey);
  if (index == fSlots.size()) {
    Slot slot;
    slot.fKeyOffset = fKeys.size();
    // On success the new slot is the last one, whose number is the old count that index already
    // holds.
    if (_AppendKeyAndSlot(inKey, slot) == nullptr) return false;
  }
  Slot& slot = fSlots[index];
  if (slot.fList == inList) return true;
  // The new list is retained and stored before the old one is released, so the slot never points
  // at a list it has no reference to. A null list is allowed and leaves the key with none.
  if (inList != nullptr) inList->Retain();
  VBagArray* old = slot.fList;
  slot.fList = inList;
  if (old != nullptr) old->Release();
  return true;
}

void VElements::Clear(const StPackedDictionaryKey& inKey) {
  const size_t index = _Find(inKey);
  if (index == fSlots.size()) return;
  // Copied out because the slot disappears with the removal. The release comes last, when the
  // dictionary is already consistent again.
  VBagArray* list = fSlots[index].fList;
  _RemoveKeyAndSlot(index);
  if (list != nullptr) list->Release();
}

VError VElements::ReadFromStream(VStream* ioStream, int inDepth) {
  Destroy();
  if (ioStream->GetLastError() != VE_OK) return ioStream->GetLastError();
  VError error = _ReadKeysFromStream(ioStream);
  for (size_t i = 0; error == VE_OK && i < fSlots.size(); ++i) {
    // Stored in its slot before it is read, so that Destroy releases it if the read fails. The
    // lists follow the keys in the stream in slot order.
    fSlots[i].fList = new VBagArray;
    error = fSlots[i].fList->_ReadFromStreamMinimal(ioStream, inDepth);
  }
  if (error != VE_OK) Destroy();
  return error;
}

}  // namespace qorv
