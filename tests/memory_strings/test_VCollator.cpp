// The system collator: locale-aware ordering, equality and search with and
// without case and accents (width never counts), begins-with and ends-with,
// both LIKE algorithms and the ASCII walk in front of them, and texts it
// must refuse.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "memory_strings/VCollator.h"
#include "memory_strings/VIntlMgr.h"
#include "memory_strings/VString.h"
#include "memory_strings/mac/XMacStringCompare.h"
#include "platform/ICUCollation.h"
#include "runtime/VSystem.h"
#include "tests/memory_strings/VStringTestSupport.h"

namespace qorv {
namespace {

struct Text {
  Text(const char16_t* inText)  // NOLINT: tables read better with plain literals
      : fUnits(reinterpret_cast<const UniChar*>(inText)),
        fSize(static_cast<int>(std::char_traits<char16_t>::length(inText))) {}
  const UniChar* fUnits;
  int fSize;
};

std::string Show(const char16_t* inText) { return testing::Show(testing::U(inText)); }

// A collator of US English, made as a manager without a locale of its own
// makes it; the options can be set as a manager's creation options would.
class TestCollator : public VCollator_system {
 public:
  TestCollator() : VCollator_system(1033, nullptr) {}
  void SetOptions(uint16_t inOptions) { fOptions = inOptions; }
};

class CollatorTest : public ::testing::Test {
 protected:
  CompareResult Compare(Text inA, Text inB, bool inDiacritical) {
    return fCollator.CompareString(inA.fUnits, inA.fSize, inB.fUnits, inB.fSize, inDiacritical);
  }
  bool Equal(Text inA, Text inB, bool inDiacritical) {
    return fCollator.EqualString(inA.fUnits, inA.fSize, inB.fUnits, inB.fSize, inDiacritical);
  }
  int Find(Text inText, Text inPattern, bool inDiacritical, int* outLength) {
    return fCollator.FindString(inText.fUnits, inText.fSize, inPattern.fUnits, inPattern.fSize, inDiacritical,
                                outLength);
  }
  CompareResult LikeIgnoringMiddle(Text inText, Text inPattern, bool inDiacritical) {
    return fCollator._CompareString_Like_IgnoreWildCharInMiddle(inText.fUnits, inText.fSize, inPattern.fUnits,
                                                                 inPattern.fSize, inDiacritical);
  }
  CompareResult LikeSupportingMiddle(Text inText, Text inPattern, bool inDiacritical) {
    return fCollator._CompareString_Like_SupportWildCharInMiddle(inText.fUnits, inText.fSize, inPattern.fUnits,
                                                                  inPattern.fSize, inDiacritical);
  }
  bool EqualLike(Text inText, Text inPattern, bool inDiacritical) {
    return fCollator.EqualString_Like(inText.fUnits, inText.fSize, inPattern.fUnits, inPattern.fSize, inDiacritical);
  }
  CompareResult CompareLike(Text inText, Text inPattern, bool inDiacritical) {
    return fCollator.CompareString_Like(inText.fUnits, inText.fSize, inPattern.fUnits, inPattern.fSize, inDiacritical);
  }
  int ReversedFind(Text inText, Text inPattern, bool inDiacritical, int* outLength) {
    return fCollator.ReversedFindString(inText.fUnits, inText.fSize, inPattern.fUnits, inPattern.fSize,
                                        inDiacritical, outLength);
  }
  bool BeginsWith(Text inText, Text inPattern, bool inDiacritical, int* outLength) {
    return fCollator.BeginsWithString(inText.fUnits, inText.fSize, inPattern.fUnits, inPattern.fSize, inDiacritical,
                                      outLength);
  }
  bool EndsWith(Text inText, Text inPattern, bool inDiacritical, int* outLength) {
    return fCollator.EndsWithString(inText.fUnits, inText.fSize, inPattern.fUnits, inPattern.fSize, inDiacritical,
                                    outLength);
  }

  TestCollator fCollator;
};

// ------------------------------------------------------------------ order

TEST_F(CollatorTest, OrdersByLanguageWithAndWithoutDiacritics) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int loose;  // case and accents ignored
    int strict;
  };
  const Case cases[] = {
      {u"e", u"\u00E9", 0, -1},
      {u"E", u"e", 0, 1},  // lower case first
      {u"a", u"B", -1, -1},  // unlike the raw units
      {u"\u00E9", u"f", -1, -1},
      {u"cote", u"C\u00D4TE", 0, -1},
      {u"\u00E9", u"e\u0301", 0, 0},  // composed and decomposed
      {u"\uFF21", u"A", 0, 0},        // width never counts
      {u"\uFF41\uFF42\uFF43", u"ABC", 0, -1},
      {u"\uFF76", u"\u30AB", 0, 0},              // half-width katakana
      {u"\uFF76\uFF9E", u"\u30AC", 0, 0},        // with its voiced mark
      {u"a\u3000b", u"a b", 0, 0},               // ideographic space
      {u"a\u0001b", u"ab", 0, 0},                // ignorable control
      {u"a\tb", u"ab", -1, -1},                  // a tab counts
      {u"abc", u"abd", -1, -1},
      {u"ab", u"abc", -1, -1},
      {u"", u"a", -1, -1},
      {u"a", u"", 1, 1},
      {u"", u"", 0, 0},
      {u"\u4E2D\u6587", u"\u4E2D\u6587", 0, 0},
      {u"\u4E2D", u"\u6587", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.a) + " / " + Show(c.b));
    EXPECT_EQ(Compare(c.a, c.b, false), c.loose);
    EXPECT_EQ(Compare(c.a, c.b, true), c.strict);
    EXPECT_EQ(Compare(c.b, c.a, true), -c.strict);
    EXPECT_EQ(Equal(c.a, c.b, false), c.loose == 0);
    EXPECT_EQ(Equal(c.a, c.b, true), c.strict == 0);
  }
}

// Texts with width forms longer than the stack buffer are folded on the heap.
TEST_F(CollatorTest, FoldsLongFullWidthTexts) {
  std::u16string wide(3000, u'\uFF41'), narrow(3000, u'a');
  wide += u'\uFF3A';
  narrow += u'Z';
  EXPECT_EQ(Compare(wide.c_str(), narrow.c_str(), true), 0);
  int length = 0;
  EXPECT_EQ(Find(wide.c_str(), u"aZ", true, &length), 3000);
  EXPECT_EQ(length, 2);
}

// ------------------------------------------------------------------ search

// A search and what it finds: the 1-based position (0 for none) and the
// length of the matched text.
struct SearchCase {
  const char16_t* text;
  const char16_t* pattern;
  bool diacritical;
  int position;
  int length;
};

TEST_F(CollatorTest, FindsWithTheMatchedLength) {
  const SearchCase cases[] = {
      {u"cafe\u0301 noir", u"caf\u00E9", true, 1, 5},
      {u"un caf\u00E9", u"cafe\u0301", true, 4, 4},
      {u"un cafe\u0301", u"CAF\u00C9", false, 4, 5},
      {u"un cafe", u"caf\u00E9", true, 0, 0},
      {u"hello world", u"WORLD", false, 7, 5},
      {u"hello world", u"WORLD", true, 0, 0},
      {u"hello world", u"o", false, 5, 1},
      {u"r\u00E9sum\u00E9", u"e", false, 2, 1},
      {u"\uFF21\uFF22\uFF23abc", u"abc", false, 1, 3},
      {u"\uFF21\uFF22\uFF23abc", u"abc", true, 4, 3},
      {u"\u30C6\u30EC\u30D3\uFF76\uFF9E", u"\u30AC", true, 4, 2},
      {u"\u30C6\u30EC\u30D3\uFF76\uFF9E", u"\u30AC", false, 4, 2},
      {u"\u65E5\u672C\u8A9E\u306E\u6587", u"\u306E\u6587", true, 4, 2},
      {u"x", u"", true, 1, 0},
      {u"", u"x", true, 0, 0},
      {u"", u"", true, 0, 0},
      {u"ab", u"abc", false, 0, 0},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(Show(c.text) + " / " + Show(c.pattern));
    int length = -1;
    EXPECT_EQ(Find(c.text, c.pattern, c.diacritical, &length), c.position);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(Find(c.text, c.pattern, c.diacritical, nullptr), c.position);
  }
}

TEST_F(CollatorTest, FindsTheLastOccurrence) {
  const SearchCase cases[] = {
      {u"abab", u"b", true, 4, 1},
      {u"abab", u"AB", false, 3, 2},
      {u"aaaa", u"aa", true, 3, 2},  // overlapping occurrences count
      {u"cafe\u0301 caf\u00E9", u"caf\u00E9", true, 7, 4},
      {u"caf\u00E9 cafe\u0301", u"caf\u00E9", true, 6, 5},
      {u"abab", u"c", true, 0, 0},
      {u"x", u"", true, 1, 0},
      {u"", u"x", true, 0, 0},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(Show(c.text) + " / " + Show(c.pattern));
    int length = -1;
    EXPECT_EQ(ReversedFind(c.text, c.pattern, c.diacritical, &length), c.position);
    EXPECT_EQ(length, c.length);
  }
}

TEST_F(CollatorTest, BeginsAndEndsWith) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    bool diacritical;
    bool begins;
    int beginsLength;
    bool ends;
    int endsLength;
  };
  const Case cases[] = {
      {u"Hello", u"", true, true, 0, true, 0},
      {u"", u"", true, true, 0, true, 0},
      {u"", u"a", true, false, 0, false, 0},
      {u"Hello World", u"hello", false, true, 5, false, 0},
      {u"Hello World", u"world", false, false, 0, true, 5},
      {u"Hello World", u"world", true, false, 0, false, 0},
      {u"cafe\u0301", u"caf\u00E9", true, true, 5, true, 5},
      {u"caf\u00E9", u"cafe\u0301", true, true, 4, true, 4},
      {u"abab", u"ab", true, true, 2, true, 2},
      {u"abc", u"b", true, false, 0, false, 0},
      {u"r\u00E9sum\u00E9", u"RESUME", false, true, 6, true, 6},
      {u"\uFF41\uFF42", u"b", false, false, 0, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.text) + " / " + Show(c.pattern));
    int length = -1;
    EXPECT_EQ(BeginsWith(c.text, c.pattern, c.diacritical, &length), c.begins);
    EXPECT_EQ(length, c.beginsLength);
    length = -1;
    EXPECT_EQ(EndsWith(c.text, c.pattern, c.diacritical, &length), c.ends);
    EXPECT_EQ(length, c.endsLength);
  }
}

// ------------------------------------------------------------------ LIKE

TEST_F(CollatorTest, LikeComparisons) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    bool diacritical;
    int ignoringMiddle;
    int supportingMiddle;
  };
  const Case cases[] = {
      {u"", u"@", true, 0, 0},
      {u"abc", u"@", true, 0, 0},
      {u"", u"@@", true, 0, 0},
      {u"abc", u"@@@", true, -1, 0},  // the inner wildcard is literal when ignored
      {u"abcdef", u"abc@", true, 0, 0},
      {u"ABC", u"abc@", false, 0, 0},
      {u"ABC", u"abc@", true, 1, 1},
      {u"abcdef", u"@def", true, 0, 0},
      {u"abcdef", u"@cd@", true, 0, 0},
      {u"abcdef", u"@xy@", true, 1, -1},
      {u"ab", u"@xy@", true, -1, -1},
      {u"abcdef", u"a@c@f", true, 1, 0},
      {u"a@c@f", u"a@c@f", true, 0, 0},
      {u"abab", u"@b", true, 0, 0},
      {u"abba", u"@b", true, 1, -1},
      {u"xaxb", u"@a@b", true, -1, 0},
      {u"ab", u"a@@@b", true, 1, 0},
      {u"abd", u"abc", true, 1, 1},
      {u"", u"a@", true, -1, -1},
      {u"a", u"", true, 1, 1},
      {u"", u"", true, 0, 0},
      {u"CAF\u00C9", u"caf@", false, 0, 0},
      {u"cafe\u0301s", u"caf\u00E9@", true, 0, 0},
      {u"\uFF41\uFF42\uFF43", u"@b@", true, 0, 0},
      {u"a@bcd", u"a@b@", true, 0, 0},
      {u"axbcd", u"a@b@", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.text) + " LIKE " + Show(c.pattern));
    EXPECT_EQ(LikeIgnoringMiddle(c.text, c.pattern, c.diacritical), c.ignoringMiddle);
    EXPECT_EQ(LikeSupportingMiddle(c.text, c.pattern, c.diacritical), c.supportingMiddle);
    // By default every wildcard counts; the options bit 2 ignores those
    // inside, and the ASCII walk must answer as the comparison it stands for.
    fCollator.SetOptions(1);
    EXPECT_EQ(CompareLike(c.text, c.pattern, c.diacritical), c.supportingMiddle);
    EXPECT_EQ(EqualLike(c.text, c.pattern, c.diacritical), c.supportingMiddle == 0);
    fCollator.SetOptions(VCollator::kLikeIgnoresWildCharInMiddle);
    EXPECT_EQ(CompareLike(c.text, c.pattern, c.diacritical), c.ignoringMiddle);
    EXPECT_EQ(EqualLike(c.text, c.pattern, c.diacritical), c.ignoringMiddle == 0);
  }
}

// A run of wildcards acts as one wherever it stands.
TEST_F(CollatorTest, WildcardRunsActAsOne) {
  for (const char16_t* text : {u"ac", u"abc", u"abbc", u"ab", u"c", u"xac", u"acx", u""}) {
    SCOPED_TRACE(Show(text));
    EXPECT_EQ(LikeSupportingMiddle(text, u"a@@c", true) == 0, LikeSupportingMiddle(text, u"a@c", true) == 0);
    EXPECT_EQ(LikeSupportingMiddle(text, u"@@a@@@c@@", true) == 0, LikeSupportingMiddle(text, u"@a@c@", true) == 0);
  }
}

TEST_F(CollatorTest, EqualLikeWalk) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    bool diacritical;
    bool equal;
  };
  const Case cases[] = {
      {u"ab\u0001c", u"abc", true, true},  // ignorable units skipped on both sides
      {u"abc", u"a\u0001bc", true, true},
      {u"abc\u007F", u"abc", true, true},
      {u"ab\tc", u"abc", true, false},  // but not a tab
      {u"abc", u"ab\tc", true, false},
      {u"e\u0301", u"e", false, true},  // the rest of the text goes to the collator
      {u"e\u0301", u"e", true, false},
      {u"e", u"e\u0301", false, true},
      {u"abc", u"ABC", false, true},
      {u"abc", u"ABC", true, false},
      {u"a`b", u"a`b", true, true},
      {u"a^b", u"A^B", false, true},
      {u"abc", u"abc@", true, true},
      {u"ab", u"abc@", true, false},
      {u"ab", u"ab@@", true, true},
      {u"ab", u"ab\u00E9@", false, false},
      {u"abcd", u"", true, false},
      {u"\u00E9", u"", true, false},
      {u"", u"", true, true},
      {u"x\u00C9t\u00E9", u"X\u00E9T@", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.text) + " LIKE " + Show(c.pattern));
    EXPECT_EQ(EqualLike(c.text, c.pattern, c.diacritical), c.equal);
  }
}

TEST_F(CollatorTest, WildcardCanBeChangedAndReset) {
  fCollator.SetWildChar(u'*');
  EXPECT_EQ(fCollator.GetWildChar(), u'*');
  EXPECT_TRUE(EqualLike(u"abc", u"a*", true));
  EXPECT_FALSE(EqualLike(u"abc", u"a@", true));
  EXPECT_TRUE(EqualLike(u"a@", u"a@", true));
  EXPECT_EQ(LikeSupportingMiddle(u"abc", u"*b*", true), 0);
  fCollator.Reset();
  EXPECT_EQ(fCollator.GetWildChar(), VCollator::sDefaultWildChar);
  EXPECT_TRUE(EqualLike(u"abc", u"a@", true));
}

TEST(CollatorDichotomy, PatternCompatibility) {
  struct Case {
    const char16_t* pattern;
    bool compatible;
  };
  const Case cases[] = {
      {u"", true},          {u"abc", true},        {u"ab@", true},         {u"@", true},
      {u"a@b", false},      {u"a@@", false},       {u"@ab", false},        {u"\u30AB", true},
      {u"\u30AB@", false},  {u"a\u3041@", false},  {u"\u309E@", false},    {u"\uFF76@", false},
      {u"\u30FC@", false},  {u"\u3095@", true},    {u"\u309F@", true},     {u"\u4E2D@", true},
  };
  for (const Case& c : cases) {
    Text pattern(c.pattern);
    EXPECT_EQ(VCollator::IsPatternCompatibleWithDichotomyAndDiacritics(pattern.fUnits, pattern.fSize), c.compatible)
        << Show(c.pattern);
  }
  EXPECT_FALSE(VCollator::IsPatternCompatibleWithDichotomyAndDiacritics(nullptr, 3));
  EXPECT_FALSE(VCollator::IsPatternCompatibleWithDichotomyAndDiacritics(Text(u"a@").fUnits, -1));
}

// ------------------------------------------------------------------ objects

TEST(CollatorObject, CreateCloneAndSignature) {
  VCollator_system* collator = VCollator_system::Create(1033, nullptr);
  ASSERT_NE(collator, nullptr);
  EXPECT_EQ(collator->GetRefCount(), 1u);
  EXPECT_EQ(collator->GetDialectCode(), 1033u);
  EXPECT_EQ(collator->GetWildChar(), u'@');
  EXPECT_EQ(collator->GetOptions(), 1);

  collator->SetWildChar(u'%');
  VCollator* copy = collator->Clone();
  EXPECT_EQ(copy->GetRefCount(), 1u);
  EXPECT_EQ(copy->GetDialectCode(), 1033u);
  EXPECT_EQ(copy->GetWildChar(), u'%');
  copy->Reset();
  EXPECT_EQ(collator->GetWildChar(), u'%');
  Text a(u"\u00E9"), b(u"E");
  EXPECT_EQ(copy->CompareString(a.fUnits, a.fSize, b.fUnits, b.fSize, false), 0);

  VString signature;
  collator->GetStringComparisonAlgorithmSignature(signature);
  VString prefix("system:");
  EXPECT_TRUE(signature.BeginsWithRawString(prefix));
  EXPECT_GT(signature.GetLength(), prefix.GetLength());
  // The operating system's version follows.
  VString version;
  VSystem::GetOSVersionString(version);
  EXPECT_TRUE(signature.EqualToStringRaw(prefix + version));
  copy->Release();
  collator->Release();
}

// The locale is the manager's own when it passes itself, otherwise one made
// for the dialect: Danish sorts "aa" after "z", English before.
TEST(CollatorObject, UsesTheLocaleOfItsDialect) {
  Text aa(u"aa"), z(u"z");
  VCollator_system* english = VCollator_system::Create(1033, nullptr);
  VCollator_system* danish = VCollator_system::Create(1030, nullptr);
  VIntlMgr* manager = VIntlMgr::Create(1030, 1030, 1);
  ASSERT_NE(english, nullptr);
  ASSERT_NE(danish, nullptr);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(english->CompareString(aa.fUnits, aa.fSize, z.fUnits, z.fSize, false), -1);
  EXPECT_EQ(danish->CompareString(aa.fUnits, aa.fSize, z.fUnits, z.fSize, false), 1);
  EXPECT_EQ(manager->GetCollator()->CompareString(aa.fUnits, aa.fSize, z.fUnits, z.fSize, false), 1);
  manager->Release();
  danish->Release();
  english->Release();
}

// ------------------------------------------------------------------ refusals

// A text that cannot be taken is never equal, found or matched, and no
// LIKE pattern makes the walk leave its bounds.
TEST_F(CollatorTest, RefusesTextsItCannotTake) {
  const UniChar units[] = {'a', 'b', '@'};
  struct Case {
    const UniChar* text;
    int textSize;
    const UniChar* pattern;
    int patternSize;
  };
  const Case cases[] = {
      {units, -1, units, 2},      {units, 2, units, -1},      {units, -1, units, -1},
      {nullptr, 2, units, 2},     {units, 2, nullptr, 2},     {nullptr, INT_MAX, units, 1},
      {units, INT_MIN, units, 0}, {units, 0, units, INT_MIN}, {units, -5, units + 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.textSize) + " / " + std::to_string(c.patternSize));
    for (bool diacritical : {false, true}) {
      EXPECT_NE(fCollator.CompareString(c.text, c.textSize, c.pattern, c.patternSize, diacritical), 0);
      EXPECT_FALSE(fCollator.EqualString(c.text, c.textSize, c.pattern, c.patternSize, diacritical));
      int length = -1;
      EXPECT_EQ(fCollator.FindString(c.text, c.textSize, c.pattern, c.patternSize, diacritical, &length), 0);
      EXPECT_EQ(length, 0);
      EXPECT_EQ(fCollator.ReversedFindString(c.text, c.textSize, c.pattern, c.patternSize, diacritical, &length), 0);
      EXPECT_FALSE(fCollator.BeginsWithString(c.text, c.textSize, c.pattern, c.patternSize, diacritical, &length));
      EXPECT_FALSE(fCollator.EndsWithString(c.text, c.textSize, c.pattern, c.patternSize, diacritical, &length));
      EXPECT_EQ(length, 0);
      EXPECT_NE(fCollator._CompareString_Like_IgnoreWildCharInMiddle(c.text, c.textSize, c.pattern, c.patternSize,
                                                                    diacritical),
                0);
      EXPECT_NE(fCollator._CompareString_Like_SupportWildCharInMiddle(c.text, c.textSize, c.pattern,
                                                                     c.patternSize, diacritical),
                0);
      EXPECT_FALSE(fCollator.EqualString_Like(c.text, c.textSize, c.pattern, c.patternSize, diacritical));
    }
  }
}

// ICU lumps an unpaired surrogate with the ignorable units around it; the
// collator does not call such texts equal unless their units are.
TEST_F(CollatorTest, UnpairedSurrogatesAreNeverEqualToOtherTexts) {
  const char16_t* texts[] = {u"\xD800", u"\xD800\u0001", u"\xDC00", u"a\xDC00", u"a\xDC00\u0301", u"\xD801",
                             u"\xD800\xDC00"};
  for (const char16_t* a : texts) {
    for (const char16_t* b : texts) {
      SCOPED_TRACE(Show(a) + " / " + Show(b));
      for (bool diacritical : {false, true}) {
        const bool same = std::u16string(a) == std::u16string(b);
        EXPECT_EQ(Compare(a, b, diacritical) == 0, same);
        EXPECT_EQ(Compare(a, b, diacritical), -Compare(b, a, diacritical));
        EXPECT_EQ(Equal(a, b, diacritical), same);
      }
    }
  }
}

// A locale ICU cannot open leaves the platform without a collator: the
// units decide then, so texts a collator would call equal are not.
TEST(CollatorRefusals, WithoutAPlatformCollatorOnlyIdenticalTextsAreEqual) {
  XMacStringCompare none(std::string(300, 'x').c_str());
  XMacStringCompare english("en_US");
  ASSERT_FALSE(none.IsValid());
  ASSERT_TRUE(english.IsValid());
  struct Case {
    const char16_t* a;
    const char16_t* b;
    CompareResult order;  // by the units
  };
  const Case cases[] = {
      {u"e", u"E", CR_BIGGER},      {u"\u00E9", u"e\u0301", CR_BIGGER}, {u"ab", u"a\u00ADb", CR_SMALLER},
      {u"\uFF41", u"a", CR_BIGGER}, {u"abc", u"abc", CR_EQUAL},         {u"", u"a", CR_SMALLER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.a) + " / " + Show(c.b));
    const Text a(c.a), b(c.b);
    for (bool diacritical : {false, true}) {
      EXPECT_EQ(none.CompareString(a.fUnits, a.fSize, b.fUnits, b.fSize, diacritical), c.order);
      EXPECT_EQ(none.CompareString(b.fUnits, b.fSize, a.fUnits, a.fSize, diacritical), -c.order);
      EXPECT_EQ(none.EqualString(a.fUnits, a.fSize, b.fUnits, b.fSize, diacritical), c.order == CR_EQUAL);
      int length = -1;
      EXPECT_EQ(none.FindString(a.fUnits, a.fSize, b.fUnits, b.fSize, diacritical, &length), 0);
      EXPECT_EQ(length, 0);
    }
    // A collator calls every pair of texts here equal, at least without
    // diacritics.
    if (a.fSize > 0) {
      EXPECT_TRUE(english.EqualString(a.fUnits, a.fSize, b.fUnits, b.fSize, false));
    }
  }
}

// Unpaired surrogates and width forms are noticed wherever they stand in
// texts of any length, whether they begin with a Latin unit or not.
TEST_F(CollatorTest, NoticesSpecialUnitsAnywhere) {
  const std::u16string latin = u"abcdefghijkl";
  for (const std::u16string& text : {latin, u"\u4E2D" + latin.substr(1)}) {
    // The first unit of the second text stays.
    const size_t first = text[0] == latin[0] ? 0 : 1;
    for (size_t length = 1; length <= text.size(); ++length) {
      for (size_t at = first; at < length; ++at) {
        const std::u16string base = text.substr(0, length);
        SCOPED_TRACE(Show(base.c_str()) + " at " + std::to_string(at));
        std::u16string lone = base, wide = base, space = base, ascii = base;
        lone[at] = 0xDC00;
        wide[at] = static_cast<char16_t>(0xFF41 + (base[at] - u'a'));
        space[at] = 0x3000;
        ascii[at] = u' ';
        EXPECT_NE(Compare(lone.c_str(), (lone + u"\u0001").c_str(), false), 0);
        EXPECT_EQ(Compare(wide.c_str(), base.c_str(), true), 0);
        EXPECT_EQ(Compare(space.c_str(), ascii.c_str(), true), 0);
      }
    }
  }
}

// Patterns that give the searcher nothing to look for (only ignorable
// units) and searches all over the text stay inside it.
TEST_F(CollatorTest, SearchResultsStayInsideTheText) {
  const char16_t* texts[] = {u"abc", u"a\u0001", u"\u0001", u"e\u0301", u"\u0301", u"\xD800"};
  const char16_t* patterns[] = {u"\u0001", u"\u0301", u"\u0001\u0002", u"e", u"\xD800", u"\u00E9"};
  for (const char16_t* text : texts) {
    for (const char16_t* pattern : patterns) {
      SCOPED_TRACE(Show(text) + " / " + Show(pattern));
      Text t(text);
      for (bool diacritical : {false, true}) {
        int length = 0;
        int position = Find(text, pattern, diacritical, &length);
        ASSERT_GE(position, 0);
        ASSERT_LE(position, t.fSize);
        ASSERT_GE(length, 0);
        ASSERT_LE(position - 1 + length, t.fSize);
        position = ReversedFind(text, pattern, diacritical, &length);
        ASSERT_LE(position - 1 + length, t.fSize);
        const std::u16string like = std::u16string(u"@") + pattern + u"@x";
        const CompareResult result = LikeSupportingMiddle(text, like.c_str(), diacritical);
        EXPECT_TRUE(result >= -1 && result <= 1);
      }
    }
  }
}

// ------------------------------------------------------------------ threads

TEST_F(CollatorTest, ServesSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([this, k, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        int length = 0;
        bool ok = Compare(u"\u00E9t\u00E9", u"ETE", false) == 0 && Compare(u"abc", u"abd", true) < 0 &&
                  Find(u"un cafe\u0301 noir", u"caf\u00E9", true, &length) == 4 && length == 5 &&
                  Find(u"\u65E5\u672C\u8A9E", k % 2 ? u"\u672C" : u"\u8A9E", true, &length) == (k % 2 ? 2 : 3) &&
                  Find(u"hello world", u"WORLD", false, &length) == 7 && EqualLike(u"abcdef", u"@cd@", true) &&
                  ReversedFind(u"abab", u"b", true, &length) == 4;
        if (!ok) ++failures[k];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int k = 0; k < kThreads; ++k) EXPECT_EQ(failures[k], 0) << "thread " << k;
}

// ------------------------------------------------------------------ ASCII tables

// A collation's answers with its tables and through ICU alone.
int CompareFast(const platform::ICUCollation* inCollation, Text inA, Text inB) {
  return inCollation->Compare(inA.fUnits, inA.fSize, inB.fUnits, inB.fSize);
}
int CompareICU(const platform::ICUCollation* inCollation, Text inA, Text inB) {
  return inCollation->CompareThroughICU(inA.fUnits, inA.fSize, inB.fUnits, inB.fSize);
}
int32_t FindFast(const platform::ICUCollation* inCollation, Text inText, Text inPattern, int32_t* outLength) {
  return inCollation->Find(inText.fUnits, inText.fSize, inPattern.fUnits, inPattern.fSize, outLength);
}
int32_t FindICU(const platform::ICUCollation* inCollation, Text inText, Text inPattern, int32_t* outLength) {
  return inCollation->FindThroughICU(inText.fUnits, inText.fSize, inPattern.fUnits, inPattern.fSize, outLength);
}

// The ASCII and Latin tables must answer what ICU answers, for every pair
// of a set of texts chosen to meet the tailorings (contractions, case
// order, dotless i), the levels, expansions and the ignorable units, in
// several locales.
TEST(CollatorASCIITables, AnswerAsICUDoes) {
  const char16_t* texts[] = {
      u"",     u"a",     u"A",    u"b",    u"B",     u"z",     u"Z",    u"0",     u"9",    u"10",    u" ",
      u"-",    u"_",     u".",    u"'",    u"@",     u"~",     u"{",    u"|",     u"`",    u"^",     u"ab",
      u"aB",   u"Ab",    u"AB",   u"ba",   u"a-b",   u"a b",   u"ab-",  u"aa",    u"AA",   u"Aa",    u"aA",
      u"ch",   u"CH",    u"Ch",   u"cz",   u"ci",    u"h",     u"lj",   u"nj",    u"l",    u"ll",    u"dd",
      u"i",    u"I",     u"y",    u"v",    u"w",     u"th",    u"ae",   u"a\u0001", u"\u0001a", u"a\tb",
      u"a\nb", u"\r\n",  u"a\u007F", u"x~", u"Hello", u"hello", u"HELLO", u"hellO", u"abc!", u"abc?",
      // Latin beyond ASCII: accents, expansions, letters of their own,
      // contractions with a unit beyond ASCII.
      u"\u00E9", u"\u00C9", u"e\u0301", u"\u00E9a", u"eb", u"\u00DF", u"ss", u"st", u"\u00E6", u"ae", u"af",
      u"\u00F8", u"oz", u"\u0142", u"lz", u"\u00FE", u"th", u"tz", u"\u0131", u"\u0130", u"\u0133", u"ij",
      u"\u0153", u"oe", u"\u0149", u"'n", u"l\u00B7l", u"l\u00B7", u"\u00F1", u"nz", u"\u00E5", u"\u00E4",
      u"\u010D", u"cz", u"\u01CE", u"\u0111", u"dz", u"\u00AD", u"a\u00ADb", u"\u00BD", u"\u00B2", u"1/2",
      // Ties at the primary level broken by accents and case in different
      // places.
      u"cote", u"c\u00F4te", u"cot\u00E9", u"c\u00F4t\u00E9", u"C\u00F4te", u"COTE", u"r\u00E9sum\u00E9",
      u"R\u00E9sum\u00E9", u"resume", u"r\u00E9sume", u"resum\u00E9", u"Stra\u00DFe", u"STRASSE", u"strasse",
      u"\u01C4", u"\u01C5", u"\u01C6", u"D\u017D",
  };
  for (const char* locale : {"en_US", "", "da", "cs", "tr", "fr_CA", "ja", "cy", "hr", "lt", "sv", "es"}) {
    for (bool diacritical : {false, true}) {
      platform::ICUCollation* collation = platform::ICUCollation::Get(locale, diacritical);
      ASSERT_NE(collation, nullptr) << locale;
      if (std::string(locale) == "en_US") {
        EXPECT_TRUE(collation->HasASCIITables());
        EXPECT_TRUE(collation->HasLatinTables());
      }
      for (const char16_t* a : texts) {
        for (const char16_t* b : texts) {
          ASSERT_EQ(CompareFast(collation, a, b), CompareICU(collation, a, b))
              << locale << (diacritical ? " strict: " : " loose: ") << Show(a) << " / " << Show(b);
          int32_t fastLength = -1, icuLength = -1;
          int32_t fast = FindFast(collation, a, b, &fastLength);
          int32_t icu = FindICU(collation, a, b, &icuLength);
          ASSERT_EQ(fast, icu) << locale << (diacritical ? " strict: " : " loose: ") << Show(b) << " in " << Show(a);
          ASSERT_EQ(fastLength, icuLength);
        }
      }
    }
  }
}

// The Latin tables stand in for ICU only where they can model its order:
// upper case first (Danish) is modelled, accents weighed from the end of
// the text (Canadian French) and reordered scripts (Japanese) are not.
// Wherever they stand in, longer texts tying at the upper levels in
// different places, across contractions ("ch", "cs", "dzs", "ll") and
// expansions, must compare as ICU compares them.
TEST(CollatorLatinTables, AnswerAsICUDoesOnLongerTexts) {
  struct Case {
    const char* locale;
    bool loose;
    bool strict;
  };
  const Case cases[] = {
      {"en_US", true, true}, {"da", true, true}, {"fr_CA", true, false}, {"ja", false, false},
      {"cs", true, true},    {"hu", true, true}, {"es", true, true},      {"sv", true, true},
      {"tr", true, true},    {"de", true, true}, {"pl", true, true},      {"cy", true, true},
      // Case order asked of the root collation, and expansions of a
      // tailoring ("\u00E4" as "ae").
      {"en@colCaseFirst=lower", true, true}, {"en@colCaseFirst=upper", true, true},
      {"de@collation=phonebook", true, true},
  };
  // Letters of a few primary groups in several cases and accents, a few
  // units that expand or contract, and separators.
  const std::u16string pool =
      u"aA\u00E1\u00C1\u00E0\u00E2\u00E4\u00E5\u00C5\u00E6\u00C6eE\u00E9\u00C9\u00E8\u00EAiI\u0131\u0130oO\u00F6"
      u"\u00F8\u0153uU\u00FCcC\u00E7\u010D\u010Chcsz\u0161\u017EdDgGyYlLnN\u00F1\u00DFss\u01C4\u01C5\u01C6 -'.1";
  uint32_t seed = 0x9E3779B9u;
  auto below = [&seed](size_t inBound) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<size_t>((seed >> 8) % inBound);
  };
  for (const Case& c : cases) {
    for (bool diacritical : {false, true}) {
      SCOPED_TRACE(std::string(c.locale) + (diacritical ? " strict" : " loose"));
      platform::ICUCollation* collation = platform::ICUCollation::Get(c.locale, diacritical);
      ASSERT_NE(collation, nullptr);
      EXPECT_EQ(collation->HasLatinTables(), diacritical ? c.strict : c.loose);
      for (int round = 0; round < 1500; ++round) {
        std::u16string a, b;
        for (size_t k = below(20); k > 0; --k) a += pool[below(pool.size())];
        if (round % 3 == 0) {
          for (size_t k = below(20); k > 0; --k) b += pool[below(pool.size())];
        } else {
          // Some units changed, and in every other round one dropped.
          b = a;
          for (char16_t& unit : b)
            if (below(4) == 0) unit = pool[below(pool.size())];
          if (round % 3 == 2 && !b.empty()) b.erase(below(b.size()), 1);
        }
        ASSERT_EQ(CompareFast(collation, a.c_str(), b.c_str()), CompareICU(collation, a.c_str(), b.c_str()))
            << Show(a.c_str()) << " / " << Show(b.c_str());
      }
    }
  }
}

// Longer texts for the search: every pattern cut out of them, in every
// case, must be found where ICU finds it.
TEST(CollatorASCIITables, SearchAnswersAsICUDoes) {
  const std::u16string text = u"The quick brown Fox jumps over the lazy dog; THE QUICK brown fox! 0123-456_789 (a.b)";
  for (bool diacritical : {false, true}) {
    platform::ICUCollation* collation = platform::ICUCollation::Get("en_US", diacritical);
    ASSERT_NE(collation, nullptr);
    for (size_t from = 0; from < text.size(); from += 3) {
      for (size_t length = 1; length <= 6 && from + length <= text.size(); ++length) {
        std::u16string pattern = text.substr(from, length);
        if (length % 2 == 0)
          for (char16_t& c : pattern) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
        int32_t fastLength = -1, icuLength = -1;
        ASSERT_EQ(FindFast(collation, text.c_str(), pattern.c_str(), &fastLength),
                  FindICU(collation, text.c_str(), pattern.c_str(), &icuLength))
            << Show(pattern.c_str());
        ASSERT_EQ(fastLength, icuLength);
      }
    }
  }
}

// ------------------------------------------------------------------ cache

// A collation is made once per locale and strength; a thread makes one
// searcher per collation and keeps it for every later search, whatever
// the text and the pattern.
TEST(CollatorCache, CollationsAndSearchersAreKept) {
  platform::ICUCollation* loose = platform::ICUCollation::Get("de_AT", false);
  platform::ICUCollation* strict = platform::ICUCollation::Get("de_AT", true);
  ASSERT_NE(loose, nullptr);
  ASSERT_NE(strict, nullptr);
  EXPECT_NE(loose, strict);
  EXPECT_EQ(platform::ICUCollation::Get("de_AT", false), loose);
  EXPECT_EQ(platform::ICUCollation::Get("de_AT", true), strict);
  EXPECT_NE(platform::ICUCollation::Get("de_CH", false), loose);

  std::vector<uint64_t> opened;
  std::thread([&] {
    int32_t length = 0;
    opened.push_back(platform::ICUCollation::SearchersOpenedForTests());
    EXPECT_EQ(FindICU(loose, u"Stra\u00DFe", u"SS", &length), 4);
    opened.push_back(platform::ICUCollation::SearchersOpenedForTests());
    EXPECT_EQ(FindICU(loose, u"\u00E4rger", u"A", &length), 0);
    EXPECT_EQ(FindICU(loose, u"xyz", u"\u00E9", &length), -1);
    opened.push_back(platform::ICUCollation::SearchersOpenedForTests());
    EXPECT_EQ(FindICU(strict, u"a\u00E4", u"\u00E4", &length), 1);
    EXPECT_EQ(FindICU(loose, u"a\u00E4", u"\u00E4", &length), 0);
    opened.push_back(platform::ICUCollation::SearchersOpenedForTests());
  }).join();
  EXPECT_EQ(opened, (std::vector<uint64_t>{0, 1, 1, 2}));
}

}  // namespace
}  // namespace qorv
