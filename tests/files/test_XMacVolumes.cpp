/*
 * Checks how POSIX paths turn into native ones, which begin with a volume name and a colon, and
 * back again, as well as the reading of the mount table that lists the volumes. Most tests convert
 * a path through NativeOf and PosixOf and expect the same bytes at the end, before, during and
 * after a tmpfs mount. Volume names last for the whole process, so state passes from one test to
 * the next and mount points get random names. Where mounting is refused, the tests that need it
 * skip.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/VFilePath.h"
#include "files/mac/XMacFile.h"
#include "files/mac/XMacVolumes.h"
#include "platform/PlatformVolumes.h"
#include "tests/files/FileTestSupport.h"

using namespace qorv;
using qorv::testing::Show;
using qorv::testing::ShowBytes;
using qorv::testing::TempFolder;

namespace {

VString NativeOf(const std::string& inPosix) {
  VString native;
  EXPECT_TRUE(XMacFile::PosixFullPathToHFS(inPosix.c_str(), false, native)) << ShowBytes(inPosix);
  return native;
}

// The inverse of NativeOf. It gives bytes and not a VString, so that names that are not valid
// UTF-8 can be compared exactly.
std::string PosixOf(const VString& inNative) {
  VFilePath path(inNative);
  std::string bytes;
  EXPECT_TRUE(XMacFile::GetPosixBytesFromFilePath(path, bytes)) << Show(inNative);
  return bytes;
}

// Gives the part before the first colon: "vol7:f" gives "vol7". Positions count from 1, so a
// result above 0 means a colon was found; otherwise the whole native path comes back.
std::string VolumeOf(const std::string& inPosix) {
  VString native = NativeOf(inPosix);
  int colon = native.FindUniChar(':');
  return to_string(colon > 0 ? native.Before(colon) : native);
}

// A leaf no other test of the process mounts on, since a mount point keeps
// its name for the whole process.
std::string UniqueLeaf(const std::string& inStem) {
  // Static, so the generator is seeded once and each later call draws the next number. At most
  // nine digits are added, which makes a clash unlikely but not impossible.
  static std::mt19937 random(std::random_device{}());
  return inStem + std::to_string(random() % 1000000000);
}

}  // namespace

TEST(PlatformVolumes, ParsesMountInfoLines) {
  const std::string text =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "36 35 98:0 /mnt1 /mnt/with\\040space rw,noatime master:1 shared:2 - ext3 /dev/root rw\n"
      "37 35 98:0 / /mnt/tab\\011nl\\012back\\134slash:colon rw - tmpfs tmp\\040fs rw\n"
      "38 35 98:0 / /mnt/not\\9octal\\0 rw - tmpfs tmpfs rw\n"
      "39 35 98:0 / /mnt/bad\\777 rw - tmpfs tmpfs rw\n"
      "40 35 98:0 / relative rw - tmpfs tmpfs rw\n"
      "41 35 98:0 / /no/separator rw tmpfs tmpfs rw\n"
      "x2 35 98:0 / /bad/id rw - tmpfs tmpfs rw\n"
      "43 35\n"
      "\n"
      "44 35 98:0 / /cut/at/end rw - tmpfs tmpfs rw";
  std::vector<platform::MountEntry> entries = platform::ParseMountInfo(text);
  // Five of the eleven lines count. Dropped are the relative mount point, the line without " - ",
  // the id that is not a number, the short line, the empty one, and the last, which has no newline
  // and so may be cut off.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].fMountPoint, "/proc");
  EXPECT_EQ(entries[0].fType, "proc");
  EXPECT_EQ(entries[0].fMountID, 22);
  EXPECT_EQ(entries[0].fParentID, 28);
  // The mount point is the fifth field, not the fourth, "/mnt1". Its "\040" is octal for 32, a
  // space.
  EXPECT_EQ(entries[1].fMountPoint, "/mnt/with space");
  // The number of fields before " - " varies, here "master:1 shared:2", so the type must be
  // counted from the separator and not from the start of the line.
  EXPECT_EQ(entries[1].fType, "ext3");
  EXPECT_EQ(entries[1].fSource, "/dev/root");
  // Octal 011 is a tab, 012 a newline and 134 is 92, a backslash.
  EXPECT_EQ(entries[2].fMountPoint, "/mnt/tab\tnl\nback\\slash:colon");
  EXPECT_EQ(entries[2].fSource, "tmp fs");
  // An escape needs three octal digits. "\9oc" and the "\0" at the end have not, so they stay as
  // written.
  EXPECT_EQ(entries[3].fMountPoint, "/mnt/not\\9octal\\0");
  // Octal 777 is 511, more than a byte holds, so this escape is kept as text too.
  EXPECT_EQ(entries[4].fMountPoint, "/mnt/bad\\777");
}

TEST(PlatformVolumes, ReadsThisProcessMountTable) {
  platform::MountTableWatcher watcher;
  // A new watcher reports a change before anything was read, so a caller that reads only on change
  // still gets its first table.
  EXPECT_TRUE(watcher.HasChanged());
  std::vector<platform::MountEntry> entries = watcher.Read();
  ASSERT_FALSE(entries.empty());
  bool root = false;
  for (const platform::MountEntry& entry : entries) root = root || entry.fMountPoint == "/";
  EXPECT_TRUE(root);
}

TEST(XMacVolumes, NamesTheRootFileSystem) {
  VString native = NativeOf("/");
  EXPECT_EQ(to_string(native), std::string(XMacVolumes::kRootVolumeName) + ":");
  char name[64];
  EXPECT_TRUE(XMacVolumes::Get().GetVolumeNameFromMountPath("/", name, sizeof(name)));
  EXPECT_STREQ(name, XMacVolumes::kRootVolumeName);
  VString mount;
  EXPECT_TRUE(XMacVolumes::Get().GetMountPathFromVolumeName(XMacVolumes::kRootVolumeName, mount));
  EXPECT_EQ(to_string(mount), "/");
  // Unknown names and unknown mount points both answer false, rather than falling back to the root
  // volume.
  EXPECT_FALSE(XMacVolumes::Get().GetMountPathFromVolumeName("no such volume", mount));
  EXPECT_FALSE(XMacVolumes::Get().GetVolumeNameFromMountPath("/no/such/mount", name, sizeof(name)));
}

TEST(XMacVolumes, NamesMountsAfterTheirLastNameAndFollowsThemAtOnce) {
  TempFolder temp;
  const std::string leaf = UniqueLeaf("vol");
  const std::string point = temp / leaf;
  // Not mounted yet: a folder of the root volume.
  std::filesystem::create_directories(point);
  // Taken before the mount on purpose: it spells the place through the root volume, and is
  // converted back further down, once another volume covers it.
  const VString before = NativeOf(point + "/f");
  EXPECT_EQ(VolumeOf(point + "/f"), XMacVolumes::kRootVolumeName);

  std::string reason;
  if (!temp.MountTmpfs(leaf, "1m", &reason)) GTEST_SKIP() << reason;
  EXPECT_EQ(to_string(NativeOf(point + "/f")), leaf + ":f");
  EXPECT_EQ(to_string(NativeOf(point + "/")), leaf + ":");
  // The mount point without '/' is a name in its parent's volume.
  EXPECT_EQ(VolumeOf(point), XMacVolumes::kRootVolumeName);
  // The trailing '/' and the colon inside a name must both survive the round trip.
  for (const std::string& posix : {point + "/f", point + "/", point, point + "/a/b:c/"})
    EXPECT_EQ(PosixOf(NativeOf(posix)), posix);
  // Made before the mount, the old native path still names the same place.
  EXPECT_EQ(PosixOf(before), point + "/f");

  char name[256];
  ASSERT_TRUE(XMacVolumes::Get().GetVolumeNameFromMountPath(point.c_str(), name, sizeof(name)));
  EXPECT_EQ(std::string(name), leaf);
  // Four bytes hold three characters and the closing zero. A name that does not fit is cut, and
  // the call still succeeds.
  char cut[4];
  ASSERT_TRUE(XMacVolumes::Get().GetVolumeNameFromMountPath(point.c_str(), cut, sizeof(cut)));
  EXPECT_EQ(std::string(cut), leaf.substr(0, 3));

  // Unmounted, the volume keeps its name and its mount point.
  const VString mounted = NativeOf(point + "/g");
  temp.Unmount(leaf);
  // New conversions use the root volume again straight after the unmount; no call is needed to
  // refresh the names.
  EXPECT_EQ(VolumeOf(point + "/g"), XMacVolumes::kRootVolumeName);
  EXPECT_EQ(PosixOf(mounted), point + "/g");
}

TEST(XMacVolumes, GivesEveryMountANameOfItsOwn) {
  TempFolder temp;
  const std::string leaf = UniqueLeaf("twin");
  std::string reason;
  if (!temp.MountTmpfs("one/" + leaf, "1m", &reason)) GTEST_SKIP() << reason;
  // Once the first mount has worked, a failure of a later one is an error and no longer a reason
  // to skip.
  ASSERT_TRUE(temp.MountTmpfs("two/" + leaf, "1m"));
  // Nested in the first.
  ASSERT_TRUE(temp.MountTmpfs("one/" + leaf + "/inner", "1m"));
  // Named like the root volume, and with ':' and bytes that are not UTF-8.
  ASSERT_TRUE(temp.MountTmpfs(XMacVolumes::kRootVolumeName, "1m"));
  // The digits added by UniqueLeaf follow 0xC3, which opens a two-byte sequence in UTF-8, so that
  // byte stays invalid as well.
  const std::string odd = UniqueLeaf("odd:\xFF\xC3");
  ASSERT_TRUE(temp.MountTmpfs(odd, "1m"));

  // The first five paths lie on five different mounts. The last lies on the first mount: "in" is
  // only the beginning of "inner", and must not be taken for that volume.
  const std::string paths[] = {
      temp / ("one/" + leaf + "/f"),       temp / ("two/" + leaf + "/f"),
      temp / ("one/" + leaf + "/inner/f"), temp / (std::string(XMacVolumes::kRootVolumeName) + "/f"),
      temp / (odd + "/x:y\xFE"),           temp / ("one/" + leaf + "/in"),
  };
  std::vector<std::string> names;
  for (const std::string& posix : paths) {
    EXPECT_EQ(PosixOf(NativeOf(posix)), posix) << ShowBytes(posix);
    names.push_back(VolumeOf(posix));
  }
  EXPECT_EQ(names[0], names[5]);
  // Compares each pair of the first five once. The sixth is left out because it shares its volume
  // with the first.
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = i + 1; j < 5; ++j)
      EXPECT_NE(names[i], names[j]) << ShowBytes(paths[i]) << " " << ShowBytes(paths[j]);
  EXPECT_EQ(names[2], "inner");
  // The root volume already holds this name, so a mount whose folder is called the same must get
  // another.
  EXPECT_NE(names[3], XMacVolumes::kRootVolumeName);
  // ':' in the mount point's name is '/' in the volume's name; the other
  // bytes keep their escapes.
  VString oddName(NativeOf(paths[4]));
  // Counted from 1, "odd" fills positions 1 to 3 and the replaced colon is at 4. The byte 0xFF
  // follows at 5 as 0xDC00 + 0xFF = 0xDCFF.
  EXPECT_EQ(oddName.FindUniChar('/'), 4) << Show(oddName);
  EXPECT_EQ(oddName.GetUniChar(5), 0xDCFF) << Show(oddName);
}

// Four threads convert the same folder's paths there and back while the main thread mounts and
// unmounts it. A mount may change between the two halves of a round trip, and the bytes must still
// match, because a volume name keeps its mount point.
TEST(XMacVolumes, ConvertsFromManyThreadsWhileMountsComeAndGo) {
  TempFolder temp;
  const std::string leaf = UniqueLeaf("busy");
  std::filesystem::create_directories(temp / leaf);
  // One mount and unmount are tried first, so that skipping is settled before a thread runs.
  std::string reason;
  if (!temp.MountTmpfs(leaf, "1m", &reason)) GTEST_SKIP() << reason;
  temp.Unmount(leaf);
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied, since the loop goes on changing it; the flag and the counter
    // are shared by reference.
    threads.emplace_back([&, t] {
      const std::string posix = temp / (leaf + "/file" + std::to_string(t));
      while (!stop.load()) {
        std::string back;
        VFilePath path;
        XMacFile::GetFilePathFromPosixPath(posix.c_str(), false, path);
        // Mismatches are counted in an atomic and judged once after the join, so the threads need
        // no lock between them.
        if (!XMacFile::GetPosixBytesFromFilePath(path, back) || back != posix) mismatches.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(temp.MountTmpfs(leaf, "1m"));
    temp.Unmount(leaf);
  }
  // Must come before the join, as the threads loop until they see it.
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}
