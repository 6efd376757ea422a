#include "platform/PlatformFolderWatch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/TempFolder.h"
#include "tests/files/NotifierTestSupport.h"

using namespace qorv;
using platform::FolderEvent;
using platform::FolderTreeWatch;
using qorv::testing::MakeFolders;
using qorv::testing::TempFolder;
using qorv::testing::Touch;

namespace {

// Reads what is waiting (waiting a little for it to come).
std::vector<FolderEvent> Read(FolderTreeWatch& ioWatch) {
  std::vector<FolderEvent> events;
  while (ioWatch.Wait(events.empty() ? 2000 : 50)) ioWatch.ReadEvents(events);
  return events;
}

bool Has(const std::vector<FolderEvent>& inEvents, const std::string& inFolder, const std::string& inName,
         uint32_t inFlags = 0) {
  return std::any_of(inEvents.begin(), inEvents.end(), [&](const FolderEvent& inEvent) {
    return inEvent.fFolder == inFolder && inEvent.fName == inName && (inEvent.fFlags & inFlags) == inFlags;
  });
}

}  // namespace

TEST(PlatformFolderWatch, RefusesWhatIsNoFolder) {
  TempFolder temp;
  Touch(temp / "file");
  FolderTreeWatch watch;
  EXPECT_EQ(watch.Open(temp / "missing/"), ENOENT);
  EXPECT_EQ(watch.Open(temp / "file"), ENOTDIR);
  EXPECT_FALSE(watch.IsOpen());
}

TEST(PlatformFolderWatch, WatchesEachFolderAsFoldersComeAndGo) {
  TempFolder temp;
  TempFolder elsewhere;
  MakeFolders(temp.Path(), {"a", "a/b", "c"});
  // A link to a folder is an entry, not a folder to watch.
  symlink(elsewhere.Path().c_str(), (temp / "link").c_str());
  const std::string root = temp.Path() + "/";
  FolderTreeWatch watch;
  ASSERT_EQ(watch.Open(temp.Path()), 0);
  EXPECT_EQ(watch.GetRoot(), root);
  EXPECT_EQ(watch.CountWatches(), 4u);

  // Made at once, a folder and one in it: both watched, whatever the order
  // in which the reader sees them.
  MakeFolders(temp.Path(), {"d", "d/e"});
  std::vector<FolderEvent> events = Read(watch);
  EXPECT_TRUE(Has(events, root, "d"));
  EXPECT_EQ(watch.CountWatches(), 6u);
  Touch(temp / "d/e/f", "x");
  events = Read(watch);
  EXPECT_TRUE(Has(events, root + "d/e/", "f"));
  EXPECT_TRUE(Has(events, root + "d/e/", "f", FolderEvent::kWritten));

  rmdir((temp / "a/b").c_str());
  events = Read(watch);
  EXPECT_TRUE(Has(events, root + "a/", "b"));
  EXPECT_EQ(watch.CountWatches(), 5u);

  // Moved out, a folder is no longer watched; moved in, it is again, under
  // its new name.
  ASSERT_EQ(rename((temp / "d").c_str(), (elsewhere / "d").c_str()), 0);
  events = Read(watch);
  EXPECT_TRUE(Has(events, root, "d"));
  EXPECT_EQ(watch.CountWatches(), 3u);
  Touch(elsewhere / "d/e/ignored");
  ASSERT_EQ(rename((elsewhere / "d").c_str(), (temp / "a/moved").c_str()), 0);
  events = Read(watch);
  EXPECT_TRUE(Has(events, root + "a/", "moved"));
  EXPECT_FALSE(Has(events, elsewhere.Path() + "/d/e/", "ignored"));
  EXPECT_EQ(watch.CountWatches(), 5u);
  Touch(temp / "a/moved/e/g");
  events = Read(watch);
  EXPECT_TRUE(Has(events, root + "a/moved/e/", "g"));

  // Renamed inside the tree, the folders' events name their new paths.
  ASSERT_EQ(rename((temp / "a").c_str(), (temp / "z").c_str()), 0);
  Read(watch);
  EXPECT_EQ(watch.CountWatches(), 5u);
  Touch(temp / "z/moved/e/h");
  events = Read(watch);
  EXPECT_TRUE(Has(events, root + "z/moved/e/", "h"));
}

TEST(PlatformFolderWatch, AsksForARescanWhenEventsAreLost) {
  TempFolder temp;
  MakeFolders(temp.Path(), {"a"});
  FolderTreeWatch watch;
  ASSERT_EQ(watch.Open(temp.Path()), 0);
  // More events than the kernel queues while nobody reads.
  long queued = 16384;
  if (FILE* limit = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (fscanf(limit, "%ld", &queued) != 1) queued = 16384;
    fclose(limit);
  }
  if (queued > 200000) GTEST_SKIP() << "the kernel queues " << queued << " events: too many to overflow quickly";
  const std::string scratch = temp / "scratch";
  for (long i = 0; i < queued / 2 + 100; ++i) {
    Touch(scratch);
    unlink(scratch.c_str());
  }
  // A folder made while events were lost is watched all the same.
  MakeFolders(temp.Path(), {"a/new"});
  const std::vector<FolderEvent> events = Read(watch);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const FolderEvent& inEvent) {
    return inEvent.fFolder == temp.Path() + "/" && (inEvent.fFlags & FolderEvent::kRescan) != 0;
  }));
  EXPECT_EQ(watch.CountWatches(), 3u);
}

TEST(PlatformFolderWatch, NeverKeepsAPartialWatchAtTheLimit) {
  TempFolder temp;
  MakeFolders(temp.Path(), {"small", "small/a", "big", "big/a", "big/b", "big/c", "big/d", "big/e", "big/f"});
  const std::string small = temp / "small";
  const int result = qorv::testing::RunWithWatchLimit(4, [&]() {
    FolderTreeWatch watch;
    // Seven folders do not fit under four watches: nothing is kept.
    if (watch.Open(temp / "big") != ENOSPC || watch.IsOpen()) return 1;
    if (watch.Open(small) != 0 || watch.CountWatches() != 2) return 2;
    MakeFolders(small, {"b", "c", "d"});
    std::vector<FolderEvent> events = Read(watch);
    const auto failed = std::count_if(events.begin(), events.end(), [](const FolderEvent& inEvent) {
      return (inEvent.fFlags & FolderEvent::kWatchFailed) != 0 && inEvent.fError == ENOSPC;
    });
    // Two more fit; the third is reported.
    if (watch.CountWatches() != 4 || failed != 1) return 3;
    return 0;
  });
  if (result == qorv::testing::kCannotLimitWatches)
    GTEST_SKIP() << "no user namespace of its own with a watch limit here";
  EXPECT_EQ(result, 0);
}
