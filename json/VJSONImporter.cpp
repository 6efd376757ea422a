#include "json/VJSONImporter.h"

#include <algorithm>
#include <cmath>

#include "json/JSONNumberReader.h"
#include "json/VJSONArray.h"
#include "json/VJSONBinaryImporter.h"
#include "json/VJSONBinaryWriter.h"
#include "json/VJSONClass.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONFileAccess.h"
#include "json/VJSONObject.h"
#include "memory_strings/VMemoryBuffer.h"
#include "runtime/VErrorBase.h"
#include "values/VBoolean.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VTime.h"
#include "values/VValueBag.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorv {

const VString VJSONImporter::sNameOfThePropertyWithPathsAndLines("__symbols");
thread_local VJSONImporter::ReaderStacks VJSONImporter::tReaderStacks;

namespace {

constexpr uint32_t kUndefinedOnFailure = 0x1;
constexpr uint32_t kStrict = 0x2;
constexpr uint32_t kQuietTokenErrors = 0x4;
constexpr uint32_t kRecordPlaces = 0x8;
constexpr uint32_t kMarkedDates = 0x40;
constexpr uint32_t kISODates = 0x80;
constexpr uint32_t kShareContainers = 0x100;
constexpr uint32_t kNonAmbiguousDates = 0x200;

constexpr char kValueExpected[] = "\" 0-9 null true false { [";
constexpr char kElementExpected[] = "\" 0-9 null true false { [ ]";
constexpr char kNumberExpected[] = "+- 0-9 eE";

constexpr StPackedDictionaryKey kParamSource = StaticKey("source");
constexpr StPackedDictionaryKey kParamLine = StaticKey("line");
constexpr StPackedDictionaryKey kParamPosition = StaticKey("position");
constexpr StPackedDictionaryKey kParamFound = StaticKey("found");
constexpr StPackedDictionaryKey kParamExpected = StaticKey("expected");
constexpr StPackedDictionaryKey kParamToken = StaticKey("token");

constexpr int32_t kMaxSharedValueLength = 16;

// A unit that ends a bare word and is left for the next token.
inline bool IsDelimiter(UniChar inUnit) {
  switch (inUnit) {
    case '"':
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}': return true;
    default: return false;
  }
}

inline int HexValue(UniChar inUnit) {
  if (inUnit >= '0' && inUnit <= '9') return inUnit - '0';
  if (inUnit >= 'a' && inUnit <= 'f') return inUnit - 'a' + 10;
  if (inUnit >= 'A' && inUnit <= 'F') return inUnit - 'A' + 10;
  return -1;
}

inline bool IsDigit(UniChar inUnit) { return inUnit >= '0' && inUnit <= '9'; }

bool IsWord(const UniChar* inUnits, int32_t inCount, const char* inWord) {
  const int32_t length = static_cast<int32_t>(std::strlen(inWord));
  if (inCount != length) return false;
  for (int32_t i = 0; i < length; ++i)
    if (inUnits[i] != static_cast<UniChar>(inWord[i])) return false;
  return true;
}

// The first unit at or after inFrom that ends a string's plain run: a
// quote, a backslash or a zero unit; inEnd when none.
const UniChar* FindStringStop(const UniChar* inFrom, const UniChar* inEnd) {
  const UniChar* p = inFrom;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi16('"');
  const __m128i backslash = _mm_set1_epi16('\\');
  const __m128i zero = _mm_setzero_si128();
  while (inEnd - p >= 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)),
                                      _mm_cmpeq_epi16(units, zero));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
    p += 8;
  }
#endif
  while (p < inEnd && *p != '"' && *p != '\\' && *p != 0) ++p;
  return p;
}

// The first unit at or after inFrom that is no blank (33 or more); inEnd
// when none.
const UniChar* FindNonBlank(const UniChar* inFrom, const UniChar* inEnd) {
  const UniChar* p = inFrom;
#if defined(__SSE2__)
  // Units up to 32 saturate to 0 when 32 is taken away.
  const __m128i blank = _mm_set1_epi16(32);
  const __m128i zero = _mm_setzero_si128();
  while (inEnd - p >= 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(units, blank), zero));
    if (mask != 0xFFFF) return p + (__builtin_ctz(static_cast<unsigned>(~mask)) >> 1);
    p += 8;
  }
#endif
  while (p < inEnd && *p < 33) ++p;
  return p;
}


}  // namespace

// ====================================================================== lifetime

VJSONImporter::VJSONImporter(const VString& inText, uint32_t inOptions)
    : fText(inText),
      fOptions(inOptions),
      fLength(fText.GetLength()),
      fStart(fText.GetCPointer()),
      fEnd(fStart + fLength),
      fPosition(fStart),
      fTokenAt(fStart),
      fLineStart(fStart),
      fNonAmbiguousDates((inOptions & kNonAmbiguousDates) != 0),
      fTrackLines((inOptions & kRecordPlaces) != 0) {
  if ((inOptions & kRecordPlaces) != 0) fPathsLines = new VJSONObject();
  // The stacks of the last reader of this thread, already grown.
  ReaderStacks& kept = tReaderStacks;
  if (!kept.fInUse) {
    kept.fInUse = true;
    fKeptStacks = true;
    fElements.swap(kept.fElements);
    fMembers.swap(kept.fMembers);
    fScratch.swap(kept.fScratch);
    fNames.Swap(kept.fNames);
  }
  // Room for the usual nesting of a long text, so that the stacks seldom
  // grow while it is read.
  fElements.reserve(std::min<size_t>(256, static_cast<size_t>(fLength) / 32));
  fMembers.reserve(std::min<size_t>(128, static_cast<size_t>(fLength) / 64));
}

VJSONImporter::~VJSONImporter() {
  ReleaseRefCountable(&fPathsLines);
  ReleaseRefCountable(&fLocker);
  // Emptied in place: the next reader finds the table made.
  fNames.Clear();
  if (fKeptStacks) {
    // Handed back empty; stacks that a large text grew are not kept.
    constexpr size_t kMostKept = 65536;
    fElements.clear();
    fMembers.clear();
    fScratch.clear();
    ReaderStacks& kept = tReaderStacks;
    if (fElements.capacity() * sizeof(VJSONValue) <= kMostKept) fElements.swap(kept.fElements);
    if (fMembers.capacity() * sizeof(VJSONObject::Property) <= kMostKept) fMembers.swap(kept.fMembers);
    if (fScratch.capacity() * sizeof(UniChar) <= kMostKept) fScratch.swap(kept.fScratch);
    fNames.Swap(kept.fNames);
    kept.fInUse = false;
  }
}


VError VJSONImporter::ParseString(const VString& inText, VJSONValue& outValue, uint32_t inOptions) {
  VJSONImporter importer(inText, inOptions);
  return importer.Parse(outValue);
}

VError VJSONImporter::ParseFile(IFile* inFile, VJSONValue& outValue, uint32_t inOptions) {
  if (inFile == nullptr) {
    outValue.SetUndefined();
    return VE_OK;
  }
  VString text, path;
  const VError error = ReadJSONFileText(inFile, text, path);
  if (error != VE_OK) return error;
  VJSONImporter importer(text, inOptions);
  importer.SetSourceName(path);
  return importer.Parse(outValue);
}

VError VJSONImporter::Parse(VJSONValue& outValue) {
  VJSONValue value;
  const VError error = _ParseValue(value, 0, kValueExpected);
  if (error != VE_OK && (fOptions & kUndefinedOnFailure) != 0)
    outValue.SetUndefined();
  else
    outValue = std::move(value);
  if (outValue.IsObject()) SetPathLineForEncompasingObject();
  return error;
}

// Line ends between inFrom and inTo (a CR LF once, a lone CR as one), and
// where the last line starts.
template <class Line>
static void CountLineEnds(const UniChar* inFrom, const UniChar* inTo, const UniChar* inEnd, Line& ioLine,
                          const UniChar*& ioLineStart) {
  for (const UniChar* p = inFrom; p < inTo; ++p) {
    if (*p == '\n' || (*p == '\r' && (p + 1 >= inEnd || p[1] != '\n'))) {
      ++ioLine;
      ioLineStart = p + 1;
    }
  }
}

// ====================================================================== errors

VError VJSONImporter::_PushGeneralError() {
  int32_t line = 1;
  const UniChar* lineStart = fStart;
  CountLineEnds(fStart, fTokenAt, fEnd, line, lineStart);
  VErrorBase* general = new VErrorBase(VE_JSON_IMPORT_FAILED);
  VString source;
  if (!fSourceName.IsEmpty()) source = fSourceName + VString(", ");
  general->GetBag()->SetAttribute(kParamSource, source);
  general->GetBag()->SetAttribute(kParamLine, VLong(line));
  general->GetBag()->SetAttribute(kParamPosition, VLong(static_cast<int32_t>(fTokenAt - lineStart) + 1));
  _PushRetainedError(general);
  return VE_JSON_IMPORT_FAILED;
}

VError VJSONImporter::_TokenError(VError inError, const VString& inFound, const char* inExpected) {
  const bool tokenError = inError == VE_JSON_UNEXPECTED_TOKEN || inError == VE_JSON_UNEXPECTED_END;
  if (tokenError && (fOptions & kQuietTokenErrors) != 0) return VE_JSON_IMPORT_FAILED;
  VErrorBase* error = new VErrorBase(inError);
  if (tokenError) {
    error->GetBag()->SetAttribute(kParamFound, inFound);
    error->GetBag()->SetAttribute(kParamExpected, VString(inExpected));
  } else {
    error->GetBag()->SetAttribute(kParamToken, inFound);
  }
  _PushRetainedError(error);
  return _PushGeneralError();
}

VError VJSONImporter::_Unexpected(UniChar inFound, bool inAtEnd, const char* inExpected) {
  if (inAtEnd) return _TokenError(VE_JSON_UNEXPECTED_END, VString(), inExpected);
  return _TokenError(VE_JSON_UNEXPECTED_TOKEN, VString(inFound), inExpected);
}

// ====================================================================== scanning

void VJSONImporter::_CountLines(const UniChar* inFrom, const UniChar* inTo) {
  CountLineEnds(inFrom, inTo, fEnd, fLine, fLineStart);
}

UniChar VJSONImporter::_SkipSomeBlanks(bool* outAtEnd) {
  const UniChar* p = fPosition;
  if (p < fEnd && *p < 33) p = FindNonBlank(p + 1, fEnd);
  if (fTrackLines) _CountLines(fPosition, p);
  fPosition = p;
  fTokenAt = p;
  *outAtEnd = p >= fEnd;
  return *outAtEnd ? 0 : *p;
}

bool VJSONImporter::_ReadString(const UniChar** outUnits, int32_t* outCount, bool* outClosed) {
  const UniChar* const begin = fPosition;
  const UniChar* p = FindStringStop(begin, fEnd);
  *outClosed = true;
  if (p < fEnd && *p == '"') {
    // No escape: the units are read in place.
    if (fTrackLines) _CountLines(begin, p);
    *outUnits = begin;
    *outCount = static_cast<int32_t>(p - begin);
    fPosition = p + 1;
    return true;
  }
  fScratch.assign(begin, p);
  bool closed = false;
  for (;;) {
    // The plain run up to the next quote, backslash or zero unit at once.
    const UniChar* stop = FindStringStop(p, fEnd);
    fScratch.insert(fScratch.end(), p, stop);
    p = stop;
    if (p >= fEnd) break;
    const UniChar unit = *p++;
    if (unit == '"') {
      closed = true;
      break;
    }
    if (unit == 0) continue;
    if (p >= fEnd) {
      // A backslash as the last unit.
      fScratch.push_back(0);
      break;
    }
    const UniChar escaped = *p++;
    switch (escaped) {
      case 'b': fScratch.push_back(0x08); break;
      case 'f': fScratch.push_back(0x0C); break;
      case 'n': fScratch.push_back(0x0A); break;
      case 'r': fScratch.push_back(0x0D); break;
      case 't': fScratch.push_back(0x09); break;
      case 'u': {
        if (fEnd - p < 4) {
          p = fEnd;
          break;
        }
        // A unit that is no hexadecimal digit is skipped.
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = HexValue(p[i]);
          if (digit >= 0) value = value * 16 + static_cast<uint32_t>(digit);
        }
        p += 4;
        fScratch.push_back(static_cast<UniChar>(value));
        break;
      }
      default: fScratch.push_back(escaped); break;
    }
  }
  if (fTrackLines) _CountLines(begin, p);
  fPosition = p;
  *outClosed = closed;
  *outUnits = fScratch.data();
  *outCount = static_cast<int32_t>(fScratch.size());
  if (!closed && (fOptions & kStrict) != 0) {
    _TokenError(VE_JSON_UNTERMINATED_STRING, VString("\""), nullptr);
    return false;
  }
  return true;
}

bool VJSONImporter::_ReadNumber(VJSONValue& outValue) {
  const UniChar first = *fPosition;
  if (first != '-' && (first < '0' || first > '9')) return false;
  double number;
  bool ok;
  const UniChar* p = ScanJSONNumber(fPosition, fEnd, &number, &ok);
  // A number is a whole word: anything else the word's reading refuses.
  if (!ok || (p < fEnd && *p >= 33 && !IsDelimiter(*p))) return false;
  outValue.SetNumber(number);
  fPosition = p;
  _SkipWordEnd();
  return true;
}

void VJSONImporter::_SkipWordEnd() {
  const UniChar* p = fPosition;
  // A blank that ends the word is consumed with it.
  if (p < fEnd && *p < 33) {
    if (fTrackLines) _CountLines(p, p + 1);
    ++p;
    if (p[-1] == '\r' && p < fEnd && *p == '\n') {
      if (fTrackLines) _CountLines(p, p + 1);
      ++p;
    }
  }
  fPosition = p;
}

void VJSONImporter::_ReadWord(const UniChar** outUnits, int32_t* outCount) {
  const UniChar* const begin = fPosition;
  const UniChar* p = begin + 1;
  while (p < fEnd && *p >= 33 && !IsDelimiter(*p)) ++p;
  *outUnits = begin;
  *outCount = static_cast<int32_t>(p - begin);
  fPosition = p;
  _SkipWordEnd();
}

// ====================================================================== values

VError VJSONImporter::_ParseValue(VJSONValue& value, int32_t inDepth, const char* inWordExpected) {
  VError error = VE_OK;
  bool atEnd = false;
  const UniChar unit = _SkipBlanks(&atEnd);
  if (atEnd) {
    error = _Unexpected(0, true, kValueExpected);
  } else if (unit == '{' || unit == '[') {
    if (inDepth >= kJSONMaxNestingDepth) {
      error = _Unexpected(unit, false, kValueExpected);
    } else {
      ++fPosition;
      error = unit == '{' ? _ParseObject(value, inDepth + 1) : _ParseArray(value, inDepth + 1);
    }
  } else if (unit == '"') {
    ++fPosition;
    const UniChar* units;
    int32_t count;
    bool closed;
    if (!_ReadString(&units, &count, &closed))
      error = VE_JSON_IMPORT_FAILED;
    else
      error = _QuotedToValue(units, count, value);
  } else if (unit == '}' || unit == ']' || unit == ',' || unit == ':') {
    error = _Unexpected(unit, false, kValueExpected);
  } else if (!_ReadNumber(value)) {
    const UniChar* units;
    int32_t count;
    _ReadWord(&units, &count);
    error = _WordToValue(units, count, value, inWordExpected);
  }
  return error;
}

VError VJSONImporter::_QuotedToValue(const UniChar* inUnits, int32_t inCount, VJSONValue& outValue) {
  if ((fOptions & (kMarkedDates | kISODates)) != 0) {
    const VString text(const_cast<UniChar*>(inUnits), inCount, static_cast<size_t>(-1));
    VTime time;
    time.SetNull(true);
    if ((fOptions & kMarkedDates) != 0) {
      if (fNonAmbiguousDates) {
        if (text.IsNonAmbigousDate()) time.FromXMLString(text);
      } else if (inCount >= 4 && inUnits[0] == '!' && inUnits[1] == '!' && inUnits[inCount - 2] == '!' &&
                 inUnits[inCount - 1] == '!') {
        time.FromXMLString(VString(const_cast<UniChar*>(inUnits + 2), inCount - 4, static_cast<size_t>(-1)));
      }
    }
    if (time.IsNull() && (fOptions & kISODates) != 0 && text.IsISODate()) time.FromXMLString(text);
    if (!time.IsNull()) {
      outValue.SetTime(time);
      return VE_OK;
    }
  }
  // Short texts come back often (codes, names, flags): they share buffers.
  const VInlineString text = inCount <= kMaxSharedValueLength ? fNames.Text(inUnits, inCount, VJSONObject::HashName(inUnits, inCount))
                                                              : VInlineString{inCount, VJSONValue::NewSharedText(inUnits, inCount), inCount};
  if (text.fString == nullptr && inCount > 0) return vThrowError(VE_NOT_ENOUGH_MEMORY);
  outValue.AdoptString(text);
  return VE_OK;
}

VError VJSONImporter::_WordToValue(const UniChar* inUnits, int32_t inCount, VJSONValue& outValue,
                                   const char* inExpected) {
  const UniChar first = inUnits[0];
  if (IsDigit(first) || first == '-') {
    double number = 0.0;
    if (!ReadJSONNumber(inUnits, inCount, &number))
      return _TokenError(VE_JSON_UNEXPECTED_TOKEN, VString(const_cast<UniChar*>(inUnits), inCount, static_cast<size_t>(-1)),
                         kNumberExpected);
    outValue.SetNumber(number);
    return VE_OK;
  }
  if (IsWord(inUnits, inCount, "null")) {
    outValue.SetNull();
  } else if (IsWord(inUnits, inCount, "true")) {
    outValue.SetBool(true);
  } else if (IsWord(inUnits, inCount, "false")) {
    outValue.SetBool(false);
  } else if ((fOptions & kStrict) != 0) {
    return _TokenError(VE_JSON_UNEXPECTED_TOKEN, VString(const_cast<UniChar*>(inUnits), inCount, static_cast<size_t>(-1)),
                       inExpected);
  } else {
    UniChar* buffer = VJSONValue::NewSharedText(inUnits, inCount);
    if (buffer == nullptr) return vThrowError(VE_NOT_ENOUGH_MEMORY);
    outValue.AdoptString(VInlineString{inCount, buffer, inCount});
  }
  return VE_OK;
}

void VJSONImporter::_RecordPlace(const VString& inPath, int32_t inOffset) {
  VJSONValue place(JSON_object);
  place.GetObject()->SetProperty(VString("line"), VJSONValue(static_cast<double>(fLine)));
  place.GetObject()->SetProperty(VString("offset"), VJSONValue(static_cast<double>(inOffset)));
  fPathsLines->SetProperty(inPath, place);
}

void VJSONImporter::SetPathLineForEncompasingObject() {
  if (fPathsLines == nullptr) return;
  _RecordPlace(VString("}"), static_cast<int32_t>(fPosition - fLineStart) - 1);
}

void VJSONImporter::_AttachLocker(VJSONContainer* inContainer) {
  if ((fOptions & kShareContainers) == 0) return;
  if (fLocker == nullptr) fLocker = new VStorageLocker;
  inContainer->SetStorageLocker(fLocker);
}

VError VJSONImporter::_BinaryCarrier(VJSONValue& ioValue) {
  const VJSONObject* object = ioValue.GetObject();
  if (object == nullptr) return VE_OK;
  const VJSONValue carried = object->GetOwnProperty(VString(kJSONBinaryCarrierName));
  if (!carried.IsString()) return VE_OK;
  VMemoryBuffer<1024, 2, 1048576> bytes;
  if (!carried.GetStringRef().DecodeBase64(bytes, false)) return VE_OK;
  VJSONBinaryImporter reader(bytes.GetDataPtr(), bytes.GetDataSize());
  VJSONValue value;
  const VError error = reader.GetValue(value);
  if (error == VE_OK) ioValue = std::move(value);
  return error;
}

// ====================================================================== containers

VError VJSONImporter::_ParseObject(VJSONValue& outValue, int32_t inDepth) {
  // The members wait above the enclosing objects' ones, then go in at once.
  const size_t base = fMembers.size();
  const VString savedPath = fTrackLines ? fCurrentPath : VString();
  VError error = VE_OK;
  bool empty = true;
  bool carrier = false;
  for (;;) {
    bool atEnd = false;
    UniChar unit = _SkipBlanks(&atEnd);
    const UniChar* nameUnits = nullptr;
    int32_t nameCount = 0;
    bool quoted = unit == '"';
    if (!atEnd && unit == '}') {
      ++fPosition;
      if (!empty) error = _TokenError(VE_JSON_TRAILING_COMMA, VString("}"), nullptr);
      break;
    }
    if (quoted) {
      ++fPosition;
      bool closed;
      if (!_ReadString(&nameUnits, &nameCount, &closed)) {
        error = VE_JSON_IMPORT_FAILED;
        break;
      }
    } else if (!atEnd && unit != ',' && unit != ':' && unit != '[' && unit != ']' && unit != '{') {
      _ReadWord(&nameUnits, &nameCount);
      if ((fOptions & kStrict) != 0) {
        error = _TokenError(VE_JSON_UNEXPECTED_TOKEN, VString(const_cast<UniChar*>(nameUnits), nameCount, static_cast<size_t>(-1)), "\"");
        break;
      }
    } else {
      error = _Unexpected(unit, atEnd, empty ? "\" }" : "\"");
      break;
    }
    const uint32_t hash = VJSONObject::HashName(nameUnits, nameCount);
    carrier = carrier || (nameCount == sizeof(kJSONBinaryCarrierName) - 1 && IsWord(nameUnits, nameCount, kJSONBinaryCarrierName));
    const VInlineString name = fNames.Text(nameUnits, nameCount, hash);
    if (fTrackLines) {
      if (!fCurrentPath.IsEmpty() && (nameCount == 0 || nameUnits[0] != '[')) fCurrentPath.AppendUniChar('.');
      fCurrentPath.AppendUniChars(nameUnits, nameCount);
      _RecordPlace(fCurrentPath, static_cast<int32_t>(fPosition - fLineStart) - nameCount - 2);
    }
    unit = _SkipBlanks(&atEnd);
    if (atEnd || unit != ':') {
      VJSONValue::ReleaseSharedText(name);
      error = _Unexpected(unit, atEnd, ":");
      break;
    }
    ++fPosition;
    // A scalar is read in its place; a container aside, as its own members
    // go on the same stack.
    unit = _SkipBlanks(&atEnd);
    if (!atEnd && (unit == '{' || unit == '[')) {
      VJSONValue value;
      error = _ParseValue(value, inDepth, kValueExpected);
      if (error != VE_OK) {
        VJSONValue::ReleaseSharedText(name);
        break;
      }
      fMembers.emplace_back(name, hash, std::move(value));
    } else {
      fMembers.emplace_back(name, hash);
      error = _ParseValue(fMembers.back().fValue, inDepth, kValueExpected);
      if (error != VE_OK) {
        fMembers.pop_back();
        break;
      }
    }
    empty = false;
    if (fTrackLines) fCurrentPath = savedPath;
    unit = _SkipBlanks(&atEnd);
    if (!atEnd && unit == '}') {
      ++fPosition;
      break;
    }
    if (atEnd || unit != ',') {
      error = _Unexpected(unit == '"' || (unit >= 33 && !IsDelimiter(unit)) ? UniChar('"') : unit, atEnd, "} ,");
      break;
    }
    ++fPosition;
  }
  if (fTrackLines) fCurrentPath = savedPath;
  VJSONObject* object = VJSONObject::_NewWithProperties(fMembers.data() + base, fMembers.data() + fMembers.size(),
                                                        fClassUses.Take(), &fArena);
  fMembers.erase(fMembers.begin() + static_cast<ptrdiff_t>(base), fMembers.end());
  outValue.AdoptObject(object);
  if (error == VE_OK && carrier) error = _BinaryCarrier(outValue);
  if (VJSONObject* result = outValue.GetObject()) _AttachLocker(result);
  return error;
}

VError VJSONImporter::_ParseArray(VJSONValue& outValue, int32_t inDepth) {
  const size_t base = fElements.size();
  const VString savedPath = fTrackLines ? fCurrentPath : VString();
  VError error = VE_OK;
  for (size_t index = 0;; ++index) {
    if (fTrackLines) {
      fCurrentPath = savedPath;
      fCurrentPath.AppendUniChar('[');
      fCurrentPath.AppendLong(static_cast<int32_t>(index));
      fCurrentPath.AppendUniChar(']');
    }
    bool atEnd = false;
    const UniChar unit = _SkipBlanks(&atEnd);
    if (!atEnd && unit == ']') {
      ++fPosition;
      if (index > 0) error = _TokenError(VE_JSON_TRAILING_COMMA, VString("]"), nullptr);
      break;
    }
    if (atEnd || unit == '}' || unit == ',' || unit == ':') {
      error = _Unexpected(unit, atEnd, index == 0 ? kElementExpected : kValueExpected);
      break;
    }
    // Brackets, braces, strings and words are recorded where they begin.
    if (fTrackLines) _RecordPlace(fCurrentPath, static_cast<int32_t>(fPosition - fLineStart));
    if (unit == '{' || unit == '[') {
      VJSONValue value;
      error = _ParseValue(value, inDepth, kValueExpected);
      if (error != VE_OK) break;
      fElements.push_back(std::move(value));
    } else {
      VJSONValue& element = fElements.emplace_back();
      // Numbers, the most frequent elements, straight in.
      if (!_ReadNumber(element)) error = _ParseValue(element, inDepth, kElementExpected);
      if (error != VE_OK) {
        fElements.pop_back();
        break;
      }
    }
    bool end = false;
    const UniChar next = _SkipBlanks(&end);
    if (!end && next == ']') {
      ++fPosition;
      break;
    }
    if (end || next != ',') {
      error = _Unexpected(next, end, "] ,");
      break;
    }
    ++fPosition;
  }
  if (fTrackLines) fCurrentPath = savedPath;
  VJSONArray* array = VJSONArray::_NewWithValues(fElements.data() + base, fElements.data() + fElements.size(), &fArena);
  fElements.resize(base);
  outValue.AdoptArray(array);
  _AttachLocker(array);
  return error;
}

// ====================================================================== tokens

VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VString& outText, bool* outQuoted, VError* outError) {
  outText.Clear();
  if (outQuoted != nullptr) *outQuoted = false;
  bool atEnd = false;
  const UniChar unit = _SkipBlanks(&atEnd);
  if (atEnd) return jsonNone;
  switch (unit) {
    case '{': ++fPosition; return jsonBeginObject;
    case '}': ++fPosition; return jsonEndObject;
    case '[': ++fPosition; return jsonBeginArray;
    case ']': ++fPosition; return jsonEndArray;
    case ',': ++fPosition; return jsonSeparator;
    case ':': ++fPosition; return jsonAssigne;
    default: break;
  }
  const UniChar* units;
  int32_t count;
  if (unit == '"') {
    if (outQuoted != nullptr) *outQuoted = true;
    ++fPosition;
    bool closed;
    if (!_ReadString(&units, &count, &closed)) {
      if (outError != nullptr) *outError = VE_JSON_IMPORT_FAILED;
      return jsonNone;
    }
  } else {
    _ReadWord(&units, &count);
  }
  outText.FromUniString(units, count);
  return jsonString;
}

VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VError* outError) {
  VString text;
  return GetNextJSONToken(text, nullptr, outError);
}

// ====================================================================== bags

namespace {

// The scalar a word or string stands for in a bag; quoted texts of dates
// become times unless inKeepStrings.
VValueSingle* NewBagScalar(const VString& inText, bool inQuoted, bool inNonAmbiguousDates, bool inKeepStrings) {
  if (inQuoted) {
    if (!inKeepStrings && (inNonAmbiguousDates ? inText.IsNonAmbigousDate() : inText.IsISODate())) {
      VTime* time = new VTime;
      time->FromXMLString(inText);
      return time;
    }
    return inText.Clone();
  }
  if (inText.EqualToUSASCIICString("null")) return new VString(true);
  if (inText.EqualToUSASCIICString("true")) return new VBoolean(1);
  if (inText.EqualToUSASCIICString("false")) return new VBoolean(0);
  // An exponent makes a real too: "1E+20" is not the integer 1.
  if (inText.FindUniChar('.') > 0 || inText.FindUniChar('e') > 0 || inText.FindUniChar('E') > 0)
    return new VReal(inText.GetReal());
  return new VLong8(inText.GetLong8());
}

}  // namespace

VError VJSONImporter::JSONObjectToBag(VValueBag& ioBag) {
  VString text;
  bool quoted = false;
  VError error = VE_OK;
  const JsonToken token = GetNextJSONToken(text, &quoted, &error);
  if (error != VE_OK) return error;
  if (token != jsonBeginObject) return _Unexpected(token == jsonString ? UniChar('"') : fTokenAt < fEnd ? *fTokenAt : 0, token == jsonNone, "{");
  return _ObjectToBag(ioBag);
}

VError VJSONImporter::_ObjectToBag(VValueBag& ioBag) {
  const bool nonAmbiguousDates = fNonAmbiguousDates;
  VString name, text;
  bool quoted = false;
  bool first = true;
  for (;;) {
    VError error = VE_OK;
    JsonToken token = GetNextJSONToken(name, &quoted, &error);
    if (token == jsonSeparator) token = GetNextJSONToken(name, &quoted, &error);
    if (error != VE_OK) return error;
    if (token == jsonEndObject || token == jsonNone) return VE_OK;
    if (token != jsonString) return _Unexpected(*fTokenAt, false, first ? "\" }" : "\"");
    first = false;
    const StPackedDictionaryKey key(name);
    // The bag cannot hold the name: the member would be lost.
    if (!key.IsStorable()) {
      _ThrowError(VE_INVALID_PARAMETER);
      return _PushGeneralError();
    }
    token = GetNextJSONToken(text, &quoted, &error);
    if (error != VE_OK) return error;
    if (token != jsonAssigne) return _Unexpected(token == jsonNone ? 0 : *fTokenAt, token == jsonNone, ":");
    token = GetNextJSONToken(text, &quoted, &error);
    if (error != VE_OK) return error;
    if (token == jsonBeginObject) {
      if (fBagDepth >= static_cast<uint32_t>(VValueBag::kMaxReadDepth)) return _Unexpected('{', false, kValueExpected);
      VValueBag* child = new VValueBag;
      child->SetAttribute(VValueBag::kObjectUnic, VBoolean(1));
      ++fBagDepth;
      error = _ObjectToBag(*child);
      --fBagDepth;
      ioBag.AddElement(key, child);
      child->Release();
      if (error != VE_OK) return error;
    } else if (token == jsonBeginArray) {
      error = _ArrayToBag(ioBag, key);
      if (error != VE_OK) return error;
    } else if (token == jsonString) {
      if (name.EqualToUSASCIICString(kJSONBinaryCarrierName)) {
        VMemoryBuffer<1024, 2, 1048576> bytes;
        if (text.DecodeBase64(bytes, false)) {
          VJSONBinaryImporter reader(bytes.GetDataPtr(), bytes.GetDataSize());
          VJSONValue value;
          error = reader.GetValue(value);
          if (error == VE_OK) error = ioBag.FromJSONValue(value);
          if (error != VE_OK) return error;
          continue;
        }
      }
      VValueSingle* value = NewBagScalar(text, quoted, nonAmbiguousDates, false);
      if (name.EqualToUSASCIICString("__CDATA"))
        ioBag.SetAttribute(VValueBag::CDataAttributeName(), *value);
      else
        ioBag.SetAttribute(key, *value);
      delete value;
    } else {
      return _Unexpected(token == jsonNone ? 0 : *fTokenAt, token == jsonNone, kValueExpected);
    }
  }
}

VError VJSONImporter::_ArrayToBag(VValueBag& ioBag, const StPackedDictionaryKey& inKey) {
  VString text;
  bool quoted = false;
  for (;;) {
    VError error = VE_OK;
    JsonToken token = GetNextJSONToken(text, &quoted, &error);
    if (token == jsonSeparator) token = GetNextJSONToken(text, &quoted, &error);
    if (error != VE_OK) return error;
    if (token == jsonEndArray) return VE_OK;
    if (token == jsonBeginObject) {
      if (fBagDepth >= static_cast<uint32_t>(VValueBag::kMaxReadDepth)) return _Unexpected('{', false, kValueExpected);
      VValueBag* child = new VValueBag;
      ++fBagDepth;
      error = _ObjectToBag(*child);
      --fBagDepth;
      ioBag.AddElement(inKey, child);
      child->Release();
      if (error != VE_OK) return error;
    } else if (token == jsonString) {
      VValueSingle* value = NewBagScalar(text, quoted, false, true);
      VValueBag* child = new VValueBag;
      child->SetAttribute(VValueBag::kFakeArrayElement, *value);
      delete value;
      ioBag.AddElement(inKey, child);
      child->Release();
    } else {
      // Arrays directly inside arrays have no bag form.
      return _Unexpected(token == jsonNone ? 0 : *fTokenAt, token == jsonNone, kValueExpected);
    }
  }
}

}  // namespace qorv
