// The text forms of strings: XML, JSON, Base64 and the like.
#include "memory_strings/VString.h"

#include "json/VJSONValue.h"
#include "memory_strings/Base64Coder.h"
#include "memory_strings/JSONEscapeTable.h"
#include "memory_strings/StStringConverter.h"
#include "memory_strings/VMemory.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VStringShared.h"

namespace qorv {

using namespace string_internals;

// ====================================================== text forms

}  // namespace qorv

// The text forms lean on the Base64 coder and the byte converter.

namespace qorv {

namespace {

// What XML escaping does to an ASCII unit: 1 always escaped, 2 escaped as a
// control when asked; units from U+0080 on stay.
constexpr uint8_t kXMLMarkup = 1;
constexpr uint8_t kXMLControl = 2;

struct XMLClassTable {
  uint8_t fKind[128];
};

constexpr XMLClassTable MakeXMLClassTable() {
  XMLClassTable table{};
  for (int c = 1; c < 0x20; ++c)
    if (c != 0x09 && c != 0x0A && c != 0x0D) table.fKind[c] = kXMLControl;
  table.fKind[0x7F] = kXMLControl;
  for (char c : {'"', '&', '\'', '<', '>'}) table.fKind[static_cast<int>(c)] = kXMLMarkup;
  return table;
}

constexpr XMLClassTable kXMLClasses = MakeXMLClassTable();

// The units the XML form of a unit takes: 1 when it stays.
int XMLEscapedLength(UniChar inUnit, uint8_t inEscaped) {
  if (inUnit >= 0x80 || (kXMLClasses.fKind[inUnit] & inEscaped) == 0) return 1;
  switch (inUnit) {
    case '&': return 5;   // &amp;
    case '<':
    case '>': return 4;   // &lt; &gt;
    default: return 6;    // &quot; &apos; &#xHH;
  }
}

UniChar* WriteASCII(UniChar* outUnits, const char* inText) {
  while (*inText != 0) *outUnits++ = static_cast<uint8_t>(*inText++);
  return outUnits;
}

const char kUpperHexDigits[] = "0123456789ABCDEF";

UniChar* WriteXMLEntity(UniChar* outUnits, UniChar inUnit) {
  switch (inUnit) {
    case '"': return WriteASCII(outUnits, "&quot;");
    case '&': return WriteASCII(outUnits, "&amp;");
    case '\'': return WriteASCII(outUnits, "&apos;");
    case '<': return WriteASCII(outUnits, "&lt;");
    case '>': return WriteASCII(outUnits, "&gt;");
    default:
      // Controls are below U+0080: always two digits.
      outUnits = WriteASCII(outUnits, "&#x");
      *outUnits++ = static_cast<uint8_t>(kUpperHexDigits[inUnit >> 4]);
      *outUnits++ = static_cast<uint8_t>(kUpperHexDigits[inUnit & 15]);
      *outUnits++ = ';';
      return outUnits;
  }
}

// The value of a hexadecimal digit of either case, -1 for any other unit.
int EscapeHexDigit(UniChar inUnit) {
  if (inUnit >= '0' && inUnit <= '9') return inUnit - '0';
  if (inUnit >= 'A' && inUnit <= 'F') return inUnit - 'A' + 10;
  if (inUnit >= 'a' && inUnit <= 'f') return inUnit - 'a' + 10;
  return -1;
}

bool MatchesASCII(const UniChar* inUnits, int inAvailable, const char* inText, int inTextLength) {
  if (inAvailable < inTextLength) return false;
  for (int k = 0; k < inTextLength; ++k)
    if (inUnits[k] != static_cast<uint8_t>(inText[k])) return false;
  return true;
}

// The entity or character reference starting with the '&' at inUnits[0], of
// which inAvailable units remain: its length, 0 when it is none, and the
// one or two units it stands for.
int MatchXMLEntity(const UniChar* inUnits, int inAvailable, UniChar outUnits[2], int& outCount) {
  struct Named {
    const char* fText;
    int fLength;
    UniChar fUnit;
  };
  static const Named kNamed[] = {
      {"&amp;", 5, '&'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&lt;", 4, '<'}, {"&apos;", 6, '\''},
  };
  outCount = 1;
  for (const Named& named : kNamed) {
    if (MatchesASCII(inUnits, inAvailable, named.fText, named.fLength)) {
      outUnits[0] = named.fUnit;
      return named.fLength;
    }
  }
  if (!MatchesASCII(inUnits, inAvailable, "&#x", 3)) return 0;
  // The value stops growing once it is past the last code point, so that
  // any number of digits neither wraps nor reads as a smaller value.
  uint32_t value = 0;
  int end = 3;
  for (; end < inAvailable; ++end) {
    int digit = EscapeHexDigit(inUnits[end]);
    if (digit < 0) break;
    if (value <= 0x10FFFF) value = value * 16 + static_cast<uint32_t>(digit);
  }
  if (end == 3 || end == inAvailable || inUnits[end] != ';') return 0;
  // U+0000, lone surrogates and values beyond Unicode name no character.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  if (value >= 0x10000) {
    value -= 0x10000;
    outUnits[0] = static_cast<UniChar>(0xD800 + (value >> 10));
    outUnits[1] = static_cast<UniChar>(0xDC00 + (value & 0x3FF));
    outCount = 2;
  } else {
    outUnits[0] = static_cast<UniChar>(value);
  }
  return end + 1;
}

constexpr uint32_t kJSONQuotes = 0x1;
constexpr uint32_t kJSONRaw = 0x10;
constexpr uint32_t kJSONEscapeAmpersandAndApostrophe = 0x400;

bool IsASCIIDigit(UniChar inUnit) { return inUnit >= '0' && inUnit <= '9'; }

// "DDDD-DD-DD" at inUnits.
bool IsDateShape(const UniChar* inUnits) {
  for (int i = 0; i < 10; ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? inUnits[i] != '-' : !IsASCIIDigit(inUnits[i])) return false;
  }
  return true;
}

}  // namespace

void VString::TranscodeToXML(bool inEscapeControls) {
  uint8_t escaped = inEscapeControls ? (kXMLMarkup | kXMLControl) : kXMLMarkup;
  // The whole text counts, U+0000 units included: nothing is cut.
  int first = 0;
  while (first < fLength && XMLEscapedLength(fString[first], escaped) == 1) ++first;
  if (first == fLength) return;
  int64_t total = first;
  for (int i = first; i < fLength; ++i) total += XMLEscapedLength(fString[i], escaped);

  VString result;
  if (!result._EnsureWritable(total, false)) return;
  UniChar* out = result.fString;
  std::memcpy(out, fString, UnitBytes(first));
  out += first;
  for (int i = first; i < fLength;) {
    int run = i;
    while (run < fLength && XMLEscapedLength(fString[run], escaped) == 1) ++run;
    std::memcpy(out, fString + i, UnitBytes(run - i));
    out += run - i;
    if (run == fLength) break;
    out = WriteXMLEntity(out, fString[run]);
    i = run + 1;
  }
  result.fLength = static_cast<int32_t>(total);
  result.fString[total] = 0;
  result._DidWrite();
  FromString(result);
}

void VString::TranscodeFromXML() {
  UniChar units[2];
  int count = 0;
  int length = 0;
  int at = 0;
  for (; at < fLength; ++at) {
    if (fString[at] == '&' && (length = MatchXMLEntity(fString + at, fLength - at, units, count)) != 0) break;
  }
  if (at == fLength) return;
  // Every reference is longer than what it stands for, so the text is
  // rewritten in place, the writer behind the reader.
  if (!_EnsureWritable(fLength, true)) return;
  UniChar* text = fString;
  int write = at;
  int read = at;
  while (read < fLength) {
    if (text[read] == '&' && (length = MatchXMLEntity(text + read, fLength - read, units, count)) != 0) {
      text[write++] = units[0];
      if (count == 2) text[write++] = units[1];
      read += length;
    } else {
      text[write++] = text[read++];
    }
  }
  fLength = write;
  text[write] = 0;
  _DidWrite();
}

void VString::GetXMLString(VString& outString, uint32_t) const {
  outString.FromString(*this);
  outString.TranscodeToXML(false);
}

bool VString::FromXMLString(const VString& inString) {
  FromString(inString);
  TranscodeFromXML();
  return true;
}

VError VString::GetJSONString(VString& outJSONString, uint32_t inOptions) const {
  // The literal is written over the target's buffer: a text that lies in
  // it is read from a copy.
  if (&outJSONString == this || outJSONString._Overlaps(fString, fLength)) {
    VString source;
    if (!source._SetUnits(fString, fLength)) return VE_STRING_ALLOC_FAILED;
    if (IsNull()) source.SetNull(true);
    return source.GetJSONString(outJSONString, inOptions);
  }
  bool quotes = (inOptions & kJSONQuotes) != 0;
  if ((inOptions & kJSONRaw) != 0 && !quotes) {
    outJSONString.FromString(*this);
    return VE_OK;
  }
  // Sized once for the worst case: six units a unit, plus the quotes.
  int64_t worst = (inOptions & kJSONRaw) != 0 ? 2 + static_cast<int64_t>(fLength) : 4 + 6 * static_cast<int64_t>(fLength);
  if (worst > kMaxStringLength) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return VE_STRING_ALLOC_FAILED;
  }
  if (!outJSONString._EnsureWritable(worst, false)) return VE_STRING_ALLOC_FAILED;

  UniChar* out = outJSONString.fString;
  if (quotes) *out++ = '"';
  if ((inOptions & kJSONRaw) != 0) {
    std::memcpy(out, fString, UnitBytes(fLength));
    out += fLength;
  } else {
    uint8_t escapedKinds = (inOptions & kJSONEscapeAmpersandAndApostrophe) != 0 ? 3 : 2;
    for (int i = 0; i < fLength; ++i) {
      UniChar c = fString[i];
      uint8_t kind = c < 0x80 ? kJSONEscapes.fKind[c] : 0;
      if ((c & 0xF800) == 0xD800) {
        // A pair is copied whole; a lone surrogate is escaped, so that the
        // text converts to valid UTF-8 and reads back as the same unit.
        if (c < 0xDC00 && i + 1 < fLength && (fString[i + 1] & 0xFC00) == 0xDC00) {
          *out++ = c;
          *out++ = fString[++i];
          continue;
        }
        out = WriteASCII(out, "\\u");
        for (int shift = 12; shift >= 0; shift -= 4) *out++ = static_cast<uint8_t>(kUpperHexDigits[(c >> shift) & 15]);
        continue;
      }
      if (kind == 0 || kind > escapedKinds) {
        *out++ = c;
      } else if (kind == 1) {
        *out++ = '\\';
        *out++ = static_cast<uint8_t>(kJSONEscapes.fShort[c]);
      } else {
        out = WriteASCII(out, "\\u00");
        *out++ = static_cast<uint8_t>(kUpperHexDigits[c >> 4]);
        *out++ = static_cast<uint8_t>(kUpperHexDigits[c & 15]);
      }
    }
  }
  if (quotes) *out++ = '"';
  outJSONString.fLength = static_cast<int32_t>(out - outJSONString.fString);
  outJSONString.fString[outJSONString.fLength] = 0;
  outJSONString._DidWrite();
  return VE_OK;
}

VError VString::FromJSONString(const VString& inJSONString, uint32_t inOptions) {
  // The text is rewritten from the start while the source is read: a source
  // that lies in this very buffer is read from a copy.
  if (&inJSONString == this || _Overlaps(inJSONString.fString, inJSONString.fLength)) {
    VString source;
    if (!source._SetUnits(inJSONString.fString, inJSONString.fLength)) return VE_STRING_ALLOC_FAILED;
    if (inJSONString.IsNull()) source.SetNull(true);
    return FromJSONString(source, inOptions);
  }
  if ((inOptions & kJSONRaw) != 0) {
    FromString(inJSONString);
    return VE_OK;
  }
  const UniChar* in = inJSONString.fString;
  int length = inJSONString.fLength;
  // The unescaped text is never longer than the source.
  if (!_EnsureWritable(length, false)) return VE_STRING_ALLOC_FAILED;
  UniChar* out = fString;
  int read = 0;
  while (read < length) {
    UniChar c = in[read++];
    if (c != '\\') {
      *out++ = c;
      continue;
    }
    if (read == length) break;  // a last lone backslash is dropped
    UniChar escaped = in[read++];
    switch (escaped) {
      case 'b': *out++ = 0x08; break;
      case 'f': *out++ = 0x0C; break;
      case 'n': *out++ = 0x0A; break;
      case 'r': *out++ = 0x0D; break;
      case 't': *out++ = 0x09; break;
      case 'u':
        if (length - read >= 4) {
          // A unit that is no hexadecimal digit is passed over.
          uint32_t value = 0;
          for (int k = 0; k < 4; ++k) {
            int digit = EscapeHexDigit(in[read + k]);
            if (digit >= 0) value = value * 16 + static_cast<uint32_t>(digit);
          }
          *out++ = static_cast<UniChar>(value);
          read += 4;
        } else {
          // Too short a reference ends the text.
          *out++ = 'u';
          read = length;
        }
        break;
      default:
        *out++ = escaped;
        break;
    }
  }
  fLength = static_cast<int32_t>(out - fString);
  fString[fLength] = 0;
  _DidWrite();
  return VE_OK;
}

VError VString::GetJSONValue(VJSONValue& outJSONValue, uint32_t) const {
  if (IsNull())
    outJSONValue.SetNull();
  else
    outJSONValue.SetString(*this);
  return VE_OK;
}

VError VString::FromJSONValue(const VJSONValue& inJSONValue) {
  if (inJSONValue.IsNull()) {
    SetNull(true);
    return VE_OK;
  }
  inJSONValue.GetString(*this);
  // Only the JSON null makes a null string.
  if (IsNull()) Clear();
  return VE_OK;
}

void VString::GetCleanJSName(VString& outName) const {
  if (&outName == this || outName._Overlaps(fString, fLength)) {
    VString source;
    if (!source._SetUnits(fString, fLength)) return;
    source.GetCleanJSName(outName);
    return;
  }
  outName.Clear();
  if (fLength == 0) return;
  if (!outName._EnsureWritable(static_cast<int64_t>(fLength) + 1, false)) return;
  UniChar* out = outName.fString;
  if (IsASCIIDigit(fString[0])) *out++ = '_';
  for (int i = 0; i < fLength; ++i) {
    UniChar c = fString[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsASCIIDigit(c) || c == '_' || c == '$') *out++ = c;
  }
  outName.fLength = static_cast<int32_t>(out - outName.fString);
  outName.fString[outName.fLength] = 0;
  outName._DidWrite();
}

bool VString::IsISODate() const { return fLength == 10 && IsDateShape(fString); }

bool VString::IsNonAmbigousDate() const {
  return fLength == 14 && fString[0] == '!' && fString[1] == '!' && IsDateShape(fString + 2) && fString[12] == '!' &&
         fString[13] == '!';
}

bool VString::EncodeBase64(const void* inData, size_t inSize, bool inURLSafe) {
  VMemoryBuffer<1024, 2, 1048576> text;
  if (!Base64Coder::_Encode(inData, inSize, text, 0, inURLSafe)) return false;
  size_t size = text.GetDataSize();
  if (size > static_cast<size_t>(kMaxStringLength)) {
    _ThrowError(VE_STRING_ALLOC_FAILED);
    return false;
  }
  if (!_EnsureWritable(static_cast<int64_t>(size), false)) return false;
  const auto* characters = static_cast<const uint8_t*>(text.GetDataPtr());
  for (size_t i = 0; i < size; ++i) fString[i] = characters[i];
  fLength = static_cast<int32_t>(size);
  fString[fLength] = 0;
  _DidWrite();
  return true;
}

bool VString::EncodeBase64(CharSet inCharSet, bool inURLSafe) {
  if (fLength == 0 || IsNull()) return true;
  StStringConverter<char> bytes(*this, inCharSet, eCRM_NATIVE);
  if (!bytes.IsOK()) return false;
  return EncodeBase64(bytes.GetCPointer(), bytes.GetSize(), inURLSafe);
}

bool VString::DecodeBase64(VMemoryBuffer<1024, 2, 1048576>& outBuffer, bool inURLSafe) const {
  if (fLength == 0 || IsNull()) return Base64Coder::Decode(nullptr, 0, outBuffer, inURLSafe, false);
  auto* bytes = static_cast<uint8_t*>(VMemory::NewPtr(static_cast<size_t>(fLength), static_cast<int>(Tag("memb"))));
  if (bytes == nullptr) {
    _ThrowError(VE_NOT_ENOUGH_MEMORY);
    return false;
  }
  bool ok = true;
  for (int i = 0; i < fLength; ++i) {
    UniChar c = fString[i];
    if (c >= 0x80) {
      _ThrowError(VE_CANNOT_CONVERT_TEXT);
      ok = false;
      break;
    }
    bytes[i] = static_cast<uint8_t>(c);
  }
  if (ok) ok = Base64Coder::Decode(bytes, static_cast<size_t>(fLength), outBuffer, inURLSafe, false);
  VMemory::DisposePtr(bytes);
  return ok;
}

bool VString::DecodeBase64(CharSet inCharSet, bool inURLSafe) {
  if (fLength == 0 || IsNull()) return true;
  VMemoryBuffer<1024, 2, 1048576> bytes;
  if (!DecodeBase64(bytes, inURLSafe)) return false;
  FromBlock(bytes.GetDataPtr(), bytes.GetDataSize(), inCharSet);
  return true;
}

}  // namespace qorv
