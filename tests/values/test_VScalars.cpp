/*
 * Checks how the scalar values (empty, boolean, byte, word, long, long8 and real) convert, compare
 * and store their numbers. Tables give one row per input and one column per kind, which makes the
 * differences between kinds visible: where high bits are dropped, where a real is clamped and
 * where text is refused. Other cases follow a value into XML, JSON, stream and flat form and back.
 * Null and dirty flags are checked along with the numbers, because setters, loaders and stream
 * readers treat them differently. Most targets start from a nonzero number or a set flag, so that
 * an untouched value can be told from one that was set to zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "tests/values/ValueTestSupport.h"
#include "values/VBoolean.h"
#include "values/VDuration.h"
#include "values/VEmpty.h"
#include "values/VLong.h"
#include "values/VReal.h"

using namespace qorv;
using qorv::testing::Bytes;
using qorv::testing::ReadStreamForm;
using qorv::testing::StreamForm;
using qorv::testing::TextOf;

namespace {

template <class V>
std::string XMLOf(const V& inValue) {
  VString text;
  inValue.GetXMLString(text);
  return TextOf(text);
}

template <class V>
std::string JSONOf(const V& inValue) {
  VString text;
  inValue.GetJSONString(text);
  return TextOf(text);
}

// The buffer gets exactly the size that GetSpace announces, and WriteToPtr must return its end. A
// kind whose two methods disagree fails here before its bytes are compared.
template <class V>
Bytes FlatForm(const V& inValue) {
  Bytes bytes(inValue.GetSpace(0));
  EXPECT_EQ(inValue.WriteToPtr(bytes.data()), bytes.data() + bytes.size());
  return bytes;
}

// Clean and not null, to watch what a setter changes.
template <class V>
void MakeClean(V& ioValue) {
  ioValue.SetNull(false);
  // The dirty flag is cleared last, so that nothing SetNull may do to it remains.
  ioValue.SetDirty(false);
}

}  // namespace

TEST(ScalarRegistry, EveryScalarKindMakesItsEmptyValue) {
  struct Case {
    ValueKind kind;
    const VValueInfo* info;
    bool null;
  };
  // The empty kind is the one that starts out null; the number kinds start as a zero that is not
  // null.
  const Case cases[] = {
      {VK_EMPTY, &VEmpty::sInfo, true}, {VK_BOOLEAN, &VBoolean::sInfo, false}, {VK_BYTE, &VByte::sInfo, false},
      {VK_WORD, &VWord::sInfo, false},  {VK_LONG, &VLong::sInfo, false},       {VK_LONG8, &VLong8::sInfo, false},
      {VK_REAL, &VReal::sInfo, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(VValue::ValueInfoFromValueKind(c.kind), c.info);
    // The factory returns a new object that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(c.kind));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->GetValueInfo(), c.info);
    EXPECT_EQ(value->IsNull(), c.null);
    EXPECT_TRUE(value->IsDirty());
    ASSERT_NE(value->IsVValueSingle(), nullptr);
    // Even the empty value can be read as a number and gives 0.
    EXPECT_EQ(value->IsVValueSingle()->GetReal(), 0.0);
  }
  // The empty kind has no data, so its descriptor can load from a null pointer, and both its flat
  // and its stream form take no bytes.
  std::unique_ptr<VValue> empty(VEmpty::sInfo.LoadFromPtr(nullptr));
  EXPECT_TRUE(empty->IsNull());
  EXPECT_FALSE(empty->CanBeEvaluated());
  EXPECT_EQ(empty->GetSpace(0), 0u);
  EXPECT_TRUE(StreamForm(*empty).empty());
  EXPECT_EQ(VEmpty().CompareTo(VLong(0)), CR_UNRELEVANT);
}

TEST(ScalarGetters, EachKindReadsAsTheOthers) {
  struct Case {
    const char* name;
    std::unique_ptr<VValueSingle> value;
    bool boolean;
    int8_t byte;
    int16_t word;
    int32_t longValue;
    int64_t long8;
    double real;
  };
  // Integers drop their high bits: 70000 is 0x11170, so the word reads 0x1170 = 4464 and the byte
  // 0x70 = 112. Reals are cut towards zero and clamped to the 32-bit or 64-bit range. Their byte
  // and word come from the clamped long: 3e9 gives 0x7FFFFFFF, whose low 16 bits read as -1. NaN
  // counts as true, although its integer readings are 0.
  Case cases[] = {
      {"boolean 5", std::make_unique<VBoolean>(5), true, 5, 5, 5, 5, 5.0},
      {"boolean 200", std::make_unique<VBoolean>(200), true, -56, 200, 200, 200, 200.0},
      {"byte -1", std::make_unique<VByte>(-1), true, -1, -1, -1, -1, -1.0},
      {"word 300", std::make_unique<VWord>(300), true, 44, 300, 300, 300, 300.0},
      {"long 70000", std::make_unique<VLong>(70000), true, 112, 4464, 70000, 70000, 70000.0},
      {"long8 2^32+1", std::make_unique<VLong8>((int64_t(1) << 32) + 1), true, 1, 1, 1, 4294967297, 4294967297.0},
      {"real -2.9", std::make_unique<VReal>(-2.9), true, -2, -2, -2, -2, -2.9},
      {"real 3e9", std::make_unique<VReal>(3e9), true, -1, -1, 2147483647, 3000000000, 3e9},
      {"real 300.7", std::make_unique<VReal>(300.7), true, 44, 300, 300, 300, 300.7},
      {"real NaN", std::make_unique<VReal>(std::nan("")), true, 0, 0, 0, 0, std::nan("")},
      {"real -1e300", std::make_unique<VReal>(-1e300), true, 0, 0, std::numeric_limits<int32_t>::min(),
       std::numeric_limits<int64_t>::min(), -1e300},
      {"real 0", std::make_unique<VReal>(0.0), false, 0, 0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value->GetBoolean(), c.boolean);
    EXPECT_EQ(c.value->GetByte(), c.byte);
    EXPECT_EQ(c.value->GetWord(), c.word);
    EXPECT_EQ(c.value->GetLong(), c.longValue);
    EXPECT_EQ(c.value->GetLong8(), c.long8);
    // NaN is unequal to everything, itself included, so it needs a test of its own.
    if (std::isnan(c.real))
      EXPECT_TRUE(std::isnan(c.value->GetReal()));
    else
      EXPECT_EQ(c.value->GetReal(), c.real);
  }
}

TEST(ScalarSetters, NumbersAreCutToEachKindsWidth) {
  // Each setter feeds every kind; the expected readings are GetLong8 (or
  // GetReal for the real).
  struct Case {
    const char* name;
    void (*set)(VValueSingle&);
    // The boolean column is the stored byte read as a number, not just 0 or 1.
    int64_t boolean, byte, word, longValue, long8;
    double real;
  };
  // A boolean keeps the bits of a byte, so -5 reads as 256 - 5 = 251, while wider numbers are
  // reduced to 0 or 1. Into a long, a long8 loses its high bits and 2^40+3 becomes 3, but a real
  // is clamped and 3e9 becomes 2147483647.
  const Case cases[] = {
      {"FromBoolean", [](VValueSingle& v) { v.FromBoolean(true); }, 1, 1, 1, 1, 1, 1.0},
      // The byte is taken as it is: zero-extended, or a byte for VByte.
      {"FromBoolean 7", [](VValueSingle& v) { v.FromBoolean(7); }, 7, 7, 7, 7, 7, 7.0},
      {"FromBoolean 200", [](VValueSingle& v) { v.FromBoolean(200); }, 200, -56, 200, 200, 200, 200.0},
      {"FromByte -5", [](VValueSingle& v) { v.FromByte(-5); }, 251, -5, -5, -5, -5, -5.0},
      {"FromWord 300", [](VValueSingle& v) { v.FromWord(300); }, 1, 44, 300, 300, 300, 300.0},
      {"FromLong 70000", [](VValueSingle& v) { v.FromLong(70000); }, 1, 112, 4464, 70000, 70000, 70000.0},
      {"FromLong8 2^40+3", [](VValueSingle& v) { v.FromLong8((int64_t(1) << 40) + 3); }, 1, 3, 3, 3,
       (int64_t(1) << 40) + 3, 1099511627779.0},
      {"FromReal 300.0", [](VValueSingle& v) { v.FromReal(300.0); }, 1, 44, 300, 300, 300, 300.0},
      {"FromReal 3e9", [](VValueSingle& v) { v.FromReal(3e9); }, 1, -1, -1, 2147483647, 3000000000, 3e9},
      {"FromReal -2.9", [](VValueSingle& v) { v.FromReal(-2.9); }, 1, -2, -2, -2, -2, -2.9},
      {"FromReal NaN", [](VValueSingle& v) { v.FromReal(std::nan("")); }, 1, 0, 0, 0, 0, std::nan("")},
      {"FromReal 0", [](VValueSingle& v) { v.FromReal(0.0); }, 0, 0, 0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VBoolean boolean;
    VByte byte;
    VWord word;
    VLong longValue;
    VLong8 long8;
    VReal real;
    VValueSingle* values[] = {&boolean, &byte, &word, &longValue, &long8, &real};
    for (VValueSingle* value : values) {
      // Each value starts null and clean, so the two checks after the call show that the setter
      // itself cleared the null flag and set the dirty one.
      value->SetNull(true);
      value->SetDirty(false);
      c.set(*value);
      EXPECT_FALSE(value->IsNull());
      EXPECT_TRUE(value->IsDirty());
    }
    EXPECT_EQ(boolean.GetLong8(), c.boolean);
    EXPECT_EQ(byte.GetLong8(), c.byte);
    EXPECT_EQ(word.GetLong8(), c.word);
    EXPECT_EQ(longValue.GetLong8(), c.longValue);
    EXPECT_EQ(long8.GetLong8(), c.long8);
    if (std::isnan(c.real))
      EXPECT_TRUE(std::isnan(real.GetReal()));
    else
      EXPECT_EQ(real.GetReal(), c.real);
  }
}

TEST(ScalarSetters, StringsAreReadThroughTheStringsOwnReadings) {
  struct Case {
    const char* text;
    bool boolean;
    int64_t byte, word, longValue, long8;
    double real;
  };
  // For "-300" the 16-bit reading fits and its low 8 bits are 212, which a signed byte shows as
  // -44. "70000" does not fit 16 bits, so the byte is 0, while the word still gets 70000 - 65536 =
  // 4464.
  const Case cases[] = {
      // A byte takes the string's 16-bit reading, 0 out of range; a word
      // the low 16 bits of its 32-bit reading.
      {"70000", false, 0, 4464, 70000, 70000, 70000.0},
      {"-300", false, -44, -300, -300, -300, -300.0},
      {"true", true, 0, 0, 0, 0, 0.0},
      {"1", false, 1, 1, 1, 1, 1.0},
      {"1.5", false, 1, 1, 1, 1, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VString text(c.text);
    VBoolean boolean;
    boolean.FromString(text);
    VByte byte;
    byte.FromString(text);
    VWord word;
    word.FromString(text);
    VLong longValue;
    longValue.FromString(text);
    VLong8 long8;
    long8.FromString(text);
    VReal real;
    real.FromString(text);
    EXPECT_EQ(boolean.GetBoolean(), c.boolean);
    EXPECT_EQ(byte.GetLong8(), c.byte);
    EXPECT_EQ(word.GetLong8(), c.word);
    EXPECT_EQ(longValue.GetLong8(), c.longValue);
    EXPECT_EQ(long8.GetLong8(), c.long8);
    EXPECT_EQ(real.GetReal(), c.real);
  }
}

TEST(ScalarSetters, OtherValuesBringTheirNullFlag) {
  // The text holds a number on purpose: a long8 or real that read it in spite of the null flag
  // would show 42.
  VString nullText("42");
  nullText.SetNull(true);

  // Long8s and reals keep their number for a null string; the others read it.
  VLong8 long8(7);
  long8.FromString(nullText);
  EXPECT_TRUE(long8.IsNull());
  EXPECT_EQ(long8.Get(), 7);
  VReal real(2.5);
  real.FromString(nullText);
  EXPECT_TRUE(real.IsNull());
  EXPECT_EQ(real.Get(), 2.5);
  VLong longValue(7);
  longValue.FromString(nullText);
  EXPECT_TRUE(longValue.IsNull());

  VLong source(-3);
  source.SetNull(true);
  VWord word(1);
  // FromValue brings over both the number and the null flag, so the word is null and yet holds -3.
  word.FromValue(source);
  EXPECT_TRUE(word.IsNull());
  EXPECT_EQ(word.Get(), -3);
  const VWord nine(9);
  // The source is not null, so this call also clears the flag that the previous one set.
  EXPECT_TRUE(word.FromValueSameKind(&nine));
  EXPECT_FALSE(word.IsNull());
  EXPECT_EQ(word.Get(), 9);
  EXPECT_FALSE(word.FromValueSameKind(&source));  // another kind: refused

  // A duration counts seconds.
  VDuration duration(93784500);
  VLong seconds;
  seconds.FromDuration(duration);
  EXPECT_EQ(seconds.Get(), 93784);
  VReal exact;
  exact.FromDuration(duration);
  EXPECT_EQ(exact.Get(), 93784.5);
  VBoolean truth;
  truth.FromDuration(duration);
  EXPECT_EQ(truth.Get(), 1);
}

TEST(ScalarGetters, IntoOtherValuesThroughOneSetter) {
  VString text;
  VByte(-7).GetString(text);
  EXPECT_EQ(TextOf(text), "-7");
  // This number lies just beyond what a double holds exactly. Passing through a real on the way to
  // text would change its last digit.
  VLong8(-9007199254740993).GetString(text);
  EXPECT_EQ(TextOf(text), "-9007199254740993");
  VBoolean(3).GetString(text);
  EXPECT_EQ(TextOf(text), "true");
  VReal(0.1).GetString(text);
  EXPECT_EQ(TextOf(text), "0.1");
  VReal(1e20).GetString(text);
  EXPECT_EQ(TextOf(text), "1E+20");

  VDuration duration;
  // The same unit holds in this direction: 90 is taken as seconds and becomes 90000 milliseconds.
  VLong(90).GetDuration(duration);
  EXPECT_EQ(duration.ConvertToMilliseconds(), 90000);
  VReal(1.5).GetDuration(duration);
  EXPECT_EQ(duration.ConvertToMilliseconds(), 1500);
  VBoolean(1).GetDuration(duration);
  EXPECT_EQ(duration.ConvertToMilliseconds(), 1000);

  VLong8 target;
  VWord(-2).GetValue(target);
  EXPECT_EQ(target.Get(), -2);
}

TEST(ScalarBoolean, KeepsTheByteItWasGiven) {
  VBoolean value;
  value.FromBoolean(7);
  EXPECT_EQ(value.GetLong(), 7);
  // Read into another value, the byte goes on as it is; readers that test
  // for zero still see true.
  VLong asLong;
  VBoolean asBoolean;
  VReal asReal;
  VString asText;
  VDuration asDuration;
  // The list type is spelled out because pointers to different classes would not be deduced as one
  // type.
  for (VValueSingle* target : std::initializer_list<VValueSingle*>{&asLong, &asBoolean, &asReal, &asText, &asDuration})
    value.GetValue(*target);
  EXPECT_EQ(asLong.Get(), 7);
  EXPECT_EQ(asBoolean.Get(), 7);
  EXPECT_EQ(asReal.Get(), 7.0);
  EXPECT_EQ(TextOf(asText), "true");
  // The duration takes the boolean's truth, not its byte: one second rather than seven.
  EXPECT_EQ(asDuration.ConvertToMilliseconds(), 1000);
  EXPECT_TRUE(value.GetBoolean());

  value.FromByte(5);
  EXPECT_EQ(value.GetLong(), 5);
  EXPECT_EQ(JSONOf(value), "true");
  // The flat form reduces the byte to 0 or 1, whereas the stream form below keeps the 5 in a
  // 16-bit item.
  EXPECT_EQ(FlatForm(value), (Bytes{1}));
  uint16_t item;
  Bytes stream = StreamForm(value);
  ASSERT_EQ(stream.size(), 2u);
  std::memcpy(&item, stream.data(), 2);
  EXPECT_EQ(item, 5);

  // Read back, any nonzero byte or word is 1.
  VBoolean loaded;
  const uint8_t flat = 9;
  loaded.LoadFromPtr(&flat);
  EXPECT_EQ(loaded.Get(), 1);
  // The first byte of this word is zero and the second is not. A reader that looked at one byte
  // alone would give 0.
  EXPECT_EQ(ReadStreamForm(loaded, Bytes{0, 2}), VE_OK);
  EXPECT_EQ(loaded.Get(), 1);
  // The descriptor keeps the byte as it finds it.
  std::unique_ptr<VValue> raw(VBoolean::sInfo.LoadFromPtr(&flat));
  EXPECT_EQ(static_cast<VBoolean&>(*raw).Get(), 9);
  // The same byte 9 gives 1 through this constructor and through LoadFromPtr on a value, but stays
  // 9 through the descriptor.
  EXPECT_EQ(VBoolean(&flat, false).Get(), 1);
}

TEST(ScalarBoolean, XMLAndJSONTexts) {
  struct Case {
    const char* text;
    bool accepted;
    bool result;
  };
  // The XML reader wants the whole text to be true, false, 1 or 0, in upper or lower case. A
  // leading space, a missing letter or an extra one is refused.
  const Case cases[] = {
      {"TRUE", true, true}, {"tRuE", true, true},    {"1", true, true},     {"False", true, false},
      {"0", true, false},   {"yes", false, false},   {"", false, false},    {" true", false, false},
      {"2", false, false},  {"truex", false, false}, {"tru", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting as true and null makes both outcomes visible: a refusal leaves the null flag, an
    // accepted "False" has to turn the value over.
    VBoolean value(1);
    value.SetNull(true);
    EXPECT_EQ(value.FromXMLString(VString(c.text)), c.accepted);
    EXPECT_EQ(value.IsNull(), !c.accepted);  // refused: untouched
    if (c.accepted) {
      EXPECT_EQ(value.GetBoolean(), c.result);
    }

    VBoolean json(1);
    json.SetNull(true);
    // Unlike the XML reader, this one reports no error for text it does not know: the value
    // becomes false and loses its null flag.
    EXPECT_EQ(json.FromJSONString(VString(c.text)), VE_OK);
    EXPECT_FALSE(json.IsNull());
    EXPECT_EQ(json.GetBoolean(), c.result);
  }
  // FromString takes the string's boolean reading, where "1" is false.
  VBoolean value;
  value.FromString(VString("1"));
  EXPECT_FALSE(value.GetBoolean());
  EXPECT_EQ(XMLOf(VBoolean(0)), "false");
  EXPECT_EQ(XMLOf(VBoolean(7)), "true");
}

TEST(ScalarReal, XMLAndJSONTexts) {
  struct Case {
    double value;
    const char* xml;
    const char* json;
  };
  // Whole numbers are written with all their digits up to 2^53 - 1 on either side of zero. From
  // 2^53 on the exponent form takes over and rounds, so 9007199254740992 becomes
  // 9.007199254741E+15. Minus zero loses its sign. NaN and the infinities have names in XML, but
  // JSON has no number for them and gets null.
  const Case cases[] = {
      {0.0, "0", "0"},
      {-0.0, "0", "0"},
      {-12.0, "-12", "-12"},
      {9007199254740991.0, "9007199254740991", "9007199254740991"},
      {-9007199254740991.0, "-9007199254740991", "-9007199254740991"},
      {9007199254740992.0, "9.007199254741E+15", "9.007199254741E+15"},
      {1e20, "1E+20", "1E+20"},
      {0.1, "0.1", "0.1"},
      {1.5, "1.5", "1.5"},
      {-0.000012345, "-1.2345E-05", "-1.2345E-05"},
      {std::nan(""), "NaN", "null"},
      {std::numeric_limits<double>::infinity(), "INF", "null"},
      {-std::numeric_limits<double>::infinity(), "-INF", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    VReal value(c.value);
    value.SetNull(true);  // the texts write the number whatever the flag
    EXPECT_EQ(XMLOf(value), c.xml);
    EXPECT_EQ(JSONOf(value), c.json);
  }
}

TEST(ScalarReal, XMLReaderTakesOnlyWholeNumbers) {
  struct Case {
    const char* text;
    bool accepted;
    double result;
  };
  // Empty text counts as 0, and a comma may stand for the decimal point. Anything left over after
  // the number, even one space, makes the whole text refused.
  const Case cases[] = {
      {"", true, 0.0},
      {"1.5", true, 1.5},
      {"1,5", true, 1.5},
      {"-2E3", true, -2000.0},
      {"INF", true, std::numeric_limits<double>::infinity()},
      {"-INF", true, -std::numeric_limits<double>::infinity()},
      {"12abc", false, 0.0},
      {"1.5 ", false, 0.0},
      {"abc", false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VReal value(7.0);
    value.SetNull(true);
    EXPECT_EQ(value.FromXMLString(VString(c.text)), c.accepted);
    EXPECT_EQ(value.IsNull(), !c.accepted);
    // A refused text must leave the old 7.0 in place, so callers can go on using the value.
    EXPECT_EQ(value.Get(), c.accepted ? c.result : 7.0);

    VReal json(7.0);
    json.FromJSONString(VString(c.text));
    // The JSON reader shares the accepted forms but stores 0 for a refused text instead of keeping
    // the old number.
    EXPECT_EQ(json.Get(), c.accepted ? c.result : 0.0);
  }
  VReal nan;
  EXPECT_TRUE(nan.FromXMLString(VString("NaN")));
  EXPECT_TRUE(std::isnan(nan.Get()));
  // Longer than 254 bytes: refused whatever it holds.
  VReal longText(7.0);
  EXPECT_FALSE(longText.FromXMLString(VString(std::string(255, '1').c_str())));
  EXPECT_EQ(longText.Get(), 7.0);
  // "0." and 252 digits make 254 bytes, the longest text still read.
  EXPECT_TRUE(longText.FromXMLString(VString(("0." + std::string(252, '5')).c_str())));
}

// Texts of ASCII units are read without a converter; the others as their
// UTF-8 form, in which a last unpaired high surrogate is not written.
TEST(ScalarReal, XMLReaderTakesTheUTF8FormOfAnyText) {
  struct Case {
    const char* name;
    std::u16string text;
    bool accepted;
    double result;
  };
  // Exactly 254 units, so that one more unit decides between accepted and refused.
  const std::u16string digits254 = u"0." + std::u16string(252, u'5');
  // The limit applies to the bytes written: a last lone surrogate adds none and the 254 digits
  // still pass, while an "x" makes 255 and is refused. The text with the nul gives its length, so
  // the nul and the 7 behind it reach the reader, which then refuses the whole.
  const Case cases[] = {
      {"commas in eight units", u"1234,125", true, 1234.125},
      {"comma after eight units", u"12345678,5", true, 12345678.5},
      {"two commas", u"1,2,3", false, 0.0},
      {"exponent", u"-1,5E+20", true, -1.5e20},
      {"letter with accent", u"1.5\u00E9", false, 0.0},
      {"letter with accent late", u"123456789.5\u00E9", false, 0.0},
      {"ideographic digit", u"1\u4E00", false, 0.0},
      {"last unpaired surrogate", u"12.5\xD800", true, 12.5},
      {"unpaired surrogate inside", u"12\xD800.5", false, 0.0},
      {"254 units and a surrogate", digits254 + u"\xD800", true, 0.5555555555555556},
      {"254 units and a letter", digits254 + u"x", false, 0.0},
      {"255 units", digits254 + u"5", false, 0.0},
      {"nul", std::u16string(u"1.5\0" u"7", 5), false, 0.0},
  };
  for (const Case& c : cases) {
    VString text;
    text.FromUniString(reinterpret_cast<const UniChar*>(c.text.data()), static_cast<int>(c.text.size()));
    VReal value(7.0);
    EXPECT_EQ(value.FromXMLString(text), c.accepted) << c.name;
    EXPECT_EQ(value.Get(), c.accepted ? c.result : 7.0) << c.name;
  }
}

TEST(ScalarReal, XMLTextIgnoresTheProcessLocale) {
  const char* saved = setlocale(LC_NUMERIC, nullptr);
  // The name is copied because later setlocale calls may overwrite the string that the first one
  // returned.
  const std::string restore = saved != nullptr ? saved : "C";
  // If neither locale can be set, the process locale has not changed, so skipping leaves nothing
  // to restore.
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
    GTEST_SKIP() << "no locale with a decimal comma";
  // EXPECT rather than ASSERT keeps the test running after a failure, so the locale is put back at
  // the end for the tests that follow.
  EXPECT_EQ(XMLOf(VReal(1.25)), "1.25");
  VReal value;
  EXPECT_TRUE(value.FromXMLString(VString("2.5")));
  EXPECT_EQ(value.Get(), 2.5);
  setlocale(LC_NUMERIC, restore.c_str());
}

TEST(ScalarJSON, ValuesAndTheirNumberReadings) {
  struct Case {
    VJSONValue json;
    int64_t longValue;
    int64_t long8;
    int64_t byte;
  };
  // Numbers from JSON are rounded down, so -2.5 gives -3 where a real setter would cut it to -2.
  // Out of range gives 0 instead of the nearest limit: 1e10 is 0 as a long but whole as a long8.
  // Text is read as a number, hexadecimal included.
  const Case cases[] = {
      {VJSONValue(2.7), 2, 2, 2},
      {VJSONValue(-2.5), -3, -3, -3},
      {VJSONValue(1e10), 0, 10000000000, 0},
      {VJSONValue(300.0), 300, 300, 44},
      {VJSONValue(std::nan("")), 0, 0, 0},
      {VJSONValue(1e300), 0, 0, 0},
      {VJSONValue(true), 1, 1, 1},
      {VJSONValue(VString("0x1F")), 31, 31, 31},
      {VJSONValue(VString("12.9")), 12, 12, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.long8);
    // Starts at 5, so that an expected 0 has to be stored and cannot be a leftover.
    VLong longValue(5);
    EXPECT_EQ(longValue.FromJSONValue(c.json), VE_OK);
    EXPECT_EQ(longValue.Get(), c.longValue);
    VLong8 long8;
    long8.FromJSONValue(c.json);
    EXPECT_EQ(long8.Get(), c.long8);
    VByte byte;
    byte.FromJSONValue(c.json);
    EXPECT_EQ(byte.Get(), c.byte);
  }

  VJSONValue json;
  VByte(-3).GetJSONValue(json);
  EXPECT_EQ(json.GetNumber(), -3.0);
  VBoolean(2).GetJSONValue(json);
  EXPECT_EQ(json.GetType(), JSON_true);
  VReal(0.25).GetJSONValue(json);
  EXPECT_EQ(json.GetNumber(), 0.25);
  VLong nullLong(4);
  nullLong.SetNull(true);
  // The null flag wins over the number: a null long holding 4 becomes JSON null.
  nullLong.GetJSONValue(json);
  EXPECT_TRUE(json.IsNull());

  // JSON null: the value becomes null; a real keeps its number.
  VLong fromNull(4);
  fromNull.FromJSONValue(VJSONValue(JSON_null));
  EXPECT_TRUE(fromNull.IsNull());
  VReal realFromNull(4.5);
  realFromNull.FromJSONValue(VJSONValue(JSON_null));
  EXPECT_TRUE(realFromNull.IsNull());
  EXPECT_EQ(realFromNull.Get(), 4.5);
  VBoolean truth;
  // A JSON string that is not empty counts as true here, although FromJSONString above takes
  // unknown text as false.
  truth.FromJSONValue(VJSONValue(VString("x")));
  EXPECT_TRUE(truth.GetBoolean());
}

TEST(ScalarStreams, FormsInBothByteOrders) {
  struct Case {
    const char* name;
    std::unique_ptr<VValueSingle> value;
    Bytes native, swapped;
  };
  // A byte and a boolean travel as 16-bit words, the byte with its sign extended: -1 fills both
  // bytes with 0xFF, and 44 is 0x2C followed by 0. The native column is little-endian, so the
  // expectations hold on such a machine.
  Case cases[] = {
      {"byte -1", std::make_unique<VByte>(-1), {0xFF, 0xFF}, {0xFF, 0xFF}},
      {"byte 44", std::make_unique<VByte>(44), {0x2C, 0x00}, {0x00, 0x2C}},
      {"boolean", std::make_unique<VBoolean>(1), {0x01, 0x00}, {0x00, 0x01}},
      {"word", std::make_unique<VWord>(0x1234), {0x34, 0x12}, {0x12, 0x34}},
      {"long", std::make_unique<VLong>(0x01020304), {4, 3, 2, 1}, {1, 2, 3, 4}},
      {"long8", std::make_unique<VLong8>(0x0102030405060708), {8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"real", std::make_unique<VReal>(1.0), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StreamForm(*c.value, false), c.native);
    EXPECT_EQ(StreamForm(*c.value, true), c.swapped);
    // The announced stream size has to equal the bytes really written, two for a byte or a
    // boolean.
    EXPECT_EQ(c.value->GetStreamSpace(), c.native.size());
    std::unique_ptr<VValueSingle> back(c.value->Clone());
    // Cloning gives a target of the same kind; clearing it makes sure that the equality below
    // comes from the bytes read.
    back->Clear();
    EXPECT_EQ(ReadStreamForm(*back, c.swapped, true), VE_OK);
    EXPECT_EQ(back->CompareTo(*c.value), CR_EQUAL);
  }
  // A big-endian word 300 read into a byte keeps its low 8 bits.
  VByte byte;
  // 0x012C is 300, and 300 - 256 = 44.
  EXPECT_EQ(ReadStreamForm(byte, Bytes{0x01, 0x2C}, true), VE_OK);
  EXPECT_EQ(byte.Get(), 44);
}

TEST(ScalarStreams, ReadingChangesNoFlagAndAShortStreamGivesZero) {
  VLong value(9);
  value.SetNull(true);
  value.SetDirty(false);
  // A stream read replaces the number and leaves both flags alone, unlike the setters and
  // LoadFromPtr. Code that reads a value back must set its null state itself.
  EXPECT_EQ(ReadStreamForm(value, Bytes{7, 0, 0, 0}), VE_OK);
  EXPECT_EQ(value.Get(), 7);
  EXPECT_TRUE(value.IsNull());
  EXPECT_FALSE(value.IsDirty());

  // The bytes that were there, the missing ones zero.
  int64_t position = 0;
  // The two bytes present become the low half, 0x0107. The position ends at 2, after the bytes
  // that could be read, and the error is the sign that the value is incomplete.
  EXPECT_EQ(ReadStreamForm(value, Bytes{7, 1}, false, &position), VE_STREAM_EOF);
  EXPECT_EQ(value.Get(), 0x107);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(ReadStreamForm(value, Bytes{}), VE_STREAM_EOF);
  EXPECT_EQ(value.Get(), 0);
}

TEST(ScalarFlat, FormsAndDescriptors) {
  VLong8 value(-2);
  Bytes flat = FlatForm(value);
  ASSERT_EQ(flat.size(), 8u);
  std::unique_ptr<VValue> loaded(VLong8::sInfo.LoadFromPtr(flat.data()));
  EXPECT_EQ(static_cast<VLong8&>(*loaded).Get(), -2);
  EXPECT_FALSE(loaded->IsNull());
  EXPECT_EQ(VLong8::sInfo.GetSizeOfValueDataPtr(flat.data()), 8u);

  VLong8::sInfo.ByteSwapPtr(flat.data(), true);
  // -2 is 0xFE followed by seven 0xFF bytes on a little-endian machine, so the swap moves the 0xFE
  // to the end.
  EXPECT_EQ(flat, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));

  VWord word;
  word.SetNull(true);
  const int16_t five = 5;
  // The returned pointer is just past the two bytes used, which lets a caller load values standing
  // one after the other. Loading also clears the null flag.
  EXPECT_EQ(word.LoadFromPtr(&five), reinterpret_cast<const uint8_t*>(&five) + 2);
  EXPECT_FALSE(word.IsNull());
  EXPECT_EQ(word.Get(), 5);

  // Signed data, unsigned booleans.
  const int8_t minusOne = -1, one = 1;
  // Read without sign, -1 would be 255 and come out as the bigger one.
  EXPECT_EQ(VByte::sInfo.CompareTwoPtrToData(&minusOne, &one), CR_SMALLER);
  const uint8_t twoHundred = 200, ten = 10;
  // Read with sign, 200 would be -56 and come out as the smaller one.
  EXPECT_EQ(VBoolean::sInfo.CompareTwoPtrToData(&twoHundred, &ten), CR_BIGGER);
}

TEST(ScalarCompare, RealsWithinTheirEpsilon) {
  // The difference of 0.0000005 lies within the default epsilon, the one of 0.1 does not. An
  // epsilon of 1e-9 tells even the near pair apart.
  VReal one(1.0), near(1.0000005), far(1.1), nan(std::nan(""));
  EXPECT_EQ(one.CompareToSameKind(&near), CR_EQUAL);
  EXPECT_EQ(one.CompareTo(near), CR_EQUAL);
  VCompareOptions strict;
  strict.SetEpsilon(1e-9);
  EXPECT_EQ(one.CompareToSameKindWithOptions(&near, strict), CR_SMALLER);
  EXPECT_EQ(near.CompareToSameKindWithOptions(&one, strict), CR_BIGGER);
  EXPECT_EQ(one.CompareToSameKind(&far), CR_SMALLER);
  // A NaN on either side is smaller.
  EXPECT_EQ(nan.CompareToSameKind(&one), CR_SMALLER);
  EXPECT_EQ(one.CompareToSameKind(&nan), CR_SMALLER);

  const double a = 1.0, b = 1.0000005, n = std::nan("");
  EXPECT_EQ(VReal::sInfo.CompareTwoPtrToData(&a, &b, false), CR_EQUAL);
  // The last argument set to true asks for an exact comparison without the epsilon.
  EXPECT_EQ(VReal::sInfo.CompareTwoPtrToData(&a, &b, true), CR_SMALLER);
  VCompareOptions options;
  EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&a, &b, options), CR_EQUAL);
  // For reals the diacritical option has the same effect: the default epsilon no longer applies.
  options.SetDiacritical(true);
  EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&a, &b, options), CR_SMALLER);
  // The options' order puts NaN first.
  EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&n, &a, options), CR_SMALLER);
  EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&a, &n, options), CR_BIGGER);
  EXPECT_EQ(VReal::sInfo.CompareTwoPtrToDataWithOptions(&n, &n, options), CR_EQUAL);
}

TEST(ScalarCompare, IntegersAndBooleans) {
  EXPECT_EQ(VByte(-1).CompareTo(VLong(1)), CR_SMALLER);
  EXPECT_EQ(VLong(5).CompareTo(VReal(5.9)), CR_EQUAL);  // the real's 32-bit reading
  // The low 32 bits of 2^40 are zero, so a comparison cut to a long would give the opposite
  // result.
  EXPECT_EQ(VLong8(int64_t(1) << 40).CompareTo(VLong8(1)), CR_BIGGER);
  const int32_t three = 3;
  EXPECT_EQ(VLong(4).CompareToSameKindPtr(&three), CR_BIGGER);

  // The stored byte against the other's truth.
  EXPECT_EQ(VBoolean(0).CompareTo(VLong(7)), CR_SMALLER);
  EXPECT_EQ(VBoolean(1).CompareTo(VLong(0)), CR_BIGGER);
  EXPECT_EQ(VBoolean(1).CompareTo(VString("true")), CR_EQUAL);
  VBoolean five(5), one(1);
  EXPECT_EQ(five.CompareToSameKind(&one), CR_BIGGER);
  // Without options the result for unequal bytes depends on the left one alone, so both directions
  // say bigger. With options the bytes 1 and 5 are put in order.
  EXPECT_EQ(one.CompareToSameKind(&five), CR_BIGGER);  // unequal, and nonzero
  VCompareOptions options;
  EXPECT_EQ(one.CompareToSameKindWithOptions(&five, options), CR_SMALLER);
  EXPECT_FALSE(five.EqualToSameKind(&one));
}

TEST(ScalarLifecycle, ClearCloneAndConstruction) {
  VLong value(12);
  value.SetNull(true);
  value.SetDirty(false);
  std::unique_ptr<VLong> clone(value.Clone());
  // A clone takes over the number and the null flag but not the clean state: it starts dirty, as a
  // new value does.
  EXPECT_TRUE(clone->IsNull());
  EXPECT_TRUE(clone->IsDirty());
  EXPECT_EQ(clone->Get(), 12);
  // Clear gives a zero that is not null, which is different from making the value null.
  value.Clear();
  EXPECT_FALSE(value.IsNull());
  EXPECT_TRUE(value.IsDirty());
  EXPECT_EQ(value.Get(), 0);

  int32_t seven = 7;
  EXPECT_EQ(VLong(&seven, false).Get(), 7);
  // With true as second argument the 7 behind the pointer is not taken over and the value starts
  // at 0.
  EXPECT_EQ(VLong(&seven, true).Get(), 0);
  EXPECT_TRUE(VLong(&seven, false).IsDirty());

  VReal real(2.5);
  // A new value is dirty already, so it has to be made clean before the setter's effect on the
  // flag can be seen.
  MakeClean(real);
  real.FromLong(3);
  EXPECT_TRUE(real.IsDirty());
  EXPECT_EQ(real.Get(), 3.0);
}

TEST(ScalarMAPM, PackedDecimalNumbers) {
  // Exponent, sign, digit count, then the digits two per byte.
  auto packed = [](int32_t inExponent, uint8_t inSign, int32_t inCount, Bytes inPairs) {
    Bytes bytes(9);
    std::memcpy(bytes.data(), &inExponent, 4);
    bytes[4] = inSign;
    std::memcpy(bytes.data() + 5, &inCount, 4);
    bytes.insert(bytes.end(), inPairs.begin(), inPairs.end());
    return bytes;
  };
  EXPECT_EQ(MAPM_FloatToReal(packed(3, 1, 4, {12, 50}).data()), 125.0);  // 1.250E2
  // Sign byte 255 is -1 as a signed byte and makes the number negative; 0.25 with exponent 0 stays
  // as it is.
  EXPECT_EQ(MAPM_FloatToReal(packed(0, 255, 2, {25}).data()), -0.25);
  // An odd digit count leaves the second digit of the last pair unused: 70 supplies the 7, and 0.7
  // times 10 is 7.
  EXPECT_EQ(MAPM_FloatToReal(packed(1, 1, 1, {70}).data()), 7.0);
  // A sign of 0 means zero, whatever exponent and digits are stored.
  EXPECT_EQ(MAPM_FloatToReal(packed(5, 0, 3, {12, 30}).data()), 0.0);
}
