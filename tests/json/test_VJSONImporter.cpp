/*
 * Checks the JSON reader on text, UTF-8 bytes and files, mostly with tables of inputs and the
 * value, error codes and error parameters each must give. Where a table cannot cover enough, the
 * result is compared with a second path: bytes against their decoded text, numbers against strtod,
 * files against text decoded beforehand. Random inputs use fixed seeds, so a failure comes back on
 * each run. Later tests work on containers after the reading, when they are changed, outlive their
 * tree or are destroyed on another thread. Nearly all checks go through Describe or Json, which
 * turn a value into text that can be compared.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "JSONTestSupport.h"
#include "json/JSONNumberReader.h"
#include "files/VFile.h"
#include "values/VTime.h"
#include "values/VValueBag.h"

namespace qorv::testing {
namespace {

// The value as the tests compare it: its compact text, or "undefined".
std::string Describe(const VJSONValue& inValue) { return inValue.IsUndefined() ? "undefined" : Json(inValue); }

// In the tables below the cause comes first and k550 last: the reader raises the particular error,
// then the general one, which is also the code it returns.
constexpr VError k550 = VE_JSON_IMPORT_FAILED;
constexpr VError k551 = VE_JSON_UNEXPECTED_TOKEN;
constexpr VError k552 = VE_JSON_UNTERMINATED_STRING;
constexpr VError k553 = VE_JSON_TRAILING_COMMA;
constexpr VError k554 = VE_JSON_UNEXPECTED_END;

// A failed reading keeps what was complete in the outermost container, unless the options ask
// otherwise. An inner container that was not closed is left out whole.
TEST(JSONImporter, ReadsTextAndRefusesWhatIsMalformed) {
  struct Case {
    const char* text;
    // As the rows show, 0x1 leaves undefined after a failure, 0x2 refuses bare words and unclosed
    // strings, and 0x4 silences an unexpected token but not a trailing comma.
    uint32_t options;
    const char* value;  // what the target holds afterwards
    std::vector<VError> raised;
  };
  // Two rows traced: "[1,[2,3" ends inside the inner array, so only the 1 had been added and "[1]"
  // remains; "1 2" gives 1 without an error, because the reading stops after the first value and
  // what follows is not looked at.
  const Case cases[] = {
      {"", 0, "undefined", {k554, k550}},
      {"   ", 0, "undefined", {k554, k550}},
      {"1 2", 0, "1", {}},
      {"[]", 0, "[]", {}},
      {"{}", 0, "{}", {}},
      {" { \"a\" : [ true , false , null ] } ", 0, "{\"a\":[true,false,null]}", {}},
      {"{\"a\":1,}", 0, "{\"a\":1}", {k553, k550}},
      {"{\"a\":1,}", 0x1, "undefined", {k553, k550}},
      {"[1,2,]", 0, "[1,2]", {k553, k550}},
      {"[1,[2,3", 0, "[1]", {k554, k550}},
      {"{\"a\":{\"b\":1,\"c\":[}", 0, "{}", {k551, k550}},
      {"{a:1}", 0, "{\"a\":1}", {}},
      {"{a:1}", 0x2, "{}", {k551, k550}},
      {"hello", 0, "\"hello\"", {}},
      {"hello", 0x2, "undefined", {k551, k550}},
      {"[NaN]", 0, "[\"NaN\"]", {}},
      {"\"abc", 0, "\"abc\"", {}},
      {"\"abc", 0x2, "undefined", {k552, k550}},
      {"{\"a\" 1}", 0, "{}", {k551, k550}},
      {"{\"a\":1 \"b\":2}", 0, "{\"a\":1}", {k551, k550}},
      {"[1 2]", 0, "[1]", {k551, k550}},
      {"{\"a\":1", 0, "{\"a\":1}", {k554, k550}},
      {"[,1]", 0, "[]", {k551, k550}},
      {"]", 0, "undefined", {k551, k550}},
      {"{\"a\":1,}", 0x4, "{\"a\":1}", {k553, k550}},
      {"{\"a\":1,\"a\":2}", 0, "{\"a\":2}", {}},
      // Numbers: the syntax is checked whatever the options.
      {"-0.5e+3", 0, "-500", {}},
      {"[1E400,-1e400,1e-400]", 0, "[null,null,0]", {}},
      {"01", 0, "undefined", {k551, k550}},
      {"1.", 0, "undefined", {k551, k550}},
      {"1.e5", 0, "undefined", {k551, k550}},
      {"-x", 0, "undefined", {k551, k550}},
      {"1e", 0, "undefined", {k551, k550}},
      {"-", 0, "undefined", {k551, k550}},
      {"[-]", 0, "[]", {k551, k550}},
      // Escapes.
      {"\"\\u00e9\\/\\q\\u00G1\"", 0, "\"\xC3\xA9/q\\u0001\"", {}},
      {"\"\\ud83d\\ude00\"", 0, "\"\xF0\x9F\x98\x80\"", {}},
      {"\"a\\\"b\\\\c\\b\\f\\n\\r\\t\"", 0, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\"", {}},
      {"\"x\\u12\"", 0, "\"x\"", {}},
      {"\"x\\", 0, "\"x\\u0000\"", {}},
      {"\"a\\u0000b\"", 0, "\"a\\u0000b\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts as true, a value no row expects, so that "undefined" proves the reader reset the
    // target.
    VJSONValue value(JSON_true);
    ErrorCatcher errors;
    const VError error = VJSONImporter::ParseString(VString(c.text), value, c.options);
    EXPECT_EQ(error, c.raised.empty() ? VE_OK : k550);
    EXPECT_EQ(Describe(value), c.value);
    EXPECT_EQ(errors.Codes(), c.raised);
  }
  // Token errors kept quiet still fail the reading.
  VJSONValue value;
  ErrorCatcher errors;
  EXPECT_EQ(VJSONImporter::ParseString(VString("[1 2]"), value, 0x4), k550);
  EXPECT_EQ(Describe(value), "[1]");
  EXPECT_TRUE(errors.Codes().empty());
}

// Checks the parameters of the errors, not only their codes: what was met, which tokens could have
// stood there, and the place.
TEST(JSONImporter, TellsWhatItFoundAndWhere) {
  struct Case {
    const char* text;
    VError code;
    const char* found;
    const char* expected;
    int32_t line;
    // Counts from 1, as the line does. For an unexpected token it is where the token begins; at
    // the end of the text it is one past the last character, so "[" gives 2.
    int32_t position;
    uint32_t options = 0;
  };
  const Case cases[] = {
      {"[1,\n 2,\n  }]", k551, "}", "\" 0-9 null true false { [", 3, 3},
      {"{\r\n\"a\" 1}", k551, "1", ":", 2, 5},
      {"{\"a\":1 \"b\"}", k551, "\"", "} ,", 1, 8},
      {"[\r\r  01]", k551, "01", "+- 0-9 eE", 3, 3},
      {"{\"a\":[1,2}", k551, "}", "] ,", 1, 10},
      {"", k554, "", "\" 0-9 null true false { [", 1, 1},
      {"[", k554, "", "\" 0-9 null true false { [ ]", 1, 2},
      {"{", k554, "", "\" }", 1, 2},
      {"{\"a\":1,", k554, "", "\"", 1, 8},
      // A word where an element may stand: the closing bracket may too.
      {"[hello]", k551, "hello", "\" 0-9 null true false { [ ]", 1, 2, 0x2},
      {"[1,\n hello]", k551, "hello", "\" 0-9 null true false { [ ]", 2, 2, 0x2},
      {"{\"a\": hello}", k551, "hello", "\" 0-9 null true false { [", 1, 7, 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VJSONValue value;
    ErrorCatcher errors;
    // An importer object is needed here because the source name has to be set between construction
    // and parsing.
    VJSONImporter importer(VString(c.text), c.options);
    importer.SetSourceName(VString("/tmp/a.json"));
    EXPECT_EQ(importer.Parse(value), k550);
    EXPECT_EQ(errors.Parameter(c.code, "found"), c.found);
    EXPECT_EQ(errors.Parameter(c.code, "expected"), c.expected);
    EXPECT_EQ(errors.Parameter(k550, "line"), std::to_string(c.line));
    EXPECT_EQ(errors.Parameter(k550, "position"), std::to_string(c.position));
    // The name comes with a comma and a blank added, ready to stand in front of the rest of a
    // message.
    EXPECT_EQ(errors.Parameter(k550, "source"), "/tmp/a.json, ");
  }
}

// All that a reading of the bytes tells (result, value, each error with its
// parameters), read from the bytes themselves or from their decoded text.
std::string Reading(const std::string& inBytes, uint32_t inOptions, bool inFromBytes) {
  // Holds true beforehand, so a path that leaves the target alone tells something other than one
  // that sets it to undefined.
  VJSONValue value(JSON_true);
  ErrorCatcher errors;
  VError error;
  if (inFromBytes) {
    error = VJSONImporter::ParseUTF8(inBytes.data(), inBytes.size(), value, inOptions);
  } else {
    VString text;
    // The other path: decode the whole block first, then read UTF-16 units. Both paths must tell
    // the same string.
    text.FromBlock(inBytes.data(), inBytes.size(), VTC_UTF_8);
    error = VJSONImporter::ParseString(text, value, inOptions);
  }
  std::string told = std::to_string(NumberOfVError(error)) + " " + Describe(value);
  for (VError code : errors.Codes()) {
    told += " | " + std::to_string(NumberOfVError(code));
    // Asks each error for all the names, whether or not it carries them, so a parameter present on
    // one path only shows up as a difference.
    for (const char* name : {"found", "expected", "token", "line", "position", "source"})
      told += std::string(" ") + name + "=" + errors.Parameter(code, name);
  }
  return told;
}

TEST(JSONImporter, ReadsUTF8BytesAsItReadsTheirDecodedText) {
  // Texts where the bytes and their decoding part ways: sequences that
  // decode alone or to ASCII (overlong forms, which the decoding takes for
  // quotes, blanks and brackets), sequences cut by a delimiter or by the
  // end, characters escaped or after "\u", and errors placed after wide
  // characters (their column counts UTF-16 units).
  const std::vector<std::string> texts = {
      "{\"caf\xC3\xA9\":\"\xE4\xB8\xAD\xF0\x9F\x98\x80\"}", "[\"\xC0\xA2]\"]", "[1,\xC0\xA0 2]", "{\"a\"\xC0\xBA 1}",
      "[tr\xC1\xB5" "e]", "[\"a\xE9\"]", "[\"a\xE9", "[\"a\xF0\x9F\x98", "[\xF0\x9F\x98", "{\"a\":1 \xE9",
      "[\xE9]", "[\x80\xBF]", "\"\\\xC3\xA9\\\xF0\x9F\x98\x80\"", "\"\\u00\xC3\xA9\"", "\"\\u\xC3\xA9\xC3\xA9\"",
      "\"\\u\xC3\xA9\"", "[\xF4\x90\x80\x80]", "[\"\xF8\x88\x80\x80\x80\"]", "[\"\xFC\x84\x80\x80\x80\x80\"]",
      "[\"\xED\xA0\x80\"]", "\xEF\xBB\xBF{}", "{\"\xC3\xA9\xC3\xA9\": \xE2\x82\xAC}", "[1e\xE2\x88\x92" "5]",
      "[1\xC3\xA9]", "\xC3\xA9\xC3\xA9\n  {\"a\" 1}", "[\"\xE4\xB8\xAD\",\n \xE4\xB8\xAD:]", "[\"a\0b\"]",
      std::string("[\"a\0b\"]", 7), std::string("[1,\0 2]", 7), "{\"x\xC3\":1}", "[\"\\\xC3\"]", "\"\\",
      "{\"__PRIVATE_BINARY_OBJECT\":\"AwIAAABhAGIA\"}", "[\xC3\xA9\xC3]", "{\xC3\xA9:1}",
  };
  // Every text is read under each of these, since an option can send the two readings down other
  // branches.
  const uint32_t options[] = {0x0, 0x1, 0x2, 0x4, 0xC0, 0x100};
  for (const std::string& text : texts)
    for (uint32_t option : options)
      EXPECT_EQ(Reading(text, option, true), Reading(text, option, false)) << option << " " << ::testing::PrintToString(text);

  // Texts made of pieces that matter to either reading.
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "00e9", "d83d", "a", "1", "-", ".5", "e", "E+2", " ", "\n",
      "\r", "\t", std::string(1, '\0'), "true", "null", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE4\xB8\xAD", "\xE9", "\x80",
      "\xC0\xA2", "\xC0\xA0", "\xC1\x9D", "\xE0\x80\xBA", "\xF0\x80\x80\xAC", "\xF4\x90\x80\x80", "\xE2\x88\x92", "\xF0"};
  // A fixed seed repeats the same 6000 texts on each run.
  std::mt19937 random(17);
  for (int i = 0; i < 6000; ++i) {
    std::string text;
    const size_t count = random() % 14;
    // Joins 0 to 13 pieces without regard to syntax. Some pieces are cut sequences, so a lead byte
    // may stand right before a quote or bracket, where a byte reader could swallow the delimiter
    // or split the sequence elsewhere than the decoder does.
    for (size_t k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
    const uint32_t option = options[random() % (sizeof(options) / sizeof(options[0]))];
    ASSERT_EQ(Reading(text, option, true), Reading(text, option, false)) << option << " " << ::testing::PrintToString(text);
  }
}

TEST(JSONImporter, ReadsEveryNumberAsTheNearestDouble) {
  // Many digits and exponents near the quick paths' limits, against the C
  // library's reading, which rounds correctly.
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    std::string text = (random() % 2 == 0) ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 22);
    // The first digit is 1 to 9, because a leading zero followed by digits is malformed.
    text += static_cast<char>('1' + random() % 9);
    for (int d = 1; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    // The offset is smaller than the digit count, so the point falls after the first digit at the
    // earliest: "-123" can become "-1.23", "-12.3" or "-123.", but not "-.123".
    if (random() % 2 == 0) text.insert(text.size() - static_cast<size_t>(random() % digits), ".");
    // A point at the very end is no JSON number, so it gets a digit.
    if (text.back() == '.') text += '0';
    if (random() % 2 == 0) text += "e" + std::to_string(static_cast<int>(random() % 80) - 40);
    const double expected = std::strtod(text.c_str(), nullptr);
    const double read = Parse(text).GetNumber();
    // Compares the bits, not the values: == would take -0 for 0 and so miss a lost sign.
    ASSERT_EQ(std::memcmp(&read, &expected, sizeof(read)), 0) << text;
  }
  // The whole exponent range, the shortest texts of random doubles, and the
  // texts where rounding is hardest: ties between two doubles, subnormals,
  // the largest double and the first text beyond it.
  std::vector<std::string> texts = {"2.2250738585072011e-308", "2.2250738585072014e-308", "4.9406564584124654e-324",
                                    "2.4703282292062327e-324", "2.4703282292062328e-324", "1.7976931348623157e308",
                                    "1.7976931348623159e308", "9007199254740993", "9007199254740995", "1e23",
                                    "8.98846567431158e307", "7.2057594037927933e16", "1e-342", "1e-343", "1e308",
                                    "1.00000000000000011102230246251565404236316680908203125",
                                    "1.00000000000000011102230246251565404236316680908203124",
                                    "100000000000000000000000000000000000001", "0.000000000000000000000000000000000000000000123"};
  // Zeros after the point that take a long exponent back into range.
  for (const char* exponent : {"e1000000", "e100050", "e-1000000"})
    texts.push_back("0." + std::string(99990, '0') + "1" + exponent);
  // More digits than the quick paths take, beyond the doubles on the side
  // the exponent's sign does not tell.
  texts.push_back("1" + std::string(400, '0') + "e-10");
  // About -1.2e314, so it must overflow to minus infinity although its exponent is negative.
  texts.push_back("-12345678901234567890" + std::string(300, '0') + "e-5");
  // About 1.2e-396, so it must become 0 although its exponent is positive.
  texts.push_back("0." + std::string(400, '0') + "12345678901234567890e5");
  // About -1.2e-321: far below the normal doubles but still above the smallest subnormal, so it
  // must not be flushed to zero.
  texts.push_back("-0." + std::string(400, '0') + "12345678901234567890e+80");
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random numbers, so that every exponent is as likely as the next and
    // subnormals occur too.
    const uint64_t bits = random();
    double number;
    std::memcpy(&number, &bits, sizeof(number));
    // Infinities and NaNs have no text as a JSON number.
    if (!std::isfinite(number)) continue;
    char text[40];
    // 15 to 17 significant digits. With 17 the text names its double uniquely; with fewer it lies
    // a little beside it, and the reader must round as strtod does.
    std::snprintf(text, sizeof(text), "%.*g", 15 + static_cast<int>(random() % 3), number);
    texts.push_back(text);
    // Exponents from -350 to 349 with up to nine digits run past both ends of the double range.
    texts.push_back(std::to_string(1 + random() % 999999999) + "e" + std::to_string(static_cast<int>(random() % 700) - 350));
  }
  for (const std::string& text : texts) {
    const double expected = std::strtod(text.c_str(), nullptr);
    const double read = Parse(text).GetNumber();
    ASSERT_EQ(std::memcmp(&read, &expected, sizeof(read)), 0) << text;
  }
}

// A number is its whole syntax or nothing: a point or an exponent mark
// without its digits gives no number, not the number before it. UTF-16
// units and UTF-8 bytes alike.
TEST(JSONNumberReader, TakesOnlyWholeNumbers) {
  struct Case {
    const char* fText;
    bool fOK;
    double fNumber;  // when fOK
    // Counted on failure as well: it shows how far the scan got before it gave up. "1.5e-x" stops
    // at 5, in front of the x where a digit had to follow.
    size_t fStop;    // units read
  };
  // "0123" is a success that stops after 1 unit: the scanner takes the 0 as a whole number and
  // leaves the digits to its caller. The importer then refuses such text, as "01" in the first
  // table shows.
  const Case cases[] = {
      {"1", true, 1, 1},       {"1x", true, 1, 1},   {"-0.5e+3,", true, -500, 7}, {"0123", true, 0, 1},
      {"1.", false, 0, 2},     {"1.x", false, 0, 2}, {"1e", false, 0, 2},         {"1e+", false, 0, 3},
      {"1.5e-x", false, 0, 5}, {"-", false, 0, 1},   {"-x", false, 0, 1},         {"x", false, 0, 0},
      {".5", false, 0, 0},     {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fText);
    const std::string bytes = c.fText;
    // Widening byte by byte gives the right units because all the texts are ASCII.
    const std::u16string units(bytes.begin(), bytes.end());
    double fromUnits = 42, fromBytes = 42;
    // Set to the opposite of what is expected, so a scanner that does not write the flag fails the
    // check.
    bool unitsOK = !c.fOK, bytesOK = !c.fOK;
    const UniChar* unitStop = ScanJSONNumber(reinterpret_cast<const UniChar*>(units.data()),
                                             reinterpret_cast<const UniChar*>(units.data()) + units.size(), &fromUnits,
                                             &unitsOK);
    const auto* first = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* byteStop = ScanJSONNumber(first, first + bytes.size(), &fromBytes, &bytesOK);
    EXPECT_EQ(unitsOK, c.fOK);
    EXPECT_EQ(bytesOK, c.fOK);
    EXPECT_EQ(static_cast<size_t>(unitStop - reinterpret_cast<const UniChar*>(units.data())), c.fStop);
    EXPECT_EQ(static_cast<size_t>(byteStop - first), c.fStop);
    // Untouched when there is no number.
    EXPECT_EQ(fromUnits, c.fOK ? c.fNumber : 42);
    EXPECT_EQ(fromBytes, c.fOK ? c.fNumber : 42);
  }
}

TEST(JSONImporter, MakesDatesOnlyWhenAsked) {
  struct Case {
    const char* text;
    uint32_t options;
    bool date;
  };
  // Read by rows, 0x80 turns bare dates into dates, and 0x40 does so for text between "!!" marks.
  // With 0x200 added to 0x40 a marked day still counts, but one with a time stays a string. Under
  // 0x80 alone a time is refused as well.
  const Case cases[] = {
      {"\"2024-05-01\"", 0, false},
      {"\"2024-05-01\"", 0x80, true},
      {"\"2024-05-01T10:20:30Z\"", 0x80, false},
      {"\"!!2024-05-01!!\"", 0x40, true},
      {"\"!!2024-05-01!!\"", 0x240, true},
      {"\"!!2024-05-01T10:20:30Z!!\"", 0x40, true},
      {"\"!!2024-05-01T10:20:30Z!!\"", 0x240, false},
      {"\"!!!!\"", 0x40, false},
      {"\"2024-05-01\"", 0x240, false},
      {"\"2024-05-01\"", 0xC0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.options));
    const VJSONValue value = Parse(c.text, c.options);
    ASSERT_EQ(value.IsDate(), c.date);
    if (c.date) {
      short year, month, day;
      value.GetDate(&year, &month, &day);
      // Packs the parts into one number, 2024 * 10000 + 5 * 100 + 1, so that a single check covers
      // all three.
      EXPECT_EQ(year * 10000 + month * 100 + day, 20240501);
    }
  }
  // The value's own entry points choose the options.
  VJSONValue value;
  // With the last argument false both forms become dates; with true, only the marked one does.
  ASSERT_EQ(value.ParseFromString(VString("[\"2024-05-01\",\"!!2024-05-01!!\"]"), true, false), VE_OK);
  EXPECT_TRUE(value.GetArray()->GetAt(0).IsDate());
  EXPECT_TRUE(value.GetArray()->GetAt(1).IsDate());
  ASSERT_EQ(value.ParseFromString(VString("[\"2024-05-01\",\"!!2024-05-01!!\"]"), true, true), VE_OK);
  EXPECT_FALSE(value.GetArray()->GetAt(0).IsDate());
  EXPECT_TRUE(value.GetArray()->GetAt(1).IsDate());
}

TEST(JSONImporter, RecordsWhereEachMemberStands) {
  const char* text =
      "{\"a\": 1,\n"
      "  \"list\": [10,\n"
      "    {\"c\": \"x\"}, [2]],\n"
      "  \"b\": {}\n"
      "}";
  // The option makes the importer note a place for each member while it reads; the notes are
  // fetched from the importer afterwards.
  VJSONImporter importer(VString(text), 0x8);
  VJSONValue value;
  ASSERT_EQ(importer.Parse(value), VE_OK);
  const VJSONObject* places = importer.GetPathsLines();
  ASSERT_NE(places, nullptr);
  // Lines count from 1 but offsets from 0, unlike the positions in errors. For a property the
  // place is the opening quote of its name, for an element the start of its value: in the second
  // line the quote of "list" is at 2 and the 10 at 11. The key "}" stands for the closing brace of
  // the root.
  const struct {
    const char* path;
    const char* place;
  } expected[] = {
      {"a", "{\"line\":1,\"offset\":1}"},         {"list", "{\"line\":2,\"offset\":2}"},
      {"list[0]", "{\"line\":2,\"offset\":11}"},  {"list[1]", "{\"line\":3,\"offset\":4}"},
      {"list[1].c", "{\"line\":3,\"offset\":5}"}, {"list[2]", "{\"line\":3,\"offset\":16}"},
      {"list[2][0]", "{\"line\":3,\"offset\":17}"}, {"b", "{\"line\":4,\"offset\":2}"},
      {"}", "{\"line\":5,\"offset\":0}"},
  };
  for (const auto& e : expected) EXPECT_EQ(Json(places->GetProperty(VString(e.path))), e.place) << e.path;
  // Together with the loop this proves that nothing besides the listed paths was recorded.
  EXPECT_EQ(places->GetCount(), sizeof(expected) / sizeof(expected[0]));
}

// The option must reach containers at each depth, objects and arrays alike; without it a tree has
// no locker at all.
TEST(JSONImporter, PutsEveryContainerUnderOneLockerWhenAsked) {
  const VJSONValue value = Parse("{\"a\":[{\"b\":1}],\"c\":{}}", 0x100);
  const VRefPtr<VStorageLocker> locker = value.GetObject()->GetStorageLocker();
  ASSERT_NE(locker, nullptr);
  const VJSONValue list = value.GetProperty(VString("a"));
  EXPECT_EQ(list.GetArray()->GetStorageLocker(), locker);
  EXPECT_EQ(list.GetArray()->GetAt(0).GetObject()->GetStorageLocker(), locker);
  EXPECT_EQ(value.GetProperty(VString("c")).GetObject()->GetStorageLocker(), locker);
  EXPECT_EQ(Parse("{}").GetObject()->GetStorageLocker(), nullptr);
}

TEST(JSONImporter, RefusesNestingPastTheBoundAsMalformedText) {
  for (const char* brackets : {"[", "{\"a\":"}) {
    std::string within, beyond;
    // Exactly as many open brackets as are allowed; beyond has one more. The second round does the
    // same with objects, whose levels must count like those of arrays.
    for (int i = 0; i < kJSONMaxNestingDepth; ++i) within += brackets;
    beyond = within + brackets;
    ErrorCatcher errors;
    VJSONValue value;
    EXPECT_EQ(VJSONImporter::ParseString(VString((within + "1").c_str()), value, 0x1), k550);
    // Within the bound the reader gets through all brackets and the 1, and fails only because the
    // text ends. Past it, the check below sees an unexpected token instead, raised at the bracket
    // that goes too deep.
    EXPECT_EQ(errors.Codes(), (std::vector<VError>{k554, k550})) << "unclosed, but within the bound";
    ErrorCatcher deeper;
    EXPECT_EQ(VJSONImporter::ParseString(VString((beyond + "1").c_str()), value, 0x1), k550);
    EXPECT_EQ(deeper.Codes(), (std::vector<VError>{k551, k550}));
    EXPECT_TRUE(value.IsUndefined());
  }
  std::string deep;
  for (int i = 0; i < kJSONMaxNestingDepth; ++i) deep += "[";
  for (int i = 0; i < kJSONMaxNestingDepth; ++i) deep += "]";
  // The bound itself is allowed: closed properly, this depth reads without trouble.
  EXPECT_TRUE(Parse(deep).IsArray());
}

TEST(JSONImporter, ReadsAnObjectOfManyMembers) {
  // Every member found by name: the members are not found by a scan.
  constexpr int kMembers = 60000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // A second "m7" after all the others: it must replace the value without adding a member, so the
  // count stays at 60000.
  text += "\"m7\":\"again\"}";
  const VJSONValue value = Parse(text);
  const VJSONObject* object = value.GetObject();
  ASSERT_EQ(object->GetCount(), static_cast<size_t>(kMembers));
  // Samples every 997th member. 7 is no multiple of 997, so the replaced member is not among them.
  for (int i = 0; i < kMembers; i += 997)
    EXPECT_EQ(object->GetProperty(VString(("m" + std::to_string(i)).c_str())).GetNumber(), i);
  EXPECT_EQ(Json(object->GetProperty(VString("m7"))), "\"again\"");
  // The replaced member keeps the slot where its name first stood.
  EXPECT_EQ(Text(object->_GetOwnProperties()[7].GetName()), "m7");
  EXPECT_TRUE(object->GetProperty(VString("m60000")).IsUndefined());
}

TEST(JSONImporter, ContainersOutliveTheReaderGrowAndDieOnAnyThread) {
  // Containers read together share their memory: each must stay whole when
  // the others go, take members beyond those read, and may go on any
  // thread.
  std::string text = "[";
  for (int i = 0; i < 3000; ++i) text += "{\"n\":" + std::to_string(i) + ",\"list\":[1,2]},";
  // Ten entries but nine names, since "a" comes twice.
  text += "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9,\"a\":10}]";
  std::vector<VJSONValue> kept;
  {
    const VJSONValue all = Parse(text);
    const VJSONArray* array = all.GetArray();
    ASSERT_EQ(array->GetCount(), 3001u);
    // Takes 12 objects from far apart in the text, then the large last one. When the block ends
    // the rest of the tree dies and only these go on holding the shared memory.
    for (size_t i = 0; i < 3000; i += 250) kept.push_back(array->GetAt(i));
    kept.push_back(array->GetAt(3000));
  }
  // Leaves out the last entry, which has other members and is checked on its own below.
  for (size_t k = 0; k + 1 < kept.size(); ++k) {
    VJSONObject* object = kept[k].GetObject();
    EXPECT_EQ(object->GetProperty(VString("n")).GetNumber(), static_cast<double>(k * 250));
    VJSONArray* list = object->GetProperty(VString("list")).GetArray();
    // Grows the list from the 2 elements read to 40, past any room the reading left for it.
    // Removing the first two then leaves 38, beginning with 3.
    for (int i = 3; i <= 40; ++i) list->Push(VJSONValue(static_cast<double>(i)));
    for (int i = 0; i < 20; ++i) object->SetProperty(VString(("more" + std::to_string(i)).c_str()), VJSONValue(true));
    list->RemoveAt(0, 2);
    EXPECT_EQ(list->GetCount(), 38u);
    EXPECT_EQ(list->GetAt(0).GetNumber(), 3);
    // The two members that were read, "n" and "list", and the twenty added.
    EXPECT_EQ(object->GetCount(), 22u);
    EXPECT_TRUE(object->GetProperty(VString("more19")).IsTrue());
  }
  // A repeated name keeps its first place and takes the last value, also
  // in an object large enough to be indexed.
  const VJSONObject* repeated = kept.back().GetObject();
  EXPECT_EQ(repeated->GetCount(), 9u);
  EXPECT_EQ(Text(repeated->_GetOwnProperties()[0].GetName()), "a");
  EXPECT_EQ(repeated->GetProperty(VString("a")).GetNumber(), 10);
  EXPECT_EQ(repeated->GetProperty(VString("i")).GetNumber(), 9);
  // Moves the handles into the lambda so that the last references fall on the new thread. The raw
  // pointer repeated must not be used after this.
  std::thread([moved = std::move(kept)]() mutable { moved.clear(); }).join();
  // The first reading of a thread starts with a small chunk, which must
  // still hold a first container larger than itself.
  std::string large = "[[";
  for (int i = 0; i < 400; ++i) large += i > 0 ? ",1" : "1";
  large += "]]";
  std::thread([&large]() {
    const VJSONValue read = Parse(large);
    // The count is checked on the thread that did the reading, and the join keeps large alive for
    // as long as the lambda refers to it.
    EXPECT_EQ(read.GetArray()->GetAt(0).GetArray()->GetCount(), 400u);
  }).join();
}

TEST(JSONImporter, IndexedObjectsReadSideBySideKeepTheirMembers) {
  // Objects large enough to be indexed, read side by side into one chunk:
  // each finds every member by name, also after a change, and a change of
  // one leaves its neighbours whole.
  constexpr int kObjects = 200;
  constexpr int kMembers = 13;
  std::string text = "[";
  for (int k = 0; k < kObjects; ++k) {
    text += k > 0 ? ",{" : "{";
    for (int m = 0; m < kMembers; ++m) {
      // Each object names its members in another order.
      const int name = (m * 5 + k) % kMembers;
      // The value tells both object and name, such as 203 for p3 of object 2, so a lookup that
      // lands in a neighbour's member is noticed.
      text += (m > 0 ? ",\"p" : "\"p") + std::to_string(name) + "\":" + std::to_string(k * 100 + name);
    }
    text += "}";
  }
  text += "]";
  const VJSONValue all = Parse(text);
  const VJSONArray* array = all.GetArray();
  ASSERT_EQ(array->GetCount(), static_cast<size_t>(kObjects));
  // Changes the even objects only. The odd ones between them stay as read and would show any write
  // that ran over its own object's memory.
  for (int k = 0; k < kObjects; k += 2) {
    VJSONObject* object = array->GetAt(k).GetObject();
    object->RemoveProperty(VString("p3"));
    object->SetProperty(VString("added"), VJSONValue(true));
  }
  for (int k = 0; k < kObjects; ++k) {
    const VJSONObject* object = array->GetAt(k).GetObject();
    for (int name = 0; name < kMembers; ++name) {
      const VJSONValue value = object->GetProperty(VString(("p" + std::to_string(name)).c_str()));
      // The removed name must be missing in the changed objects, and all other names must still be
      // found there with their old values.
      if (k % 2 == 0 && name == 3)
        EXPECT_TRUE(value.IsUndefined()) << "object " << k;
      else
        EXPECT_EQ(value.GetNumber(), k * 100 + name) << "object " << k << ", member p" << name;
    }
    EXPECT_EQ(object->GetProperty(VString("added")).IsTrue(), k % 2 == 0) << "object " << k;
  }
}

TEST(JSONImporter, ReadsTheValueABinaryCarrierHolds) {
  // The string "ab" in the binary form; the other members go with the
  // carrier object.
  EXPECT_EQ(Json(Parse("{\"__PRIVATE_BINARY_OBJECT\":\"AwIAAABhAGIA\"}")), "\"ab\"");
  EXPECT_EQ(Json(Parse("{\"x\":1,\"__PRIVATE_BINARY_OBJECT\":\"AwIAAABhAGIA\"}")), "\"ab\"");
  // A carrier whose member is not a string is an ordinary object and is kept as it is.
  EXPECT_EQ(Json(Parse("{\"__PRIVATE_BINARY_OBJECT\":5}")), "{\"__PRIVATE_BINARY_OBJECT\":5}");
}

TEST(JSONImporter, SurvivesWhatTheFuzzerFound) {
  // Each text crashed the importer once; none may again.
  const struct {
    const char* text;
    uint32_t options;
  } found[] = {
      {"[{\"", 0xC},  // an unclosed empty name while places are recorded
  };
  for (const auto& f : found) {
    // Starts as success, so the check below passes only if Parse really reports the failure.
    VError error = VE_OK;
    Parse(f.text, f.options, &error);
    EXPECT_EQ(error, k550) << f.text;
  }
}

TEST(JSONImporter, ReadsAndWritesFiles) {
  // The process id in the name keeps runs at the same time from sharing a folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("json_files_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "data.json").native();
  VRefPtr<VFile> file = AdoptRef(new VFile(VString(path.c_str()), PosixPathStyle));
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before it is read.
  std::ofstream(path) << "{\"when\": \"2024-05-01\",\r\n \"list\": [1, 2]}";
  VJSONValue value;
  ASSERT_EQ(value.LoadFromFile(file.Get(), true), VE_OK);
  EXPECT_TRUE(value.GetProperty(VString("when")).IsDate());
  // The same file without options: the date stays a string, and the value loaded before is
  // replaced.
  ASSERT_EQ(VJSONImporter::ParseFile(file.Get(), value, 0), VE_OK);
  EXPECT_EQ(Json(value), "{\"when\":\"2024-05-01\",\"list\":[1,2]}");

  // A failure names the file; a file that cannot be read leaves the value.
  std::ofstream(path) << "{\n  \"a\": ]";
  {
    ErrorCatcher errors;
    EXPECT_EQ(VJSONImporter::ParseFile(file.Get(), value, 0), k550);
    EXPECT_EQ(errors.Parameter(k550, "source"), path + ", ");
    EXPECT_EQ(errors.Parameter(k550, "line"), "2");
  }
  VRefPtr<VFile> missing = AdoptRef(new VFile(VString((folder / "missing.json").c_str()), PosixPathStyle));
  // A known value, to see that a file that cannot be opened does not touch the target. A null file
  // is another matter: it counts as success and sets undefined.
  value = VJSONValue(true);
  {
    ErrorCatcher errors;
    EXPECT_NE(VJSONImporter::ParseFile(missing.Get(), value, 0), VE_OK);
  }
  EXPECT_TRUE(value.IsTrue());
  EXPECT_EQ(VJSONImporter::ParseFile(nullptr, value, 0), VE_OK);
  EXPECT_TRUE(value.IsUndefined());

  // Writing: the text, or nothing when the value has none.
  ASSERT_EQ(Parse("{\"b\":[true]}").SaveToFile(file.Get(), 1), VE_OK);
  std::ifstream written(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "{\"b\":[true]}");
  ArrayRef cycle = NewArray();
  // An array that holds itself has no JSON text, so the writer must report the cycle and leave the
  // old contents of the file in place.
  cycle->Push(VJSONValue(cycle.Get()));
  {
    ErrorCatcher errors;
    EXPECT_EQ(VJSONWriter::StringifyValueToFile(file.Get(), VJSONValue(cycle.Get()), 1), VE_JSON_CYCLE);
  }
  // Takes the array out of itself, so that it no longer keeps itself alive.
  cycle->Clear();
  std::ifstream unchanged(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(unchanged), {}), "{\"b\":[true]}");
  EXPECT_EQ(VJSONWriter::StringifyValueToFile(nullptr, VJSONValue(1.0), 1), VE_OK);
  std::filesystem::remove_all(folder);
}

// The bytes of a literal, zero bytes included.
template <size_t N>
std::string Bytes(const char (&inBytes)[N]) {
  // N counts the zero that ends the literal, hence N - 1. Giving the length keeps zero bytes
  // inside, at which a plain const char* would be cut.
  return std::string(inBytes, N - 1);
}

TEST(JSONImporter, ReadsAFileAsItsDecodedText) {
  // Whatever the bytes (a byte-order mark, another encoding it names, bytes
  // that are no UTF-8, an error after wide characters), the file reads as
  // the text that its decoding with the optional mark gives.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("json_bom_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "data.json").native();
  VRefPtr<VFile> file = AdoptRef(new VFile(VString(path.c_str()), PosixPathStyle));
  const std::string contents[] = {
      "\xEF\xBB\xBF{\"caf\xC3\xA9\": [1, 2]}",
      Bytes("\xFF\xFE{\0\"\0a\0\"\0:\0\xE9\0}\0"),
      Bytes("\xFE\xFF\0[\0\"\0\xE9\0\"\0]"),
      "{\"\xE4\xB8\xAD\xE6\x96\x87\": \"\xF0\x9F\x98\x80\" \"b\"}",
      "[\"\xC0\xA2, 1]",
      "\xEF\xBB\xBF",
      "",
  };
  for (const std::string& content : contents) {
    SCOPED_TRACE(::testing::PrintToString(content));
    // Binary mode writes the bytes unchanged, and truncation removes what is left of a longer
    // content from the round before.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    VString text;
    // The reference path: the mark, if there is one, picks the encoding and is dropped; without
    // one the bytes are taken as UTF-8.
    text.FromBlockWithOptionalBOM(content.data(), content.size(), VTC_UTF_8);
    std::string expected, read;
    // The first round fills expected from the decoded text, the second fills read from the file.
    for (bool fromFile : {false, true}) {
      VJSONValue value(JSON_true);
      ErrorCatcher errors;
      VError error;
      if (fromFile) {
        error = VJSONImporter::ParseFile(file.Get(), value, 0x2);
      } else {
        VJSONImporter importer(text, 0x2);
        // ParseFile names its file in the errors, so the text path has to be given the same name
        // or the "source" parameters would differ.
        importer.SetSourceName(VString(path.c_str()));
        error = importer.Parse(value);
      }
      std::string& told = fromFile ? read : expected;
      told = std::to_string(NumberOfVError(error)) + " " + Describe(value);
      // Joins the parameters of both codes, so a difference in either one shows.
      for (const char* name : {"found", "expected", "line", "position", "source"})
        told += std::string(" ") + name + "=" + errors.Parameter(VE_JSON_IMPORT_FAILED, name) +
                errors.Parameter(VE_JSON_UNEXPECTED_TOKEN, name);
    }
    EXPECT_EQ(read, expected);
  }
  std::filesystem::remove_all(folder);
}

TEST(JSONImporter, HandsOutTokens) {
  VJSONImporter importer(VString(" {\"a\\n\": hello, [1]} \"x"), 0);
  VString text;
  bool quoted = false;
  std::vector<std::string> seen;
  // Without the strict option the end of the text gives jsonNone, which ends the loop.
  for (;;) {
    const VJSONImporter::JsonToken token = importer.GetNextJSONToken(text, &quoted);
    if (token == VJSONImporter::jsonNone) break;
    // Writes a token as its number; strings add q or w, for quoted or bare, and their text with
    // escapes resolved.
    seen.push_back(std::to_string(token) + (token == VJSONImporter::jsonString ? (quoted ? "q:" : "w:") + Text(text) : ""));
  }
  // Numbers come out as bare strings, hence "7w:1". The last string has no closing quote but is
  // still handed out, as option 0 tolerates that.
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "7q:a\n", "6", "7w:hello", "5", "3", "7w:1", "4", "2", "7q:x"}));
  VJSONImporter strict(VString("\"x"), 0x2);
  ErrorCatcher errors;
  VError error = VE_OK;
  // Under 0x2 the same unclosed string also gives jsonNone, so a caller can tell it from the end
  // of the text only by the error argument.
  EXPECT_EQ(strict.GetNextJSONToken(text, &quoted, &error), VJSONImporter::jsonNone);
  EXPECT_EQ(error, k550);
  EXPECT_EQ(errors.Codes(), (std::vector<VError>{k552, k550}));
}

}  // namespace
}  // namespace qorv::testing
