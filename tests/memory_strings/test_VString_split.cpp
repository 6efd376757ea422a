/*
 * Checks splitting a text at a single unit or at a separator text, joining pieces back together,
 * and trimming one unit off both ends. The splitting and trimming tests walk tables, and the
 * helpers turn strings into std::string so that gtest can compare and print them. The
 * separator-text tests share one check but run under two conditions: with the current task's
 * collator, and in a thread that has no international settings, where matching is exact.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "tests/runtime/TestProcess.h"
#include "values/VArrayValue.h"

using namespace qorv;

namespace {

// Narrows each unit to a char, so it suits ASCII texts only; the separator-text cases go through
// to_string instead.
std::vector<std::string> Texts(const std::vector<VString>& inPieces) {
  std::vector<std::string> texts;
  for (const VString& piece : inPieces) {
    std::string text;
    for (int i = 1; i <= piece.GetLength(); ++i) text += static_cast<char>(piece.GetUniChar(i));
    texts.push_back(text);
  }
  return texts;
}

std::string Text(const VString& inString) { return Texts({inString})[0]; }

std::vector<std::string> Texts(const VArrayString& inArray) {
  std::vector<VString> pieces(static_cast<size_t>(inArray.GetCount()));
  // The array counts from 1 and the vector from 0, hence i - 1.
  for (int i = 1; i <= inArray.GetCount(); ++i) inArray.GetString(pieces[i - 1], i);
  return Texts(pieces);
}

}  // namespace

TEST(VStringSplit, ByUnit) {
  struct Case {
    const char* text;
    // Trimming comes before the test for emptiness: in " a , , b" the middle piece is one space,
    // which trims to nothing and is then dropped or kept as "" according to keepEmpty.
    bool keepEmpty, trimSpaces;
    std::vector<std::string> pieces;
    // Tells whether the separator occurred, not whether pieces came out: "," without empty pieces
    // yields none and true, "abc" yields one and false.
    bool found;
  } cases[] = {
      {"a,,b,", false, false, {"a", "b"}, true},
      {"a,,b,", true, false, {"a", "", "b", ""}, true},
      {" a , b ", false, true, {"a", "b"}, true},
      {" a , , b", false, true, {"a", "b"}, true},
      {" a , , b", true, true, {"a", "", "b"}, true},
      {",a", true, false, {"", "a"}, true},
      {",", true, false, {"", ""}, true},
      {",", false, false, {}, true},
      {"abc", false, false, {"abc"}, false},
      {"", false, false, {}, false},
      {"", true, false, {""}, false},
  };
  for (const Case& c : cases) {
    // The old element shows whether the split replaces the contents; appending would leave it in
    // front.
    std::vector<VString> pieces{VString("left over")};
    bool found = VString(c.text).GetSubStrings(',', pieces, c.keepEmpty, c.trimSpaces);
    EXPECT_EQ(Texts(pieces), c.pieces) << '"' << c.text << '"' << c.keepEmpty << c.trimSpaces;
    EXPECT_EQ(found, c.found) << c.text;

    // The array form gives the same pieces, in place of what the array held.
    VArrayString array;
    array.AppendString(VString("left"));
    array.AppendString(VString("over"));
    found = VString(c.text).GetSubStrings(',', array, c.keepEmpty, c.trimSpaces);
    EXPECT_EQ(Texts(array), c.pieces) << "array: \"" << c.text << '"' << c.keepEmpty << c.trimSpaces;
    EXPECT_EQ(found, c.found) << "array: " << c.text;
  }
}

namespace {

// A text split at a separator: the pieces (UTF-8) and whether it was found.
struct TextCase {
  const char* text;
  const char* separator;
  bool keepEmpty;
  std::vector<std::string> pieces;
  bool found;
};

void ExpectSplit(const TextCase& inCase) {
  std::vector<VString> pieces;
  bool found = VString(inCase.text, std::strlen(inCase.text), VTC_UTF_8)
                   .GetSubStrings(VString(inCase.separator), pieces, inCase.keepEmpty, false, false);
  std::vector<std::string> texts;
  for (const VString& piece : pieces) texts.push_back(to_string(piece));
  EXPECT_EQ(texts, inCase.pieces) << inCase.text << " by " << inCase.separator;
  EXPECT_EQ(found, inCase.found) << inCase.text;
}

}  // namespace

TEST(VStringSplit, ByText) {
  // An empty text gives no pieces here even with keepEmpty, whereas the split by unit gives one
  // empty piece.
  const TextCase cases[] = {
      {"{{a", "{{", true, {"", "a"}, true},
      {"a{{", "{{", true, {"a", ""}, true},
      {"a{{b{{{{c", "{{", false, {"a", "b", "c"}, true},
      {"a{{b{{{{c", "{{", true, {"a", "b", "", "c"}, true},
      {"a-B-c", "b", false, {"a-", "-c"}, true},  // the collator ignores case here
      {"abc", "", false, {"abc"}, false},
      {"", ",", true, {}, false},
      {"abc", "x", false, {"abc"}, false},
  };
  for (const TextCase& c : cases) ExpectSplit(c);
}

// Without international settings (no task, no process) the separator is
// found unit for unit.
TEST(VStringSplit, ByTextWithoutSettingsIsExact) {
  const TextCase cases[] = {
      {"a{{b{{{{c", "{{", true, {"a", "b", "", "c"}, true},
      {"a-B-c", "b", false, {"a-B-c"}, false},
      {"a-B-c", "B", false, {"a-", "-c"}, true},
      {"e\xC3\xA9" "e", "e", true, {"", "\xC3\xA9", ""}, true},
  };
  // The guard outlives the thread, because join() returns before the scope ends.
  qorv::testing::StNoProcess noProcess;
  std::thread([&] {
    // With a collator present, "b" would match the "B" of "a-B-c" and the exact cases below would
    // not hold.
    ASSERT_EQ(VTask::GetCurrentIntlManager(), nullptr);
    for (const TextCase& c : cases) ExpectSplit(c);
  }).join();
}

TEST(VStringSplit, JoinSizesOnceAndAcceptsItselfAsAPiece) {
  VString joined("old");
  EXPECT_TRUE(joined.Join({VString("a"), VString("b"), VString("c")}, VString(", ")));
  EXPECT_EQ(Text(joined), "a, b, c");
  EXPECT_TRUE(joined.Join({VString("only")}, ','));
  EXPECT_EQ(Text(joined), "only");
  // The target is the separator as well as the source of both pieces, so emptying it before the
  // result is built could lose text.
  EXPECT_TRUE(joined.Join({joined, joined}, joined));
  EXPECT_EQ(Text(joined), "onlyonlyonly");
  EXPECT_TRUE(joined.Join({}, ','));
  EXPECT_EQ(joined.GetLength(), 0);
  EXPECT_FALSE(joined.IsNull());
}

TEST(VStringSplit, JoinRefusesTotalsPastTheLargestString) {
  // Clears earlier errors so that the last check sees the one raised by this Join.
  VTask::GetCurrent()->FlushErrors();
  VString big;
  std::vector<UniChar> units(1 << 24, 'x');
  big.FromUniString(units.data(), static_cast<int>(units.size()));
  std::vector<VString> pieces(128, big);  // copies share one buffer: 2^31 units in all
  VString joined("kept");
  EXPECT_FALSE(joined.Join(pieces, VString()));
  // The total is 2^24 * 2^7 = 2^31 units, one more than an int can hold, and the refusal leaves
  // the old text in place.
  EXPECT_EQ(Text(joined), "kept");
  EXPECT_EQ(VTask::GetCurrent()->GetLastError(), VE_STRING_ALLOC_FAILED);
}

TEST(VStringSplit, TrimUniChar) {
  struct Case {
    const char *text, *trimmed;
  } cases[] = {{"//a/b//", "a/b"}, {"///", ""}, {"a", "a"}, {"/a", "a"}, {"a/", "a"}, {"", ""}};
  for (const Case& c : cases) {
    VString text(c.text);
    // Taken before the trim, so both strings start on the same buffer.
    VString shared(text);
    text.TrimUniChar('/');
    EXPECT_EQ(Text(text), c.trimmed) << c.text;
    EXPECT_EQ(Text(shared), c.text) << "a copy sharing the buffer is left alone";
    EXPECT_TRUE(text.IsStringValid());
  }
}
