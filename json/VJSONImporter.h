#pragma once
// Reads JSON text. For now only what value bags need: one value with its
// objects and arrays (no dates), and an object's text straight into a
// value bag.

#include <cstdint>

#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

namespace qorv {

class StPackedDictionaryKey;
class VJSONValue;
class VValueBag;

// Pushed after every more precise error of the text.
constexpr VError VE_JSON_IMPORT_FAILED = MakeVError(kCOMPONENT_QORV, 550);
// A token of the wrong kind: parameters "found" and "expected".
constexpr VError VE_JSON_UNEXPECTED_TOKEN = MakeVError(kCOMPONENT_QORV, 551);
// As 551 where the text has ended.
constexpr VError VE_JSON_UNEXPECTED_END = MakeVError(kCOMPONENT_QORV, 554);

class VJSONImporter : public VObject {
 public:
  enum JsonToken {
    jsonNone = 0,
    jsonBeginObject = 1,
    jsonEndObject = 2,
    jsonBeginArray = 3,
    jsonEndArray = 4,
    jsonSeparator = 5,
    jsonAssigne = 6,
    jsonString = 7
  };

  // Option 0x200: only texts of the form !!YYYY-MM-DD!! become dates.
  VJSONImporter(const VString& inText, uint32_t inOptions);

  // Reads one value from the text; the rest is not looked at. Errors push
  // 551 or 554, then 550, which is returned; the value keeps what was built.
  VError Parse(VJSONValue& outValue);

  // Reads an object's text into the bag: members holding objects become
  // child elements (marked "____objectunic"), arrays become lists of
  // children (scalars held in "____FakeArrayElement"), "__CDATA" becomes
  // the character data, other members attributes. Errors push 551 or 554,
  // then 550, which is returned; a member name the bag cannot hold (more
  // than 255 UTF-8 bytes) pushes ('qorv', 3), then 550.
  VError JSONObjectToBag(VValueBag& ioBag);

  // The next token; for jsonString its text, and whether it was quoted.
  JsonToken GetNextJSONToken(VString& outText, bool* outQuoted);

 private:
  VError _ParseValue(VJSONValue& outValue, int inDepth);
  VError _ObjectToBag(VValueBag& ioBag, int inDepth);
  VError _ArrayToBag(VValueBag& ioBag, const StPackedDictionaryKey& inKey, int inDepth);
  // Pushes the token's error, then 550 (returned).
  VError _Fail(const char* inExpected, JsonToken inToken, const VString& inText);
  // Pushes 550 with where the last token stands, and returns it.
  VError _Failed();

  VString fText;
  uint32_t fOptions;
  int32_t fPosition = 0;
  int32_t fTokenStart = 0;
};

}  // namespace qorv
