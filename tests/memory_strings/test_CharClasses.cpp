/*
 * Checks the range tables that sort UTF-16 units into letters, digits, punctuation and spaces, and
 * the search that reads them. A table holds its number of ranges, a pivot, then the first and last
 * unit of each range. The tests first verify that layout, then compare the search with a plain
 * scan over all 16-bit units, and finally pin chosen units and the ends of the tables. The search
 * relies on the ascending order checked here, while the scan does not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "memory_strings/VIntlMgrCharClasses.h"

using namespace qorv;
using namespace qorv::charclasses;

namespace {

struct NamedTable {
  const char* name;
  const uint16_t* table;
};

const NamedTable kTables[] = {
    {"alpha", kAlpha}, {"digit", kDigit}, {"punctuation", kPunctuation}, {"space", kSpace}};

// The reference answer: it looks at the ranges one by one and ignores the pivot, so a wrong pivot
// or order cannot mislead it.
bool InRangesLinearly(const uint16_t* inTable, UniChar inChar) {
  for (int index = 0; index < inTable[0]; ++index)
    if (inChar >= inTable[2 + 2 * index] && inChar <= inTable[3 + 2 * index]) return true;
  return false;
}

}  // namespace

TEST(CharClasses, TablesAreMaximalAscendingRunsWithTheMeanAsPivot) {
  for (const NamedTable& named : kTables) {
    SCOPED_TRACE(named.name);
    const uint16_t* table = named.table;
    const int count = table[0];
    // An empty table would also make the mean below divide by zero, so the test stops here.
    ASSERT_GT(count, 0);
    uint64_t sum = 0;
    for (int index = 0; index < count; ++index) {
      const uint16_t first = table[2 + 2 * index], last = table[3 + 2 * index];
      EXPECT_LE(first, last) << "range " << index;
      // A gap of at least one unit: adjacent runs would have been one range.
      if (index > 0) {
        // The index 1 + 2 * index is the last unit of the range before. After 10 to 20 a range may
        // start at 22 but not at 21, which would belong to the same run. The sum is an int, so it
        // does not wrap at 0xFFFF.
        EXPECT_GT(first, table[1 + 2 * index] + 1) << "range " << index;
      }
      sum += first;
    }
    // The pivot is the mean of the first units, rounded down by the integer division.
    EXPECT_EQ(table[1], sum / static_cast<uint64_t>(count));
  }
}

TEST(CharClasses, PivotDirectedSearchAgreesWithAFullScanForEveryUnit) {
  for (const NamedTable& named : kTables) {
    SCOPED_TRACE(named.name);
    // Mismatches are counted so that a broken table gives one failure and not thousands.
    int mismatches = 0;
    // The counter is wider than a unit: a 16-bit one would wrap after 0xFFFF and the loop would
    // not end.
    for (uint32_t unit = 0; unit <= 0xFFFF; ++unit)
      if (InRanges(named.table, static_cast<UniChar>(unit)) != InRangesLinearly(named.table, static_cast<UniChar>(unit)))
        ++mismatches;
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(CharClasses, SearchOnHandMadeTables) {
  // Pivot below, inside and above the ranges: the answers do not change.
  for (uint16_t pivot : {uint16_t{0}, uint16_t{25}, uint16_t{0xFFFF}}) {
    SCOPED_TRACE(pivot);
    // The middle range is a single unit and the last one reaches 0xFFFF, so both limits of a range
    // and the top of the unit space are tried.
    const uint16_t table[] = {3, pivot, 10, 20, 30, 30, 40, 0xFFFF};
    for (UniChar inside : {UniChar{10}, UniChar{15}, UniChar{20}, UniChar{30}, UniChar{40}, UniChar{0xFFFF}})
      EXPECT_TRUE(InRanges(table, inside)) << inside;
    // These are the units next to the ranges, where a bound off by one would show, and 0.
    for (UniChar outside : {UniChar{0}, UniChar{9}, UniChar{21}, UniChar{29}, UniChar{31}, UniChar{39}})
      EXPECT_FALSE(InRanges(table, outside)) << outside;
  }
  // With no ranges the search must answer false without reading past the two header entries.
  const uint16_t empty[] = {0, 0};
  EXPECT_FALSE(InRanges(empty, 0));
  EXPECT_FALSE(InRanges(empty, 0x41));
}

TEST(CharClasses, KnownMembers) {
  struct Case {
    UniChar unit;
    bool alpha, digit, punctuation, space;
  };
  // Rows with four false values belong to no class: currency and math signs, combining marks,
  // surrogates, and also tab and newline, which kSpace leaves out.
  const Case cases[] = {
      {u'A', true, false, false, false},    {u'z', true, false, false, false},
      {0x00E9, true, false, false, false},  // é
      {0x00B5, true, false, false, false},  // micro sign
      {0x05D0, true, false, false, false},  // Hebrew alef
      {0x4E00, true, false, false, false},  // CJK ideograph
      {0xFFDC, true, false, false, false},  // halfwidth Hangul
      {u'0', false, true, false, false},    {u'9', false, true, false, false},
      {0x00B2, false, true, false, false},  // superscript two
      {0x00BD, false, true, false, false},  // one half
      {0x2460, false, true, false, false},  // circled one
      {0x2474, false, true, false, false},  // parenthesised one
      {0xFF19, false, true, false, false},  // fullwidth nine
      {u'!', false, false, true, false},    {u'#', false, false, true, false},
      {u'_', false, false, true, false},    {u'(', false, false, true, false},
      {0x00BF, false, false, true, false},  // inverted question mark
      {0x3001, false, false, true, false},  // ideographic comma
      {0xFF65, false, false, true, false},  // halfwidth katakana middle dot
      {u'$', false, false, false, false},   {u'+', false, false, false, false},
      {0x0301, false, false, false, false},  // combining acute
      {0xD800, false, false, false, false},  // surrogate
      {u' ', false, false, false, true},    {0x00A0, false, false, false, true},
      {0x200B, false, false, false, true},  {0x3000, false, false, false, true},
      {u'\t', false, false, false, false},  {u'\n', false, false, false, false},
      {0x1680, false, false, false, false},  // ogham space mark: not counted
  };
  for (const Case& c : cases) {
    // Names the unit in hexadecimal, since the checks below would show only true or false.
    SCOPED_TRACE(testing::Message() << std::hex << c.unit);
    EXPECT_EQ(InRanges(kAlpha, c.unit), c.alpha);
    EXPECT_EQ(InRanges(kDigit, c.unit), c.digit);
    EXPECT_EQ(InRanges(kPunctuation, c.unit), c.punctuation);
    EXPECT_EQ(InRanges(kSpace, c.unit), c.space);
  }
}

TEST(CharClasses, TablesSpanTheirExpectedEnds) {
  auto firstRange = [](const uint16_t* t) { return std::vector<uint16_t>{t[2], t[3]}; };
  // The last of n ranges starts at 2 + 2 * (n - 1), which is 2 * n: with three ranges, entries 6
  // and 7.
  auto lastRange = [](const uint16_t* t) { return std::vector<uint16_t>{t[2 * t[0]], t[2 * t[0] + 1]}; };
  EXPECT_EQ(firstRange(kAlpha), (std::vector<uint16_t>{0x41, 0x5A}));
  EXPECT_EQ(lastRange(kAlpha), (std::vector<uint16_t>{0xFFDA, 0xFFDC}));
  EXPECT_EQ(firstRange(kDigit), (std::vector<uint16_t>{0x30, 0x39}));
  EXPECT_EQ(lastRange(kDigit), (std::vector<uint16_t>{0xFF10, 0xFF19}));
  // The run stops at '#' because '$' is not punctuation here.
  EXPECT_EQ(firstRange(kPunctuation), (std::vector<uint16_t>{0x21, 0x23}));
  // Newer Unicode puts the fullwidth white parentheses (U+FF5F, U+FF60)
  // just before the halfwidth punctuation.
  EXPECT_EQ(lastRange(kPunctuation)[1], 0xFF65);
  // Only the end of the last punctuation range is fixed above, as its start may differ; this unit
  // must be covered either way.
  EXPECT_TRUE(InRanges(kPunctuation, 0xFF61));
  // Entry 0 is the number of ranges, not of units.
  EXPECT_EQ(kSpace[0], 4);
}
