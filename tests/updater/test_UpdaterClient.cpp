// The built updater's client customization where another user may have
// planted entries: in the up-to-date bundle, and as the customization file.
// A refusal stops the run before it waits for its caller, with nothing
// installed; what a planted link leads to is never written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/updater/UpdaterFixture.h"

namespace qorv::testing {
namespace {

constexpr const char* kCustomization =
    R"({"ServerPlatform":"linux","BuildIPAdress":"192.168.1.9","BuildIPPort":"4040","PublishName":"Sales"})";
constexpr const char* kLinkFile = "/Contents/Database/ZarerevEdoziv.Rirere";
constexpr const char* kLinkBytes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" server_database_name=\"Sales\""
    " server_path=\"192.168.1.9:4040\" cache_folder_name=\"\" remote_shared_resources=\"false\"/>";
constexpr uid_t kOtherUser = 65534;

class UpdaterClient : public UpdaterTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's entries needs root";
    UpdaterTest::SetUp();
    std::filesystem::create_directory(fTemp / "secret");
    chmod((fTemp / "secret").c_str(), 0700);
  }

  RunResult Customize(const std::string& inFile) {
    return Update({"--pid=-1", "--silent", "--log-dir", fTemp / "logs", "--client-info", inFile});
  }
};

TEST_F(UpdaterClient, TheLinkFileIsAPlainFileOfItsOwnWhateverStoodAtItsName) {
  struct Case {
    const char* fName;
    // At the link file's name in the up-to-date bundle, to an entry of secret.
    std::function<void(const TempFolder&, const std::string&)> fPlant;
  };
  const Case cases[] = {
      {"nothing", [](const TempFolder&, const std::string&) {}},
      {"a link to root's file open to all",
       [](const TempFolder& inTemp, const std::string& inUpToDate) {
         inTemp.Write("secret/open-file", "root's");
         chmod((inTemp / "secret/open-file").c_str(), 0777);
         std::filesystem::create_directories(inUpToDate + "/Contents/Database");
         const std::string name = inUpToDate + kLinkFile;
         symlink((inTemp / "secret/open-file").c_str(), name.c_str());
         lchown(name.c_str(), kOtherUser, kOtherUser);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    Remake("App.app");
    std::filesystem::remove_all(fTemp / "secret");
    std::filesystem::create_directory(fTemp / "secret");
    chmod((fTemp / "secret").c_str(), 0700);
    c.fPlant(fTemp, fUpToDate);
    const Tree secret = DescribeTree(fTemp / "secret");
    fTemp.Write("client.json", kCustomization);
    const RunResult run = Customize(fTemp / "client.json");
    EXPECT_EQ(run.fExit, 0) << run.fError << LogText();
    EXPECT_EQ(TreeDifferences(secret, DescribeTree(fTemp / "secret")), kSame);
    struct stat status;
    ASSERT_EQ(lstat((fInstalled + kLinkFile).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(ReadFile(fInstalled + kLinkFile), kLinkBytes);
  }
}

TEST_F(UpdaterClient, ALinkInTheBundleStopsTheRunBeforeTheWait) {
  // Database another user's link to root's folder, laid out as a bundle's.
  MakeSampleBundle(fTemp / "secret", "0");
  std::filesystem::create_directories(fTemp / "secret/Contents/Database");
  fTemp.Write("secret/Contents/Database/ZarerevEdoziv.Rirere", "root's values");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(fTemp / "secret"))
    chmod(entry.path().c_str(), entry.is_directory() ? 0700 : 0600);
  const Tree secret = DescribeTree(fTemp / "secret");
  const std::string link = fUpToDate + "/Contents/Database";
  ASSERT_EQ(symlink((fTemp / "secret/Contents/Database").c_str(), link.c_str()), 0);
  lchown(link.c_str(), kOtherUser, kOtherUser);
  fNew = DescribeTree(fUpToDate);
  fTemp.Write("client.json", kCustomization);
  const RunResult run = Customize(fTemp / "client.json");
  EXPECT_EQ(run.fExit, 2) << run.fError;
  EXPECT_TRUE(Logged("ERROR - The update does not follow the symbolic link " + link + ". ()")) << LogText();
  EXPECT_FALSE(Logged("INFO - Waiting for external process to quit ()"));
  EXPECT_EQ(TreeDifferences(secret, DescribeTree(fTemp / "secret")), kSame);
  ExpectNothingChanged();
}

// A FIFO never answers a reader until someone writes it: the run refuses
// it without reading. Should the run read it all the same, a helper
// writes it a customization after a long while, so that the run ends, and
// ends by installing.
TEST_F(UpdaterClient, AFifoAsTheCustomizationFileIsRefusedWithoutWaiting) {
  const std::string fifo = fTemp / "client.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread writer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (ended.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) return;
    // Only a reader that is there: a writer alone would wait too.
    while (!done) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        const std::string text = kCustomization;
        [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
        close(fd);
      }
      ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
    }
  });
  const RunResult run = Customize(fifo);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ended.notify_all();
  writer.join();
  EXPECT_EQ(run.fExit, 2) << run.fError;
  EXPECT_TRUE(Logged("ERROR - The file " + fifo + " could not be opened. ()")) << LogText();
  EXPECT_FALSE(Logged("INFO - Waiting for external process to quit ()"));
  ExpectNothingChanged();
}

}  // namespace
}  // namespace qorv::testing
