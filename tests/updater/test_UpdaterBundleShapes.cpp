// Up-to-date bundles of shapes that cost the install dearly: files with
// many names, installed as one file with those names (and no name linked to
// anything outside the bundle), and a bundle thousands of folders deep,
// installed under the usual limit of open descriptors. A copy that fails
// tells the system's reason in every record and in the notice.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/files/TreeShapeTestSupport.h"
#include "tests/updater/UpdaterFixture.h"

namespace qorv {
namespace {

using qorv::testing::BlocksOfFiles;
using qorv::testing::ChainDifference;
using qorv::testing::Exists;
using qorv::testing::FileBlocks;
using qorv::testing::MakeChain;
using qorv::testing::RemoveAnyway;
using qorv::testing::RunOptions;
using qorv::testing::RunResult;
using qorv::testing::ScopedDescriptorLimit;
using qorv::testing::TempFolder;

class UpdaterBundleShapes : public qorv::testing::UpdaterTest {
 protected:
  // The ERROR lines of the run's log.
  std::vector<std::string> Errors() const {
    std::vector<std::string> errors;
    for (const std::string& line : LogLines())
      if (line.rfind("ERROR - ", 0) == 0) errors.push_back(line);
    return errors;
  }
};

// 200 names of one 10 KiB file install as one file with 200 names, the
// bundle at about its size; a name whose other name lies outside the bundle
// installs as a file of its own.
TEST_F(UpdaterBundleShapes, NamesOfOneFileInstallAsOneFile) {
  const std::string resources = fUpToDate + "/Contents/Resources";
  fTemp.Write("Downloads/App.app/Contents/Resources/shared", std::string(10 << 10, 's'));
  std::set<std::string> names{"Contents/Resources/shared"};
  for (int i = 1; i < 200; ++i) {
    const std::string name = "Contents/Resources/" + std::string(i % 2 == 0 ? "fr.lproj/" : "") + "shared-" +
                             std::to_string(i);
    ASSERT_EQ(link((resources + "/shared").c_str(), (fUpToDate + "/" + name).c_str()), 0) << name;
    names.insert(name);
  }
  fTemp.Write("outside", "outside");
  ASSERT_EQ(link((fTemp / "outside").c_str(), (resources + "/outside").c_str()), 0);
  const FileBlocks upToDate = BlocksOfFiles(fUpToDate);

  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"});
  ASSERT_EQ(run.fExit, 0) << run.fError << LogText();
  const FileBlocks installed = BlocksOfFiles(fInstalled);
  EXPECT_LE(installed.fBlocks, upToDate.fBlocks + 64) << "the up-to-date bundle takes " << upToDate.fBlocks;
  struct stat shared;
  ASSERT_EQ(stat((fInstalled + "/Contents/Resources/shared").c_str(), &shared), 0);
  EXPECT_EQ(shared.st_nlink, 200u);
  const auto found = installed.fNames.find({shared.st_dev, shared.st_ino});
  ASSERT_NE(found, installed.fNames.end());
  EXPECT_EQ(std::set<std::string>(found->second.begin(), found->second.end()), names);
  struct stat outside;
  ASSERT_EQ(stat((fInstalled + "/Contents/Resources/outside").c_str(), &outside), 0);
  EXPECT_EQ(outside.st_nlink, 1u);
  EXPECT_EQ(TempFolder::Read(fTemp / "outside"), "outside");
}

// A bundle 4,096 folders deep installs under a limit of 256 open
// descriptors, whole.
TEST_F(UpdaterBundleShapes, ADeepBundleInstallsUnderTheUsualDescriptorLimit) {
  constexpr int kDepth = 4096;
  ASSERT_TRUE(MakeChain(fUpToDate + "/Contents/Resources/deep", kDepth));
  RunResult run;
  {
    ScopedDescriptorLimit limit(256);
    ASSERT_TRUE(limit.Kept());
    run = Update({"--pid=-1", "--log-dir", fTemp / "logs"});
  }
  EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
  EXPECT_EQ(ChainDifference(fInstalled + "/Contents/Resources/deep", kDepth), "");
  WaitForRestartedApplications();
  for (const char* folder : {"Applications", "Downloads", "data"}) RemoveAnyway(fTemp / folder);
}

// A copy stopped by the system (here a full disk) says why, in the
// system's words, in the record of the entry it stopped at and in the
// notice. Which file meets the full disk first depends on the order the
// copy's threads took them in: any file of the bundle will do, as long as
// the record and the notice name the same one.
TEST_F(UpdaterBundleShapes, ACopyThatFailsTellsTheSystemsReason) {
  std::string reason;
  if (!fTemp.MountTmpfs("disk", "8m", &reason)) GTEST_SKIP() << reason;
  fInstalled = fTemp / "disk/App.app";
  qorv::testing::MakeSampleBundle(fInstalled, "1");
  fTemp.Write("Downloads/App.app/Contents/Resources/large", std::string(16 << 20, 'l'));
  const RunResult run = Update({"--pid=-1", "--log-dir", fTemp / "logs"});
  EXPECT_EQ(run.fExit, 2) << run.fError;
  const std::string because = std::strerror(ENOSPC);
  EXPECT_NE(run.fError.find(because), std::string::npos) << run.fError << LogText();
  const std::string prefix = "ERROR - The file " + fUpToDate + "/";
  const std::string suffix = " could not be copied.";
  std::set<std::string> told;
  for (const std::string& line : Errors()) {
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t end = line.find(suffix, prefix.size());
    ASSERT_NE(end, std::string::npos) << line;
    EXPECT_NE(line.find(because), std::string::npos) << line;
    told.insert(line.substr(prefix.size(), end - prefix.size()));
  }
  ASSERT_FALSE(told.empty()) << LogText();
  // The notice names one of the files the records told, with the reason.
  bool noticed = false;
  for (const std::string& file : told) {
    const std::string notice = "The file " + fUpToDate + "/" + file + suffix + " (" + because + ")";
    noticed = noticed || run.fError.find(notice) != std::string::npos;
  }
  EXPECT_TRUE(noticed) << run.fError << LogText();
}

}  // namespace
}  // namespace qorv
