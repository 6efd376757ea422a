/*
 * Checks the JSON writer from single numbers up to whole documents: number forms, escaping,
 * layout, dates, refused input, cut output and indentation. The main method is a round trip, in
 * which a value is written, the text is parsed again, and the result must match the original units
 * or bits. Options are passed as raw bit masks, and the tables show what a bit changes by setting
 * rows side by side. One writer is often used for several calls, because a call must leave no
 * trace of earlier containers, counts or failures. Tests that build cycles break them at the end
 * so that the reference counts can fall to zero.
 */
#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../TempFolder.h"
#include "JSONTestSupport.h"
#include "files/VFile.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "tests/runtime/TestProcess.h"
#include "json/VJSONBlob.h"
#include "values/VTime.h"

namespace qorv::testing {
namespace {

// FormatNumber returns the number of characters it put in the buffer, and the text is taken by
// that length rather than up to a terminator.
std::string Number(double inNumber) {
  char text[40];
  return std::string(text, static_cast<size_t>(VJSONWriter::FormatNumber(inNumber, text)));
}

TEST(JSONWriter, WritesNumbersThatReadBackAsTheSameDouble) {
  // Whole numbers stay plain up to 9007199254740991, which is 2^53 - 1, and take an exponent from
  // 2^53 on. The literal ending in 993 has no double of its own and rounds to the one ending in
  // 992, hence its text. Small values change form between 0.0001 and 1e-5. Negative zero loses its
  // sign, and what is not finite becomes null.
  const struct {
    double number;
    const char* text;
  } cases[] = {
      {3.0, "3"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1E+21"},
      {1e-5, "1E-05"},
      {0.0001, "0.0001"},
      {123456789.123456789, "123456789.12345679"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9.007199254740992E+15"},
      {-9007199254740993.0, "-9.007199254740992E+15"},
      {1.7976931348623157e308, "1.7976931348623157E+308"},
      {5e-324, "5E-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(Number(c.number), c.text) << c.text;

  // Any double, written and read, comes back bit for bit.
  std::mt19937_64 random(7);
  // Rounds take turns between three sources: fractions with a power of two below the line,
  // decimals from -180 to 220, and raw bit patterns that reach very large and very small
  // exponents.
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = random();
    double number;
    std::memcpy(&number, &bits, sizeof(number));
    // Infinities and NaN are written as null, so they have no number to read back.
    if (!std::isfinite(number)) continue;
    if (i % 3 == 0) number = std::ldexp(static_cast<double>(random() % 100000), -static_cast<int>(random() % 40));
    if (i % 3 == 1) number = static_cast<double>(static_cast<int64_t>(random() % 4000000000000000000)) * 1e-16 - 180.0;
    const VJSONValue value = Parse(Number(number));
    ASSERT_TRUE(value.IsNumber()) << Number(number);
    const double read = value.GetNumber();
    // Comparing bytes is stricter than ==, which would accept a zero of the wrong sign.
    ASSERT_EQ(std::memcmp(&read, &number, sizeof(number)), 0) << Number(number);
  }
}

TEST(JSONWriter, WritesEveryIntegerWithAllItsDigits) {
  // Each side of every power of ten, where a count of digits can be one off.
  std::vector<int64_t> integers = {0, 9007199254740991};
  // The largest value made here is 9 * 10^15 + 9 = 9000000000000009, still below 2^53, so the
  // casts to double below are exact and std::to_string gives the expected digits.
  for (int64_t power = 1; power <= 1000000000000000; power *= 10)
    for (const int64_t integer : {power - 1, power, power + 1, 2 * power, 9 * power + 9}) integers.push_back(integer);
  for (const int64_t magnitude : integers) {
    for (const int64_t integer : {magnitude, -magnitude}) {
      VJSONValue array(JSON_array);
      array.GetArray()->Push(VJSONValue(static_cast<double>(integer)));
      // The second copy puts the same number before the closing bracket, where the first one
      // stands before a comma.
      array.GetArray()->Push(VJSONValue(static_cast<double>(integer)));
      const std::string digits = std::to_string(integer);
      EXPECT_EQ(Json(array), "[" + digits + "," + digits + "]") << digits;
    }
  }
}

TEST(JSONWriter, EscapesStringsAndNamesSoThatTheyReadBack) {
  VString all;
  // Goes through all of ASCII, so the controls, the quote, the backslash and 0x7F stand among
  // characters that must stay as they are.
  for (UniChar unit = 0; unit < 0x80; ++unit) all.AppendUniChar(unit);
  all.AppendUniChar(0xE9);
  all.AppendUniChar(0xD83D);  // a lone high surrogate, escaped
  VJSONValue object(JSON_object);
  object.GetObject()->SetProperty(all, VJSONValue(all));
  VString text;
  ASSERT_EQ(object.Stringify(text, 1), VE_OK);
  const std::string written = Text(text);
  EXPECT_NE(written.find("\\u0000\\u0001"), std::string::npos);
  EXPECT_NE(written.find("\\b\\t\\n\\u000B\\f\\r"), std::string::npos);
  EXPECT_NE(written.find(" !\\\"#$%&'()*+,-./"), std::string::npos);
  EXPECT_NE(written.find("[\\\\]"), std::string::npos);
  EXPECT_NE(written.find("~\\u007F"), std::string::npos);
  VJSONValue back;
  ASSERT_EQ(VJSONImporter::ParseString(text, back, 0x2), VE_OK);
  EXPECT_TRUE(back.DeepEqualTo(object, VCompareOptions()));
  ASSERT_EQ(back.GetObject()->GetCount(), 1u);
  // The name is checked unit by unit on its own, since it is written and parsed as a key and not
  // as a value.
  EXPECT_TRUE(back.GetObject()->_GetOwnProperties()[0].GetName().EqualToStringRaw(all));

  const VJSONValue markup(VString("a&b'c\"<"));
  // Against the 0x1 row, 0x400 also escapes & and ' but leaves < alone, 0x10 leaves the inner
  // quote bare, and dropping 0x1 removes the outer quotes while the inner one is still escaped.
  const struct {
    uint32_t options;
    const char* text;
  } forms[] = {
      {0x1, "\"a&b'c\\\"<\""},
      {0x401, "\"a\\u0026b\\u0027c\\\"<\""},
      {0x11, "\"a&b'c\"<\""},
      {0x0, "a&b'c\\\"<"},
  };
  for (const auto& f : forms) EXPECT_EQ(Json(markup, f.options), f.text) << f.options;
}

TEST(JSONWriter, WritesEmptyTextsInEveryForm) {
  VJSONValue object(JSON_object);
  object.GetObject()->SetProperty(VString(), VJSONValue(VString()));
  VJSONValue empty{VString()};
  // Only the forms with 0x1 put quotes around a text. Without it an empty name and an empty value
  // vanish, which leaves {:} for the object and nothing at all for the string.
  const struct {
    uint32_t options;
    const char* object;
    const char* text;
  } forms[] = {
      {0x1, "{\"\":\"\"}", "\"\""},
      {0x11, "{\"\":\"\"}", "\"\""},
      {0x10, "{:}", ""},
      {0x0, "{:}", ""},
      {0x401, "{\"\":\"\"}", "\"\""},
  };
  for (const auto& f : forms) {
    EXPECT_EQ(Json(object, f.options), f.object) << f.options;
    EXPECT_EQ(Json(empty, f.options), f.text) << f.options;
  }
}

// The UTF-16 units of UTF-8 bytes that a strict decoder takes (no
// surrogate written as three bytes, no broken sequence); false otherwise.
bool StrictUTF8ToUnits(const std::string& inBytes, std::u16string& outUnits) {
  // UTF-8 never decodes to more UTF-16 units than it has bytes (four bytes give at most two
  // units), so the byte count is enough; the extra unit leaves room for the terminator.
  outUnits.assign(inBytes.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(outUnits.data(), static_cast<int32_t>(outUnits.size()), &length, inBytes.data(),
                static_cast<int32_t>(inBytes.size()), &status);
  if (U_FAILURE(status)) return false;
  outUnits.resize(static_cast<size_t>(length));
  return true;
}

VString Units(const std::u16string& inUnits) {
  VString text;
  // The length is passed explicitly because the units may hold a zero, as in the controls case,
  // and would otherwise end there.
  text.FromUniString(reinterpret_cast<const UniChar*>(inUnits.data()), static_cast<int>(inUnits.size()));
  return text;
}

TEST(JSONWriter, WritesValidUTF8ThatReadsBackToTheSameUnits) {
  struct Case {
    const char* name;
    std::u16string units;
  };
  std::u16string fileNameBytes;  // the stand-ins for bytes that are no UTF-8
  for (char16_t unit = 0xDC80; unit <= 0xDCFF; ++unit) fileNameBytes += unit;
  // A surrogate is lone unless a high one stands directly before a low one. In D800 D800 DC00 the
  // first unit is therefore lone and the other two form a character; in DE00 D83D both are lone.
  const Case cases[] = {
      {"lone high surrogate", {u'a', 0xD800, u'b'}},
      {"lone high surrogate last", {u'a', u'b', 0xDBFF}},
      {"lone low surrogate", {u'a', 0xDC00, u'b'}},
      {"lone low surrogate first", {0xDFFF, u'a', u'b'}},
      {"halves in the wrong order", {0xDE00, 0xD83D}},
      {"two high surrogates then a pair", {0xD800, 0xD800, 0xDC00}},
      {"file-name stand-ins", fileNameBytes},
      {"controls", {u'a', 0, u'b', u'\t', u'c', u'\r', u'd', u'\n', u'e'}},
      {"characters past the first plane", {0xD83D, 0xDE00, u' ', 0xD800, 0xDF48}},
      {"plain and accented", {u'c', u'a', u'f', 0xE9, u' ', u'/', u' ', 0x4E2D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VString units = Units(c.units);
    VJSONValue object(JSON_object);
    object.GetObject()->SetProperty(units, VJSONValue(units));
    // Compact and indented output, since both must escape alike.
    for (uint32_t options : {0x1u, 0x9u}) {
      VString text;
      ASSERT_EQ(object.Stringify(text, options), VE_OK);
      std::u16string strict;
      ASSERT_TRUE(StrictUTF8ToUnits(Text(text), strict)) << Text(text);
      VJSONValue back;
      ASSERT_EQ(VJSONImporter::ParseString(Units(strict), back, 0x2), VE_OK);
      ASSERT_EQ(back.GetObject()->GetCount(), 1u);
      EXPECT_TRUE(back.GetObject()->_GetOwnProperties()[0].GetName().EqualToStringRaw(units));
      EXPECT_TRUE(back.GetObject()->_GetOwnProperties()[0].fValue.GetStringRef().EqualToStringRaw(units));
    }
  }

  // The file written holds the same valid UTF-8.
  TempFolder folder;
  const std::string path = folder.Path() + "/units.json";
  VRefPtr<VFile> file = AdoptRef(new VFile(VString(path.c_str()), PosixPathStyle));
  const VJSONValue value(Units(fileNameBytes));
  ASSERT_EQ(VJSONWriter::StringifyValueToFile(file.Get(), value, 1), VE_OK);
  // The bytes are read without VFile or the importer, so a lenient reader cannot hide a bad
  // sequence; binary mode keeps them unchanged.
  std::ifstream stream(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  std::u16string strict;
  ASSERT_TRUE(StrictUTF8ToUnits(bytes, strict));
  VJSONValue back;
  ASSERT_EQ(VJSONImporter::ParseFile(file.Get(), back, 0x2), VE_OK);
  EXPECT_TRUE(back.GetStringRef().EqualToStringRaw(value.GetStringRef()));
}

TEST(JSONWriter, EscapesWhatNeedsItWhereverItStands) {
  // Texts of every length up to past the long-text bound, each holding one
  // unit that needs a close look at each place: written, the text holds no
  // raw control or lone surrogate, and reads back to the same units.
  const std::u16string specials[] = {u"\"", u"\\", std::u16string(1, 0x01), std::u16string(1, 0x7F),
                                     std::u16string(1, 0xD800), std::u16string(1, 0xDC80), u"\xD83D\xDE00"};
  // The lengths lie on both sides of 8, 16 and 256, where code that works in blocks or switches
  // method by length would go wrong.
  for (size_t length : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 33u, 255u, 256u, 257u, 300u}) {
    for (const std::u16string& special : specials) {
      // Short texts try every place. Longer ones step by 37, which is odd and so lands on changing
      // offsets within blocks of 8: 0, 37, 74 and 111 fall on 0, 5, 2 and 7. A pair does not fit
      // into length 1, so that combination runs no round.
      for (size_t at = 0; at + special.size() <= length; at += (length > 40 ? 37 : 1)) {
        std::u16string units(length, u'a');
        // As many units are replaced as are put in, so the length under test stays the same.
        units.replace(at, special.size(), special);
        VString text;
        ASSERT_EQ(VJSONValue(Units(units)).Stringify(text, 1), VE_OK);
        const UniChar* written = text.GetCPointer();
        for (int32_t i = 0; i < text.GetLength(); ++i) {
          const UniChar unit = written[i];
          const bool pairHead = unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.GetLength() && written[i + 1] >= 0xDC00 &&
                                written[i + 1] < 0xE000;
          ASSERT_FALSE(unit < 0x20 || unit == 0x7F) << length << " " << at;
          if (pairHead) {
            // Steps over the low half too; seen on its own in the next round it would look like a
            // lone surrogate.
            ++i;
            continue;
          }
          ASSERT_FALSE(unit >= 0xD800 && unit < 0xE000) << length << " " << at;
        }
        VJSONValue back;
        ASSERT_EQ(VJSONImporter::ParseString(text, back, 0x2), VE_OK);
        ASSERT_TRUE(back.GetStringRef().EqualToStringRaw(Units(units))) << length << " " << at;
      }
    }
  }
}

TEST(JSONWriter, LaysOutCompactAndIndentedText) {
  const VJSONValue value = Parse("{\"a\":1,\"b\":[true],\"c\":{},\"d\":[]}");
  EXPECT_EQ(Json(value, 1), "{\"a\":1,\"b\":[true],\"c\":{},\"d\":[]}");
  // 0x8 puts each item on a line of its own, indented by one tab a level, and adds a space after
  // the colon. Empty containers stay closed on one line.
  EXPECT_EQ(Json(value, 9), "{\n\t\"a\": 1,\n\t\"b\": [\n\t\ttrue\n\t],\n\t\"c\": {},\n\t\"d\": []\n}");
  EXPECT_EQ(Json(Parse("{}"), 9), "{}");
  EXPECT_EQ(Json(Parse("[]"), 9), "[]");
  VJSONValue undefinedElement(JSON_array);
  undefinedElement.GetArray()->Push(VJSONValue());
  // JSON has no undefined, and leaving the element out would shift those after it, so it is
  // written as null.
  EXPECT_EQ(Json(undefinedElement), "[null]");
}

TEST(JSONWriter, WritesDatesAsAsked) {
  VJSONValue date;
  date.SetDate(2024, 5, 1);
  // 0x200 leaves out the time and 0x1000 adds the !! marks, and the two combine. A readOptions of
  // 0 means that the row is not read back.
  const struct {
    uint32_t writeOptions;
    const char* text;
    uint32_t readOptions;  // with which the text reads back as the date
  } cases[] = {
      {0x1, "\"2024-05-01T00:00:00.000Z\"", 0},
      {0x201, "\"2024-05-01\"", 0x80},
      {0x1201, "\"!!2024-05-01!!\"", 0x240},
      {0x1001, "\"!!2024-05-01T00:00:00.000Z!!\"", 0x40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Json(date, c.writeOptions), c.text);
    if (c.readOptions != 0) {
      EXPECT_TRUE(Parse(c.text, c.readOptions).IsDate()) << c.text;
    }
  }
}

TEST(JSONWriter, RefusesCyclesAndWhatTheOptionsRefuse) {
  ObjectRef self = NewObject();
  self->SetProperty(VString("x"), VJSONValue(1.0));
  self->SetProperty(VString("me"), VJSONValue(self.Get()));
  ObjectRef shared = NewObject();
  // The same object stands twice side by side, which is no cycle: it is written twice by default
  // and refused only under 0x10000.
  VJSONValue twice(JSON_array);
  twice.GetArray()->Push(VJSONValue(shared.Get()));
  twice.GetArray()->Push(VJSONValue(shared.Get()));
  VJSONValue blob;
  blob.AdoptObject(VJSONBlob::Create("ab", 2));
  ArrayRef selfArray = NewArray();
  selfArray->Push(VJSONValue(selfArray.Get()));
  // 0x2000 writes "[circular]" in place of an object met inside itself, but an array inside itself
  // still fails. An expected text of "" on a failing row is not compared.
  const struct {
    const char* name;
    VJSONValue value;
    uint32_t options;
    const char* text;
    VError error;
  } cases[] = {
      {"object in itself", VJSONValue(self.Get()), 0x1, "", VE_JSON_CYCLE},
      {"circular text", VJSONValue(self.Get()), 0x2001, "{\"x\":1,\"me\":\"[circular]\"}", VE_OK},
      {"array in itself", VJSONValue(selfArray.Get()), 0x2001, "", VE_JSON_CYCLE},
      {"object twice", twice, 0x1, "[{},{}]", VE_OK},
      {"object twice refused", twice, 0x10001, "", VE_JSON_OBJECT_MET_TWICE},
      {"native object", blob, 0x1, "{\"size\":2}", VE_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VJSONWriter writer(c.options);
    // A failed call must leave the caller's text untouched, so it starts with content that can be
    // recognised.
    VString text("as it was");
    ErrorCatcher errors;
    EXPECT_EQ(writer.StringifyValue(c.value, text), c.error);
    EXPECT_EQ(Text(text), c.error == VE_OK ? c.text : "as it was");
    // The writer is whole again after a failure.
    EXPECT_EQ(writer.StringifyValue(VJSONValue(2.0), text), VE_OK);
    EXPECT_EQ(Text(text), "2");
  }
  // Both containers own a reference to themselves; removing it lets them be freed.
  self->RemoveProperty(VString("me"));
  selfArray->Clear();
}

// Each call of a writer starts afresh: writing the same value again gives
// the same answer, after a success or a failure alike.
TEST(JSONWriter, WritesTheSameWhenUsedAgain) {
  ObjectRef self = NewObject();
  self->SetProperty(VString("me"), VJSONValue(self.Get()));
  ObjectRef inner = NewObject();
  inner->SetProperty(VString("x"), VJSONValue(1.0));
  VJSONValue holder(JSON_object);
  holder.GetObject()->SetProperty(VString("inner"), VJSONValue(inner.Get()));
  VJSONValue numbers(JSON_array);
  for (int i = 0; i < 1000; ++i) numbers.GetArray()->Push(VJSONValue(static_cast<double>(i)));
  VJSONValue lists(JSON_array);
  lists.GetArray()->Push(numbers);
  lists.GetArray()->Push(numbers);
  struct Step {
    VJSONValue value;
    VError error;
  };
  struct Case {
    const char* name;
    uint32_t options;
    std::vector<Step> steps;
  };
  // A writer that kept its list of met objects would refuse the second holder, and one that kept
  // its count or its cut mark would shorten the second lists differently. The last row also shows
  // that a cycle is reported as a cycle even when objects met twice are refused, and that two
  // failures do not spoil the next call.
  const Case cases[] = {
      {"an object refused when met twice", 0x10001, {{holder, VE_OK}, {holder, VE_OK}}},
      {"output cut", 0x4001, {{lists, VE_OK}, {lists, VE_OK}}},
      {"a cycle, then objects refused when met twice",
       0x10001,
       {{VJSONValue(self.Get()), VE_JSON_CYCLE}, {VJSONValue(self.Get()), VE_JSON_CYCLE}, {holder, VE_OK}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VJSONWriter writer(c.options);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      VString text("as it was");
      ErrorCatcher errors;
      EXPECT_EQ(writer.StringifyValue(step.value, text), step.error) << "call " << i + 1;
      // As a writer of its own writes it.
      EXPECT_EQ(Text(text), step.error == VE_OK ? Json(step.value, c.options) : "as it was") << "call " << i + 1;
    }
  }
  self->RemoveProperty(VString("me"));
}

// An implementation that writes, as its own text, the writer's text of
// the value it holds.
struct Wrapper : IJSONObject {
  // Calls back into the writer that is already running instead of making a new one, so the
  // containers open outside stay known. The error code travels through outError, and the status
  // only says whether the text can be used.
  EJSONStatus IJSON_Stringify(const VJSONObject*, VJSONWriter& ioWriter, VString& outText, VError* outError) override {
    *outError = ioWriter.StringifyValue(fHeld, outText);
    return *outError == VE_OK ? eJSON_Handled : eJSON_Failed;
  }
  VJSONValue fHeld;
};

VJSONValue Wrapped(const VJSONValue& inHeld) {
  auto* wrapper = new Wrapper;
  wrapper->fHeld = inHeld;
  VJSONValue value;
  value.AdoptObject(new VJSONObject(nullptr, wrapper));
  // Gives up this function's own reference, and only after the object has been built around the
  // wrapper.
  wrapper->Release();
  return value;
}

// A call made by an implementation inside a call goes on with that call's
// containers: cycles and objects met twice are seen across it, and the
// writer is whole afterwards.
TEST(JSONWriter, ImplementationsWriteTheirPartsThroughTheWriter) {
  VJSONValue inner = Parse("{\"x\":1}");
  VJSONValue twoWrapped(JSON_array);
  twoWrapped.GetArray()->Push(Wrapped(inner));
  twoWrapped.GetArray()->Push(Wrapped(Parse("[2]")));
  VJSONValue metTwice(JSON_array);
  metTwice.GetArray()->Push(inner);
  // The wrapper holds a copy of inner, and a copied value shares its object, so the writer meets
  // the same object a second time inside the wrapper's text.
  metTwice.GetArray()->Push(Wrapped(inner));
  VJSONValue holdsItself = Wrapped(VJSONValue());
  // The loop can be closed only once the value exists, so the wrapper is first made around an
  // undefined value and then given its own holder.
  static_cast<Wrapper*>(holdsItself.GetObject()->GetImplementation())->fHeld = holdsItself;
  const struct {
    const char* name;
    VJSONValue value;
    uint32_t options;
    VError error;
    const char* text;
  } cases[] = {
      {"parts written through the writer", twoWrapped, 0x1, VE_OK, "[{\"x\":1},[2]]"},
      {"an object met twice across the part", metTwice, 0x10001, VE_JSON_OBJECT_MET_TWICE, ""},
      {"an object holding itself through its part", holdsItself, 0x1, VE_JSON_CYCLE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VJSONWriter writer(c.options);
    // The second call shows that nested calls, failed ones included, leave nothing behind in the
    // writer.
    for (int call = 1; call <= 2; ++call) {
      VString text("as it was");
      ErrorCatcher errors;
      EXPECT_EQ(writer.StringifyValue(c.value, text), c.error) << "call " << call;
      EXPECT_EQ(Text(text), c.error == VE_OK ? c.text : "as it was") << "call " << call;
    }
  }
  // Breaks the loop between the object and its implementation so that both can be released.
  static_cast<Wrapper*>(holdsItself.GetObject()->GetImplementation())->fHeld.SetUndefined();
}

TEST(JSONWriter, CutsLongOutputOnceWhenAsked) {
  VJSONValue numbers(JSON_array);
  for (int i = 0; i < 1000; ++i) numbers.GetArray()->Push(VJSONValue(static_cast<double>(i)));
  VJSONValue outer(JSON_object);
  outer.GetObject()->SetProperty(VString("list"), numbers);
  outer.GetObject()->SetProperty(VString("after"), VJSONValue(true));
  const std::string text = Json(outer, 0x4001);
  EXPECT_EQ(text.substr(0, 12), "{\"list\":[0,1");
  EXPECT_EQ(text.substr(text.size() - 3), "...");
  // The first "..." found is also the last thing in the text, so leaving the outer object adds no
  // second mark; neither the closing brackets nor the property after the list follow it.
  EXPECT_EQ(text.find("..."), text.size() - 3);
  EXPECT_EQ(text.find(']'), std::string::npos);
  // Items are counted without their commas: 10 of one digit, 90 of two,
  // then three a number until the count passes 512 after 208.
  EXPECT_EQ(text.substr(text.size() - 11), ",207,208...");
}

TEST(JSONWriter, CutsAfterTheItemWhoseTextPassesTheBound) {
  // Each item's text (its indent included, its comma not) adds to the
  // count; the item after which the count already passed 512 is the last.
  struct Case {
    const char* name;
    VJSONValue element;
    uint32_t options;
    const char* itemText;
    size_t kept;
  };
  // The count is looked at before an item is added, so one more item follows the one that passes
  // 512. Strings of four characters reach 512 after 128 items, which is not past it, and 516 after
  // 129, so the 130th is the last. Indented numbers count three each: 171 make 513, and 172 are
  // kept.
  const Case cases[] = {
      {"numbers of one digit", VJSONValue(0.0), 0x4001, "0", 514},
      {"strings", VJSONValue(VString("ab")), 0x4001, "\"ab\"", 130},
      {"empty objects", VJSONValue(JSON_object), 0x4001, "{}", 258},
      {"indented numbers", VJSONValue(0.0), 0x4009, "\n\t0", 172},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VJSONValue array(JSON_array);
    // Copying an object value would push the same object a thousand times, so each element gets an
    // object of its own.
    for (int i = 0; i < 1000; ++i) array.GetArray()->Push(c.element.IsObject() ? VJSONValue(JSON_object) : c.element);
    std::string expected = "[";
    for (size_t i = 0; i < c.kept; ++i) expected += std::string(i > 0 ? "," : "") + c.itemText;
    // The count in the failure message comes out exact because the opening bracket makes up for
    // the comma the first item lacks: 514 zeros take 1 + 514 + 513 = 1028 characters, and 1028 / 2
    // is 514.
    const std::string text = Json(array, c.options);
    // Each item has its comma but the first, the text ends with "...".
    EXPECT_TRUE(text == expected + "...") << "items written: " << (text.size() - 3) / (std::strlen(c.itemText) + 1);
  }
}

TEST(JSONWriter, RefusesNestingPastTheBound) {
  VJSONValue root(JSON_array);
  VJSONValue current = root;
  for (int i = 0; i < kJSONMaxNestingDepth + 10; ++i) {
    VJSONValue child(JSON_array);
    current.GetArray()->Push(child);
    // A copied value shares its array, so child and the element just pushed are one container, and
    // the next round goes on building inside root.
    current = child;
  }
  ErrorCatcher errors;
  VString text;
  // The writer has to stop with an error at its bound instead of going down for as long as the
  // data does.
  EXPECT_EQ(root.Stringify(text, 1), VE_JSON_TOO_DEEP);
  EXPECT_FALSE(root.DeepEqualTo(root.GetArray()->GetAt(0), VCompareOptions()));
}

// Whether raised errors reach a scope (a process object) or not, a text
// that cannot be held is a failure, never an empty success.
TEST(JSONWriter, TextWithoutBlocksIsAFailure) {
  VJSONValue object = Parse("{\"name\": \"a value longer than a string holds inline\"}");
  for (bool withProcess : {true, false}) {
    std::optional<StNoProcess> noProcess;
    // The optional keeps the object alive to the end of the round, so the check after the block
    // also runs without a process.
    if (!withProcess) noProcess.emplace();
    const char* what = withProcess ? "with a process" : "without a process";
    VString text;
    {
      // Memory is withheld only inside this block; the check after it needs blocks again to show
      // that the failure left the object whole.
      StNoMemory noMemory;
      StErrorContextInstaller errors(false, true);
      EXPECT_NE(object.Stringify(text, 1), VE_OK) << what;
    }
    EXPECT_EQ(Json(object), "{\"name\":\"a value longer than a string holds inline\"}") << what;
  }
}

TEST(JSONWriter, HelpsImplementationsIndent) {
  VJSONWriter writer(0x9);
  VString text("x");
  writer.IncrementLevel();
  writer.IncrementLevel();
  writer.InsertIndentString(text);
  writer.AppendIndentString(text);
  writer.DecrementLevel();
  // Insert puts the line break and two tabs in front of the text and append puts them behind it,
  // both at level 2; the decrement that follows changes only the level.
  EXPECT_EQ(Text(text), "\n\t\tx\n\t\t");
  EXPECT_EQ(writer.GetLevel(), 1);
  VJSONWriter flat(0x1);
  flat.IncrementLevel();
  flat.InsertIndentString(text);
  // Without 0x8 the indent is empty at any level, so an implementation can call these methods
  // without asking for the layout first.
  EXPECT_EQ(Text(text), "\n\t\tx\n\t\t");
}

}  // namespace
}  // namespace qorv::testing
