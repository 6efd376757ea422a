// Copies made with more rights than the source's owner: an entry another
// user may change is refused on request, and what a mount took away (set-id
// bits and file capabilities on nosuid, devices on nodev) never comes back
// in the copy.
#include <endian.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/PlatformFileCopy.h"
#include "platform/PlatformFileTree.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/files/OtherUserTestSupport.h"

namespace qorv {
namespace {

using qorv::testing::DescribeTree;
using qorv::testing::Exists;
using qorv::testing::GrantByAccessList;
using qorv::testing::kNobody;
using qorv::testing::kNoGroup;
using qorv::testing::ModeOf;
using qorv::testing::ShowBytes;
using qorv::testing::TempFolder;
using qorv::testing::TreeDifferences;

constexpr const char kCapability[] = "security.capability";

// A tmpfs at inRelative mounted with the flags (MS_NOSUID, MS_NODEV...);
// false with the reason when mounting is refused.
bool MountTmpfsWith(TempFolder& ioTemp, const std::string& inRelative, unsigned long inFlags, std::string& outReason) {
  if (!ioTemp.MountTmpfs(inRelative, "16m", &outReason)) return false;
  if (inFlags == 0 || mount(nullptr, (ioTemp / inRelative).c_str(), nullptr, MS_REMOUNT | inFlags, "size=16m") == 0)
    return true;
  outReason = std::string("remounting a tmpfs is refused: ") + std::strerror(errno);
  return false;
}

// The mount flags (ST_NOSUID, ST_NODEV...) of the file system at the path.
unsigned long MountFlagsOf(const std::string& inPath) {
  struct statvfs status;
  return statvfs(inPath.c_str(), &status) == 0 ? status.f_flag : ~0ul;
}

// Whether the entry holds the attribute that gives a program capabilities.
bool HasCapabilities(const std::string& inPath) { return lgetxattr(inPath.c_str(), kCapability, nullptr, 0) > 0; }

TEST(PlatformFileTreeRights, RefusesEveryEntryThatAnotherMayChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give entries to other users";
  enum Kind { kFile, kFolder, kLink };
  struct Case {
    const char* what;
    const char* entry;  // "" for the root
    Kind kind;
    uid_t owner;
    gid_t group;
    mode_t mode;
    int64_t listed = -1;  // a user (or group) its access list lets write
    bool listedGroup = false;
  };
  const Case cases[] = {
      {"another user's file", "Contents/file", kFile, kNobody, 0, 0644},
      {"another user's folder", "Contents/folder", kFolder, kNobody, 0, 0755},
      {"another user's link", "Contents/link", kLink, kNobody, kNoGroup, 0777},
      {"a file a group other than root's may write", "Contents/file", kFile, 0, kNoGroup, 0664},
      {"a file everyone may write", "file", kFile, 0, 0, 0666},
      {"a sticky folder everyone may write", "Contents/shared", kFolder, 0, 0, 01777},
      {"another user's root folder", "", kFolder, kNobody, kNoGroup, 0755},
      {"a root folder everyone may write", "", kFolder, 0, 0, 0777},
      {"a file of root's another user may write by its access list", "Contents/file", kFile, 0, 0, 0644, kNobody},
      {"a folder of root's a group may write by its access list", "Contents/folder", kFolder, 0, 0, 0755, kNoGroup,
       true},
      {"a root folder of root's another user may write by its access list", "", kFolder, 0, 0, 0755, kNobody},
  };
  TempFolder temp;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Root's entries all around the one another may change.
    const std::string source = temp / ("source " + std::to_string(++n));
    ASSERT_EQ(mkdir(source.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((source + "/Contents").c_str(), 0755), 0);
    temp.Write("source " + std::to_string(n) + "/Contents/Info.plist", "<plist/>");
    ASSERT_EQ(symlink("Info.plist", (source + "/Contents/Info link").c_str()), 0);
    const std::string entry = c.entry[0] == 0 ? source : source + "/" + c.entry;
    if (c.kind == kFile) temp.Write(entry.substr(temp.Path().size() + 1), "bytes");
    if (c.kind == kFolder && c.entry[0] != 0) {
      ASSERT_EQ(mkdir(entry.c_str(), 0755), 0);
    }
    if (c.kind == kLink) {
      ASSERT_EQ(symlink("Info.plist", entry.c_str()), 0);
    }
    ASSERT_EQ(lchown(entry.c_str(), c.owner, c.group), 0);
    if (c.kind != kLink) {
      ASSERT_EQ(chmod(entry.c_str(), c.mode), 0);
    }
    if (c.listed >= 0 && !GrantByAccessList(entry, static_cast<uint32_t>(c.listed), c.listedGroup))
      GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    // An access list shows its mask as the group's bits.
    const mode_t mode = ModeOf(entry);
    const platform::OtherWriter::Kind writer = c.listed < 0           ? platform::OtherWriter::kNobody
                                               : c.listedGroup         ? platform::OtherWriter::kGroup
                                                                       : platform::OtherWriter::kUser;
    const mode_t type = c.kind == kFile ? S_IFREG : c.kind == kFolder ? S_IFDIR : S_IFLNK;
    for (int threads : {1, 4}) {
      const std::string target = temp / ("copy " + std::to_string(n));
      platform::TreeFailure failure;
      const platform::TreeCopyOptions options{.fThreads = threads, .fRefuseOthersEntries = true};
      EXPECT_EQ(platform::CopyTree(source.c_str(), target.c_str(), options, &failure), EPERM) << threads << " threads";
      EXPECT_EQ(failure.fStep, platform::TreeFailure::kRefused) << threads << " threads";
      EXPECT_EQ(failure.fError, EPERM) << threads << " threads";
      EXPECT_TRUE(failure.fInSource) << threads << " threads";
      EXPECT_EQ(failure.fRoot, source) << threads << " threads";
      EXPECT_EQ(failure.fEntry, c.entry) << threads << " threads";
      EXPECT_EQ(failure.fOwner, c.owner) << threads << " threads";
      EXPECT_EQ(failure.fMode, type | mode) << threads << " threads";
      if (c.listed >= 0) {
        EXPECT_EQ(failure.fWriter.fKind, writer) << threads << " threads";
        EXPECT_EQ(failure.fWriter.fId, static_cast<uint32_t>(c.listed)) << threads << " threads";
      }
      EXPECT_FALSE(Exists(target)) << threads << " threads";
    }
  }

  // Entries of root and of root's group, which that group may write, copy.
  const std::string source = temp / "root's";
  ASSERT_EQ(mkdir(source.c_str(), 0775), 0);
  ASSERT_EQ(mkdir((source + "/Contents").c_str(), 0775), 0);
  temp.Write("root's/Contents/Info.plist", "<plist/>");
  ASSERT_EQ(chmod((source + "/Contents/Info.plist").c_str(), 0664), 0);
  ASSERT_EQ(symlink("Contents/Info.plist", (source + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((source + "/sticky").c_str(), 01775), 0);
  ASSERT_EQ(chmod((source + "/sticky").c_str(), 01775), 0);
  for (const char* entry : {"", "/Contents", "/Contents/Info.plist", "/link", "/sticky"})
    ASSERT_EQ(lchown((source + entry).c_str(), 0, 0), 0);
  platform::TreeFailure failure;
  const platform::TreeCopyOptions options{.fRefuseOthersEntries = true};
  ASSERT_EQ(platform::CopyTree(source.c_str(), (temp / "root's copy").c_str(), options, &failure), 0)
      << failure.fStep << " " << ShowBytes(failure.fEntry);
  EXPECT_EQ(TreeDifferences(DescribeTree(source), DescribeTree(temp / "root's copy")), std::vector<std::string>());
}

// A file system on a disk image is only as much root's as the image is: a
// copy that refuses what others may change refuses everything on an image
// that another may write, whatever owners its entries show, whether the
// image holds the tree's root or a folder inside it.
TEST(PlatformFileTreeRights, RefusesWhatLiesOnADiskImageAnotherMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount";
  using Writer = platform::OtherWriter;
  struct Case {
    const char* what;
    uid_t imageOwner;
    mode_t imageMode;
    bool nested;  // the image holds a folder inside the tree, else its root
    Writer::Kind writer;  // kNobody: copied
  };
  const Case cases[] = {
      {"an image of another user's", kNobody, 0644, false, Writer::kOwner},
      {"an image of another user's inside the tree", kNobody, 0644, true, Writer::kOwner},
      {"an image of root's everyone may write", 0, 0666, false, Writer::kEveryone},
      {"an image of root's", 0, 0644, false, Writer::kNobody},
  };
  TempFolder temp;
  // Root's entries on every image, as whoever writes an image can make them.
  ASSERT_EQ(mkdir((temp / "contents").c_str(), 0755), 0);
  temp.Write("contents/file", "bytes");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tree = "tree " + std::to_string(++n);
    if (c.nested) {
      ASSERT_EQ(mkdir((temp / tree).c_str(), 0755), 0);
    }
    const std::string image = temp / ("image " + std::to_string(n));
    std::string reason;
    if (!temp.MountDiskImage(image, temp / "contents", c.nested ? tree + "/disk" : tree, "nosuid,nodev", &reason))
      GTEST_SKIP() << reason;
    ASSERT_EQ(chown(image.c_str(), c.imageOwner, c.imageOwner), 0);
    ASSERT_EQ(chmod(image.c_str(), c.imageMode), 0);
    const std::string copy = temp / ("copy " + std::to_string(n));
    platform::TreeFailure failure;
    const platform::TreeCopyOptions options{.fRefuseOthersEntries = true};
    const int copied = platform::CopyTree((temp / tree).c_str(), copy.c_str(), options, &failure);
    if (c.writer == Writer::kNobody) {
      EXPECT_EQ(copied, 0) << failure.fStep << " " << ShowBytes(failure.fEntry);
      EXPECT_EQ(TempFolder::Read(copy + "/file"), "bytes");
      continue;
    }
    EXPECT_EQ(copied, EPERM);
    EXPECT_EQ(failure.fStep, platform::TreeFailure::kRefused);
    EXPECT_EQ(failure.fEntry, c.nested ? "disk" : "");
    EXPECT_EQ(failure.fImage, image);
    EXPECT_EQ(failure.fWriter.fKind, c.writer);
    if (c.writer == Writer::kOwner) {
      EXPECT_EQ(failure.fWriter.fId, c.imageOwner);
    }
    EXPECT_FALSE(Exists(copy));
  }
}

// What a program on a file system mounted nosuid cannot do, its copy
// cannot either: no set-uid program of root's, no set-gid folder of another
// group, no file capabilities, whether the mount is the copy's root or a
// folder inside it, and in a copy of the one file too. Without nosuid they
// stay, as the owner's own.
TEST(PlatformFileTreeRights, WhatANosuidMountTookAwayNeverComesBack) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount and to give capabilities";
  struct Case {
    const char* what;
    unsigned long flags;
    bool nested;  // the mount is a folder inside the tree, else its root
    bool kept;
  };
  const Case cases[] = {
      {"a nosuid mount as the root", MS_NOSUID | MS_NODEV, false, false},
      {"a nosuid mount inside the tree", MS_NOSUID | MS_NODEV, true, false},
      {"a mount without nosuid", 0, false, true},
      {"a mount without nosuid inside the tree", 0, true, true},
  };
  // Permitted and effective: reads everything.
  vfs_cap_data capability = {};
  capability.magic_etc = htole32(VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE);
  capability.data[0].permitted = htole32(1u << CAP_DAC_READ_SEARCH);
  TempFolder temp;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tree = "tree " + std::to_string(++n);
    const std::string disk = c.nested ? tree + "/disk" : tree;
    if (c.nested) {
      ASSERT_EQ(mkdir((temp / tree).c_str(), 0755), 0);
    }
    std::string reason;
    if (!MountTmpfsWith(temp, disk, c.flags, reason)) GTEST_SKIP() << reason;
    ASSERT_EQ((MountFlagsOf(temp / disk) & ST_NOSUID) != 0, (c.flags & MS_NOSUID) != 0);
    const std::string mounted = temp / disk;
    ASSERT_EQ(chmod(mounted.c_str(), 0755), 0);
    temp.Write(disk + "/program", "#!/bin/sh\n");
    ASSERT_EQ(chmod((mounted + "/program").c_str(), 04755), 0);
    ASSERT_EQ(mkdir((mounted + "/shared").c_str(), 0755), 0);
    ASSERT_EQ(chown((mounted + "/shared").c_str(), 0, kNoGroup), 0);
    ASSERT_EQ(chmod((mounted + "/shared").c_str(), 02775), 0);
    temp.Write(disk + "/reader", "#!/bin/sh\n");
    ASSERT_EQ(chmod((mounted + "/reader").c_str(), 0755), 0);
    ASSERT_EQ(setxattr((mounted + "/reader").c_str(), kCapability, &capability, sizeof(capability), 0), 0)
        << std::strerror(errno);

    const std::string copy = temp / ("copy " + std::to_string(n));
    platform::TreeFailure failure;
    ASSERT_EQ(platform::CopyTree((temp / tree).c_str(), copy.c_str(), {}, &failure), 0)
        << failure.fStep << " " << ShowBytes(failure.fEntry);
    const std::string copied = c.nested ? copy + "/disk" : copy;
    EXPECT_EQ(ModeOf(copied + "/program"), c.kept ? 04755u : 0755u);
    EXPECT_EQ(ModeOf(copied + "/shared"), c.kept ? 02775u : 0775u);
    EXPECT_EQ(ModeOf(copied + "/reader"), 0755u);
    EXPECT_EQ(HasCapabilities(copied + "/reader"), c.kept);
    // The same rule for one file alone.
    const std::string program = temp / ("program " + std::to_string(n));
    const std::string reader = temp / ("reader " + std::to_string(n));
    ASSERT_EQ(platform::CopyFileEntry((mounted + "/program").c_str(), program.c_str()), 0);
    ASSERT_EQ(platform::CopyFileEntry((mounted + "/reader").c_str(), reader.c_str()), 0);
    EXPECT_EQ(ModeOf(program), c.kept ? 04755u : 0755u);
    EXPECT_EQ(HasCapabilities(reader), c.kept);
  }
}

// A device node in a copy opens what its numbers name, whoever made it: one
// refused on request, or from a mount that kept it from opening (nodev),
// fails the copy and names it; pipes are still made again.
TEST(PlatformFileTreeRights, DevicesAreRefusedOnRequestAndFromANodevMount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount and to make device nodes";
  struct Case {
    const char* what;
    unsigned long flags;
    bool refuseDevices;
    mode_t kind;
    int error;
  };
  const Case cases[] = {
      {"a character device, devices refused", 0, true, S_IFCHR, ENODEV},
      {"a block device, devices refused", 0, true, S_IFBLK, ENODEV},
      {"a character device from a nodev mount", MS_NODEV, false, S_IFCHR, ENODEV},
      {"a block device from a nodev mount", MS_NODEV, false, S_IFBLK, ENODEV},
      {"a character device from a mount with devices", 0, false, S_IFCHR, 0},
      {"a pipe from a nodev mount, devices refused", MS_NODEV, true, S_IFIFO, 0},
  };
  TempFolder temp;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string disk = "disk " + std::to_string(++n);
    std::string reason;
    if (!MountTmpfsWith(temp, disk, c.flags, reason)) GTEST_SKIP() << reason;
    const std::string source = temp / disk;
    ASSERT_EQ(mkdir((source + "/dev").c_str(), 0755), 0);
    temp.Write(disk + "/dev/before", "b");
    // The numbers of /dev/null, and of the first loop device.
    const dev_t numbers = c.kind == S_IFBLK ? makedev(7, 0) : makedev(1, 3);
    ASSERT_EQ(mknod((source + "/dev/node").c_str(), c.kind | 0640, c.kind == S_IFIFO ? 0 : numbers), 0)
        << std::strerror(errno);
    const std::string copy = temp / ("copy " + std::to_string(n));
    platform::TreeFailure failure;
    const platform::TreeCopyOptions options{.fRefuseDevices = c.refuseDevices};
    ASSERT_EQ(platform::CopyTree(source.c_str(), copy.c_str(), options, &failure), c.error);
    if (c.error == 0) {
      struct stat made;
      ASSERT_EQ(lstat((copy + "/dev/node").c_str(), &made), 0);
      EXPECT_EQ(made.st_mode & S_IFMT, c.kind);
      continue;
    }
    EXPECT_EQ(failure.fStep, platform::TreeFailure::kRefused);
    EXPECT_EQ(failure.fEntry, "dev/node");
    EXPECT_TRUE(failure.fInSource);
    EXPECT_EQ(failure.fOwner, 0u);
    EXPECT_EQ(failure.fMode, c.kind | 0640);
    EXPECT_FALSE(Exists(copy));
  }
}

}  // namespace
}  // namespace qorv
