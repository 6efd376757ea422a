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

#include <cstdint>
#include <vector>

#include "json/VJSONClassStore.h"
#include "json/VJSONNameCache.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"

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
  // The file's text in UTF-8, its path shown in the errors. A null file
  // makes the value undefined; a read failure is returned with the value
  // untouched.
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
  struct WordText;

  // Reads one value into ioValue, undefined on entry; a word that is no
  // value is refused as inWordExpected says.
  VError _ParseValue(VJSONValue& ioValue, int32_t inDepth, const char* inWordExpected);
  VError _ParseObject(VJSONValue& outValue, int32_t inDepth);
  VError _ParseArray(VJSONValue& outValue, int32_t inDepth);
  // A scalar from a string's or a word's text.
  VError _QuotedToValue(const UniChar* inUnits, int32_t inCount, VJSONValue& outValue);
  VError _WordToValue(const UniChar* inUnits, int32_t inCount, VJSONValue& outValue, const char* inExpected);
  // Reads the string whose opening quote was just passed. Escapes are
  // decoded into fScratch (then *outUnits points there). False for a string
  // not closed under option 0x2 (552 raised).
  bool _ReadString(const UniChar** outUnits, int32_t* outCount, bool* outClosed);
  // Reads a bare word whose first unit is at the current position.
  void _ReadWord(const UniChar** outUnits, int32_t* outCount);
  // Reads a word that is a number, straight into the value; false (nothing
  // read) for any other word.
  bool _ReadNumber(VJSONValue& outValue);
  // Consumes the blank that ends a word, if any (CR LF as one).
  void _SkipWordEnd();
  // Skips blanks; the current unit, or 0 at the end of the text (*outAtEnd).
  UniChar _SkipBlanks(bool* outAtEnd) {
    if (fPosition < fEnd && *fPosition >= 33) {
      fTokenAt = fPosition;
      *outAtEnd = false;
      return *fPosition;
    }
    return _SkipSomeBlanks(outAtEnd);
  }
  UniChar _SkipSomeBlanks(bool* outAtEnd);
  void _CountLines(const UniChar* inFrom, const UniChar* inTo);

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
  int32_t fLength;
  const UniChar* fStart;
  const UniChar* fEnd;
  const UniChar* fPosition;
  // The first unit of the last token read: where its errors point.
  const UniChar* fTokenAt;
  VString fSourceName;
  uint32_t fBagDepth = 0;
  VString fCurrentPath;
  VJSONObject* fPathsLines = nullptr;
  uint32_t fLine = 1;
  const UniChar* fLineStart;
  VStorageLocker* fLocker = nullptr;
  bool fNonAmbiguousDates;
  bool fTrackLines;
  // Decoded text of strings with escapes.
  std::vector<UniChar> fScratch;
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
    std::vector<UniChar> fScratch;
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
