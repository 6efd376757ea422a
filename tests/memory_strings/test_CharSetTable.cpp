// The charset table, its look-ups by name and IANA number, and byte-order
// marks.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"
#include "tests/memory_strings/VStringTestSupport.h"

using namespace qorv;
using qorv::testing::Show;

namespace {

VTextConverters* Registry() { return VTextConverters::Get(); }

// The string starts as "stale", so a charset without a row passes as "" only if the look-up clears
// the caller's string instead of leaving it untouched.
std::string NameOf(CharSet inCharSet) {
  VString name("stale");
  Registry()->GetNameFromCharSet(inCharSet, name);
  return Show(name);
}

// Walks both names until one ends or two characters differ. The casts to unsigned char are needed
// because std::tolower is undefined for negative values other than EOF, which a plain char above
// 0x7F can give.
bool SameASCIIIgnoringCase(const char* inA, const char* inB) {
  for (; *inA != 0 && *inB != 0; ++inA, ++inB)
    if (std::tolower(static_cast<unsigned char>(*inA)) != std::tolower(static_cast<unsigned char>(*inB))) return false;
  // At least one name has ended here, so this holds only when both have: "us" against "US-ASCII"
  // stops with 0 against '-' and is no match.
  return *inA == *inB;
}

}  // namespace

// Checks the static table itself, without going through a look-up. The row count leaves out the
// closing row, so table[162] is a valid element and the named rows are table[0] to table[161].
TEST(CharSetTable, HasTheRowsOfTheDescription) {
  const VCharSetTableRow* table = VTextConverters::sCharSetTable;
  ASSERT_EQ(VTextConverters::kCharSetTableRows, 162u);
  // The all-zero row ends it.
  const VCharSetTableRow& last = table[162];
  EXPECT_EQ(last.fCharSet, 0);
  EXPECT_EQ(last.fMIBEnum, 0);
  EXPECT_EQ(last.fName, nullptr);
  EXPECT_EQ(last.fWideName, nullptr);
  EXPECT_FALSE(last.fWeb);
  struct Row {
    int index;  // 1-based row of the table
    CharSet charSet;
    int mib;
    const char* name;
    bool web;
  } rows[] = {
      {1, 4, 1017, "UCS4", false},          {2, 3, 1018, "UCS4BE", false},
      {12, 4, 1019, "UTF-32LE", false},     {13, 2, 1015, "UTF-16", false},
      {14, 1, 1013, "UTF-16BE", false},     {16, 7, 106, "UTF-8", true},
      {18, 8, 103, "UNICODE-1-1-UTF-7", true}, {19, 9, 3, "US-ASCII", false},
      {29, 9, 3, "us", false},              {33, 11, 2011, "csPC8CodePage437", false},
      {40, 10, 2028, "IBM037", false},      {41, 100, 2027, "MacRoman", false},
      {45, 100, 2027, "csMacintosh", false}, {46, 101, 2252, "windows-1252", false},
      {60, 114, 1257, "x-mac-ce", false},   {62, 1000, 17, "Shift_JIS", true},
      {66, 120, 1258, "x-mac-japanese", false}, {67, 1019, 2024, "Windows-31J", false},
      {85, 1005, 4, "latin1", false},       {115, 1010, 9, "ASMO-708", false},
      {150, 1015, 109, "ISO-8859-13", true}, {152, 1018, 111, "Latin-9", false},
      {155, 1016, 2025, "x-mac-chinesesimp", false}, {156, 116, 2025, "x-mac-chinesesimp", false},
      {158, 1017, 57, "csISO58GB231280", false}, {159, 117, 113, "GBK", true},
      {162, 117, 113, "windows-936", false},
  };
  for (const Row& r : rows) {
    // The indexes above count from 1, so row 162, "windows-936", is table[161], the last one
    // before the closing row.
    const VCharSetTableRow& row = table[r.index - 1];
    EXPECT_EQ(row.fCharSet, r.charSet) << r.index;
    EXPECT_EQ(row.fMIBEnum, r.mib) << r.index;
    EXPECT_STREQ(row.fName, r.name) << r.index;
    EXPECT_EQ(row.fWeb, r.web) << r.index;
  }
  // Every row's wide name is its 8-bit name; 21 rows carry the web flag.
  int web = 0;
  for (size_t i = 0; i < 162; ++i) {
    const VCharSetTableRow& row = table[i];
    // An assertion that ends the test, since the name is compared with a std::string below and a
    // null pointer there would be undefined behaviour.
    ASSERT_NE(row.fName, nullptr) << i;
    std::string wide;
    // Rebuilds the wide name as 8-bit text, character by character up to its terminating zero, so
    // that the two can be compared as strings.
    for (const wchar_t* w = row.fWideName; *w != 0; ++w) wide += static_cast<char>(*w);
    EXPECT_EQ(wide, row.fName) << i;
    web += row.fWeb ? 1 : 0;
  }
  EXPECT_EQ(web, 21);
}

// A charset with several rows answers with its first one. Charset 4 has rows numbered 1017 and
// 1019 and gives "UCS4" and 1017; charset 8 gives "UTF-7" and 1012, not the 103 of
// "UNICODE-1-1-UTF-7".
TEST(CharSetTable, NamesAndNumbersOfCharSets) {
  struct Case {
    CharSet charSet;
    const char* name;
    int mib;
  } cases[] = {
      {1, "UTF-16BE", 1013},   {2, "UTF-16", 1015},       {3, "UCS4BE", 1018},     {4, "UCS4", 1017},
      {7, "UTF-8", 106},       {8, "UTF-7", 1012},        {9, "US-ASCII", 3},      {10, "ebcdic-cp-us", 2028},
      {11, "IBM437", 2011},    {100, "MacRoman", 2027},   {102, "MacCE", 1250},    {114, "x-mac-ce", 1257},
      {116, "x-mac-chinesesimp", 2025}, {1000, "Shift_JIS", 17}, {1005, "ISO-8859-1", 4},
      {1016, "GB2312", 2025},  {1019, "Windows-31J", 2024}, {117, "GBK", 113},
      // No row: an empty name and 0.
      {12, "", 0},             {0, "", 0},                {-2, "", 0},             {5, "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameOf(c.charSet), c.name) << c.charSet;
    EXPECT_EQ(Registry()->GetMIBEnumFromCharSet(c.charSet), c.mib) << c.charSet;
  }
}

// The name comes from the row that bears the number, not from the charset found: 1019 gives
// charset 4 and "UCS4LE", while charset 4 itself is named "UCS4". A number shared by two charsets
// goes to the earlier row, so 2025 gives 1016 and not 116. Number 0 also stands in the closing
// row, whose name is null, and must still give an empty name.
TEST(CharSetTable, CharSetsAndNamesOfNumbers) {
  struct Case {
    int mib;
    CharSet charSet;
    const char* name;
  } cases[] = {
      {106, 7, "UTF-8"},         {2025, 1016, "GB2312"}, {1017, 4, "UCS4"},     {1019, 4, "UCS4LE"},
      {17, 1000, "Shift_JIS"},   {4, 1005, "ISO-8859-1"}, {2027, 100, "MacRoman"}, {113, 117, "GBK"},
      {0, 0, ""},                {99999, 0, ""},          {-1, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Registry()->GetCharSetFromMIBEnum(c.mib), c.charSet) << c.mib;
    VString name("stale");
    Registry()->GetNameFromMIBEnum(c.mib, name);
    EXPECT_EQ(Show(name), c.name) << c.mib;
  }
}

// Matching ignores case but is otherwise exact: a trailing space or an underscore for a hyphen
// finds nothing. As names may repeat, going from charset to name and back need not return to the
// start: 114 is named "x-mac-ce", which leads to 102.
TEST(CharSetTable, CharSetsOfNames) {
  struct Case {
    const char* name;
    CharSet charSet;
    int mib;
  } cases[] = {
      {"utf-8", 7, 106},              // case ignored
      {"UTF-8", 7, 106},
      {"x-mac-ce", 102, 1250},        // the first matching row
      {"X-MAC-CE", 102, 1250},
      {"x-mac-chinesesimp", 1016, 2025},
      {"latin1", 1005, 4},
      {"ISO_8859-1:1987", 1005, 4},
      {"Shift-JIS", 1000, 17},
      {"ms_kanji", 1000, 17},
      {"windows-936", 117, 113},
      {"us", 9, 3},
      {"UCS-4LE", 4, 1019},
      {"UNICODE-1-1-UTF-7", 8, 103},
      {"437", 11, 2011},
      {"utf8", 0, 0},                 // not a name of the table
      {"UTF_8", 0, 0},
      {"", 0, 0},
      {"UTF-8 ", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Registry()->GetCharSetFromName(VString(c.name)), c.charSet) << c.name;
    EXPECT_EQ(Registry()->GetMIBEnumFromName(VString(c.name)), c.mib) << c.name;
  }
  // Every name of the table finds the first row bearing it.
  const VCharSetTableRow* table = VTextConverters::sCharSetTable;
  for (size_t i = 0; i < 162; ++i) {
    // Finds by plain search the row that the look-ups should pick. The loop needs no bound, as row
    // i matches itself and stops it at the latest there. For the second "x-mac-chinesesimp", i is
    // 155 and first stops at 154, giving charset 1016.
    size_t first = 0;
    while (!SameASCIIIgnoringCase(table[first].fName, table[i].fName)) ++first;
    EXPECT_EQ(Registry()->GetCharSetFromName(VString(table[i].fName)), table[first].fCharSet) << table[i].fName;
    EXPECT_EQ(Registry()->GetMIBEnumFromName(VString(table[i].fName)), table[first].fMIBEnum) << table[i].fName;
  }
}

// Both vectors go in with an old entry, so the size of 21 also shows that they are cleared and not
// appended to. There is one entry per flagged row, so charset 8 appears twice, as "UTF-7" and as
// "UNICODE-1-1-UTF-7".
TEST(CharSetTable, EnumWebCharsets) {
  std::vector<VString> names = {VString("stale")};
  std::vector<CharSet> charSets = {99};
  Registry()->EnumWebCharsets(names, charSets);
  ASSERT_EQ(names.size(), 21u);
  ASSERT_EQ(charSets.size(), 21u);
  EXPECT_EQ(Show(names[0]), "UTF-8");
  EXPECT_EQ(Show(names[1]), "UTF-7");
  EXPECT_EQ(Show(names[2]), "UNICODE-1-1-UTF-7");
  EXPECT_EQ(Show(names[3]), "Shift_JIS");
  EXPECT_EQ(charSets[0], 7);
  EXPECT_EQ(charSets[3], 1000);
  EXPECT_EQ(Show(names[20]), "GBK");
  EXPECT_EQ(charSets[20], 117);
}

// Unlike the web list, this one is sorted by name, so a name and its charset must move together;
// the checks by name below would catch vectors sorted apart.
TEST(CharSetTable, EnumCharsets) {
  std::vector<VString> names = {VString("stale")};
  std::vector<CharSet> charSets = {99};
  Registry()->EnumCharsets(names, charSets);
  // One entry per run of rows of one CharSet.
  const VCharSetTableRow* table = VTextConverters::sCharSetTable;
  // Counts the places where the charset differs from the row before, with row 0 opening the first
  // run. A charset whose rows are not adjacent has several runs: charset 4 is in rows 1 and 12
  // with charset 3 in row 2 between them, so it is listed both as "UCS4" and as "UCS4LE".
  size_t runs = 0;
  for (size_t i = 0; i < 162; ++i)
    if (i == 0 || table[i].fCharSet != table[i - 1].fCharSet) ++runs;
  ASSERT_EQ(names.size(), runs);
  ASSERT_EQ(charSets.size(), runs);
  // In collation order, each name beside its CharSet.
  for (size_t i = 1; i < names.size(); ++i) EXPECT_LE(names[i - 1].CompareToString(names[i], false), 0) << i;
  // Position of an exactly spelled name in the sorted list, or -1. The assertions on the result
  // come before it is used as an index, because -1 would read outside the vector.
  auto find = [&](const char* inName) -> int {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i].EqualToStringRaw(VString(inName))) return static_cast<int>(i);
    return -1;
  };
  ASSERT_GE(find("UCS4"), 0);
  EXPECT_EQ(charSets[find("UCS4")], 4);
  ASSERT_GE(find("UCS4LE"), 0);
  EXPECT_EQ(charSets[find("UCS4LE")], 4);
  EXPECT_EQ(find("UCS_4"), -1);
  ASSERT_GE(find("MacRoman"), 0);
  EXPECT_EQ(charSets[find("MacRoman")], 100);
  EXPECT_EQ(find("mac"), -1);
  // Asks for some charset, not for charSets[i]: a name borne by two charsets resolves to the
  // first, so the "x-mac-ce" listed for 114 comes back as 102.
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(Registry()->GetCharSetFromName(names[i]) != 0, true) << Show(names[i]);
}

// The UTF-16 mark FF FE is also the start of the UTF-32 mark FF FE 00 00, so the longer one has to
// be tried first. With four bytes FF FE 00 00 the answer is charset 4 and length 4; with the three
// bytes FF FE 00 it is charset 2 and length 2.
TEST(ByteOrderMarks, ParseBOM) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool found;
    size_t length;
    CharSet charSet;
  } cases[] = {
      {"utf-8", {0xEF, 0xBB, 0xBF, 0x61}, true, 3, 7},
      {"utf-8 exactly", {0xEF, 0xBB, 0xBF}, true, 3, 7},
      {"utf-8 cut", {0xEF, 0xBB}, false, 0, 0},
      {"utf-32 host order", {0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00}, true, 4, 4},
      {"utf-16 host order", {0xFF, 0xFE, 0x41, 0x00}, true, 2, 2},
      {"utf-16 host order, 3 bytes", {0xFF, 0xFE, 0x00}, true, 2, 2},
      {"utf-32 big-endian", {0x00, 0x00, 0xFE, 0xFF}, true, 4, 3},
      {"zero first, no mark", {0x00, 0x41, 0x00, 0x42}, false, 0, 0},
      {"zero first, short", {0x00, 0x41}, false, 0, 0},
      {"utf-16 big-endian", {0xFE, 0xFF, 0x00, 0x41}, true, 2, 1},
      {"one byte", {0xFF}, false, 0, 0},
      {"none", {}, false, 0, 0},
      {"text", {'a', 'b', 'c', 'd'}, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Both results start at 99, so the cases without a mark also prove that length and charset are
    // set to 0 when nothing is found.
    size_t length = 99;
    CharSet charSet = 99;
    std::vector<uint8_t> bytes = c.bytes;  // exactly sized: reading past it is caught
    EXPECT_EQ(Registry()->ParseBOM(bytes.data(), bytes.size(), &length, &charSet), c.found) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    EXPECT_EQ(charSet, c.charSet) << c.name;
    // Either result may be declined with a null pointer, and the answer stays the same.
    EXPECT_EQ(Registry()->ParseBOM(bytes.data(), bytes.size(), nullptr, nullptr), c.found) << c.name;
  }
}

// A charset without a mark gives a null pointer and a length of 0. This holds for unknown numbers
// and for real charsets such as 1005 alike.
TEST(ByteOrderMarks, GetBOMForCharSet) {
  struct Case {
    CharSet charSet;
    std::vector<uint8_t> mark;
  } cases[] = {
      {1, {0xFE, 0xFF}}, {2, {0xFF, 0xFE}}, {3, {0x00, 0x00, 0xFE, 0xFF}}, {4, {0xFF, 0xFE, 0x00, 0x00}},
      {7, {0xEF, 0xBB, 0xBF}}, {5, {}}, {6, {}}, {0, {}}, {-2, {}}, {1005, {}},
  };
  for (const Case& c : cases) {
    size_t length = 99;
    const uint8_t* mark = Registry()->GetBOMForCharSet(c.charSet, &length);
    // Has to hold before the mark is read, since the length bounds the range copied from the
    // pointer below.
    ASSERT_EQ(length, c.mark.size()) << c.charSet;
    if (c.mark.empty()) {
      EXPECT_EQ(mark, nullptr) << c.charSet;
    } else {
      EXPECT_EQ(std::vector<uint8_t>(mark, mark + length), c.mark) << c.charSet;
      // The mark read back gives the charset.
      CharSet parsed = 0;
      size_t parsedLength = 0;
      // Only the bytes of the mark are passed. For charset 2 these are FF FE with nothing after
      // them, so they cannot be taken for the start of the UTF-32 mark.
      EXPECT_TRUE(Registry()->ParseBOM(mark, length, &parsedLength, &parsed));
      EXPECT_EQ(parsed, c.charSet);
      EXPECT_EQ(parsedLength, length);
    }
  }
}
