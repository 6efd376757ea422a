// What the updater takes from its environment, end to end: only the test
// build lets a variable shorten its waits.
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/updater/UpdaterFixture.h"

namespace qorv {
namespace {

using qorv::testing::DescribeTree;
using qorv::testing::kSame;
using qorv::testing::RunOptions;
using qorv::testing::RunResult;
using qorv::testing::SetImmutable;
using qorv::testing::TreeDifferences;

class UpdaterEnvironment : public qorv::testing::UpdaterTest {};

// The delay the run gave before its second attempt at the install, as it
// logged it; empty when it logged none.
std::string RetryDelay(const std::string& inLog) {
  const std::string marker = "; trying again in ";
  const size_t at = inLog.find(marker);
  if (at == std::string::npos) return std::string();
  const size_t from = at + marker.size();
  return inLog.substr(from, inLog.find(' ', from) - from);
}

TEST_F(UpdaterEnvironment, OnlyTheTestBuildLetsTheEnvironmentShortenItsWaits) {
  struct Case {
    const char* fName;
    std::string fUpdaterApp;
    const char* fDelay;  // before the second attempt, halved or not
  };
  const Case cases[] = {
      {"the test build", qorv::testing::UpdaterApp(), "1500"},
      {"a build without tests", qorv::testing::PlainUpdaterApp(), "3000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    fUpdaterApp = c.fUpdaterApp;
    // The first attempt at the install fails: the delay before the next
    // shows the run's clock.
    if (!SetImmutable(fTemp / "Applications", true)) GTEST_SKIP() << "no immutable flag here";
    RunResult run;
    std::thread updater([&] {
      RunOptions options;
      options.fEnvironment = {{"QORV_UPDATER_TIME_DIVISOR", "2"}};
      run = Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs"}, true, options);
    });
    const auto limit = std::chrono::steady_clock::now() + qorv::testing::kPatience;
    while (RetryDelay(LogText()).empty() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetImmutable(fTemp / "Applications", false);
    updater.join();
    EXPECT_EQ(RetryDelay(LogText()), c.fDelay) << LogText();
    EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
    EXPECT_EQ(TreeDifferences(fNew, DescribeTree(fInstalled)), kSame);
  }
}

}  // namespace
}  // namespace qorv
