#pragma once
// VJSONBinaryWriter: the binary form of a JSON value graph, which keeps what
// text cannot: containers met twice and cycles (written as references to
// the path where the container was first written, "#/a/0"), undefined,
// dates, the class of an object and the native payload of an
// implementation (a blob). VJSONValue::Stringify carries the form in text
// as {"__PRIVATE_BINARY_OBJECT": <Base64>} when the text cannot hold a
// value; VJSONBinaryImporter reads it back.
//
// The form: one value, a tag byte (the JSONType; 0xFF a reference) and its
// body, every number little-endian, texts as UTF-16 units after a u32
// count. Objects: for each property a u16 name length, the name and the
// value, then 0xFFFF, or 0xFFFD, a u32 signature, a u64 size and a payload
// ('****' the class's store and name, another signature the
// implementation's own bytes). Arrays: a u32 count and the elements.
//
// A writer writes one value (its record of containers met is what turns a
// second meeting into a reference) and is used by one task. Objects nested
// deeper than the task's stack allows, or than kJSONMaxNestingDepth, are
// refused with ('qorv', 108); a property name longer than 32767 units with
// ('qorv', 3); a buffer that cannot grow gives ('qorv', 100).

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VMemoryBuffer.h"

QORV_API_BEGIN
namespace qorv {

class VJSONContainer;

// The one property of a text object that carries a binary form.
constexpr char kJSONBinaryCarrierName[] = "__PRIVATE_BINARY_OBJECT";

class VJSONBinaryWriter : public VObject {
 public:
  using Buffer = VMemoryBuffer<1024, 2, 1048576>;

  // The options are kept for the form's own use.
  explicit VJSONBinaryWriter(uint32_t inOptions) : fOptions(inOptions) {}

  // Appends the form of the value at the buffer's end; after a failure the
  // buffer holds a part of it, which the caller drops.
  VError StreamValue(const VJSONValue& inValue, Buffer& ioBuffer);
  VError StreamObject(const VJSONObject* inObject, Buffer& ioBuffer);
  VError StreamArray(const VJSONArray* inArray, Buffer& ioBuffer);

  uint32_t GetOptions() const { return fOptions; }

  // One step from the root to a container written: the step's container
  // (an index into the writer's steps, -1 for the root's parent), then a
  // property name (units that live as long as the writer: the name held
  // by the property, or one the writer keeps) or an element index.
  struct PathPart {
    int32_t fParent;
    const UniChar* fName;
    int32_t fNameLength;
    uint32_t fIndex;
    bool fIsIndex;
  };
  // The path of the step inPart among inParts: "#" for the root, then for
  // each step "/" and the name (with "~" as "~0" and "/" as "~1") or the
  // index in decimal.
  static void BuildPathPointerString(const std::vector<PathPart>& inParts, int32_t inPart, VString& outPath);

 private:
  // The value found at step (inParent, inName or inIndex); a null name
  // for an element.
  VError _StreamValue(const VJSONValue& inValue, int32_t inParent, const VInlineString* inName, uint32_t inIndex,
                      int inDepth);
  // True when the container was written before: its reference is written
  // (*outError tells how). Otherwise its step is recorded in *outPart.
  bool _StreamReference(const VJSONContainer* inContainer, int32_t inParent, const VInlineString* inName,
                        uint32_t inIndex, int32_t* outPart, VError* outError);
  VError _StreamObject(const VJSONObject* inObject, int32_t inParent, const VInlineString* inName, uint32_t inIndex,
                       int inDepth);
  VError _StreamArray(const VJSONArray* inArray, int32_t inParent, const VInlineString* inName, uint32_t inIndex,
                      int inDepth);
  bool _Put(const void* inBytes, size_t inSize);
  bool _PutByte(uint8_t inByte) { return _Put(&inByte, 1); }
  bool _PutU16(uint16_t inNumber);
  bool _PutU32(uint32_t inNumber);
  bool _PutU64(uint64_t inNumber);
  bool _PutUnits(const UniChar* inUnits, size_t inCount);

  uint32_t fOptions;
  Buffer* fBuffer = nullptr;
  std::vector<PathPart> fParts;
  // Names the writer keeps for its steps (those an implementation gave).
  std::deque<VString> fNames;
  std::unordered_map<const VJSONContainer*, int32_t> fWritten;
};

}  // namespace qorv
QORV_API_END
