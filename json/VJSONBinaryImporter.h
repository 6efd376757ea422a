#pragma once
// VJSONBinaryImporter: rebuilds a JSON value from its binary form (see
// VJSONBinaryWriter.h). The bytes belong to the caller and outlive it.
//
// The form can come from anywhere (a JSON text carries it in Base64), so
// the reader trusts nothing: data that ends inside a tag, a count, a text,
// a number or a payload is refused with ('qorv', 200); counts are bounded
// by the bytes that remain for them; containers nested deeper than
// kJSONMaxNestingDepth give ('qorv', 108); a reference must name a
// container whose reading began before it (an ancestor or an earlier
// sibling's part), else ('qorv', 906); a date no calendar date stands for
// gives ('qorv', 207). Unknown tags and signatures are skipped. After a
// failure the value holds what was read before it.
//
// Memory: what the values read make (containers, their slots, texts,
// payloads) takes at most kBytesPerDataByte times the data's size, or
// kBytesFloor for smaller data. Texts and scalars take a few times their
// bytes, a container far more than its 3 to 5 bytes (an empty object some
// 180 bytes, 60 times its form: a form made of empty objects reads whole).
// A form that would pass the bound, as one made of objects that each hold
// one empty object under an empty name, is refused with ('qorv', 100) and
// "limit", the bytes allowed.
//
// One reader reads one value after the other from its bytes, references of
// each resolving within that value; one task uses it. A value read is free
// for other tasks at once, while the reader lives on: the counts of the
// names it shares with the reader are settled before it goes out.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/VJSONClassStore.h"
#include "json/VJSONContainer.h"
#include "json/VJSONNameCache.h"
#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class VJSONContainer;
class VJSONStamp;

class VJSONBinaryImporter : public VObject {
 public:
  static constexpr size_t kBytesPerDataByte = 64;
  static constexpr size_t kBytesFloor = size_t{1} << 20;

  // Every container read is given the stamp (retained) when there is one.
  VJSONBinaryImporter(const void* inData, size_t inSize, VJSONStamp* inStamp = nullptr);
  ~VJSONBinaryImporter() override;
  VJSONBinaryImporter(const VJSONBinaryImporter&) = delete;
  VJSONBinaryImporter& operator=(const VJSONBinaryImporter&) = delete;

  // Reads one value from the read position; no data gives undefined.
  VError GetValue(VJSONValue& outValue);

 private:
  // The tag and the body of a value; a container comes out empty
  // (*outIsContainer), its contents read by _GetValueContents; a reference
  // comes out as the container it names (*outIsReference).
  VError _GetValue(VJSONValue& ioValue, bool* outIsContainer, bool* outIsReference);
  // A fresh container outside any graph takes its members without graph
  // work; a reference, which may close a cycle, is connected.
  bool _CanStoreUnconnected(const VJSONContainer* inParent, const VJSONValue& inValue, bool inIsReference) const;
  VError _GetValueContents(VJSONValue& ioValue, int inDepth);
  VError _GetObjectContents(VJSONObject* inObject, int inDepth);
  VError _GetArrayContents(VJSONArray* inArray, int inDepth);
  void _CreateObjectWithClass(VJSONObject* inObject, const uint8_t* inPayload, size_t inSize);
  // The container a reference names, within the value being read.
  VError _ResolveReference(const UniChar* inUnits, size_t inCount, VJSONValue& outValue);
  bool _Has(size_t inCount) const { return static_cast<size_t>(fEnd - fPosition) >= inCount; }
  VError _Truncated() const;
  // Counts bytes the value will hold; false, the error pushed, past the
  // bound.
  bool _Charge(size_t inBytes);
  VError _TooLarge() const;
  void _GiveStamp(VJSONValue& ioValue) const;

  const uint8_t* fStart;
  const uint8_t* fPosition;
  const uint8_t* fEnd;
  VJSONStamp* fStamp;
  // Elements that the arrays being read announced and that are not read
  // yet: the bytes left must hold one for each.
  size_t fAnnounced = 0;
  // The bytes the value read may hold, and those it holds so far.
  size_t fBudget;
  size_t fCharged = 0;
  // The value being read, where references are looked for.
  VJSONValue fRoot;
  // Uses of the class of the plain objects read.
  VJSONObjectClassUses fClassUses;
  // The blocks of the arrays read.
  VJSONBlockArena fArena;
  // The names of the properties read, and the units of the last one.
  VJSONNameCache fNames;
  std::vector<UniChar> fUnits;
};

}  // namespace qorv
QORV_API_END
