// The stages of runs that are gone, beside other users: removed only when
// they are the updater's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "install/BundleInstall.h"
#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/files/OtherUserTestSupport.h"

namespace qorv {
namespace {

using qorv::testing::Exists;
using qorv::testing::kNobody;
using qorv::testing::NobodyCanReach;
using qorv::testing::RunAsNobody;
using qorv::testing::TempFolder;

// A stage name of a process that is gone: made in a child that then ends.
std::string StaleStagePath(const std::string& inInstallPath) {
  int ends[2];
  if (pipe(ends) != 0) return std::string();
  const pid_t child = fork();
  if (child == 0) {
    const std::string path =
        platform::ParentPath(inInstallPath) + "/" + install::BundleStagingName(platform::LastName(inInstallPath));
    const ssize_t written = write(ends[1], path.data(), path.size());
    _exit(written == static_cast<ssize_t>(path.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string path;
  char block[512];
  for (ssize_t got; (got = read(ends[0], block, sizeof(block))) > 0;) path.append(block, static_cast<size_t>(got));
  close(ends[0]);
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? path : std::string();
}

TEST(InstallStages, StaleStagesAreRemovedOnlyWhenTheyAreTheUpdatersOwn) {
  TempFolder temp;
  std::string reason;
  if (!NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  struct Case {
    const char* what;
    uid_t stageOwner;
    bool asNobody;  // the updater's user
    bool removed;
  };
  const Case cases[] = {
      {"root's stage, root's updater", 0, false, true},
      {"nobody's stage, root's updater", kNobody, false, false},
      {"nobody's stage, nobody's updater", kNobody, true, true},
      {"root's stage, nobody's updater", 0, true, false},
  };
  // A shared folder where both may write, as a sticky one.
  const std::string shared = temp / "Applications";
  ASSERT_EQ(mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string install = shared + "/App.app";
  ASSERT_EQ(mkdir(install.c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stage = StaleStagePath(install);
    ASSERT_FALSE(stage.empty());
    ASSERT_EQ(mkdir(stage.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((stage + "/Contents").c_str(), 0700), 0);
    temp.Write(stage.substr(temp.Path().size() + 1) + "/Contents/file", "f");
    for (const char* entry : {"", "/Contents", "/Contents/file"})
      ASSERT_EQ(lchown((stage + entry).c_str(), c.stageOwner, c.stageOwner), 0);
    auto remove = [&] {
      std::vector<std::string> removed;
      std::vector<std::string> left;
      const int folder = open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const int error = install::RemoveStaleBundleStagings(folder, "App.app", &removed, &left);
      close(folder);
      const std::vector<std::string> expected{platform::LastName(stage)};
      if (error != 0) return 1;
      if (c.removed && (removed != expected || !left.empty())) return 2;
      if (!c.removed && (left != expected || !removed.empty())) return 3;
      return 0;
    };
    EXPECT_EQ(c.asNobody ? RunAsNobody(remove) : remove(), 0);
    EXPECT_EQ(Exists(stage), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(TempFolder::Read(stage + "/Contents/file"), "f");
    }
    platform::RemoveTree(stage.c_str(), platform::kRemoveForced, nullptr);
  }
}

}  // namespace
}  // namespace qorv
