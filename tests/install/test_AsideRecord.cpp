// The record of bundles that update runs set aside: what it holds is read
// whole or not at all, and it lives in the state folder, written whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/BundleInstall.h"
#include "platform/PlatformDescriptor.h"
#include "platform/PlatformOwnFolders.h"
#include "tests/TempFolder.h"
#include "tests/files/FolderTestSupport.h"

namespace qorv {
namespace install {
void PrintTo(const AsideMark& inMark, std::ostream* outStream) {
  *outStream << "{" << inMark.fInode << " " << inMark.fOwner << " " << inMark.fBornSeconds << "."
             << inMark.fBornNanoseconds << " " << inMark.fModifiedSeconds << "." << inMark.fModifiedNanoseconds << "}";
}
}  // namespace install
namespace {

using install::AsideMark;
using install::AsideRecord;
using qorv::testing::Names;
using qorv::testing::TempFolder;

// Where an earlier version kept records, in the test's own folder for as
// long as it lives, rather than the machine's.
struct StateFolderForTest {
  explicit StateFolderForTest(const std::string& inPath) { platform::SetOwnFoldersForTests(std::nullopt, inPath); }
  ~StateFolderForTest() { platform::SetOwnFoldersForTests(std::nullopt, std::nullopt); }
};

// An install folder, held open, and a folder outside it (which holds the
// state folder).
struct InstallFolder {
  TempFolder fTemp;
  TempFolder fElsewhere;
  StateFolderForTest fState{fElsewhere / "state"};
  platform::Descriptor fFolder{open(fTemp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};

  // A record of one mark, and its text as a run writes it for this folder,
  // or for the folder inKey names.
  static AsideRecord Held() {
    AsideRecord record;
    record.fAside = {{2, 3, 4, 5, 6, 7}};
    return record;
  }
  std::string HeldText(const std::string& inKey = {}) const {
    return install::AsideRecordText(inKey.empty() ? install::FolderKey(fFolder.Get()) : inKey, "App.app", Held());
  }
};

// The record's first two lines, for "/Apps" and "App.app".
const std::string kHead = "qorv-updater aside record 1\nfor 2f41707073 4170702e617070\n";

// A name as the record writes it: its bytes in lowercase hexadecimal.
std::string Hex(const std::string& inName) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : inName) {
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return text;
}

// A record that holds anything its writer never writes (a sign, a number
// beyond its field, an empty field, a stray separator, a line cut short),
// or that is another bundle's, was not written by a run for this bundle: it
// holds no mark at all.
TEST(InstallAsideRecord, ARecordWithAnythingItsWriterNeverWritesHoldsNoMark) {
  struct Case {
    const char* fName;
    std::string fText;
    bool fRead;
    AsideRecord fRecord;
  };
  // Two renames noted: ".App.app.staging-1-2" and "App_old0001.app".
  const std::string renames =
      "renames 2e4170702e6170702e73746167696e672d312d32 6 7 8 9 10 11 4170705f6f6c64303030312e617070 2 3 4 5 6 7\n";
  const install::PendingRenames noted{
      ".App.app.staging-1-2", {6, 7, 8, 9, 10, 11}, "App_old0001.app", {2, 3, 4, 5, 6, 7}};
  // Two renames of these names, with the marks above.
  const auto renamesOf = [](const std::string& inStage, const std::string& inAside) {
    return kHead + "renames " + Hex(inStage) + " 6 7 8 9 10 11 " + Hex(inAside) + " 2 3 4 5 6 7\n";
  };
  const Case cases[] = {
      {"no mark", kHead, true, {}},
      {"one mark", kHead + "aside 2 3 4 5 6 7\n", true, {{{2, 3, 4, 5, 6, 7}}, std::nullopt}},
      {"two marks, one without a birth time", kHead + "aside 2 3 4 5 6 7\naside 6 7 0 0 8 9\n", true,
       {{{2, 3, 4, 5, 6, 7}, {6, 7, 0, 0, 8, 9}}, std::nullopt}},
      {"the largest numbers",
       kHead + "aside 18446744073709551615 4294967294 18446744073709551615 999999999 18446744073709551615 999999999\n",
       true, {{{static_cast<ino_t>(-1), 4294967294u, UINT64_MAX, 999999999u, UINT64_MAX, 999999999u}}, std::nullopt}},
      {"two renames noted", kHead + "aside 2 3 4 5 6 7\n" + renames, true, {{{2, 3, 4, 5, 6, 7}}, noted}},
      {"empty", "", false, {}},
      {"no head", "aside 2 3 4 5 6 7\n", false, {}},
      {"another folder", "qorv-updater aside record 1\nfor 2f41707074 4170702e617070\naside 2 3 4 5 6 7\n", false, {}},
      {"another bundle", "qorv-updater aside record 1\nfor 2f41707073 4170702e617071\naside 2 3 4 5 6 7\n", false, {}},
      {"a name in capitals", "qorv-updater aside record 1\nfor 2F41707073 4170702e617070\naside 2 3 4 5 6 7\n",
       false, {}},
      {"a later version", "qorv-updater aside record 2\nfor 2f41707073 4170702e617070\n", false, {}},
      {"a minus sign", kHead + "aside -1 3 4 5 6 7\n", false, {}},
      {"a plus sign", kHead + "aside 2 +3 4 5 6 7\n", false, {}},
      {"an owner beyond its field", kHead + "aside 2 4294967296 4 5 6 7\n", false, {}},
      {"the owner no user has", kHead + "aside 2 4294967295 4 5 6 7\n", false, {}},
      {"an inode beyond its field", kHead + "aside 18446744073709551616 3 4 5 6 7\n", false, {}},
      {"a second's worth of nanoseconds", kHead + "aside 2 3 4 1000000000 6 7\n", false, {}},
      {"a second's worth of nanoseconds since a change", kHead + "aside 2 3 4 5 6 1000000000\n", false, {}},
      {"a line it cannot read among good ones", kHead + "aside 2 3 4 5 6 7\nx\naside 6 7 0 0 8 9\n", false, {}},
      {"a word it does not know", kHead + "aside 2 3 4 5 6 7\nbeside 6 7 0 0 8 9\n", false, {}},
      {"a field missing", kHead + "aside 2 3 4\n", false, {}},
      {"a field between the two widths", kHead + "aside 2 3 4 5 6\n", false, {}},
      {"an empty field", kHead + "aside 2  3 4 5 6 7\n", false, {}},
      {"a field too many", kHead + "aside 2 3 4 5 6 7 8\n", false, {}},
      {"a separator at the end", kHead + "aside 2 3 4 5 6 7 \n", false, {}},
      {"a tab", kHead + "aside 2\t3 4 5 6 7\n", false, {}},
      {"an empty line", kHead + "aside 2 3 4 5 6 7\n\n", false, {}},
      {"a line cut short", kHead + "aside 2 3 4 5 6 7\naside 6 7", false, {}},
      {"a carriage return", kHead + "aside 2 3 4 5 6 7\r\n", false, {}},
      {"two renames noted twice", kHead + renames + renames, false, {}},
      {"a mark after two renames", kHead + renames + "aside 2 3 4 5 6 7\n", false, {}},
      {"renames with a field missing",
       kHead + "renames 2e2e 6 7 8 9 10 11 4170705f6f6c64303030312e617070 2 3 4 5 6\n", false, {}},
      {"renames with marks of two widths",
       kHead + "renames 2e4170702e617070 6 7 8 9 4170705f6f6c64303030312e617070 2 3 4 5 6 7\n", false, {}},
      {"renames of \"..\"", kHead + "renames 2e2e 6 7 8 9 10 11 4170705f6f6c64303030312e617070 2 3 4 5 6 7\n",
       false, {}},
      {"renames of a path", kHead + "renames 612f62 6 7 8 9 10 11 4170705f6f6c64303030312e617070 2 3 4 5 6 7\n",
       false, {}},
      {"a leading zero", kHead + "aside 02 3 4 5 6 7\n", false, {}},
      {"a leading zero in the nanoseconds", kHead + "aside 2 3 4 05 6 7\n", false, {}},
      {"a leading zero in a mark of two renames",
       kHead + "renames " + Hex(".App.app.staging-1-2") + " 6 7 8 9 10 011 " + Hex("App_old0001.app") +
           " 2 3 4 5 6 7\n",
       false, {}},
      {"renames with a random stage and aside name", renamesOf(".App.app.staging-1-2-0000abcd", "App_old-0000abcd.app"),
       true,
       {{}, install::PendingRenames{".App.app.staging-1-2-0000abcd", {6, 7, 8, 9, 10, 11}, "App_old-0000abcd.app",
                                    {2, 3, 4, 5, 6, 7}}}},
      // Only a stage of this bundle goes to the install path, and only to
      // an aside name of it does the old bundle go.
      {"renames of another folder of the install folder", renamesOf("Documents", "App_old0001.app"), false, {}},
      {"renames of another bundle's stage", renamesOf(".Other.app.staging-1-2", "App_old0001.app"), false, {}},
      {"renames of the bundle itself", renamesOf("App.app", "App_old0001.app"), false, {}},
      {"renames setting the bundle aside as another folder", renamesOf(".App.app.staging-1-2", "Documents"), false,
       {}},
      {"renames setting the bundle aside as another bundle's", renamesOf(".App.app.staging-1-2", "Other_old0001.app"),
       false, {}},
      {"renames with the two names swapped", renamesOf("App_old0001.app", ".App.app.staging-1-2"), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    AsideRecord record;
    record.fAside.push_back({1, 1, 1, 1});
    EXPECT_EQ(install::ParseAsideRecord(c.fText, "/Apps", "App.app", record), c.fRead);
    EXPECT_EQ(record.fAside, c.fRecord.fAside);
    EXPECT_EQ(record.fRenames, c.fRecord.fRenames);
    // What is read is written back the same.
    if (c.fRead) {
      EXPECT_EQ(install::AsideRecordText("/Apps", "App.app", record), c.fText);
    }
  }
}

// A record an earlier version wrote (marks without the modification time)
// is read: a mark with a birth time names its folder as it did; one
// without names none, since its inode number alone may be a later
// folder's.
TEST(InstallAsideRecord, MarksAnEarlierVersionWroteNameOnlyTheFoldersTheyCanTellApart) {
  struct Case {
    const char* fName;
    std::string fText;
    AsideMark fFolder;  // a folder as it is now
    bool fNamed;
  };
  const Case cases[] = {
      {"a birth time", kHead + "aside 2 3 4 5\n", {2, 3, 4, 5, 6, 7}, true},
      {"a birth time, another folder", kHead + "aside 2 3 4 5\n", {2, 3, 4, 6, 6, 7}, false},
      {"no birth time", kHead + "aside 2 3 0 0\n", {2, 3, 0, 0, 6, 7}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    AsideRecord record;
    ASSERT_TRUE(install::ParseAsideRecord(c.fText, "/Apps", "App.app", record));
    ASSERT_EQ(record.fAside.size(), 1u);
    EXPECT_EQ(record.fAside[0] == c.fFolder, c.fNamed);
  }
}

// The same folder is seen with its birth time and without it, as the disk
// is reached directly or through a file system that tells none (a FUSE
// pass-through, a share, an older kernel): a mark or a record's folder
// taken one way names the folder seen the other way, by its inode, owner
// and modification time; where both tell a birth time, it decides.
TEST(InstallAsideRecord, AFolderSeenWithAndWithoutItsBirthTimeIsTheSameOne) {
  struct Case {
    const char* fName;
    AsideMark fNoted;
    AsideMark fNow;
    bool fSame;
  };
  const Case cases[] = {
      {"noted without a birth time, seen with one", {2, 3, 0, 0, 6, 7}, {2, 3, 4, 5, 6, 7}, true},
      {"noted with a birth time, seen without one", {2, 3, 4, 5, 6, 7}, {2, 3, 0, 0, 6, 7}, true},
      {"noted without a birth time, modified since", {2, 3, 0, 0, 6, 7}, {2, 3, 4, 5, 6, 8}, false},
      {"noted with a birth time, another owner seen without one", {2, 3, 4, 5, 6, 7}, {2, 4, 0, 0, 6, 7}, false},
      {"both with a birth time, another one", {2, 3, 4, 5, 6, 7}, {2, 3, 4, 6, 6, 7}, false},
      {"both with a birth time, modified since", {2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6, 8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    EXPECT_EQ(c.fNoted == c.fNow, c.fSame);
    EXPECT_EQ(c.fNow == c.fNoted, c.fSame);
  }
  // The record's folder, noted by its inode alone.
  InstallFolder here;
  const platform::Descriptor& folder = here.fFolder;
  ASSERT_TRUE(folder.IsOpen());
  const std::string key = install::FolderKey(folder.Get());
  if (key.find(" born ") == std::string::npos) GTEST_SKIP() << "the file system tells no birth time";
  struct stat status;
  ASSERT_EQ(fstat(folder.Get(), &status), 0);
  AsideRecord record;
  record.fAside = {{2, 3, 0, 0, 6, 7}};
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "its own inode" : "another inode");
    const std::string noted = "inode " + std::to_string(status.st_ino + (same ? 0 : 1));
    here.fTemp.Write(".App.app.aside-record", install::AsideRecordText(noted, "App.app", record));
    ASSERT_EQ(chmod((here.fTemp / ".App.app.aside-record").c_str(), 0600), 0);
    AsideRecord read;
    EXPECT_EQ(install::ReadAsideRecord(folder.Get(), here.fTemp.Path(), "App.app", read), 0);
    EXPECT_EQ(read, same ? record : AsideRecord());
  }
}

// The record lives beside the install path, whole: written, it is there to
// be read, with nothing left beside it; emptied, it goes; a file someone put
// in its place that is not the user's own holds nothing, and its name is
// never taken over.
TEST(InstallAsideRecord, IsKeptWholeBesideTheInstallPath) {
  InstallFolder here;
  const TempFolder& temp = here.fTemp;
  const platform::Descriptor& folder = here.fFolder;
  ASSERT_TRUE(folder.IsOpen());
  AsideRecord record;
  record.fAside = {{2, 3, 4, 5}, {6, 7, 0, 0}};
  std::string where;
  ASSERT_EQ(install::WriteAsideRecord(folder.Get(), temp.Path(), "App.app", record, &where), 0) << where;
  EXPECT_EQ(where, temp / ".App.app.aside-record");
  EXPECT_EQ(Names(temp.Path()), std::set<std::string>{".App.app.aside-record"});
  struct stat status;
  ASSERT_EQ(stat(where.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  AsideRecord read;
  EXPECT_EQ(install::ReadAsideRecord(folder.Get(), temp.Path(), "App.app", read), 0);
  EXPECT_EQ(read, record);
  // Another bundle of the folder has a record of its own.
  EXPECT_EQ(install::ReadAsideRecord(folder.Get(), temp.Path(), "Other.app", read), 0);
  EXPECT_EQ(read, AsideRecord());
  // Another user's file in its place holds nothing, and stays.
  ASSERT_EQ(chown(where.c_str(), 65534, 65534), 0);
  EXPECT_EQ(install::ReadAsideRecord(folder.Get(), temp.Path(), "App.app", read), 0);
  EXPECT_EQ(read, AsideRecord());
  ASSERT_EQ(install::WriteAsideRecord(folder.Get(), temp.Path(), "App.app", record, &where), 0) << where;
  EXPECT_EQ(where.rfind(temp / ".App.app.aside-record-", 0), 0u) << where;
  EXPECT_EQ(install::ReadAsideRecord(folder.Get(), temp.Path(), "App.app", read), 0);
  EXPECT_EQ(read, record);
  EXPECT_EQ(install::WriteAsideRecord(folder.Get(), temp.Path(), "App.app", AsideRecord()), 0);
  EXPECT_EQ(Names(temp.Path()), std::set<std::string>{".App.app.aside-record"});
}

// Another user who may write the install folder plants entries where the
// record goes, some holding a record that would name this folder's bundles:
// none is read, followed or written through, each stays as it was, and the
// record takes a name no one planted.
TEST(InstallAsideRecord, NothingPlantedWhereItGoesIsReadFollowedOrReplaced) {
  enum Kind { kAnotherUsersFile, kLinkToOwnFile, kFifo, kFolder };
  struct Case {
    const char* fName;
    const char* fAt;  // after ".App.app.aside-record"
    Kind fKind;
  };
  const Case cases[] = {
      {"another user's file at its name", "", kAnotherUsersFile},
      {"another user's file at a name with a random part", "-0123abcd", kAnotherUsersFile},
      {"another user's file at the name of a part being written", ".next-0123abcd", kAnotherUsersFile},
      {"a link to a file of the user's own", "", kLinkToOwnFile},
      {"a FIFO", "", kFifo},
      {"a folder", "", kFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    if (c.fKind == kAnotherUsersFile && geteuid() != 0) continue;
    InstallFolder here;
    const TempFolder& temp = here.fTemp;
    const platform::Descriptor& folder = here.fFolder;
    ASSERT_TRUE(folder.IsOpen());
    const std::string text = here.HeldText();
    const std::string own = here.fElsewhere / "own";
    here.fElsewhere.Write("own", text);
    const std::string name = ".App.app.aside-record" + std::string(c.fAt);
    const std::string at = temp / name;
    switch (c.fKind) {
      case kAnotherUsersFile:
        temp.Write(name, text);
        ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0) << std::strerror(errno);
        break;
      case kLinkToOwnFile:
        ASSERT_EQ(symlink(own.c_str(), at.c_str()), 0) << std::strerror(errno);
        break;
      case kFifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0600), 0) << std::strerror(errno);
        break;
      case kFolder:
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0) << std::strerror(errno);
        break;
    }
    struct stat before;
    ASSERT_EQ(lstat(at.c_str(), &before), 0);
    AsideRecord read;
    EXPECT_EQ(install::ReadAsideRecord(folder.Get(), temp.Path(), "App.app", read), 0);
    EXPECT_EQ(read, AsideRecord());
    AsideRecord record;
    record.fAside = {{8, 9, 10, 11, 12, 13}};
    std::string where;
    ASSERT_EQ(install::WriteAsideRecord(folder.Get(), temp.Path(), "App.app", record, &where), 0) << where;
    EXPECT_NE(where, at);
    EXPECT_EQ(install::ReadAsideRecord(folder.Get(), temp.Path(), "App.app", read), 0);
    EXPECT_EQ(read, record);
    EXPECT_EQ(install::WriteAsideRecord(folder.Get(), temp.Path(), "App.app", AsideRecord()), 0);
    // What was planted, as it was; nothing else left.
    EXPECT_EQ(Names(temp.Path()), std::set<std::string>{name});
    struct stat after;
    ASSERT_EQ(lstat(at.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    std::ifstream ownFile(own);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ownFile), {}), text);
    if (c.fKind == kAnotherUsersFile) {
      std::ifstream plantedFile(at);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(plantedFile), {}), text);
    }
  }
}

// A record of the user's with a second name (the user's backup of the
// install folder made with hard links, or a copy of its own kept
// elsewhere) is still the user's record: read, and replaced by a new file,
// never written through, so that the other name keeps what it held.
TEST(InstallAsideRecord, ARecordWithASecondNameIsFollowedAndReplacedNeverWrittenThrough) {
  struct Case {
    const char* fName;
    const char* fAt;  // after ".App.app.aside-record"
  };
  const Case cases[] = {
      {"at its name", ""},
      {"at a name with a random part", "-0123abcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    InstallFolder here;
    const TempFolder& temp = here.fTemp;
    const platform::Descriptor& folder = here.fFolder;
    ASSERT_TRUE(folder.IsOpen());
    const AsideRecord held = InstallFolder::Held();
    const std::string text = here.HeldText();
    const std::string name = ".App.app.aside-record" + std::string(c.fAt);
    const std::string at = temp / name;
    temp.Write(name, text);
    ASSERT_EQ(chmod(at.c_str(), 0600), 0);
    const std::string backup = here.fElsewhere / "backup";
    ASSERT_EQ(link(at.c_str(), backup.c_str()), 0) << std::strerror(errno);
    AsideRecord read;
    std::string where;
    EXPECT_EQ(install::ReadAsideRecord(folder.Get(), temp.Path(), "App.app", read, &where), 0);
    EXPECT_EQ(read, held);
    EXPECT_EQ(where, at);
    AsideRecord record;
    record.fAside = {{8, 9, 10, 11, 12, 13}};
    ASSERT_EQ(install::WriteAsideRecord(folder.Get(), temp.Path(), "App.app", record, &where), 0) << where;
    EXPECT_EQ(where, at);
    EXPECT_EQ(install::ReadAsideRecord(folder.Get(), temp.Path(), "App.app", read), 0);
    EXPECT_EQ(read, record);
    EXPECT_EQ(TempFolder::Read(backup), text);
    EXPECT_EQ(install::WriteAsideRecord(folder.Get(), temp.Path(), "App.app", AsideRecord()), 0);
    EXPECT_EQ(Names(temp.Path()), std::set<std::string>{});
    EXPECT_EQ(TempFolder::Read(backup), text);
  }
}

// A record of the user's beside the bundle that holds nothing for this
// folder (written for the folder this one is a copy of, or cut short) is
// told apart from none, so that what it named is told as such; another
// user's file at its name is no record of the user's at all.
TEST(InstallAsideRecord, ARecordThatCannotBeFollowedIsToldApartFromNone) {
  enum Kind { kNone, kOwn, kOtherFolder, kCutShort, kAnotherUsers };
  struct Case {
    const char* fName;
    Kind fKind;
    bool fUnfollowed;
  };
  const Case cases[] = {
      {"none", kNone, false},
      {"the folder's own", kOwn, false},
      {"written for another folder", kOtherFolder, true},
      {"cut short", kCutShort, true},
      {"another user's file at its name", kAnotherUsers, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    if (c.fKind == kAnotherUsers && geteuid() != 0) continue;
    InstallFolder here;
    const TempFolder& temp = here.fTemp;
    const platform::Descriptor& folder = here.fFolder;
    ASSERT_TRUE(folder.IsOpen());
    const std::string at = temp / ".App.app.aside-record";
    if (c.fKind != kNone) {
      std::string text = here.HeldText(c.fKind == kOtherFolder ? "inode 1" : "");
      if (c.fKind == kCutShort) text.pop_back();
      temp.Write(".App.app.aside-record", text);
      ASSERT_EQ(chmod(at.c_str(), 0600), 0);
      if (c.fKind == kAnotherUsers) {
        ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
      }
    }
    AsideRecord read;
    bool unfollowed = !c.fUnfollowed;
    std::string where;
    EXPECT_EQ(install::ReadAsideRecord(folder.Get(), temp.Path(), "App.app", read, &where, &unfollowed), 0);
    EXPECT_EQ(unfollowed, c.fUnfollowed);
    EXPECT_EQ(read, c.fKind == kOwn ? InstallFolder::Held() : AsideRecord());
    if (c.fUnfollowed) {
      EXPECT_EQ(where, at);
    }
  }
}

// A record an earlier version kept in the state folder (named by a hash of
// the install folder's path) is read while none lies beside the bundle, and
// goes once one is written there.
TEST(InstallAsideRecord, OneAnEarlierVersionKeptInTheStateFolderIsReadUntilOneLiesBeside) {
  InstallFolder here;
  const TempFolder& temp = here.fTemp;
  ASSERT_TRUE(here.fFolder.IsOpen());
  ASSERT_EQ(mkdir((here.fElsewhere / "state").c_str(), 0700), 0) << std::strerror(errno);
  char name[48];
  std::snprintf(name, sizeof(name), "state/aside-%016llx.record",
                static_cast<unsigned long long>(install::HashOfName(temp.Path() + '\0' + "App.app")));
  AsideRecord earlier;
  earlier.fAside = {{2, 3, 4, 5, 6, 7}};
  here.fElsewhere.Write(name, install::AsideRecordText(temp.Path(), "App.app", earlier));
  AsideRecord read;
  EXPECT_EQ(install::ReadAsideRecord(here.fFolder.Get(), temp.Path(), "App.app", read), 0);
  EXPECT_EQ(read, earlier);
  AsideRecord record;
  record.fAside = {{8, 9, 10, 11, 12, 13}};
  ASSERT_EQ(install::WriteAsideRecord(here.fFolder.Get(), temp.Path(), "App.app", record), 0);
  EXPECT_EQ(install::ReadAsideRecord(here.fFolder.Get(), temp.Path(), "App.app", read), 0);
  EXPECT_EQ(read, record);
  EXPECT_EQ(Names(here.fElsewhere / "state"), std::set<std::string>{});
}

}  // namespace
}  // namespace qorv
