#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "values/VDuration.h"
#include "values/VTime.h"
#include "tests/memory_strings/VStringTestSupport.h"

using namespace qorv;
using qorv::testing::Show;
using qorv::testing::TakeLastError;
using qorv::testing::U;
using In = qorv::VStringInspector;

namespace {

// A scalar value of another kind, to watch the conversions go through the
// other value's own text readers and writers.
class NumberValue : public VValueSingle {
 public:
  explicit NumberValue(int64_t inValue = 0) : fValue(inValue) {}
  NumberValue* Clone() const override { return new NumberValue(fValue); }
  CompareResult CompareTo(const VValueSingle&, bool) const override { return CR_UNRELEVANT; }
  void GetString(VString& outValue) const override {
    outValue.Clear();
    outValue.AppendLong8(fValue);
  }
  void FromString(const VString& inValue) override { fValue = inValue.GetLong8(); }
  int64_t fValue;
};

// Times and durations with texts of their own, to watch the string hand its
// conversions of them to their readers and writers.
class TextTime : public VTime {
 public:
  void GetString(VString& outValue) const override { outValue.FromCString("2024-02-03T04:05:06.007Z"); }
  void FromString(const VString& inValue) override { fRead.FromString(inValue); }
  VString fRead;
};

class TextDuration : public VDuration {
 public:
  void GetString(VString& outValue) const override { outValue.FromCString("90000"); }
  void FromString(const VString& inValue) override { fRead.FromString(inValue); }
  VString fRead;
};

}  // namespace

// ------------------------------------------------------------- From...

TEST(VStringNumbers, SettersWriteDecimalTexts) {
  struct Case {
    const char* name;
    void (*set)(VString&);
    const char* expected;
  };
  const Case cases[] = {
      {"long min", [](VString& s) { s.FromLong(INT32_MIN); }, "-2147483648"},
      {"long 0", [](VString& s) { s.FromLong(0); }, "0"},
      {"byte -1", [](VString& s) { s.FromByte(-1); }, "-1"},
      {"byte min", [](VString& s) { s.FromByte(-128); }, "-128"},
      {"word min", [](VString& s) { s.FromWord(-32768); }, "-32768"},
      {"long8 min", [](VString& s) { s.FromLong8(INT64_MIN); }, "-9223372036854775808"},
      {"long8 max", [](VString& s) { s.FromLong8(INT64_MAX); }, "9223372036854775807"},
      {"ulong8 max", [](VString& s) { s.FromULong8(UINT64_MAX); }, "18446744073709551615"},
      {"ulong8 10", [](VString& s) { s.FromULong8(10); }, "10"},
      {"boolean 2", [](VString& s) { s.FromBoolean(2); }, "true"},
      {"boolean 0", [](VString& s) { s.FromBoolean(0); }, "false"},
      {"real third", [](VString& s) { s.FromReal(1.0 / 3.0); }, "0.33333333333333"},
      {"real 100", [](VString& s) { s.FromReal(100.0); }, "100"},
      {"real 1e20", [](VString& s) { s.FromReal(1e20); }, "1E+20"},
      {"real 1e-5", [](VString& s) { s.FromReal(1e-5); }, "1E-05"},
      {"real -0", [](VString& s) { s.FromReal(-0.0); }, "-0"},
      {"real inf", [](VString& s) { s.FromReal(-HUGE_VAL); }, "-INF"},
      {"real nan", [](VString& s) { s.FromReal(std::numeric_limits<double>::quiet_NaN()); }, "NAN"},
  };
  for (const Case& c : cases) {
    VString s("previous text that is long enough to sit on the heap for a while");
    c.set(s);
    EXPECT_EQ(Show(s), c.expected) << c.name;
    EXPECT_FALSE(s.IsNull()) << c.name;
  }
}

// Digits are written eight at a time below each 10^8 and two at a time
// above: every length and the numbers on both sides of each power of ten,
// into each kind of buffer and after a text already there.
TEST(VStringNumbers, DecimalTextsAgreeWithPrintfAtEveryLength) {
  std::vector<int64_t> values = {0, 1, -1, 9, -9, 99999999, 100000000, -99999999, -100000000, INT64_MAX, INT64_MIN,
                                 INT64_MIN + 1, 1234567812345678, 1000000010000000};
  for (int64_t power = 10;; power *= 10) {
    for (int64_t value : {power - 1, power, power + 1}) {
      values.push_back(value);
      values.push_back(-value);
    }
    if (power > INT64_MAX / 10) break;
  }
  std::vector<uint64_t> unsignedValues = {UINT64_MAX, UINT64_MAX - 1, 10000000000000000000u, 9999999999999999999u,
                                          18446744073709551600u};
  for (int64_t value : values) unsignedValues.push_back(static_cast<uint64_t>(value));
  for (int64_t value : values) {
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%lld", static_cast<long long>(value));
    VString inlineText, smallBlock, bigBlock("a text long enough to sit in a block of its own, past 33 units");
    ASSERT_TRUE(In::Realloc(smallBlock, 24, false));
    smallBlock.AppendCString("x");
    for (VString* text : {&inlineText, &smallBlock, &bigBlock}) {
      text->FromLong8(value);
      EXPECT_EQ(Show(*text), expected) << value;
    }
    VString appended("n=");
    appended.AppendLong8(value);
    EXPECT_EQ(Show(appended), std::string("n=") + expected) << value;
    VString formatted;
    formatted.Printf("%lld", static_cast<long long>(value));
    EXPECT_EQ(Show(formatted), expected) << value;
  }
  for (uint64_t value : unsignedValues) {
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%llu", static_cast<unsigned long long>(value));
    VString text("previous");
    text.FromULong8(value);
    EXPECT_EQ(Show(text), expected) << value;
    VString appended("n=");
    appended.AppendULong8(value);
    EXPECT_EQ(Show(appended), std::string("n=") + expected) << value;
  }
}

TEST(VStringNumbers, RealTextIsThePlatformsFourteenDigitForm) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> exponent(-320, 320);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  VString s;
  // Texts of every length around the eight units widened at once, the
  // smallest and largest magnitudes and both zeros.
  const double specials[] = {-0.0,       0.0,        5e-324,     -2.2250738585072014e-308, 1.7976931348623157e308,
                             1234567.5,  12345678.5, -1234567.5, 0.1,                      -0.25,
                             1e-5,       1.5e-300,   -1e100,     123456789012.5,           1.0 / 3.0,
                             2.0 / 3e-7, 1e15,       -9.87654321e-11,
                             // Shortest digits at, near and past half a unit of the
                             // fourteenth, and roundings that carry into a new power.
                             0.123456789012345, 1.2345678901234549, 1.2345678901234551, 1.23456789012345e-5,
                             9.99999999999995, 9.999999999999951, 99999999999999.95, 9.9999999999999e13,
                             99999.999999999949, 0.000099999999999999, 1.00000000000005e100, 123456789012345.6};
  for (double value : specials) {
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%.14G", value);
    s.FromReal(value);
    EXPECT_EQ(Show(s), expected) << value;
  }
  for (int i = 0; i < 3000; ++i) {
    double value = i % 3 == 0 ? std::ldexp(mantissa(random), exponent(random) * 3) : mantissa(random) *
                                                                                          std::pow(10.0, i % 40 - 20);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "%.14G", value);
    s.FromReal(value);
    ASSERT_EQ(Show(s), expected) << value;
  }
}

TEST(VStringNumbers, RewritingKeepsOnlyASmallUnsharedBlock) {
  // A block of fewer than 33 units is written in place; a bigger one is
  // given back before the number takes a block of its own.
  VString small;
  ASSERT_TRUE(In::Realloc(small, 21, false));
  small.AppendCString("12345678901234567890");
  const UniChar* block = In::Buffer(small);
  small.FromLong(5);
  EXPECT_EQ(In::Buffer(small), block);
  EXPECT_EQ(Show(small), "5");

  VString big;
  ASSERT_TRUE(In::Realloc(big, 40, false));
  big.AppendCString("12345678901234567890");
  big.FromLong(5);
  EXPECT_EQ(In::MaxLength(big), 5);
  EXPECT_EQ(Show(big), "5");

  // A shared block is never written.
  VString source(U(u"a text long enough for a heap block"));
  VString copy(source);
  copy.FromLong8(-42);
  EXPECT_EQ(Show(copy), "-42");
  EXPECT_EQ(Show(source), "a text long enough for a heap block");
}

// --------------------------------------------------------------- Get...

TEST(VStringNumbers, DecimalReadingFollowsTheDigitsSignAndSeparator) {
  struct Case {
    const char16_t* text;
    int64_t expected;
  };
  const Case cases[] = {
      {u"", 0},
      {u"0", 0},
      {u"  -12abc", -12},
      {u"5-3", 53},
      {u"1,234", 1234},
      {u"12.9", 12},
      {u"abc", 0},
      {u"-0-5", -5},
      {u"-", 0},
      {u"--", 0},
      {u"+7", 7},
      {u"1e99999", 199999},
      {u"9223372036854775807", INT64_MAX},
      {u"-9223372036854775808", INT64_MIN},
      // Too many digits wrap in 64 bits instead of overflowing.
      {u"18446744073709551615", -1},
      {u"99999999999999999999", 7766279631452241919LL},
      {u"\u0661\u0662", 0},
      {u"x.5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(U(c.text).GetLong8(), c.expected) << Show(U(c.text));
}

// Runs of eight digits are read at once: a unit that is not a digit at any
// place of such a run must still be skipped, stop the reading or set the
// sign as it does alone.
TEST(VStringNumbers, DecimalReadingTreatsEveryPlaceOfALongRunAlike) {
  const std::u16string digits = u"12345678901234567";
  auto valueOf = [](const std::u16string& inDigits) {
    std::string narrow(inDigits.begin(), inDigits.end());
    int64_t value = 0;
    std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    return value;
  };
  struct Case {
    const char* name;
    char16_t unit;
    bool stops;  // the decimal separator ends the reading
  };
  const Case cases[] = {
      {"below zero", u'/', false}, {"above nine", u':', false},     {"letter", u'x', false},
      {"space", u' ', false},      {"arabic one", u'\u0661', false}, {"last unit", u'\uFFFF', false},
      {"plus", u'+', false},       {"nul", u'\0', false},           {"separator", u'.', true},
  };
  for (const Case& c : cases) {
    for (size_t at = 0; at <= digits.size(); ++at) {
      std::u16string text = digits;
      text.insert(at, 1, c.unit);
      const int64_t expected = valueOf(c.stops ? digits.substr(0, at) : digits);
      VString string;
      string.FromUniString(reinterpret_cast<const UniChar*>(text.data()), static_cast<int>(text.size()));
      EXPECT_EQ(string.GetLong8(), expected) << c.name << " at " << at;
    }
  }
  // A minus counts only before the first digit that is not zero.
  const std::u16string zeros = u"0000000000012345678";
  for (size_t at = 0; at <= zeros.size(); ++at) {
    std::u16string text = zeros;
    text.insert(at, 1, u'-');
    VString string;
    string.FromUniString(reinterpret_cast<const UniChar*>(text.data()), static_cast<int>(text.size()));
    EXPECT_EQ(string.GetLong8(), at <= 11 ? -12345678 : 12345678) << "minus at " << at;
  }
  // Eight digits at once wrap in 64 bits as eight single ones do.
  EXPECT_EQ(U(u"123456781234567812345678").GetLong8(), -7276850770216620210LL);
  EXPECT_EQ(U(u"-98765432109876543210987654321098").GetLong8(), 2078932182037326902LL);
}

TEST(VStringNumbers, NarrowReadersGiveZeroOutsideTheirRange) {
  EXPECT_EQ(VString("3000000000").GetLong(), 0);
  EXPECT_EQ(VString("-2147483648").GetLong(), INT32_MIN);
  EXPECT_EQ(VString("2147483647").GetLong(), INT32_MAX);
  EXPECT_EQ(VString("40000").GetWord(), 0);
  EXPECT_EQ(VString("-32768").GetWord(), -32768);
  EXPECT_EQ(VString("-32769").GetWord(), 0);
  EXPECT_EQ(VString("12").GetByte(), 0);  // the value model's default
}

TEST(VStringNumbers, RealReadingUsesThePosixLocale) {
  struct Case {
    const char16_t* text;
    double expected;
    bool overflow;
  };
  const double inf = HUGE_VAL;
  const Case cases[] = {
      {u"", 0.0, false},
      {u"abc", 0.0, false},
      {u"1,5", 1.0, false},
      {u"  2.5", 2.5, false},
      {u"\t-.5e1", -5.0, false},
      {u"+3", 3.0, false},
      {u"0x10", 16.0, false},
      {u"-0x1p-2", -0.25, false},
      {u"inf", inf, false},
      {u"-Infinity", -inf, false},
      {u"1e999", inf, true},
      {u"-1e999", -inf, true},
      {u"1e-400", 0.0, true},
      {u"4.9e-324", 4.9e-324, false},
      {u"1.5\u00e9", 1.5, false},
      {u"12\u00a034", 12.0, false},
      {u"1e", 1.0, false},
      {u"-", 0.0, false},
      {u".", 0.0, false},
  };
  for (const Case& c : cases) {
    bool overflow = !c.overflow;
    double value = U(c.text).GetRealCheckOverflow(&overflow);
    EXPECT_EQ(value, c.expected) << Show(U(c.text));
    EXPECT_EQ(overflow, c.overflow) << Show(U(c.text));
    EXPECT_EQ(U(c.text).GetReal(), c.expected) << Show(U(c.text));
  }
  EXPECT_TRUE(std::isnan(VString("nan").GetReal()));

  // A text longer than the stack area is read whole.
  std::string longText = "0." + std::string(300, '0') + "1e301";
  EXPECT_DOUBLE_EQ(VString(longText.c_str()).GetReal(), 1.0);
}

TEST(VStringNumbers, RealReadingAgreesWithThePosixReaderOnAnyText) {
  // Texts made of what numbers are made of, and of what ends or breaks
  // them, read as the system's reader in the POSIX locale reads their
  // bytes; the number runs straddle the lengths at which readers change.
  locale_t posix = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(posix, static_cast<locale_t>(0));
  const char alphabet[] = "0123456789012345678901234567890123456789..eE+--xX \tp,";
  std::mt19937 random(5);
  std::vector<std::string> texts = {"1e5x", "0X1p4", "1+2", "-.5", "-.e1", "..5", "00012.5000", "9" + std::string(62, '0'),
                                    "9" + std::string(63, '0'), "9" + std::string(64, '0') + "e-64",
                                    "1." + std::string(70, '1'), "  -0", "-0.0e-0"};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const size_t length = random() % (i % 10 == 0 ? 90 : 24);
    for (size_t k = 0; k < length; ++k) text += alphabet[random() % (sizeof(alphabet) - 1)];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const double expected = strtod_l(text.c_str(), nullptr, posix);
    const double read = VString(text.c_str()).GetReal();
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(read)) << text;
    } else {
      ASSERT_EQ(std::memcmp(&read, &expected, sizeof(read)), 0) << text << ": " << read << " for " << expected;
    }
  }
  freelocale(posix);
}

// Long texts: a head of each kind at every length around the readers'
// stack areas, then the number's last part, read as the system's reader in
// the POSIX locale reads the bytes, value and overflow answer alike.
TEST(VStringNumbers, RealReadingOfLongTextsAgreesWithThePosixReader) {
  locale_t posix = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(posix, static_cast<locale_t>(0));
  const char* const heads[] = {"0", " ", "-0", "+0", "0.0", "9", "0.9"};
  const char* const tails[] = {"1e5",    "25e-3", "1.5e10", "2e400", "2e-400", "1e",  "1e+",  "1.5e-",  "7x",
                               "0x1p3", "5e+02", ".25",    "e5",    "1 e5",   "1e 5", "1.e5", "7e-3x", "3.0E+2"};
  std::vector<std::string> texts;
  for (const char* head : heads) {
    for (size_t length = 40; length <= 140; ++length) {
      std::string start;
      while (start.size() < length) start += head;
      start.resize(length);
      for (const char* tail : tails) texts.push_back(start + tail);
    }
  }
  // Zeros after the point shift a long exponent back into range.
  texts.push_back("0." + std::string(99990, '0') + "1e1000000");
  texts.push_back("0." + std::string(99990, '0') + "1e100050");
  texts.push_back("0." + std::string(99990, '0') + "1e-1000000");
  for (const std::string& text : texts) {
    errno = 0;
    const double expected = strtod_l(text.c_str(), nullptr, posix);
    const bool expectedOverflow = errno == ERANGE && (std::isinf(expected) || expected == 0.0);
    bool overflow = !expectedOverflow;
    const double read = VString(text.c_str()).GetRealCheckOverflow(&overflow);
    const std::string shown = text.size() > 200 ? text.substr(0, 20) + "..." + text.substr(text.size() - 20) : text;
    ASSERT_EQ(std::memcmp(&read, &expected, sizeof(read)), 0) << shown << ": " << read << " for " << expected;
    ASSERT_EQ(overflow, expectedOverflow) << shown;
  }
  freelocale(posix);
}

TEST(VStringNumbers, BooleanIsTrueOnlyForTheWordTrue) {
  EXPECT_TRUE(VString("true").GetBoolean());
  // The current collator ignores ASCII case without the diacritical flag.
  EXPECT_TRUE(VString("TRUE").GetBoolean());
  EXPECT_FALSE(VString("1").GetBoolean());
  EXPECT_FALSE(VString("true ").GetBoolean());
  EXPECT_FALSE(VString("").GetBoolean());
  EXPECT_FALSE(VString(true).GetBoolean());
}

TEST(VStringNumbers, OsTypeTakesTheFirstFourUTF8Bytes) {
  EXPECT_EQ(VString("abc").GetOsType(), Tag("abc "));
  EXPECT_EQ(VString("").GetOsType(), Tag("    "));
  EXPECT_EQ(VString("abcdef").GetOsType(), Tag("abcd"));
  EXPECT_EQ(U(u"\u00e9").GetOsType(), MakeOsType('\xC3', '\xA9', ' ', ' '));
  // A character that does not fit whole is left out.
  EXPECT_EQ(U(u"ab\u20ac").GetOsType(), Tag("ab  "));
}

// ---------------------------------------------------------- hexadecimal

TEST(VStringNumbers, HexReadingSkipsWhatIsNotADigit) {
  EXPECT_EQ(VString("ff").GetHexLong(), 255);
  EXPECT_EQ(VString("FF").GetHexLong(), 255);
  EXPECT_EQ(VString("0x1F").GetHexLong(), 0x1F);
  EXPECT_EQ(VString("").GetHexLong(), 0);
  EXPECT_EQ(VString("zz").GetHexLong(), 0);
  EXPECT_EQ(VString("FFFFFFFFFFFFFFFF").GetHexLong(), -1);
  // Extra digits shift the first ones out.
  EXPECT_EQ(VString("1FFFFFFFFFFFFFFFF").GetHexLong(), -1);
}

TEST(VStringNumbers, HexFormsPadToTheirWidthWithThePrefix) {
  struct Case {
    const char* name;
    void (*set)(VString&);
    const char* expected;
  };
  const Case cases[] = {
      {"8-bit", [](VString& s) { s.FromHexLong(uint8_t{255}, false); }, "FF"},
      {"8-bit prefix", [](VString& s) { s.FromHexLong(uint8_t{255}, true); }, "0xFF"},
      {"8-bit zero", [](VString& s) { s.FromHexLong(uint8_t{0}, true); }, "0x00"},
      {"char -1", [](VString& s) { s.FromHexLong(char(-1), false); }, "FF"},
      {"32-bit 4 digits", [](VString& s) { s.FromHexLong(0x1234u, true); }, "0x1234"},
      {"32-bit 5 digits", [](VString& s) { s.FromHexLong(0x1A2B3u, true); }, "0x0001A2B3"},
      {"32-bit small", [](VString& s) { s.FromHexLong(10, true); }, "0x000A"},
      {"int -1", [](VString& s) { s.FromHexLong(-1, false); }, "FFFFFFFF"},
      {"64-bit", [](VString& s) { s.FromHexLong(0x123456789ULL, true); }, "0x0000000123456789"},
      {"64-bit small", [](VString& s) { s.FromHexLong(10ULL, true); }, "0x000A"},
      {"64-bit 8 digits", [](VString& s) { s.FromHexLong(int64_t{0x12345}, true); }, "0x00012345"},
      {"64-bit -1", [](VString& s) { s.FromHexLong(-1LL, false); }, "FFFFFFFFFFFFFFFF"},
      {"zero", [](VString& s) { s.FromHexLong(0ULL, false); }, "0"},
  };
  for (const Case& c : cases) {
    VString s("old");
    c.set(s);
    EXPECT_EQ(Show(s), c.expected) << c.name;
  }
}

// ------------------------------------------------------------ line ends

TEST(VStringNumbers, FirstLineEndTellsTheMode) {
  EXPECT_EQ(U(u"a\rb\nc").GetCarriageReturnMode(eCRM_LF), eCRM_CR);
  EXPECT_EQ(U(u"a\r\nb").GetCarriageReturnMode(eCRM_LF), eCRM_CRLF);
  EXPECT_EQ(U(u"a\nb\r").GetCarriageReturnMode(eCRM_CR), eCRM_LF);
  EXPECT_EQ(U(u"a\r").GetCarriageReturnMode(eCRM_LF), eCRM_CR);
  EXPECT_EQ(U(u"abc").GetCarriageReturnMode(eCRM_CRLF), eCRM_CRLF);
}

TEST(VStringNumbers, StringLineEndsConvertToEachMode) {
  struct Case {
    const char16_t* text;
    ECarriageReturnMode mode;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"a\nb\r", eCRM_CRLF, u"a\r\nb\r\n"},
      {u"\n\n\r\r\n", eCRM_CRLF, u"\r\n\r\n\r\n\r\n"},
      {u"a\r\nb\rc", eCRM_LF, u"a\nb\nc"},
      {u"a\r\nb\nc", eCRM_CR, u"a\rb\rc"},
      {u"\r\r\n\n", eCRM_CR, u"\r\r\r"},
      {u"a\r\nb\n", eCRM_NONE, u"a\r\nb\n"},
      {u"a\r\nb\n", eCRM_NATIVE, u"a\r\nb\n"},
      {u"\uffff\n\uffff", eCRM_CRLF, u"\uffff\r\n\uffff"},
      {u"no line end", eCRM_CRLF, u"no line end"},
  };
  for (const Case& c : cases) {
    VString s = U(c.text);
    s.ConvertCarriageReturns(c.mode);
    EXPECT_EQ(Show(s), Show(U(c.expected))) << Show(U(c.text)) << " mode " << c.mode;
  }

  // A shared text is copied before it changes.
  VString original = U(u"first line\nsecond line\nthird line\n");
  VString copy(original);
  copy.ConvertCarriageReturns(eCRM_CRLF);
  EXPECT_EQ(Show(copy), "first line\\u000D\\u000Asecond line\\u000D\\u000Athird line\\u000D\\u000A");
  EXPECT_EQ(Show(original), "first line\\u000Asecond line\\u000Athird line\\u000A");
}

TEST(VStringNumbers, RawCRLFExpansionConvertsWhatFitsThenTheRest) {
  uint16_t units[9] = {'a', '\r', 'b', '\n', 'c', '\r', 0, 0, 0};
  size_t needed = 0;
  // Room for one more unit: only the first line end becomes a pair.
  size_t count = VString::_ConvertCarriageReturns<uint16_t>(units, 6, 7, eCRM_CRLF, &needed);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(needed, 9u);
  EXPECT_EQ(std::vector<uint16_t>(units, units + 7),
            (std::vector<uint16_t>{'a', '\r', '\n', 'b', '\n', 'c', '\r'}));
  count = VString::_ConvertCarriageReturns<uint16_t>(units, count, 9, eCRM_CRLF, &needed);
  EXPECT_EQ(count, 9u);
  EXPECT_EQ(needed, 9u);
  EXPECT_EQ(std::vector<uint16_t>(units, units + 9),
            (std::vector<uint16_t>{'a', '\r', '\n', 'b', '\r', '\n', 'c', '\r', '\n'}));

  // Other values, zero included, are text.
  uint8_t bytes[6] = {0, '\n', 0xFF, 0, 0, 0};
  count = VString::_ConvertCarriageReturns<uint8_t>(bytes, 3, 6, eCRM_CRLF, &needed);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + count), (std::vector<uint8_t>{0, '\r', '\n', 0xFF}));

  uint32_t wide[4] = {'\r', '\n', 0x10FFFF, '\r'};
  count = VString::_ConvertCarriageReturns<uint32_t>(wide, 4, 4, eCRM_LF, &needed);
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(std::vector<uint32_t>(wide, wide + count), (std::vector<uint32_t>{'\n', 0x10FFFF, '\n'}));
}

TEST(VStringNumbers, BufferLineEndsGrowTheBlockAndKeepUnitsWhole) {
  using Buffer = VMemoryBuffer<1024, 2, 1048576>;
  // Native UTF-16: the block grows to take every pair.
  Buffer utf16;
  std::u16string text;
  for (int i = 0; i < 700; ++i) text += u"x\n";
  ASSERT_TRUE(utf16.PutData(0, text.data(), text.size() * 2));
  ASSERT_TRUE(utf16.SetAllocatedSize(utf16.GetDataSize()));
  VString::ConvertCarriageReturns(utf16, VTC_UTF_16, eCRM_CRLF);
  ASSERT_EQ(utf16.GetDataSize(), 700u * 3 * 2);
  const char16_t* converted = static_cast<const char16_t*>(utf16.GetDataPtr());
  EXPECT_EQ(std::u16string(converted, 6), u"x\r\nx\r\n");
  EXPECT_EQ(std::u16string(converted + 2097, 3), u"x\r\n");

  // Bytes: a zero byte stays.
  Buffer bytes;
  ASSERT_TRUE(bytes.PutData(0, "a\0\r\nb\r", 6));
  VString::ConvertCarriageReturns(bytes, VTC_UTF_8, eCRM_LF);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes.GetDataPtr()), bytes.GetDataSize()),
            std::string("a\0\nb\n", 5));

  // Big-endian UTF-16: U+0D0A is text, not a CR LF, and a line end stays
  // two bytes wide.
  Buffer bigEndian;
  const uint8_t be[] = {0x0D, 0x0A, 0x00, 0x0A, 0x00, 'z'};
  ASSERT_TRUE(bigEndian.PutData(0, be, sizeof(be)));
  VString::ConvertCarriageReturns(bigEndian, VTC_UTF_16_BIGENDIAN, eCRM_CRLF);
  const uint8_t* out = static_cast<const uint8_t*>(bigEndian.GetDataPtr());
  EXPECT_EQ(std::vector<uint8_t>(out, out + bigEndian.GetDataSize()),
            (std::vector<uint8_t>{0x0D, 0x0A, 0x00, 0x0D, 0x00, 0x0A, 0x00, 'z'}));

  // A last odd byte of a UTF-16 buffer moves with the end of the data.
  Buffer odd;
  const uint8_t oddBytes[] = {'\n', 0, 'q', 0, 0x7E};
  ASSERT_TRUE(odd.PutData(0, oddBytes, sizeof(oddBytes)));
  VString::ConvertCarriageReturns(odd, VTC_UTF_16, eCRM_CRLF);
  out = static_cast<const uint8_t*>(odd.GetDataPtr());
  EXPECT_EQ(std::vector<uint8_t>(out, out + odd.GetDataSize()),
            (std::vector<uint8_t>{'\r', 0, '\n', 0, 'q', 0, 0x7E}));

  // No charset: nothing changes.
  Buffer none;
  ASSERT_TRUE(none.PutData(0, "\n", 1));
  VString::ConvertCarriageReturns(none, VTC_UNKNOWN, eCRM_CRLF);
  EXPECT_EQ(none.GetDataSize(), 1u);
}

// ------------------------------------------------ case and white space

TEST(VStringNumbers, CaseAndNormalizationGoThroughTheSettings) {
  VString s = U(u"Stra\u00dfe \u00e0");
  s.ToUpperCase();
  EXPECT_EQ(Show(s), "STRASSE \\u00C0");  // one unit may map to several
  s.ToLowerCase();
  EXPECT_EQ(Show(s), "strasse \\u00E0");

  // Long texts take the measured path.
  std::u16string longText(600, u'\u00df');
  VString wide = U(longText.c_str());
  wide.ToUpperCase();
  EXPECT_EQ(wide.GetLength(), 1200);
  EXPECT_EQ(wide.GetUniChar(1200), 'S');

  // Normalization keeps every unit as it is, composed or not.
  for (const char16_t* text : {u"\u00e9", u"e\u0301"}) {
    VString accent = U(text);
    accent.Decompose();
    EXPECT_EQ(Show(accent), Show(U(text)));
    accent.Compose();
    EXPECT_EQ(Show(accent), Show(U(text)));
  }
}

TEST(VStringNumbers, WhiteSpaceComesOffBothEnds) {
  int leading = -1, trailing = -1;
  VString s = U(u" \tab \t");
  s.RemoveWhiteSpaces(true, true, &leading, &trailing);
  EXPECT_EQ(Show(s), "ab");
  EXPECT_EQ(leading, 2);
  EXPECT_EQ(trailing, 2);

  VString blank("   ");
  blank.RemoveWhiteSpaces(true, true, &leading, &trailing);
  EXPECT_EQ(Show(blank), "");
  EXPECT_EQ(leading, 3);
  EXPECT_EQ(trailing, 0);

  // A high surrogate left last goes too; the count is the white space's.
  VString pair = U(u"a\xd83d ");
  pair.RemoveWhiteSpaces(false, true, &leading, &trailing);
  EXPECT_EQ(Show(pair), "a");
  EXPECT_EQ(leading, 0);
  EXPECT_EQ(trailing, 1);

  // With a manager its own space class counts: no-break space yes, tab no.
  VIntlMgr* mgr = VTask::GetCurrentIntlManager();
  VString nbsp = U(u"\u00a0\u3000x\t\u00a0");
  nbsp.RemoveWhiteSpaces(true, true, &leading, &trailing, mgr);
  EXPECT_EQ(Show(nbsp), "x\\u0009");
  EXPECT_EQ(leading, 2);
  EXPECT_EQ(trailing, 1);

  // A long text cut short gives back its block.
  VString padded((std::string("x") + std::string(200, ' ')).c_str());
  padded.RemoveWhiteSpaces(false, true);
  EXPECT_EQ(Show(padded), "x");
  EXPECT_LT(In::MaxLength(padded), 40);
}

// ------------------------------------------------------- blocks, buffers

TEST(VStringNumbers, BlocksCarryPrefixAndTerminatorWithinTheirSize) {
  uint8_t block[16];
  std::memset(block, 0xEE, sizeof(block));
  EXPECT_EQ(VString("abc").ToBlock(block, sizeof(block), VTC_UTF_8, true, true), 3u);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 6), (std::vector<uint8_t>{3, 'a', 'b', 'c', 0, 0xEE}));

  std::memset(block, 0xEE, sizeof(block));
  EXPECT_EQ(VString("ab").ToBlock(block, sizeof(block), VTC_UTF_16, true, true), 4u);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 9),
            (std::vector<uint8_t>{2, 0, 'a', 0, 'b', 0, 0, 0, 0xEE}));

  // Cut to the room left, never inside a character.
  std::memset(block, 0xEE, sizeof(block));
  EXPECT_EQ(U(u"a\u00e9\u00e9").ToBlock(block, 5, VTC_UTF_8, true, false), 3u);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 5), (std::vector<uint8_t>{'a', 0xC3, 0xA9, 0, 0xEE}));

  // A block too small for the reserved bytes is left alone.
  std::memset(block, 0xEE, sizeof(block));
  EXPECT_EQ(VString("abc").ToBlock(block, 1, VTC_UTF_16, true, false), 0u);
  EXPECT_EQ(VString("abc").ToBlock(block, 1, VTC_UTF_8, true, true), 0u);
  EXPECT_EQ(VString("abc").ToBlock(block, 0, VTC_UTF_8, false, false), 0u);
  EXPECT_EQ(block[0], 0xEE);

  // A count that does not fit the prefix (one byte, or one UTF-16 unit)
  // gives 0 there and as the result; the text is copied all the same.
  struct Case {
    CharSet charSet;
    int units;
    size_t result;
    uint32_t prefix;
  } cases[] = {
      {VTC_UTF_8, 255, 255, 255},          {VTC_UTF_8, 256, 0, 0},     {VTC_UTF_8, 300, 0, 0},
      {VTC_UTF_16, 65535, 0x1FFFE, 65535}, {VTC_UTF_16, 65536, 0, 0}, {VTC_UTF_16, 70000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    const size_t unitBytes = c.charSet == VTC_UTF_16 ? 2 : 1;
    const size_t copied = static_cast<size_t>(c.units) * unitBytes;
    // Prefix, units, terminator and one byte that stays as it was.
    std::vector<uint8_t> large(unitBytes + copied + unitBytes + 1, 0xEE);
    VString text(std::string(static_cast<size_t>(c.units), 'z').c_str());
    EXPECT_EQ(text.ToBlock(large.data(), large.size(), c.charSet, true, true), c.result);
    EXPECT_EQ(unitBytes == 2 ? large[0] | large[1] << 8 : large[0], c.prefix);
    EXPECT_EQ(large[unitBytes], 'z');
    EXPECT_EQ(large[copied], 'z');
    EXPECT_EQ(std::vector<uint8_t>(large.begin() + static_cast<ptrdiff_t>(unitBytes + copied), large.end()),
              (unitBytes == 2 ? std::vector<uint8_t>{0, 0, 0xEE} : std::vector<uint8_t>{0, 0xEE}));
  }
}

TEST(VStringNumbers, BuffersHoldTheWholeEncodedText) {
  VMemoryBuffer<1024, 2, 1048576> buffer;
  ASSERT_TRUE(buffer.PutData(0, "old bytes", 9));
  EXPECT_TRUE(U(u"\u00e9\u20ac").ToBuffer(buffer, VTC_UTF_8));
  const uint8_t* data = static_cast<const uint8_t*>(buffer.GetDataPtr());
  EXPECT_EQ(std::vector<uint8_t>(data, data + buffer.GetDataSize()),
            (std::vector<uint8_t>{0xC3, 0xA9, 0xE2, 0x82, 0xAC}));

  std::u16string longText(5000, u'\u4e2d');
  EXPECT_TRUE(U(longText.c_str()).ToBuffer(buffer, VTC_UTF_8));
  EXPECT_EQ(buffer.GetDataSize(), 15000u);

  EXPECT_TRUE(VString("").ToBuffer(buffer, VTC_UTF_16));
  EXPECT_EQ(buffer.GetDataSize(), 0u);
  EXPECT_FALSE(VString("x").ToBuffer(buffer, VTC_UNKNOWN));
}

TEST(VStringNumbers, ByteOrderMarkChoosesTheCharset) {
  VString s;
  EXPECT_EQ(s.FromBlockWithOptionalBOM("\xEF\xBB\xBF" "a", 4, VTC_UTF_16), VTC_UTF_8);
  EXPECT_EQ(Show(s), "a");
  EXPECT_EQ(s.FromBlockWithOptionalBOM("\xFF\xFE" "b\0", 4, VTC_UTF_8), VTC_UTF_16);
  EXPECT_EQ(Show(s), "b");
  EXPECT_EQ(s.FromBlockWithOptionalBOM("\xFF\xFE\0\0" "c\0\0\0", 8, VTC_UTF_8), VTC_UTF_32);
  EXPECT_EQ(Show(s), "c");
  EXPECT_EQ(s.FromBlockWithOptionalBOM("\xFE\xFF\0f", 4, VTC_UTF_8), VTC_UTF_16_BIGENDIAN);
  EXPECT_EQ(Show(s), "f");
  EXPECT_EQ(s.FromBlockWithOptionalBOM("\0\0\xFE\xFF\0\0\0g", 8, VTC_UTF_8), VTC_UTF_32_BIGENDIAN);
  EXPECT_EQ(Show(s), "g");
  EXPECT_EQ(s.FromBlockWithOptionalBOM("d\xC3\xA9", 3, VTC_UTF_8), VTC_UTF_8);
  EXPECT_EQ(Show(s), "d\\u00E9");
  // A block shorter than any mark is decoded as it is.
  EXPECT_EQ(s.FromBlockWithOptionalBOM("e", 1, VTC_UTF_8), VTC_UTF_8);
  EXPECT_EQ(Show(s), "e");
  EXPECT_EQ(s.FromBlockWithOptionalBOM("", 0, VTC_UTF_8), VTC_UTF_8);
  EXPECT_EQ(Show(s), "");
}

// ------------------------------------------------------------ values

TEST(VStringNumbers, ValuesConvertThroughTheirOwnTexts) {
  NumberValue number(-17);
  VString s("x");
  s.FromValue(number);
  EXPECT_EQ(Show(s), "-17");

  VString("  42").GetValue(number);
  EXPECT_EQ(number.fValue, 42);

  VString target;
  VString("copied").GetValue(target);
  EXPECT_EQ(Show(target), "copied");
  VString other;
  VString("same").GetString(other);
  EXPECT_EQ(Show(other), "same");

  TextTime time;
  s.FromTime(time);
  EXPECT_EQ(Show(s), "2024-02-03T04:05:06.007Z");
  VString("2001-01-01T00:00:00.000Z").GetTime(time);
  EXPECT_EQ(Show(time.fRead), "2001-01-01T00:00:00.000Z");

  TextDuration duration;
  s.FromDuration(duration);
  EXPECT_EQ(Show(s), "90000");
  VString("1500").GetDuration(duration);
  EXPECT_EQ(Show(duration.fRead), "1500");
}

TEST(VStringNumbers, FreeConversionsGiveDecimalAndUTF8Texts) {
  EXPECT_EQ(Show(ToString(-5)), "-5");
  EXPECT_EQ(Show(ToString(INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(Show(ToString(18446744073709551615UL)), "18446744073709551615");
  EXPECT_EQ(Show(ToString(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(Show(ToString(7LL)), "7");

  EXPECT_EQ(to_string(VString()), "");
  EXPECT_EQ(to_string(U(u"a\u00e9\u20ac\U0001F600")), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // A lone surrogate takes what the converter gives it, and nothing after
  // it is lost.
  std::string lone = to_string(U(u"\xd800x"));
  EXPECT_EQ(lone.size(), 4u);
  EXPECT_EQ(lone.back(), 'x');
  std::u16string longText;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    longText += u"ab\u00e9";
    expected += "ab\xC3\xA9";
  }
  EXPECT_EQ(to_string(U(longText.c_str())), expected);
}
