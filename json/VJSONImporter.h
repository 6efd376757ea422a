#pragma once
// VJSONImporter: reads JSON text (UTF-16) into a VJSONValue, in one pass over
// the text's buffer. Lenient by default: unquoted words are strings,
// unquoted names are accepted, an unclosed string ends at the end of the
// text. Text after the value is not looked at.
//
// Options:
//   0x1    on failure the target becomes undefined (else it keeps what was
//          built: containers keep the members read completely)
//   0x2    strict: unclosed strings (552), words that are neither literals
//          nor numbers and unquoted names (551) are errors
//   0x4    token errors (551, 554 and their 550) are not pushed
//   0x8    the line and column of every member are recorded (GetPathsLines)
//   0x40   quoted "!!date!!" texts become dates (with 0x200 only the exact
//          form !!YYYY-MM-DD!!)
//   0x80   quoted YYYY-MM-DD texts become dates
//   0x100  every container built joins one storage locker
//   0x200  see 0x40
// A failure pushes the precise error (551 to 554) and then ('qorv', 550)
// with "source", "line" and "position", and returns ('qorv', 550).
// Containers nested deeper than kJSONMaxNestingDepth are refused as
// malformed text (551). An importer reads one value and is not reused
// after a failure; one task at a time uses it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "json/VJSONClassStore.h"
#include "json/VJSONNameCache.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

class StPackedDictionaryKey;
class VJSONClass;
class VJSONContainer;
class VStorageLocker;
class VValueBag;

class VJSONImporter : public VObject {
 public:
  enum JsonToken {
    jsonNone = 0,  // end of the text
    jsonBeginObject = 1,
    jsonEndObject = 2,
    jsonBeginArray = 3,
    jsonEndArray = 4,
    jsonSeparator = 5,
    jsonAssigne = 6,
    jsonString = 7  // a string or a bare word
  };

  VJSONImporter(const VString& inText, uint32_t inOptions = 0);
  ~VJSONImporter() override;
  VJSONImporter(const VJSONImporter&) = delete;
  VJSONImporter& operator=(const VJSONImporter&) = delete;

  // Reads one value from the current position.
  VError Parse(VJSONValue& outValue);
  static VError ParseString(const VString& inText, VJSONValue& outValue, uint32_t inOptions = 0);
  // The same from UTF-8 bytes, decoded as VString::FromBlock decodes them
  // but in the reading's own pass: the value, the errors and their places
  // (in UTF-16 units) are those of ParseString over the decoded text.
  static VError ParseUTF8(const void* inBytes, size_t inByteCount, VJSONValue& outValue, uint32_t inOptions = 0);
  // The file's text in UTF-8 (or in the encoding its byte-order mark
  // names), its path shown in the errors. A null file makes the value
  // undefined; a read failure is returned with the value untouched.
  static VError ParseFile(IFile* inFile, VJSONValue& outValue, uint32_t inOptions = 0);

  // The next token; for jsonString its text and whether it was quoted. An
  // unclosed string under option 0x2 gives jsonNone and ('qorv', 550).
  JsonToken GetNextJSONToken(VString& outText, bool* outQuoted, VError* outError = nullptr);
  JsonToken GetNextJSONToken(VError* outError = nullptr);

  // Reads an object's text straight into a bag: members holding objects
  // become child elements, arrays lists of children, "__CDATA" the
  // character data, other members attributes.
  VError JSONObjectToBag(VValueBag& ioBag);

  // The record of member places (option 0x8): {"a.b[2].c": {"line": 3,
  // "offset": 4}, ...}, lines from 1 and offsets from 0; not retained.
  VJSONObject* GetPathsLines() const { return fPathsLines; }
  void SetPathLineForEncompasingObject();
  void SetSourceName(const VString& inName) { fSourceName = inName; }

  // The property under which a caller keeps the record of places.
  static const VString sNameOfThePropertyWithPathsAndLines;

 private:
  // A growable run of units whose new room is not cleared.
  class UnitBuffer {
   public:
    UnitBuffer() = default;
    ~UnitBuffer() { std::free(fData); }
    UnitBuffer(const UnitBuffer&) = delete;
    UnitBuffer& operator=(const UnitBuffer&) = delete;
    size_t size() const { return fSize; }
    size_t capacity() const { return fCapacity; }
    bool empty() const { return fSize == 0; }
    const UniChar* data() const { return fData; }
    UniChar operator[](size_t inIndex) const { return fData[inIndex]; }
    void clear() { fSize = 0; }
    void Truncate(size_t inSize) { fSize = inSize; }
    // True when inCount units past the end may be written (and dropped).
    bool HasSpare(size_t inCount) const { return fCapacity - fSize >= inCount; }
    // Room for inCount more units at the end, which the caller writes.
    UniChar* Extend(size_t inCount) {
      if (fCapacity - fSize < inCount) _Grow(inCount);
      UniChar* room = fData + fSize;
      fSize += inCount;
      return room;
    }
    void push_back(UniChar inUnit) { *Extend(1) = inUnit; }
    void Append(const UniChar* inFrom, const UniChar* inTo) {
      const size_t count = static_cast<size_t>(inTo - inFrom);
      if (count > 0) std::memcpy(Extend(count), inFrom, count * sizeof(UniChar));
    }
    void swap(UnitBuffer& ioOther) {
      std::swap(fData, ioOther.fData);
      std::swap(fSize, ioOther.fSize);
      std::swap(fCapacity, ioOther.fCapacity);
    }

   private:
    // std::bad_alloc without memory, as the other stacks.
    void _Grow(size_t inCount);
    UniChar* fData = nullptr;
    size_t fSize = 0;
    size_t fCapacity = 0;
  };

  // Where the reading stands in a text of UTF-16 units, or of the UTF-8
  // bytes that ParseUTF8 reads.
  template <class Unit>
  struct Cursor {
    const Unit* fStart = nullptr;
    const Unit* fEnd = nullptr;
    const Unit* fPosition = nullptr;
    // The first unit of the last token read: where its errors point.
    const Unit* fTokenAt = nullptr;
    const Unit* fLineStart = nullptr;
  };

  VJSONImporter(const uint8_t* inBytes, size_t inByteCount, uint32_t inOptions);
  void _Start(size_t inLength);
  template <class Unit>
  Cursor<Unit>& _Cursor() {
    if constexpr (sizeof(Unit) == 1)
      return fBytes;
    else
      return fUnits;
  }
  static VError _ParseUTF8(const uint8_t* inBytes, size_t inByteCount, VJSONValue& outValue, uint32_t inOptions,
                           const VString& inSourceName);
  // Parse on either text. False, with outValue untouched, when UTF-8 bytes
  // must be read again as a decoded text (fRestart).
  template <class Unit>
  bool _Parse(VJSONValue& outValue, VError& outError);

  // Reads one value into ioValue, undefined on entry; a word that is no
  // value is refused as inWordExpected says.
  template <class Unit>
  VError _ParseValue(VJSONValue& ioValue, int32_t inDepth, const char* inWordExpected);
  template <class Unit>
  VError _ParseObject(VJSONValue& outValue, int32_t inDepth);
  template <class Unit>
  VError _ParseArray(VJSONValue& outValue, int32_t inDepth);
  // A scalar from a string's or a word's text.
  VError _QuotedToValue(const UniChar* inUnits, int32_t inCount, VJSONValue& outValue);
  VError _WordToValue(const UniChar* inUnits, int32_t inCount, VJSONValue& outValue, const char* inExpected);
  // Reads the string whose opening quote was just passed. Escapes (and
  // UTF-8) are decoded into fScratch (then *outUnits points there). False
  // for a string not closed under option 0x2 (552 raised), or when the
  // reading must restart.
  template <class Unit>
  bool _ReadString(const UniChar** outUnits, int32_t* outCount);
  // Reads a bare word whose first unit is at the current position; false
  // when the reading must restart.
  template <class Unit>
  bool _ReadWord(const UniChar** outUnits, int32_t* outCount);
  // Reads a word that is a number into *outNumber; false, the position
  // left where it was, for any other word.
  template <class Unit>
  bool _ReadNumber(double* outNumber);
  // Consumes the blank that ends a word, if any (CR LF as one).
  template <class Unit>
  void _SkipWordEnd();
  // Skips blanks; the current unit, or 0 at the end of the text (*outAtEnd).
  template <class Unit>
  Unit _SkipBlanks(bool* outAtEnd) {
    Cursor<Unit>& c = _Cursor<Unit>();
    if (c.fPosition < c.fEnd && *c.fPosition >= 33) {
      c.fTokenAt = c.fPosition;
      *outAtEnd = false;
      return *c.fPosition;
    }
    return _SkipSomeBlanks<Unit>(outAtEnd);
  }
  template <class Unit>
  Unit _SkipSomeBlanks(bool* outAtEnd);
  template <class Unit>
  void _CountLines(const Unit* inFrom, const Unit* inTo);
  // Appends the UTF-16 units of the UTF-8 bytes [inFrom, inTo) to fScratch,
  // as decoding the whole text gives them (inTo is the end of the text or an
  // ASCII byte). False, fRestart set, for a sequence that decodes to ASCII
  // (an overlong form): the text is then read again as a decoded whole.
  bool _AppendUTF8(const uint8_t* inFrom, const uint8_t* inTo, bool inNonASCII);
  // The UTF-16 unit that the text has at inAt (the first of a character's).
  UniChar _UnitAt(const UniChar* inAt) { return *inAt; }
  UniChar _UnitAt(const uint8_t* inAt);

  VError _TokenError(VError inError, const VString& inFound, const char* inExpected);
  VError _Unexpected(UniChar inFound, bool inAtEnd, const char* inExpected);
  VError _PushGeneralError();
  void _RecordPlace(const VString& inPath, int32_t inOffset);
  void _AttachLocker(VJSONContainer* inContainer);
  VError _BinaryCarrier(VJSONValue& ioValue);

  VError _ObjectToBag(VValueBag& ioBag);
  VError _ArrayToBag(VValueBag& ioBag, const StPackedDictionaryKey& inKey);

  VString fText;
  uint32_t fOptions;
  Cursor<UniChar> fUnits;
  Cursor<uint8_t> fBytes;
  // Reading UTF-8 bytes (fBytes) rather than UTF-16 units (fUnits).
  bool fFromBytes = false;
  // The bytes hold what only a decoded text reads right: start again.
  bool fRestart = false;
  VString fSourceName;
  uint32_t fBagDepth = 0;
  VString fCurrentPath;
  VJSONObject* fPathsLines = nullptr;
  uint32_t fLine = 1;
  VStorageLocker* fLocker = nullptr;
  bool fNonAmbiguousDates;
  bool fTrackLines;
  // Decoded text of strings with escapes, and of UTF-8.
  UnitBuffer fScratch;
  // Elements of the arrays and members of the objects being read, those of
  // nested containers above their parents'.
  std::vector<VJSONValue> fElements;
  std::vector<VJSONObject::Property> fMembers;
  // Names met so far, shared by the objects that use them again.
  VJSONNameCache fNames;
  // The stacks above are those of the thread's last reader, handed back at
  // the end: a reader's first requests would otherwise be large ones,
  // which make the system allocator sort every small block freed before.
  struct ReaderStacks {
    std::vector<VJSONValue> fElements;
    std::vector<VJSONObject::Property> fMembers;
    UnitBuffer fScratch;
    VJSONNameCache fNames;
    bool fInUse = false;
  };
  static thread_local ReaderStacks tReaderStacks;
  bool fKeptStacks = false;
  // The blocks of the containers read.
  VJSONBlockArena fArena;
  // Uses of the class of plain objects.
  VJSONObjectClassUses fClassUses;
};

}  // namespace qorv
QORV_API_END
