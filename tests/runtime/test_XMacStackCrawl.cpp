/*
 * Checks how a stack crawl captures the running stack, prints its frames and orders itself against
 * another crawl. Real addresses change from run to run, so tests that need exact frames write them
 * in through the tester class, while captures are held only to bounds, counts and line shape. File
 * output goes through a temporary file and comes back as a string to compare.
 */
#include "runtime/mac/XMacStackCrawl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <string>

#include "memory_strings/VString.h"
#include "tests/memory_strings/VStringTestSupport.h"

namespace qorv {

// Gives a crawl chosen frames.
class XMacStackCrawlTester {
 public:
  static XMacStackCrawl Make(std::initializer_list<uintptr_t> inFrames) {
    XMacStackCrawl crawl;
    // The list must fit fFrames: no bound is checked here.
    for (uintptr_t frame : inFrames) crawl.fFrames[crawl.fCount++] = reinterpret_cast<void*>(frame);
    return crawl;
  }
};

namespace {

using testing::Show;

std::string DumpToFile(const XMacStackCrawl& inCrawl) {
  FILE* file = std::tmpfile();
  if (file == nullptr) return "<no file>";
  inCrawl.Dump(file);
  std::string text;
  // Writing left the position at the end, so reading without this would meet EOF at once.
  std::rewind(file);
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
  std::fclose(file);
  return text;
}

// Kept out of line so that the crawl's frames fall inside it.
[[gnu::noinline]] void CaptureHere(XMacStackCrawl& outCrawl, int inSkip) {
  outCrawl.LoadFrames(inSkip, 1);
  // Work after the call keeps it from becoming a tail call, which would drop this function's own
  // frame.
  asm volatile("");
}

TEST(XMacStackCrawlLoad, FrameZeroIsTheCaptureItselfWhateverTheRuntimeAddsBelow) {
  // Skipping 1 leaves the caller's frame first, also where a checking
  // runtime wraps backtrace.
  XMacStackCrawl crawl;
  CaptureHere(crawl, 1);
  ASSERT_EQ(crawl.GetCount(), 1);
  const uintptr_t caller = reinterpret_cast<uintptr_t>(&CaptureHere);
  const uintptr_t frame = reinterpret_cast<uintptr_t>(crawl.GetFrame(0));
  // A return address lies past the function's entry; 256 bytes bounds its small body.
  EXPECT_GT(frame, caller);
  EXPECT_LT(frame, caller + 256);
}

TEST(XMacStackCrawlDump, NamesFramesOrTellsThemInline) {
  const uintptr_t terminate = reinterpret_cast<uintptr_t>(&std::terminate);
  // The index printed is count - 1 - position, so 0x10, first of two, gets {1}. No symbol covers
  // it, hence the inline text.
  const XMacStackCrawl crawl = XMacStackCrawlTester::Make({0x10, terminate});
  VString text("before\n");
  crawl.Dump(text);
  VString low, high;
  low.FromHexLong(uint64_t{0x10}, true);
  high.FromHexLong(static_cast<uint64_t>(terminate), true);
  VString expected("before\n   {1} ");
  expected.AppendString(low);
  expected.AppendCString(" - <inline>\n   {0} ");
  expected.AppendString(high);
  expected.AppendCString(" - std::terminate()\n");
  EXPECT_EQ(Show(text), Show(expected));

  VString none("kept");
  XMacStackCrawl().Dump(none);
  EXPECT_EQ(Show(none), "kept");
}

TEST(XMacStackCrawlDump, FileLinesCountDownToZero) {
  XMacStackCrawl crawl;
  crawl.LoadFrames(0, 3);
  ASSERT_EQ(crawl.GetCount(), 3);
  const std::string text = DumpToFile(crawl);
  unsigned numbers[3] = {9, 9, 9};
  char rest[3][512];
  // Six conversions are three numbers and three texts; 511 leaves room for the terminator.
  ASSERT_EQ(std::sscanf(text.c_str(), "  :: frame %u: %511[^\n]\n  :: frame %u: %511[^\n]\n  :: frame %u: %511[^\n]\n",
                        &numbers[0], rest[0], &numbers[1], rest[1], &numbers[2], rest[2]),
            6)
      << text;
  EXPECT_EQ(numbers[0], 2u);
  EXPECT_EQ(numbers[1], 1u);
  EXPECT_EQ(numbers[2], 0u);
  // sscanf ignores text after its last match, so the newline count rules out a fourth line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

  EXPECT_EQ(DumpToFile(XMacStackCrawl()), "");
}

TEST(XMacStackCrawlOrder, FewerFramesFirstThenTheFirstDifferingAddress) {
  // {9} sorts before {1, 2} on count alone; {2, 1} before {3, 0} because 2 < 3 settles it.
  const struct {
    XMacStackCrawl left;
    XMacStackCrawl right;
    bool less;
  } cases[] = {
      {XMacStackCrawlTester::Make({9}), XMacStackCrawlTester::Make({1, 2}), true},
      {XMacStackCrawlTester::Make({1, 2}), XMacStackCrawlTester::Make({9}), false},
      {XMacStackCrawlTester::Make({1, 2}), XMacStackCrawlTester::Make({1, 3}), true},
      {XMacStackCrawlTester::Make({1, 3}), XMacStackCrawlTester::Make({1, 2}), false},
      {XMacStackCrawlTester::Make({2, 1}), XMacStackCrawlTester::Make({3, 0}), true},
      {XMacStackCrawlTester::Make({1, 2}), XMacStackCrawlTester::Make({1, 2}), false},
      {XMacStackCrawl(), XMacStackCrawlTester::Make({1}), true},
      {XMacStackCrawl(), XMacStackCrawl(), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].left < cases[i].right, cases[i].less) << i;
}

}  // namespace
}  // namespace qorv
