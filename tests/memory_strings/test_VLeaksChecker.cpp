/*
 * Exercises the leak checker from the outside: crawls are registered and unregistered, then
 * OpenDumpFile is called and the text it wrote is read back. The leak count is observed through
 * that text, so a counting error shows up as a wrong sentence below the date line. The dump lands
 * beside the main bundle, so a TempBundle has to be in place before OpenDumpFile is called.
 */
#include "memory_strings/VLeaksChecker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "runtime/mac/XMacStackCrawl.h"
#include "tests/memory_strings/TempBundle.h"

namespace qorv {
namespace {

using testing::TempBundle;

// "Friday, March 07, 2025 04:05:06 PM\n": the shape of the date line.
bool IsDateLine(const std::string& inLine) {
  // Extraction stops at the first missing field and leaves the later strings empty, so a short
  // line fails the size tests below.
  std::istringstream in(inLine);
  std::string weekday, month, day, year, time, half;
  in >> weekday >> month >> day >> year >> time >> half;
  // The length is tested first, so a short field answers false instead of being read past its end.
  auto digits = [](const std::string& inText, size_t inFrom, size_t inCount) {
    if (inText.size() < inFrom + inCount) return false;
    for (size_t i = inFrom; i < inFrom + inCount; ++i)
      if (inText[i] < '0' || inText[i] > '9') return false;
    return true;
  };
  // The weekday token keeps its comma, as in "Friday,", hence the "day," ending. Extraction skips
  // runs of blanks, so counting exactly five spaces is what rejects doubled ones. An empty line
  // fails the first test and never reaches back().
  return weekday.size() > 4 && weekday.substr(weekday.size() - 4) == "day," && month.size() >= 3 &&
         day.size() == 3 && digits(day, 0, 2) && day[2] == ',' && year.size() == 4 && digits(year, 0, 4) &&
         time.size() == 8 && digits(time, 0, 2) && time[2] == ':' && digits(time, 3, 2) && time[5] == ':' &&
         digits(time, 6, 2) && (half == "AM" || half == "PM") && inLine.back() == '\n' &&
         std::count(inLine.begin(), inLine.end(), ' ') == 5;
}

// Closes the dump file and answers its content.
std::string CloseAndRead(FILE* inFile, const std::filesystem::path& inPath) {
  // Closing flushes the buffered header; reading before that could miss it.
  std::fclose(inFile);
  std::ifstream stream(inPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(VLeaksChecker, CountsOnlyWhileCheckingAndOnlyCrawlsWithFrames) {
  VLeaksChecker checker;
  XMacStackCrawl unchecked;
  checker.RegisterBlock(unchecked);
  EXPECT_EQ(unchecked.GetCount(), 0);

  // The call answers the previous state, so the first gives false and the second true.
  EXPECT_FALSE(checker.SetLeaksCheck(true));
  EXPECT_TRUE(checker.SetLeaksCheck(true));
  XMacStackCrawl crawl;
  checker.SetStackFramesToSkip(0);
  checker.RegisterBlock(crawl);
  EXPECT_GE(crawl.GetCount(), 1);
  EXPECT_LE(crawl.GetCount(), 8);

  // Skipping 1000 frames leaves none to record, so this crawl must not add to the count.
  XMacStackCrawl tooDeep;
  checker.SetStackFramesToSkip(1000);
  checker.RegisterBlock(tooDeep);
  EXPECT_EQ(tooDeep.GetCount(), 0);
  checker.UnregisterBlock(tooDeep);  // no frame: not uncounted

  // Three crawls were registered but one had frames while checking was on, hence "one leak".
  TempBundle bundle(std::nullopt, "Leaky.app");
  FILE* file = checker.OpenDumpFile("run");
  ASSERT_NE(file, nullptr);
  std::string text = CloseAndRead(file, bundle.GetFolder() / "Leaky.run.leaks");
  EXPECT_NE(text.find("You have one leak:\n\n"), std::string::npos) << text;
}

TEST(VLeaksChecker, DumpFileStartsWithTheDateAndTheCount) {
  struct Case {
    int fLeaks;
    const char* fText;
  };
  const Case cases[] = {{0, "No memory leaks.\n"}, {1, "You have one leak:\n\n"}, {3, "You have 3 leaks:\n\n"}};
  // Just the last extension is dropped from the bundle name, so "My.App" survives in the file
  // name.
  TempBundle bundle(std::nullopt, "My.App.app");
  const std::filesystem::path path = bundle.GetFolder() / "My.App.report.leaks";
  // A file left by an earlier run is replaced.
  std::ofstream(path) << "old content that is longer than any header written here\n\n\n\n\n\n";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.fLeaks);
    VLeaksChecker checker;
    checker.SetLeaksCheck(true);
    checker.SetStackFramesToSkip(0);
    XMacStackCrawl crawls[3];
    for (int i = 0; i < c.fLeaks; ++i) checker.RegisterBlock(crawls[i]);
    FILE* file = checker.OpenDumpFile("report");
    ASSERT_NE(file, nullptr);
    std::string text = CloseAndRead(file, path);
    size_t lineEnd = text.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    EXPECT_TRUE(IsDateLine(text.substr(0, lineEnd + 1))) << text;
    // Comparing the whole remainder also catches leftovers of the longer old content.
    EXPECT_EQ(text.substr(lineEnd + 1), c.fText);
  }
}

TEST(VLeaksChecker, UnregisterUncountsABlock) {
  VLeaksChecker checker;
  checker.SetLeaksCheck(true);
  checker.SetStackFramesToSkip(0);
  XMacStackCrawl crawl;
  checker.RegisterBlock(crawl);
  checker.UnregisterBlock(crawl);
  TempBundle bundle(std::nullopt);
  FILE* file = checker.OpenDumpFile("x");
  ASSERT_NE(file, nullptr);
  std::string text = CloseAndRead(file, bundle.GetFolder() / "Test.x.leaks");
  // The leading newline ties the sentence to the start of a line.
  EXPECT_NE(text.find("\nNo memory leaks.\n"), std::string::npos) << text;
}

TEST(VLeaksChecker, NoDumpFileWithoutAUsableBundlePath) {
  VLeaksChecker checker;
  platform::SetMainBundlePathForTests(std::string());
  EXPECT_EQ(checker.OpenDumpFile("run"), nullptr);
  // A path that would have to be cut to fit names some other file.
  platform::SetMainBundlePathForTests("/tmp/" + std::string(5000, 'a') + ".app");
  EXPECT_EQ(checker.OpenDumpFile("run"), nullptr);
  platform::SetMainBundlePathForTests("/nonexistent-folder-of-qorv/Test.app");
  EXPECT_EQ(checker.OpenDumpFile("run"), nullptr);
  // The path is set outside the checker, so it is reset here rather than left pointing at a
  // missing folder.
  platform::SetMainBundlePathForTests(std::nullopt);
  EXPECT_EQ(checker.OpenDumpFile(nullptr), nullptr);
}

}  // namespace
}  // namespace qorv
