#include "json/VJSONImporter.h"

#include "json/VJSONValue.h"
#include "runtime/VErrorBase.h"
#include "values/VBoolean.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VTime.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

constexpr char kValueExpected[] = "\" 0-9 null true false { [";

constexpr StPackedDictionaryKey kParamFound = StaticKey("found");
constexpr StPackedDictionaryKey kParamExpected = StaticKey("expected");
constexpr StPackedDictionaryKey kParamLine = StaticKey("line");
constexpr StPackedDictionaryKey kParamPosition = StaticKey("position");

const char* SymbolOf(VJSONImporter::JsonToken inToken) {
  switch (inToken) {
    case VJSONImporter::jsonBeginObject: return "{";
    case VJSONImporter::jsonEndObject: return "}";
    case VJSONImporter::jsonBeginArray: return "[";
    case VJSONImporter::jsonEndArray: return "]";
    case VJSONImporter::jsonSeparator: return ",";
    case VJSONImporter::jsonAssigne: return ":";
    default: return "";
  }
}

}  // namespace

VJSONImporter::VJSONImporter(const VString& inText, uint32_t inOptions) : fText(inText), fOptions(inOptions) {}

VJSONImporter::JsonToken VJSONImporter::GetNextJSONToken(VString& outText, bool* outQuoted) {
  outText.Clear();
  if (outQuoted != nullptr) *outQuoted = false;
  const UniChar* units = fText.GetCPointer();
  const int32_t length = fText.GetLength();
  fTokenStart = fPosition;
  while (fPosition < length && units[fPosition] < 33) ++fPosition;
  if (fPosition >= length) return jsonNone;
  const UniChar first = units[fPosition++];
  switch (first) {
    case '{': return jsonBeginObject;
    case '}': return jsonEndObject;
    case '[': return jsonBeginArray;
    case ']': return jsonEndArray;
    case ',': return jsonSeparator;
    case ':': return jsonAssigne;
    default: break;
  }
  if (first == '"') {
    if (outQuoted != nullptr) *outQuoted = true;
    while (fPosition < length) {
      UniChar unit = units[fPosition++];
      if (unit == '"') return jsonString;
      if (unit == 0) continue;
      if (unit == '\\') {
        if (fPosition >= length) {
          outText.AppendUniChar(0);
          return jsonString;
        }
        unit = units[fPosition++];
        switch (unit) {
          case 'b': unit = 0x08; break;
          case 'f': unit = 0x0C; break;
          case 'n': unit = 0x0A; break;
          case 'r': unit = 0x0D; break;
          case 't': unit = 0x09; break;
          case 'u': {
            if (length - fPosition < 4) {
              fPosition = length;
              return jsonString;
            }
            unit = 0;
            for (int i = 0; i < 4; ++i) {
              const UniChar digit = units[fPosition++];
              if (digit >= '0' && digit <= '9')
                unit = static_cast<UniChar>(unit * 16 + (digit - '0'));
              else if (digit >= 'a' && digit <= 'f')
                unit = static_cast<UniChar>(unit * 16 + (digit - 'a' + 10));
              else if (digit >= 'A' && digit <= 'F')
                unit = static_cast<UniChar>(unit * 16 + (digit - 'A' + 10));
            }
            break;
          }
          default: break;
        }
      }
      outText.AppendUniChar(unit);
    }
    // Not closed: what was read is the string.
    return jsonString;
  }
  // A bare word, up to a blank or a punctuation left for the next token.
  outText.AppendUniChar(first);
  while (fPosition < length) {
    const UniChar unit = units[fPosition];
    if (unit < 33) {
      ++fPosition;
      break;
    }
    if (unit == '"' || unit == ',' || unit == ':' || unit == '[' || unit == ']' || unit == '{' || unit == '}') break;
    outText.AppendUniChar(unit);
    ++fPosition;
  }
  return jsonString;
}

VError VJSONImporter::_Fail(const char* inExpected, JsonToken inToken, const VString& inText) {
  VString found;
  if (inToken == jsonString)
    found = inText;
  else
    found.FromCString(SymbolOf(inToken));
  VErrorBase* error = new VErrorBase(inToken == jsonNone ? VE_JSON_UNEXPECTED_END : VE_JSON_UNEXPECTED_TOKEN);
  error->GetBag()->SetAttribute(kParamFound, found);
  error->GetBag()->SetAttribute(kParamExpected, VString(inExpected));
  _PushRetainedError(error);
  return _Failed();
}

VError VJSONImporter::_Failed() {
  // Where the failing token's first unit stands, both counted from 1.
  const UniChar* units = fText.GetCPointer();
  int32_t at = fTokenStart;
  while (at < fText.GetLength() && units[at] < 33) ++at;
  int32_t line = 1, lineStart = 0;
  for (int32_t i = 0; i < at; ++i)
    if (units[i] == '\n' || (units[i] == '\r' && (i + 1 >= at || units[i + 1] != '\n'))) {
      ++line;
      lineStart = i + 1;
    }
  VErrorBase* general = new VErrorBase(VE_JSON_IMPORT_FAILED);
  general->GetBag()->SetAttribute(kParamLine, VLong(line));
  general->GetBag()->SetAttribute(kParamPosition, VLong(at - lineStart + 1));
  _PushRetainedError(general);
  return VE_JSON_IMPORT_FAILED;
}

namespace {

// The scalar a word or string stands for; quoted texts of dates become
// times unless inKeepStrings.
VValueSingle* NewScalar(const VString& inText, bool inQuoted, bool inNonAmbiguousDates, bool inKeepStrings) {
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

VError VJSONImporter::Parse(VJSONValue& outValue) { return _ParseValue(outValue, 0); }

VError VJSONImporter::_ParseValue(VJSONValue& outValue, int inDepth) {
  VString text;
  bool quoted = false;
  const JsonToken token = GetNextJSONToken(text, &quoted);
  if ((token == jsonBeginObject || token == jsonBeginArray) && inDepth >= VValueBag::kMaxReadDepth)
    return _Fail(kValueExpected, token, text);
  if (token == jsonBeginObject) {
    outValue = VJSONValue(JSON_object);
    VJSONObject* object = outValue.GetObject();
    for (bool first = true;; first = false) {
      VString name;
      JsonToken next = GetNextJSONToken(name, &quoted);
      if (next == jsonEndObject && first) return VE_OK;
      if (next != jsonString) return _Fail(first ? "\" }" : "\"", next, name);
      next = GetNextJSONToken(text, &quoted);
      if (next != jsonAssigne) return _Fail(":", next, text);
      VJSONValue member;
      const VError error = _ParseValue(member, inDepth + 1);
      if (error != VE_OK) return error;
      object->SetProperty(name, member);
      next = GetNextJSONToken(text, &quoted);
      if (next == jsonEndObject) return VE_OK;
      if (next != jsonSeparator) return _Fail("} ,", next, text);
    }
  }
  if (token == jsonBeginArray) {
    outValue = VJSONValue(JSON_array);
    VJSONArray* array = outValue.GetArray();
    const int32_t start = fPosition;
    if (GetNextJSONToken(text, &quoted) == jsonEndArray) return VE_OK;
    fPosition = start;
    for (;;) {
      VJSONValue element;
      const VError error = _ParseValue(element, inDepth + 1);
      if (error != VE_OK) return error;
      array->Push(element);
      const JsonToken next = GetNextJSONToken(text, &quoted);
      if (next == jsonEndArray) return VE_OK;
      if (next != jsonSeparator) return _Fail("] ,", next, text);
    }
  }
  if (token != jsonString) return _Fail(kValueExpected, token, text);
  if (quoted)
    outValue.SetString(text);
  else if (text.EqualToUSASCIICString("null"))
    outValue.SetNull();
  else if (text.EqualToUSASCIICString("true") || text.EqualToUSASCIICString("false"))
    outValue.SetBool(text.GetUniChar(1) == 't');
  else if ((text.GetUniChar(1) >= '0' && text.GetUniChar(1) <= '9') || text.GetUniChar(1) == '-')
    outValue.SetNumber(text.GetReal());
  else
    outValue.SetString(text);
  return VE_OK;
}

VError VJSONImporter::JSONObjectToBag(VValueBag& ioBag) {
  VString text;
  bool quoted = false;
  const JsonToken token = GetNextJSONToken(text, &quoted);
  if (token != jsonBeginObject) return _Fail("{", token, text);
  return _ObjectToBag(ioBag, 0);
}

VError VJSONImporter::_ObjectToBag(VValueBag& ioBag, int inDepth) {
  const bool nonAmbiguousDates = (fOptions & 0x200) != 0;
  VString name, text;
  bool quoted = false;
  bool first = true;
  for (;;) {
    JsonToken token = GetNextJSONToken(name, &quoted);
    if (token == jsonSeparator) token = GetNextJSONToken(name, &quoted);
    if (token == jsonEndObject || token == jsonNone) return VE_OK;
    if (token != jsonString) return _Fail(first ? "\" }" : "\"", token, name);
    first = false;
    const StPackedDictionaryKey key(name);
    // The bag cannot hold the name: the member would be lost.
    if (!key.IsStorable()) {
      _ThrowError(VE_INVALID_PARAMETER);
      return _Failed();
    }
    token = GetNextJSONToken(text, &quoted);
    if (token != jsonAssigne) return _Fail(":", token, text);
    token = GetNextJSONToken(text, &quoted);
    if (token == jsonBeginObject) {
      if (inDepth >= VValueBag::kMaxReadDepth) return _Fail(kValueExpected, token, text);
      VValueBag* child = new VValueBag;
      child->SetAttribute(VValueBag::kObjectUnic, VBoolean(1));
      const VError error = _ObjectToBag(*child, inDepth + 1);
      ioBag.AddElement(key, child);
      child->Release();
      if (error != VE_OK) return error;
    } else if (token == jsonBeginArray) {
      const VError error = _ArrayToBag(ioBag, key, inDepth);
      if (error != VE_OK) return error;
    } else if (token == jsonString) {
      // Binary carriers wait for the binary form: they stay plain members.
      VValueSingle* value = NewScalar(text, quoted, nonAmbiguousDates, false);
      if (name.EqualToUSASCIICString("__CDATA"))
        ioBag.SetAttribute(VValueBag::CDataAttributeName(), *value);
      else
        ioBag.SetAttribute(key, *value);
      delete value;
    } else {
      return _Fail(kValueExpected, token, text);
    }
  }
}

VError VJSONImporter::_ArrayToBag(VValueBag& ioBag, const StPackedDictionaryKey& inKey, int inDepth) {
  VString text;
  bool quoted = false;
  for (;;) {
    JsonToken token = GetNextJSONToken(text, &quoted);
    if (token == jsonSeparator) token = GetNextJSONToken(text, &quoted);
    if (token == jsonEndArray) return VE_OK;
    if (token == jsonBeginObject) {
      if (inDepth >= VValueBag::kMaxReadDepth) return _Fail(kValueExpected, token, text);
      VValueBag* child = new VValueBag;
      const VError error = _ObjectToBag(*child, inDepth + 1);
      ioBag.AddElement(inKey, child);
      child->Release();
      if (error != VE_OK) return error;
    } else if (token == jsonString) {
      VValueSingle* value = NewScalar(text, quoted, false, true);
      VValueBag* child = new VValueBag;
      child->SetAttribute(VValueBag::kFakeArrayElement, *value);
      delete value;
      ioBag.AddElement(inKey, child);
      child->Release();
    } else {
      // Arrays directly inside arrays have no bag form.
      return _Fail(kValueExpected, token, text);
    }
  }
}

}  // namespace qorv
