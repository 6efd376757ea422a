// The trash on a volume others may write (a small tmpfs, sticky as /tmp
// is): whatever another user plants where the trash rules look, the entry
// goes only into trash folders that are this user's own and real folders,
// or stays where it is; nothing is made where a planted link points.
#include "platform/PlatformTrash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlatformFileNames.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/files/OtherUserTestSupport.h"
#include "tests/platform/SyncCountSupport.h"

namespace qorv {
namespace {

using qorv::testing::Exists;
using qorv::testing::ModeOf;
using qorv::testing::Names;
using qorv::testing::NobodyCanReach;
using qorv::testing::RunAsNobody;
using qorv::testing::ScopedEnvironment;
using qorv::testing::TempFolder;

bool IsRealFolder(const std::string& inPath) {
  struct stat status;
  return lstat(inPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

uid_t OwnerOf(const std::string& inPath) {
  struct stat status;
  return lstat(inPath.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

TEST(PlatformTrash, OnlyTrashFoldersOfThisUserThatAreNoLinksAreUsed) {
  const std::string uid = std::to_string(geteuid());
  // Each plant answers 0 once made; "disk" is the volume's top folder.
  using Plant = std::function<bool(const std::string& inDisk)>;
  auto folder = [](const std::string& inPath, mode_t inMode) {
    return mkdir(inPath.c_str(), inMode) == 0 && chmod(inPath.c_str(), inMode) == 0;
  };
  auto link = [](const std::string& inTarget, const std::string& inPath) {
    return symlink(inTarget.c_str(), inPath.c_str()) == 0;
  };
  struct Case {
    const char* what;
    bool homeOnDisk;  // the home trash's data folder lies on the volume
    Plant asRoot;     // made first, by this process
    Plant asNobody;   // then by another user
    // Where the entry goes, relative to the volume; empty: it stays.
    std::string trash;
  };
  const Plant none = [](const std::string&) { return true; };
  const std::string own = ".Trash-" + uid;
  const Case cases[] = {
      {"nothing planted", false, none, none, own},
      {"another user's trash at the name of ours", false, none,
       [&](const std::string& d) {
         return folder(d + "/" + own, 0755) && folder(d + "/" + own + "/files", 0755) &&
                folder(d + "/" + own + "/info", 0755);
       },
       ""},
      {"another user's trash whose files and info are links", false, none,
       [&](const std::string& d) {
         return folder(d + "/" + own, 0755) && link(d + "/decoy", d + "/" + own + "/files") &&
                link(d + "/decoy", d + "/" + own + "/info");
       },
       ""},
      {"our trash's name a link to another user's folder", false, none,
       [&](const std::string& d) { return link("decoy", d + "/" + own); }, ""},
      {"a file at our trash's name", false, none,
       [&](const std::string& d) { return close(open((d + "/" + own).c_str(), O_WRONLY | O_CREAT, 0644)) == 0; },
       ""},
      {"our own trash open to all, with a link planted for its files", false,
       [&](const std::string& d) { return folder(d + "/" + own, 0777); },
       [&](const std::string& d) { return link(d + "/decoy", d + "/" + own + "/files"); }, ""},
      {"a shared sticky trash", false, none, [&](const std::string& d) { return folder(d + "/.Trash", 01777); },
       ".Trash/" + uid},
      {"another user's folder at our name in the shared trash", false, none,
       [&](const std::string& d) { return folder(d + "/.Trash", 01777) && folder(d + "/.Trash/" + uid, 0755); },
       own},
      {"a link at our name in the shared trash", false, none,
       [&](const std::string& d) { return folder(d + "/.Trash", 01777) && link(d + "/decoy", d + "/.Trash/" + uid); },
       own},
      {"the shared trash a link to a sticky folder", false, none,
       [&](const std::string& d) { return chmod((d + "/decoy").c_str(), 01777) == 0 && link("decoy", d + "/.Trash"); },
       own},
      {"a shared trash without the sticky bit", false, none,
       [&](const std::string& d) { return folder(d + "/.Trash", 0777); }, own},
      {"the home trash on the entry's volume", true, none, none, "data/Trash"},
      {"the home trash a link to another user's folder", true, none,
       [&](const std::string& d) { return link(d + "/decoy", d + "/data/Trash"); }, own},
      {"another user's home trash", true, none,
       [&](const std::string& d) {
         return folder(d + "/data/Trash", 0755) && folder(d + "/data/Trash/files", 0755) &&
                folder(d + "/data/Trash/info", 0755);
       },
       own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    std::string reason;
    if (!NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
    if (!temp.MountTmpfs("disk", "4m", &reason)) GTEST_SKIP() << reason;
    const std::string disk = temp / "disk";
    ASSERT_EQ(chmod(disk.c_str(), 01777), 0);
    // A folder of the other user's, where its links point.
    const std::string decoy = disk + "/decoy";
    ASSERT_TRUE(qorv::testing::MakeNobodysFolder(decoy));
    // The home trash's folder: elsewhere, or on the volume and open to all.
    const std::string data = c.homeOnDisk ? disk + "/data" : temp / "data";
    ASSERT_TRUE(folder(data, c.homeOnDisk ? 0777 : 0700));
    ScopedEnvironment environment({{"XDG_DATA_HOME", data.c_str()}});
    ASSERT_TRUE(c.asRoot(disk));
    ASSERT_EQ(RunAsNobody([&] { return c.asNobody(disk) ? 0 : 1; }), 0);
    ASSERT_TRUE(folder(disk + "/Old.app", 0755));
    temp.Write("disk/Old.app/inside", "old");

    const int error = platform::MoveToTrash((disk + "/Old.app").c_str());
    EXPECT_TRUE(Names(decoy).empty());
    if (c.trash.empty()) {
      EXPECT_NE(error, 0);
      EXPECT_EQ(TempFolder::Read(disk + "/Old.app/inside"), "old");
      continue;
    }
    ASSERT_EQ(error, 0) << strerror(error);
    const std::string trash = disk + "/" + c.trash;
    EXPECT_FALSE(Exists(disk + "/Old.app"));
    EXPECT_EQ(TempFolder::Read(trash + "/files/Old.app/inside"), "old");
    const std::string info = TempFolder::Read(trash + "/info/Old.app.trashinfo");
    EXPECT_NE(info.find(c.homeOnDisk && c.trash == "data/Trash" ? "\nPath=" + disk + "/Old.app\n" : "\nPath=Old.app\n"),
              std::string::npos)
        << info;
    for (const std::string& made : {trash, trash + "/files", trash + "/info"}) {
      EXPECT_TRUE(IsRealFolder(made)) << made;
      EXPECT_EQ(OwnerOf(made), geteuid()) << made;
    }
    EXPECT_EQ(ModeOf(trash + "/info/Old.app.trashinfo"), 0600u);
  }
}

// A bind mount of the home trash's own file system: the home trash cannot
// take the entry (a rename never crosses mounts), and the next trash of the
// order, the mount's own, does; the home trash keeps nothing of the attempt.
TEST(PlatformTrash, AnEntryOnABindMountGoesToTheMountsOwnTrash) {
  TempFolder temp;
  ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
  ASSERT_EQ(mkdir((temp / "volume").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((temp / "bound").c_str(), 0755), 0);
  if (mount((temp / "volume").c_str(), (temp / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "a bind mount is refused: " << strerror(errno);
  struct Unmount {
    std::string fPoint;
    ~Unmount() { umount2(fPoint.c_str(), MNT_DETACH); }
  } unmount{temp / "bound"};
  ASSERT_EQ(mkdir((temp / "bound/Old.app").c_str(), 0755), 0);
  temp.Write("bound/Old.app/inside", "old");

  std::string trashed;
  std::vector<platform::TrashRefusal> refusals;
  ASSERT_EQ(platform::MoveToTrash((temp / "bound/Old.app").c_str(), &trashed, &refusals), 0);
  const std::string own = ".Trash-" + std::to_string(geteuid());
  EXPECT_EQ(trashed, temp / ("bound/" + own + "/files/Old.app"));
  EXPECT_EQ(TempFolder::Read(temp / ("volume/" + own + "/files/Old.app/inside")), "old");
  EXPECT_NE(TempFolder::Read(temp / ("volume/" + own + "/info/Old.app.trashinfo")).find("\nPath=Old.app\n"),
            std::string::npos);
  EXPECT_TRUE(Names(temp / "data/Trash/info").empty());
  EXPECT_TRUE(Names(temp / "data/Trash/files").empty());
}

// Where no trash takes the entry, it stays, and every trash tried is named
// with the reason it refused, in the order tried.
TEST(PlatformTrash, ARefusalNamesEveryTrashTriedAndWhy) {
  const std::string uid = std::to_string(geteuid());
  const std::string own = ".Trash-" + uid;
  struct Case {
    const char* fName;
    std::function<bool(const std::string& inDisk)> fPlant;
    // The trashes and reasons, the volume written "disk", the home's data
    // folder "data".
    std::vector<std::pair<std::string, std::string>> fRefusals;
  };
  auto file = [](const std::string& inPath) { return close(open(inPath.c_str(), O_WRONLY | O_CREAT, 0644)) == 0; };
  const std::pair<std::string, std::string> home = {"data/Trash", "on another file system"};
  const Case cases[] = {
      {"a file at our name", [&](const std::string& d) { return file(d + "/" + own); },
       {home, {"disk/" + own, "not a folder"}}},
      {"a link at our name", [&](const std::string& d) { return symlink("elsewhere", (d + "/" + own).c_str()) == 0; },
       {home, {"disk/" + own, "a link"}}},
      {"another user's folder at our name",
       [&](const std::string& d) { return qorv::testing::MakeNobodysFolder(d + "/" + own); },
       {home, {"disk/" + own, "not this user's"}}},
      {"a shared trash without the sticky bit",
       [&](const std::string& d) { return mkdir((d + "/.Trash").c_str(), 0777) == 0 && file(d + "/" + own); },
       {home, {"disk/.Trash", "not sticky"}, {"disk/" + own, "not a folder"}}},
      {"a shared trash that is a link",
       [&](const std::string& d) { return symlink("elsewhere", (d + "/.Trash").c_str()) == 0 && file(d + "/" + own); },
       {home, {"disk/.Trash", "a link"}, {"disk/" + own, "not a folder"}}},
      {"a file at our name in the shared trash",
       [&](const std::string& d) {
         return mkdir((d + "/.Trash").c_str(), 01777) == 0 && chmod((d + "/.Trash").c_str(), 01777) == 0 &&
                file(d + "/.Trash/" + uid) && file(d + "/" + own);
       },
       {home, {"disk/.Trash/" + uid, "not a folder"}, {"disk/" + own, "not a folder"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    std::string reason;
    if (!temp.MountTmpfs("disk", "4m", &reason)) GTEST_SKIP() << reason;
    ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
    ASSERT_TRUE(c.fPlant(temp / "disk"));
    ASSERT_EQ(mkdir((temp / "disk/Old.app").c_str(), 0755), 0);

    std::vector<platform::TrashRefusal> refusals;
    EXPECT_NE(platform::MoveToTrash((temp / "disk/Old.app").c_str(), nullptr, &refusals), 0);
    EXPECT_TRUE(Exists(temp / "disk/Old.app"));
    std::vector<std::pair<std::string, std::string>> told;
    for (const platform::TrashRefusal& refusal : refusals)
      told.emplace_back(refusal.fTrash.substr(temp.Path().size() + 1), refusal.fReason);
    EXPECT_EQ(told, c.fRefusals);
    // Nothing was made for the home trash on another file system.
    EXPECT_FALSE(Exists(temp / "data"));
  }
}

// The home trash of root is found from root's own home: a home named by the
// caller's environment, or a link of another user's on the way to the data
// folder named, never chooses where root makes its folders; a home that is
// missing is not made, nor any folder for a trash that is not used.
TEST(PlatformTrash, TheHomeTrashIsFoundOnlyWhereItsUserDecides) {
  const std::string uid = std::to_string(geteuid());
  struct Case {
    const char* fName;
    const char* fHome;      // relative to the volume, or absolute; null: unset
    const char* fDataHome;  // the same
    bool fAsNobody;
    // The folders that must not be made, relative to the volume.
    std::vector<std::string> fNotMade;
  };
  const Case cases[] = {
      {"root with another user's home", "someone", nullptr, false, {"someone/.local"}},
      {"a link of another user's on the way", nullptr, "someone/link/data", false, {"target/data"}},
      {"a data folder that is missing, elsewhere", nullptr, "/elsewhere", false, {}},
      {"a home that is missing", "missing-home", nullptr, true, {"missing-home"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    std::string reason;
    if (!qorv::testing::NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
    if (!temp.MountTmpfs("disk", "4m", &reason)) GTEST_SKIP() << reason;
    const std::string disk = temp / "disk";
    ASSERT_EQ(chmod(disk.c_str(), 01777), 0);
    // Another user's home on the volume, with a link of its own to a folder
    // of its own.
    ASSERT_TRUE(qorv::testing::MakeNobodysFolder(disk + "/someone"));
    ASSERT_TRUE(qorv::testing::MakeNobodysFolder(disk + "/target"));
    ASSERT_EQ(RunAsNobody([&] { return symlink((disk + "/target").c_str(), (disk + "/someone/link").c_str()); }), 0);
    auto where = [&](const char* inPath) -> std::string {
      if (inPath == nullptr) return std::string();
      return inPath[0] == '/' ? temp.Path() + inPath : disk + "/" + inPath;
    };
    const std::string home = where(c.fHome);
    const std::string data = where(c.fDataHome);
    ScopedEnvironment environment(
        {{"HOME", home.empty() ? nullptr : home.c_str()}, {"XDG_DATA_HOME", data.empty() ? nullptr : data.c_str()}});
    ASSERT_TRUE(qorv::testing::MakeNobodysFolder(disk + "/Old.app"));
    const std::string entry = disk + "/Old.app";
    const int error = c.fAsNobody ? RunAsNobody([&] { return platform::MoveToTrash(entry.c_str()); })
                                  : platform::MoveToTrash(entry.c_str());
    // The volume's own trash took it.
    ASSERT_EQ(error, 0) << strerror(error);
    const std::string own = ".Trash-" + (c.fAsNobody ? std::to_string(qorv::testing::kNobody) : uid);
    EXPECT_TRUE(Exists(disk + "/" + own + "/files/Old.app"));
    for (const std::string& made : c.fNotMade) EXPECT_FALSE(Exists(disk + "/" + made)) << made;
    EXPECT_FALSE(Exists(temp / "elsewhere"));
  }
}

// A name as long as names go (a bundle of 250 bytes) still goes to the
// trash: the trash's name for it is cut on a character's boundary so that
// its info file's name fits, and the info file keeps the whole name.
TEST(PlatformTrash, NamesAsLongAsNamesGoAreTrashed) {
  TempFolder temp;
  ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
  // 2-byte characters from the 239th byte on, so that the cut falls inside one.
  const std::string name = std::string(238, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.app";
  ASSERT_EQ(name.size(), 254u);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(mkdir((temp / name).c_str(), 0755), 0);
    std::string trashed;
    ASSERT_EQ(platform::MoveToTrash((temp / name).c_str(), &trashed), 0);
    EXPECT_FALSE(Exists(temp / name));
    const std::string base = std::string(238, 'a') + (round == 0 ? "" : ".2");
    EXPECT_EQ(trashed, temp / ("data/Trash/files/" + base));
    EXPECT_TRUE(IsRealFolder(trashed));
    const std::string info = TempFolder::Read(temp / ("data/Trash/info/" + base + ".trashinfo"));
    EXPECT_NE(info.find("Path=" + temp.Path() + "/" + std::string(238, 'a') + "%C3%A9"), std::string::npos) << info;
  }
}

// A name of any bytes as long as names go is trashed, twice, and its
// information keeps the whole name: the cut that fits the information's
// name steps back only over a character's bytes, never over bytes that
// are no character (Latin-1), which would leave no name, or ".".
TEST(PlatformTrash, NamesOfAnyBytesAsLongAsNamesGoAreTrashed) {
  struct Case {
    const char* fWhat;
    std::string fName;
    std::string fCut;  // the trash's first name for it
  };
  const std::string micro(250, '\xB5');
  const Case cases[] = {
      {"bytes that look like inner bytes of characters", micro, micro.substr(0, 239)},
      {"a dot, then such bytes", "." + micro.substr(0, 249), "." + micro.substr(0, 238)},
      {"such bytes, then an extension", micro.substr(0, 240) + "_old0001.app", micro.substr(0, 239)},
      {"bytes that look like first bytes of characters", std::string(250, '\xE9'), std::string(239, '\xE9')},
      {"letters, then a character cut", std::string(238, 'a') + "\xC3\xA9\xC3\xA9.app", std::string(238, 'a')},
      {"letters, then a 4-byte character cut", std::string(237, 'a') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80.app",
       std::string(237, 'a')},
      {"letters, then inner bytes alone", std::string(237, 'a') + std::string(6, '\xB5') + ".app",
       std::string(237, 'a') + "\xB5\xB5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fWhat);
    TempFolder temp;
    ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(mkdir((temp / c.fName).c_str(), 0755), 0);
      std::string trashed;
      ASSERT_EQ(platform::MoveToTrash((temp / c.fName).c_str(), &trashed), 0);
      EXPECT_FALSE(Exists(temp / c.fName));
      const std::string base = c.fCut + (round == 0 ? "" : ".2");
      EXPECT_EQ(trashed, temp / ("data/Trash/files/" + base));
      EXPECT_TRUE(IsRealFolder(trashed));
      const std::string info = TempFolder::Read(temp / ("data/Trash/info/" + base + ".trashinfo"));
      EXPECT_NE(info.find("Path=" + platform::PercentEncodePath(temp / c.fName) + "\n"), std::string::npos) << info;
    }
  }
}

// What a move to the trash killed between its information and its entry
// leaves: the information alone. The next move of the same entry completes
// it; an information that names another entry, or that was cut short, is
// not the entry's to take, and the entry takes the next name.
TEST(PlatformTrash, AnInformationLeftAloneByAKilledMoveIsCompletedByTheNextMoveOfItsEntry) {
  struct Case {
    const char* fName;
    std::string fPath;  // the Path= line of the information left; empty: none
    bool fWhole;        // else cut before its date
    std::string fTrashName;
  };
  TempFolder temp;
  const std::string entry = temp / "Apps/App_old0001.app";
  const Case cases[] = {
      {"the entry's own", entry, true, "App_old0001.app"},
      {"another entry's of the same name", temp / "Other/App_old0001.app", true, "App_old0001.app.2"},
      {"the entry's own, cut short", entry, false, "App_old0001.app.2"},
      {"an empty one", "", false, "App_old0001.app.2"},
  };
  ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(temp / "data");
    for (const char* folder : {"data/Trash/files", "data/Trash/info"}) std::filesystem::create_directories(temp / folder);
    std::filesystem::create_directories(entry + "/Contents");
    std::string left;
    if (!c.fPath.empty()) left = "[Trash Info]\nPath=" + c.fPath + "\n";
    if (c.fWhole) left += "DeletionDate=2026-01-02T03:04:05\n";
    temp.Write("data/Trash/info/App_old0001.app.trashinfo", left);
    ASSERT_TRUE(Exists(temp / "data/Trash/info/App_old0001.app.trashinfo"));
    std::string trashed;
    ASSERT_EQ(platform::MoveToTrash(entry.c_str(), &trashed), 0);
    EXPECT_FALSE(Exists(entry));
    EXPECT_EQ(trashed, temp / ("data/Trash/files/" + c.fTrashName));
    const std::string info = TempFolder::Read(temp / ("data/Trash/info/" + c.fTrashName + ".trashinfo"));
    EXPECT_NE(info.find("Path=" + entry + "\nDeletionDate="), std::string::npos) << info;
    // What was not the entry's is left as it was.
    if (c.fTrashName != "App_old0001.app") {
      EXPECT_EQ(TempFolder::Read(temp / "data/Trash/info/App_old0001.app.trashinfo"), left);
    }
    EXPECT_EQ(Names(temp / "data/Trash/info").size(), c.fTrashName == "App_old0001.app" ? 1u : 2u);
  }
}

// What a power cut leaves of a trash entry's information where its bytes
// never reached the disk (an earlier version wrote it without a sync):
// nothing, an empty file, NULs, a file cut short. The information of that
// very entry (found by its identity) is made again, naming the folder it
// left and dated when it moved; a whole one, one that is not a file of this
// user's own, and another entry are left alone.
TEST(PlatformTrash, AnInformationAPowerCutLostIsMadeAgainForItsEntry) {
  struct Case {
    const char* fName;
    int fTrashed;                // times an entry of the name was trashed; the last one is looked for
    std::function<void(const std::string&)> fDamage;  // done to the last one's information
    int fError;
    bool fMade;
  };
  const auto written = [](std::string inText) {
    return [inText](const std::string& inPath) {
      const int fd = open(inPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(::write(fd, inText.data(), inText.size()), static_cast<ssize_t>(inText.size()));
      close(fd);
    };
  };
  // The information as it is, changed.
  const auto edited = [written](std::function<std::string(std::string)> inChange) {
    return [written, inChange](const std::string& inPath) { written(inChange(TempFolder::Read(inPath)))(inPath); };
  };
  const Case cases[] = {
      {"empty", 1, written(""), 0, true},
      {"NULs", 1, written(std::string(64, '\0')), 0, true},
      {"cut short", 1, written("[Trash Info]\nPath=/x"), 0, true},
      {"missing", 1, [](const std::string& inPath) { EXPECT_EQ(unlink(inPath.c_str()), 0); }, 0, true},
      {"empty, under a numbered name", 2, written(""), 0, true},
      {"an empty date", 1, edited([](std::string t) { return t.substr(0, t.find("DeletionDate=") + 13) + "\n"; }),
       0, true},
      {"a date cut short", 1, edited([](std::string t) { return t.substr(0, t.find("DeletionDate=") + 23) + "\n"; }),
       0, true},
      {"a stray line after the date", 1, edited([](std::string t) { return t + "X-Left=1\n"; }), 0, true},
      {"a stray line between the path and the date", 1,
       edited([](std::string t) { return t.insert(t.find("DeletionDate="), "X-Left=1\n"); }), 0, true},
      {"a stray line before the path", 1, edited([](std::string t) { return t.insert(13, "X-Left=1\n"); }), 0, true},
      {"an empty path", 1,
       edited([](std::string t) { return t.erase(t.find("Path=") + 5, t.find('\n', t.find("Path=")) - t.find("Path=") - 5); }),
       0, true},
      {"whole", 1, [](const std::string&) {}, 0, false},
      {"a link in its place", 1,
       [](const std::string& inPath) {
         EXPECT_EQ(unlink(inPath.c_str()), 0);
         EXPECT_EQ(symlink("/etc/hostname", inPath.c_str()), 0);
       },
       EEXIST, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
    const std::string entry = temp / "Apps/App_old0001.app";
    std::string trashed;
    for (int i = 0; i < c.fTrashed; ++i) {
      std::filesystem::create_directories(entry + "/Contents");
      ASSERT_EQ(platform::MoveToTrash(entry.c_str(), &trashed), 0);
    }
    struct stat status;
    ASSERT_EQ(lstat(trashed.c_str(), &status), 0);
    const platform::TrashedIdentity identity{status.st_dev, status.st_ino};
    const std::string info = temp / ("data/Trash/info/" + std::filesystem::path(trashed).filename().string() +
                                     ".trashinfo");
    c.fDamage(info);
    std::string before;
    if (!c.fMade) before = std::filesystem::is_symlink(info) ? "link" : TempFolder::Read(info);

    std::string found;
    bool made = true;
    EXPECT_EQ(platform::CompleteTrashInformation((temp / "Apps").c_str(), identity, &found, &made), c.fError);
    EXPECT_EQ(made, c.fMade);
    if (c.fMade) {
      char date[32];
      struct tm local;
      localtime_r(&status.st_ctime, &local);
      strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
      EXPECT_EQ(TempFolder::Read(info), "[Trash Info]\nPath=" + entry + "\nDeletionDate=" + date + "\n");
      EXPECT_EQ(found, trashed);
      EXPECT_EQ(ModeOf(info) & 0777, 0600u);
    } else {
      EXPECT_EQ(std::filesystem::is_symlink(info) ? "link" : TempFolder::Read(info), before);
    }
    // No other entry's information, and nothing else, was touched or made.
    EXPECT_EQ(Names(temp / "data/Trash/info").size(), static_cast<size_t>(c.fTrashed));
  }
  // An entry no trash holds.
  TempFolder temp;
  ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
  std::filesystem::create_directories(temp / "Apps/Other.app");
  struct stat status;
  ASSERT_EQ(lstat((temp / "Apps/Other.app").c_str(), &status), 0);
  EXPECT_EQ(platform::CompleteTrashInformation((temp / "Apps").c_str(), {status.st_dev, status.st_ino}), ENOENT);
  EXPECT_FALSE(Exists(temp / "data/Trash"));
}


// The information of the trashed entry (a move of an entry of inFolder)
// once made again, its earlier information gone.
std::string InformationMadeAgain(const std::string& inFolder, const std::string& inTrashed) {
  const std::string info = inTrashed.substr(0, inTrashed.rfind("/files/")) + "/info/" +
                           std::filesystem::path(inTrashed).filename().string() + ".trashinfo";
  struct stat status;
  EXPECT_EQ(lstat(inTrashed.c_str(), &status), 0);
  bool made = false;
  EXPECT_EQ(platform::CompleteTrashInformation(inFolder.c_str(), {status.st_dev, status.st_ino}, nullptr, &made), 0);
  EXPECT_TRUE(made);
  return TempFolder::Read(info);
}

// The information made again names the entry by the name it had, whatever
// that name ends in: a number of the entry's own is no number a taken name
// got in the trash.
TEST(PlatformTrash, AnInformationMadeAgainNamesTheEntryByItsOwnName) {
  struct Case {
    const char* fName;
    int fTrashed;  // times an entry of the name was trashed; the last one's information is lost
  };
  const Case cases[] = {
      {"App_old0001.app", 1}, {"App_old0001.app", 2}, {"v1_old0001.0", 1}, {"v1_old0001.0", 2},
      {"v1.5", 1},            {"v1.5", 3},            {"App", 2},          {"App.2", 1},
      {"App.2", 2},           {".5", 1},              {".5", 2},           {"v1.", 2},
      {"v1.05", 1},           {"App.app.2.3", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fName) + " trashed " + std::to_string(c.fTrashed) + " times");
    TempFolder temp;
    ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
    const std::string entry = temp / ("Apps/" + std::string(c.fName));
    std::string trashed;
    for (int i = 0; i < c.fTrashed; ++i) {
      std::filesystem::create_directories(entry + "/Contents");
      ASSERT_EQ(platform::MoveToTrash(entry.c_str(), &trashed), 0);
    }
    const std::string info = trashed.substr(0, trashed.rfind("/files/")) + "/info/" +
                             std::filesystem::path(trashed).filename().string() + ".trashinfo";
    const std::string written = TempFolder::Read(info);
    ASSERT_NE(written.find("\nPath=" + entry + "\n"), std::string::npos) << written;
    ASSERT_EQ(unlink(info.c_str()), 0);
    const std::string again = InformationMadeAgain(temp / "Apps", trashed);
    EXPECT_EQ(again.substr(0, again.find("DeletionDate=")), written.substr(0, written.find("DeletionDate=")));
  }
}

// An entry that a move of an earlier version put into the trash under its
// own name, a name that ends in a number no move gives (".0", ".1" after a
// name without a number, a number with a leading zero), gets back
// information naming it by that whole name.
TEST(PlatformTrash, AnInformationMadeAgainForAnEntryAnEarlierVersionTrashedNamesItWhole) {
  const char* const names[] = {"v1_old0001.0", "App.1", "v1.05", "App.app.0", "v1.5.00", "v1.0.01"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TempFolder temp;
    ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
    std::filesystem::create_directories(temp / "Apps");
    // Where the earlier version put it, its information lost.
    const std::string trashed = temp / ("data/Trash/files/" + std::string(name));
    std::filesystem::create_directories(trashed + "/Contents");
    std::filesystem::create_directories(temp / "data/Trash/info");
    const std::string info = InformationMadeAgain(temp / "Apps", trashed);
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (temp / "Apps/") + name + "\nDeletionDate=", 0), 0u) << info;
  }
}

// A name cut to fit the trash gets back information naming it cut,
// whatever the cut left of a number at its end.
TEST(PlatformTrash, AnInformationMadeAgainForACutNameNamesItCut) {
  struct Case {
    const char* fWhat;
    std::string fName;
    std::string fCut;  // the name the information made again names
  };
  const Case cases[] = {
      {"the number cut off whole", std::string(239, 'a') + ".12345", std::string(239, 'a')},
      {"the number's digits cut off", std::string(238, 'a') + ".12345", std::string(238, 'a') + "."},
      {"the number cut short", std::string(236, 'a') + ".1234567890", std::string(236, 'a') + ".12"},
      {"no number, cut to one", std::string(237, 'a') + ".1" + std::string(10, 'b'), std::string(237, 'a') + ".1"},
      {"no number, cut", std::string(250, 'a'), std::string(239, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fWhat);
    TempFolder temp;
    ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
    const std::string entry = temp / ("Apps/" + c.fName);
    std::filesystem::create_directories(entry + "/Contents");
    std::string trashed;
    ASSERT_EQ(platform::MoveToTrash(entry.c_str(), &trashed), 0);
    const std::string info = trashed.substr(0, trashed.rfind("/files/")) + "/info/" +
                             std::filesystem::path(trashed).filename().string() + ".trashinfo";
    ASSERT_EQ(unlink(info.c_str()), 0);
    const std::string again = InformationMadeAgain(temp / "Apps", trashed);
    EXPECT_EQ(again.rfind("[Trash Info]\nPath=" + (temp / "Apps/") + c.fCut + "\nDeletionDate=", 0), 0u) << again;
  }
}

// An information of the user's own that the user cannot read is made
// again; one the user can read and is whole stays.
TEST(PlatformTrash, AnInformationItsUserCannotReadIsMadeAgain) {
  struct Case {
    const char* fName;
    mode_t fMode;  // given to the information
    bool fMade;
  };
  const Case cases[] = {
      {"no rights", 0000, true},
      {"write only", 0200, true},
      {"read only", 0400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    std::string reason;
    if (!NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
    const std::string own = temp / "own";
    ASSERT_TRUE(qorv::testing::MakeNobodysFolder(own));
    ScopedEnvironment environment({{"XDG_DATA_HOME", (own + "/data").c_str()}});
    const std::string entry = own + "/Apps/App_old0001.app";
    const std::string info = own + "/data/Trash/info/App_old0001.app.trashinfo";
    // The user's own run: 0 when the answer is the one the case expects.
    const int answer = RunAsNobody([&] {
      std::error_code error;
      std::filesystem::create_directories(entry + "/Contents", error);
      std::string trashed;
      struct stat status;
      if (error || platform::MoveToTrash(entry.c_str(), &trashed) != 0 || lstat(trashed.c_str(), &status) != 0 ||
          chmod(info.c_str(), c.fMode) != 0)
        return 10;
      bool made = false;
      const int completed =
          platform::CompleteTrashInformation((own + "/Apps").c_str(), {status.st_dev, status.st_ino}, nullptr, &made);
      if (completed != 0) return 20 + completed % 100;
      return made == c.fMade ? 0 : 11;
    });
    ASSERT_EQ(answer, 0);
    const std::string text = TempFolder::Read(info);
    EXPECT_EQ(text.rfind("[Trash Info]\nPath=" + entry + "\nDeletionDate=", 0), 0u) << text;
    EXPECT_EQ(ModeOf(info) & 0777, c.fMade ? 0600u : c.fMode);
    EXPECT_EQ(OwnerOf(info), qorv::testing::kNobody);
  }
}

// A move costs the disk what it costs in an empty trash, however many
// names of the entry's are taken there (entries with their information,
// informations alone, entries alone): the names are tried without a sync
// each, and the information is made durable once, for the name it gets.
TEST(PlatformTrash, AMoveSyncsAsOftenWhateverTheTrashHolds) {
  struct Case {
    const char* fWhat;
    int fTaken;          // names of the entry's taken, from the first on
    bool fEntries;       // an entry under each in files
    bool fInformations;  // an information under each in info (naming another entry)
  };
  const Case cases[] = {
      {"an empty trash", 0, false, false},
      {"300 entries with their information", 300, true, true},
      {"3,000 entries with their information", 3000, true, true},
      {"300 informations alone", 300, false, true},
      {"300 entries alone", 300, true, false},
  };
  int empty = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fWhat);
    TempFolder temp;
    ScopedEnvironment environment({{"XDG_DATA_HOME", (temp / "data").c_str()}});
    for (const char* folder : {"data/Trash/files", "data/Trash/info", "Apps/App_old0001.app/Contents"})
      std::filesystem::create_directories(temp / folder);
    const auto nameOf = [](int inTry) {
      return "App_old0001.app" + (inTry == 1 ? std::string() : "." + std::to_string(inTry));
    };
    for (int n = 1; n <= c.fTaken; ++n) {
      if (c.fEntries) {
        ASSERT_EQ(mkdir((temp / ("data/Trash/files/" + nameOf(n))).c_str(), 0700), 0);
      }
      if (c.fInformations) {
        temp.Write("data/Trash/info/" + nameOf(n) + ".trashinfo",
                   "[Trash Info]\nPath=/Elsewhere/App_old0001.app\nDeletionDate=2026-01-02T03:04:05\n");
      }
    }
    const std::string entry = temp / "Apps/App_old0001.app";
    std::string trashed;
    int error = -1;
    const qorv::testing::SyncCount syncs =
        qorv::testing::CountSyncCalls([&] { error = platform::MoveToTrash(entry.c_str(), &trashed); });
    if (!syncs.fCounted) GTEST_SKIP() << syncs.fWhy;
    ASSERT_EQ(error, 0) << std::strerror(error);
    EXPECT_EQ(trashed, temp / ("data/Trash/files/" + nameOf(c.fTaken + 1)));
    const std::string info = TempFolder::Read(temp / ("data/Trash/info/" + nameOf(c.fTaken + 1) + ".trashinfo"));
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + entry + "\nDeletionDate=", 0), 0u) << info;
    EXPECT_EQ(Names(temp / "data/Trash/info").size(), static_cast<size_t>(c.fInformations ? c.fTaken + 1 : 1));
    if (empty < 0) {
      // Nothing counted would make every case pass.
      EXPECT_GT(syncs.Total(), 0) << syncs.Text();
      empty = syncs.Total();
    }
    EXPECT_EQ(syncs.Total(), empty) << c.fTaken << " names taken: " << syncs.Text();
  }
}
}  // namespace
}  // namespace qorv
