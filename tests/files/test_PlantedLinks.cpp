// The file layer as root beside another user who plants entries where it
// works: a link met on the way in a folder others may write is followed only
// when it is root's (or this user's), a refused one is named, and what a call
// checked is what it changes, however fast the other user swaps names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "files/VFolder.h"
#include "memory_strings/VMemoryBuffer.h"
#include "tests/files/FileTestSupport.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/files/OtherUserTestSupport.h"
#include "tests/WaitSupport.h"
#include "values/VTime.h"

using namespace qorv;
using qorv::testing::Exists;
using qorv::testing::IsImmutable;
using qorv::testing::kNobody;
using qorv::testing::LastFileErrorPath;
using qorv::testing::MakeNobodysFolder;
using qorv::testing::ModeOf;
using qorv::testing::NobodyAtWork;
using qorv::testing::NobodyCanReach;
using qorv::testing::RunAsNobody;
using qorv::testing::SetImmutable;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;

namespace {

// "secret": root's folder (0700) holding root's file "secret/file" (0400),
// the empty folder "secret/folder" and the folder "secret/tree" with a file
// in it; "shared": where nobody plants.
class PlantedLinks : public ::testing::Test {
 protected:
  // Asks NobodyCanReach first because it also opens the temporary folder to 0755, without which no
  // child running as nobody could plant anything. GTEST_SKIP returns from here, so MakeSecret runs
  // only when the process is root, and gtest then leaves the test body out.
  void SetUp() override {
    std::string reason;
    if (!NobodyCanReach(fTemp, reason)) GTEST_SKIP() << reason;
    MakeSecret();
  }
  // Made again as it was.
  void MakeSecret() {
    // The immutable flag comes off first: the locking case aims at this very folder, and a folder
    // that carries the flag refuses the removal of its entries even to root. On the first call
    // there is no folder yet and the outcome does not matter.
    SetImmutable(fTemp / "secret", false);
    std::filesystem::remove_all(fTemp / "secret");
    // 0700 is also the exact value the permission cases compare with afterwards, so it must stay
    // in step with them.
    mkdir((fTemp / "secret").c_str(), 0700);
    mkdir((fTemp / "secret/folder").c_str(), 0700);
    mkdir((fTemp / "secret/tree").c_str(), 0700);
    fTemp.Write("secret/tree/inner", "root only");
    fTemp.Write("secret/file", "root only");
    // The mode is set once the bytes are in. The swap test reads it back as 0400 after each round,
    // so a single changed bit shows.
    chmod((fTemp / "secret/file").c_str(), 0400);
  }
  // nobody's own folder, or root's sticky one that anyone writes.
  void Share(bool inSticky) {
    // Takes away the link of the round before, which would make the next symlink fail because the
    // name exists. remove_all removes a link itself and does not enter its target, so "secret"
    // stays whole.
    std::filesystem::remove_all(fTemp / "shared");
    if (inSticky) {
      mkdir((fTemp / "shared").c_str(), 0700);
      // chmod sets the exact mode, which mkdir would pass through the umask. With the sticky bit
      // anyone may add an entry, but only the entry's owner, the folder's owner or root may rename
      // or remove it.
      chmod((fTemp / "shared").c_str(), 01777);
    } else {
      // A failed ASSERT returns from this helper only: the test is marked as failed but goes on
      // after the call.
      ASSERT_TRUE(MakeNobodysFolder(fTemp / "shared"));
    }
  }
  // nobody's link shared/inName to inTarget.
  void Plant(const std::string& inName, const std::string& inTarget) {
    const std::string link = fTemp / ("shared/" + inName);
    // The link is made in a child running as nobody because its owner is what the tests are about;
    // a symlink made by this process would be root's. symlink does not look at its target, so
    // nobody can name a folder it may not enter.
    ASSERT_EQ(RunAsNobody([&] { return symlink(inTarget.c_str(), link.c_str()) == 0 ? 0 : 1; }), 0);
  }
  // Reads by the real path, never through "shared", so it tells the state of root's file whatever
  // stands at the planted names.
  std::string SecretFile() const { return TempFolder::Read(fTemp / "secret/file"); }

  TempFolder fTemp;
};

// The folder of a POSIX path (given with its '/').
VFolder FolderOf(const std::string& inPath) { return VFolder(VString((inPath + "/").c_str()), PosixPathStyle); }

// The year of the last change in UTC, following links. tm_year counts from 1900, so a file of 1999
// has 99 there and 99 + 1900 gives 1999. The answer is 0 when the entry cannot be read.
int ModifiedYear(const std::string& inPath) {
  struct stat status;
  struct tm fields;
  if (stat(inPath.c_str(), &status) != 0 || gmtime_r(&status.st_mtime, &fields) == nullptr) return 0;
  return fields.tm_year + 1900;
}

VError CreateFolder(const std::string& inPath, bool inRecursive) {
  const VFolder folder = FolderOf(inPath);
  return inRecursive ? folder.CreateRecursive(false) : folder.Create();
}

}  // namespace

// Each call is given a path that leads through shared/link into "secret". It must fail and leave
// the real folder as it was, in both kinds of shared folder. The last part repeats one call
// through a link of root's own, which must work.
TEST_F(PlantedLinks, ALinkAnotherUserPlantedOnTheWayIsNeverFollowed) {
  fTemp.Write("source", "source");
  struct Case {
    const char* fWhat;
    // Gets the link's path without a final '/'; the call itself adds the entry behind it.
    std::function<VError(const std::string& inLink)> fCall;
    // Looks at the real paths, so it shows a change even when the call answered with an error.
    std::function<bool()> fUntouched;
    // Set where the error must name the link itself and not the longer path that was asked for.
    bool fNamesTheLink;
  };
  const std::string secret = fTemp / "secret";
  // Root's own folder, where what comes out from behind a link would land.
  const std::string outside = fTemp / "outside";
  // Made once and not emptied between the cases, so whatever lands here stays to be seen by the
  // later checks of the same name.
  mkdir(outside.c_str(), 0700);
  // The trash of this run, not root's own.
  qorv::testing::ScopedEnvironment trash({{"XDG_DATA_HOME", (fTemp / "data").c_str()}});
  const Case cases[] = {
      {"making folders", [](const std::string& inLink) { return CreateFolder(inLink + "/new/deeper", true); },
       [&] { return !Exists(secret + "/new"); }, true},
      {"making a folder", [](const std::string& inLink) { return CreateFolder(inLink + "/new", false); },
       [&] { return !Exists(secret + "/new"); }, true},
      {"writing a file",
       [](const std::string& inLink) {
         return VFile(VString((inLink + "/written").c_str()), PosixPathStyle).SetContent("x", 1);
       },
       [&] { return !Exists(secret + "/written"); }, false},
      {"copying a file",
       [&](const std::string& inLink) {
         VFile target(VString((inLink + "/copy").c_str()), PosixPathStyle);
         return VFile(fTemp.FilePath("source")).CopyTo(target, FCP_Overwrite);
       },
       [&] { return !Exists(secret + "/copy"); }, false},
      {"deleting a file",
       [](const std::string& inLink) { return VFile(VString((inLink + "/file").c_str()), PosixPathStyle).Delete(); },
       [&] { return Exists(secret + "/file"); }, false},
      {"renaming a file",
       [](const std::string& inLink) {
         return VFile(VString((inLink + "/file").c_str()), PosixPathStyle).Rename("renamed", nullptr);
       },
       [&] { return Exists(secret + "/file") && !Exists(secret + "/renamed"); }, false},
      {"setting a file's times",
       [](const std::string& inLink) {
         VTime longAgo;
         // Any year but the present one would do: MakeSecret has just written the file, so its own
         // year is the current one, and 1999 can only come from this call.
         longAgo.FromUTCTime(1999, 1, 2, 3, 4, 5, 0);
         const VFile file(VString((inLink + "/file").c_str()), PosixPathStyle);
         return file.SetTimeAttributes(&longAgo, nullptr, nullptr);
       },
       [&] { return ModifiedYear(secret + "/file") != 1999; }, false},
      {"making a link",
       [&](const std::string& inLink) {
         const VFile alias(VString((inLink + "/alias").c_str()), PosixPathStyle);
         return alias.CreateAlias(fTemp.FilePath("source"), nullptr);
       },
       [&] { return !Exists(secret + "/alias"); }, false},
      {"removing an empty folder",
       [](const std::string& inLink) { return FolderOf(inLink + "/folder").Delete(false); },
       [&] { return Exists(secret + "/folder"); }, false},
      {"renaming a folder",
       [](const std::string& inLink) { return FolderOf(inLink + "/folder").Rename("renamed", nullptr); },
       [&] { return Exists(secret + "/folder") && !Exists(secret + "/renamed"); }, false},
      {"the folder's permissions",
       [](const std::string& inLink) { return FolderOf(inLink).MAC_SetPermissions(0777); },
       [&] { return ModeOf(secret) == 0700; }, false},
      {"the folder writable by all",
       [](const std::string& inLink) { return FolderOf(inLink).MakeWritableByAll(); },
       [&] { return ModeOf(secret) == 0700; }, false},
      {"locking the folder",
       [](const std::string& inLink) { return FolderOf(inLink).SetFolderAttributes(FATT_LockedFile); },
       [&] { return !IsImmutable(secret); }, false},
      {"a forced removal",
       [](const std::string& inLink) { return FolderOf(inLink + "/folder").DeleteForced(); },
       [&] { return Exists(secret + "/folder"); }, false},
      {"removing a folder with what it holds",
       [](const std::string& inLink) { return FolderOf(inLink + "/tree").Delete(true); },
       [&] { return Exists(secret + "/tree/inner"); }, false},
      {"removing what a folder holds",
       [](const std::string& inLink) { return FolderOf(inLink).DeleteContents(true); },
       [&] { return Exists(secret + "/tree/inner") && Exists(secret + "/file"); }, false},
      {"removing the files a folder holds",
       [](const std::string& inLink) { return FolderOf(inLink).DeleteContents(false); },
       [&] { return Exists(secret + "/file"); }, false},
      {"moving a file out",
       [&](const std::string& inLink) {
         // A move has two ends, so the check wants the file still in "secret" and nothing of that
         // name in "outside".
         return VFile(VString((inLink + "/file").c_str()), PosixPathStyle).Move(FolderOf(outside), nullptr);
       },
       [&] { return Exists(secret + "/file") && !Exists(outside + "/file"); }, false},
      {"moving a file in",
       [&](const std::string& inLink) {
         // Written again in each round, so that the call has a source even if an earlier round
         // moved it away.
         fTemp.Write("mover", "mover");
         return VFile(fTemp.FilePath("mover")).Move(FolderOf(inLink), nullptr);
       },
       [&] { return !Exists(secret + "/mover"); }, false},
      {"moving a folder out",
       [&](const std::string& inLink) { return FolderOf(inLink + "/tree").Move(FolderOf(outside), nullptr); },
       [&] { return Exists(secret + "/tree/inner") && !Exists(outside + "/tree"); }, false},
      {"moving a folder in",
       [&](const std::string& inLink) {
         // An existing folder is no error for create_directories, so the second round may find the
         // one the first round left.
         std::filesystem::create_directories(fTemp / "moving");
         return FolderOf(fTemp / "moving").Move(FolderOf(inLink), nullptr);
       },
       [&] { return !Exists(secret + "/moving"); }, false},
      {"copying a file out",
       [&](const std::string& inLink) {
         // Copying out only reads from "secret" and would leave no trace there; the proof is that
         // nothing arrived in "outside".
         return VFile(VString((inLink + "/file").c_str()), PosixPathStyle).CopyTo(FolderOf(outside), nullptr);
       },
       [&] { return !Exists(outside + "/file"); }, false},
      {"copying a folder out",
       [&](const std::string& inLink) {
         return FolderOf(inLink + "/tree").CopyTo(FolderOf(outside), nullptr, FCP_Overwrite);
       },
       [&] { return !Exists(outside + "/tree"); }, false},
      {"copying a folder in, replacing",
       [&](const std::string& inLink) {
         std::filesystem::create_directories(fTemp / "copied");
         return FolderOf(fTemp / "copied").CopyTo(FolderOf(inLink), nullptr, FCP_Overwrite);
       },
       [&] { return !Exists(secret + "/copied"); }, false},
      {"trashing a file",
       [](const std::string& inLink) { return VFile(VString((inLink + "/file").c_str()), PosixPathStyle).MoveToTrash(); },
       [&] { return Exists(secret + "/file"); }, false},
      {"trashing a folder",
       [](const std::string& inLink) { return FolderOf(inLink + "/tree").MoveToTrash(); },
       [&] { return Exists(secret + "/tree/inner"); }, false},
      {"reading a file",
       [](const std::string& inLink) {
         VMemoryBuffer<1024, 2, 1048576> content;
         // Reading changes nothing, so there is nothing to look at afterwards and the error alone
         // decides this case.
         return VFile(VString((inLink + "/file").c_str()), PosixPathStyle).GetContent(content);
       },
       [] { return true; }, false},
  };
  for (const bool sticky : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.fWhat) + (sticky ? " in a sticky folder anyone writes" : " in nobody's folder"));
      // Everything is built anew for each case, so a call that got through spoils its own case
      // only. Share has to come before Plant, since it removes the shared folder together with the
      // old link.
      MakeSecret();
      Share(sticky);
      Plant("link", secret);
      const std::string link = fTemp / "shared/link";
      // Any error will do; the test does not pin down which one a call answers.
      EXPECT_NE(c.fCall(link), VE_OK);
      if (c.fNamesTheLink) {
        // For "shared/link/new/deeper" the path expected here is "shared/link", the entry that was
        // refused.
        EXPECT_EQ(LastFileErrorPath(), link);
      }
      // Takes away the errors this case was meant to cause, so that the check for none at the end
      // of the test speaks for the last call.
      TakeErrors();
      EXPECT_TRUE(c.fUntouched());
      EXPECT_EQ(SecretFile(), "root only");
    }
  }

  // Root's own link in the same place is followed.
  Share(true);
  // This process is root, so the link is root's. Place, name and target are the same as before and
  // only the owner differs, which shows that the refusals above are not a refusal of links as
  // such.
  ASSERT_EQ(symlink(secret.c_str(), (fTemp / "shared/link").c_str()), 0);
  EXPECT_EQ(CreateFolder(fTemp / "shared/link/new/deeper", true), VE_OK);
  EXPECT_TRUE(Exists(secret + "/new/deeper"));
  EXPECT_TRUE(TakeErrors().empty());
}

// What root asks about an entry behind nobody's link is not answered for
// the entry the link leads to: the questions fail, or answer that nothing
// is there.
TEST_F(PlantedLinks, AQuestionNeverAnswersForWhatALinkAnotherUserPlantedLeadsTo) {
  // The questions are put twice to the same path, first with nobody's link in it and then with
  // root's. The first pass must learn nothing and the second must get every answer.
  Share(false);
  Plant("link", fTemp / "secret");
  const std::string link = fTemp / "shared/link";
  // The file and folder objects are made once and serve both passes; the link at their path is
  // exchanged in between.
  const VFile file(VString((link + "/file").c_str()), PosixPathStyle);
  const VFolder folder = FolderOf(link);
  struct Case {
    const char* fWhat;
    std::function<bool()> fAnswered;  // true when it answered for root's entry
  };
  const Case cases[] = {
      {"a file is there", [&] { return file.Exists(); }},
      {"a file's size",
       [&] {
         int64_t size = 0;
         // Success alone counts as an answer; the size itself is not compared.
         return file.GetSize(&size) == VE_OK;
       }},
      {"a file's times",
       [&] {
         VTime modified;
         return file.GetTimeAttributes(&modified, nullptr, nullptr) == VE_OK;
       }},
      {"a file's permissions",
       [&] {
         uint16_t mode = 0;
         return file.MAC_GetPermissions(&mode) == VE_OK;
       }},
      {"a file's owner",
       [&] {
         uint32_t user = 0, group = 0;
         return file.Mac_GetOwner(user, group) == VE_OK;
       }},
      {"a folder is there", [&] { return folder.Exists(); }},
      {"a folder holds something", [&] { return !folder.IsEmpty(); }},
      {"a folder's times",
       [&] {
         VTime modified;
         return folder.GetTimeAttributes(&modified, nullptr, nullptr) == VE_OK;
       }},
      {"a folder's permissions",
       [&] {
         uint16_t mode = 0;
         return folder.MAC_GetPermissions(&mode) == VE_OK;
       }},
      {"a folder's owner",
       [&] {
         uint32_t user = 0, group = 0;
         return folder.Mac_GetOwner(user, group) == VE_OK;
       }},
      {"a folder's files",
       [&] {
         std::vector<VRefPtr<VFile>> files;
         // The call's own result is left aside: one file in the list is enough, and "secret" holds
         // "file" directly.
         folder.GetContents(&files, nullptr);
         return !files.empty();
       }},
      {"a folder's entries one by one",
       [&] {
         int seen = 0;
         folder.Iterate(
             [&](IFileAttributeAccessor*) {
               ++seen;
               return true;
             },
             FI_WANT_FILES | FI_WANT_FOLDERS);
         // "secret" holds one file and two folders, so a walk that gets in counts at least one
         // entry.
         return seen > 0;
       }},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.fAnswered()) << c.fWhat;
    TakeErrors();
  }
  // Root's own link in the same place is followed.
  std::filesystem::remove(link);
  // Only the link was removed, not what it led to, so the name is free and root's entries are
  // still there to be asked about.
  ASSERT_EQ(symlink((fTemp / "secret").c_str(), link.c_str()), 0);
  // Without this pass a mistyped path or a broken question would also answer false above and pass
  // unnoticed.
  for (const Case& c : cases) EXPECT_TRUE(c.fAnswered()) << c.fWhat << " through root's link";
  EXPECT_TRUE(TakeErrors().empty());
}

// nobody swaps the entry a call works on for a link to root's file, as fast
// as it can, for as many rounds as it takes the call: root's file is never
// what changes.
TEST_F(PlantedLinks, AChangeNeverReachesTheFileALinkSwappedInLeadsTo) {
  // nobody has to own the folder here: the swapping renames entries in it, which takes write
  // permission on the folder.
  Share(false);
  const std::string victim = fTemp / "shared/victim";
  const std::string decoy = fTemp / "shared/decoy";
  const std::string secretFile = fTemp / "secret/file";
  struct Case {
    const char* fWhat;
    std::function<VError(const VFile&)> fCall;
  };
  const Case cases[] = {
      {"setting permissions", [](const VFile& inFile) { return inFile.MAC_SetPermissions(0644); }},
      {"making it writable by all", [](const VFile& inFile) { return inFile.MAC_MakeWritableByAll(); }},
      {"unlocking", [](const VFile& inFile) { return inFile.Unlock(); }},
  };
  // Whether a swap falls between a call's check and its change is a matter of chance, hence the
  // many tries.
  constexpr int kRounds = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fWhat);
    // Both entries are made as nobody. The names are cleared first because the swapping of the
    // case before may have left the file and the link either way round; in the first case there is
    // nothing to unlink and that failure is ignored.
    ASSERT_EQ(RunAsNobody([&] {
                unlink(victim.c_str());
                unlink(decoy.c_str());
                const int fd = open(victim.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0400);
                return fd >= 0 && close(fd) == 0 && symlink(secretFile.c_str(), decoy.c_str()) == 0 ? 0 : 1;
              }),
              0);
    // nobody's file, whatever name it has, keeps the mode a change is
    // made for.
    const int own = open(victim.c_str(), O_RDONLY | O_CLOEXEC);
    // The descriptor must be open before the swapper is made, since the child gets its copy of it
    // by the fork in the constructor.
    ASSERT_GE(own, 0);
    NobodyAtWork swapper([&] {
      // Goes through the descriptor, which stays on nobody's file whatever its name is; a chmod by
      // path would follow the link whenever the link holds that name.
      fchmod(own, 0400);
      // RENAME_EXCHANGE swaps both names in one step, so "victim" is never missing: after an odd
      // number of swaps it is the link, after an even number the file. One step is done before
      // Working() can be true, so the link has been at that name once already.
      renameat2(AT_FDCWD, victim.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
    });
    // Closes this process's copy only; the child goes on with its own.
    close(own);
    ASSERT_TRUE(swapper.Working());
    VFile file(VString(victim.c_str()), PosixPathStyle);
    // Stops at the first change of mode, as one is enough to fail the case.
    for (int round = 0; round < kRounds && ModeOf(secretFile) == 0400; ++round) {
      // The result is ignored because it depends on which entry held the name at that moment, and
      // both success and refusal are allowed.
      c.fCall(file);
      TakeErrors();
    }
    EXPECT_EQ(ModeOf(secretFile), 0400u);
    // Puts the mode back, or a failed case would end the next one's loop before its first round.
    // The swapper is killed at the end of this loop body, before the next case clears the names.
    chmod(secretFile.c_str(), 0400);
  }
  // The rounds above compare the mode only; this covers the content.
  EXPECT_EQ(SecretFile(), "root only");
}

// nobody puts a link to root's file in the place of a file root replaces,
// between the removal of the old one and the making of the new one.
TEST_F(PlantedLinks, AReplacedFileIsNeverALinkPutInItsPlace) {
  Share(false);
  const std::string out = fTemp / "shared/out";
  const std::string secretFile = fTemp / "secret/file";
  // symlink fails as long as the name is taken, so the loop fills it as soon as root's removal
  // frees it. The first step comes before Working() can be true, so the first Create already meets
  // a link.
  NobodyAtWork planter([&] { symlink(secretFile.c_str(), out.c_str()); });
  ASSERT_TRUE(planter.Working());
  VFile file(VString(out.c_str()), PosixPathStyle);
  constexpr int kRounds = 2000;
  // Reads root's file in each round: creating through the link would empty it or change its bytes,
  // and the loop ends there.
  for (int round = 0; round < kRounds && SecretFile() == "root only"; ++round) {
    // May fail when the planter wins the name, so the result is not checked.
    file.Create(FCR_Overwrite);
    TakeErrors();
  }
  EXPECT_EQ(SecretFile(), "root only");
}

namespace {

// Lets a reader waiting to open one of the pipes in: a writer opens it, as
// the other user could have at any time.
void OpenForAWriter(const std::vector<std::string>& inPaths) {
  // Goes round many times because a call may open the pipe more than once, or come to wait only
  // after the first round.
  for (int round = 0; round < 100; ++round) {
    for (const std::string& path : inPaths) {
      // With O_NONBLOCK this open fails at once when no reader is there, so the helper itself
      // cannot get stuck. Without O_TRUNC a regular file at the path keeps its bytes.
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
  }
}

}  // namespace

// nobody puts a pipe at the name of a file root reads or writes: no call
// waits for a writer that nobody may never bring.
TEST_F(PlantedLinks, APipeAnotherUserPutInAFilesPlaceIsNeverWaitedFor) {
  Share(false);
  const std::string pipe = fTemp / "shared/file";
  ASSERT_EQ(RunAsNobody([&] { return mkfifo(pipe.c_str(), 0666) == 0 ? 0 : 1; }), 0);
  struct Case {
    const char* fWhat;
    std::function<VError(const VFile&)> fCall;
  };
  // Builds the calls of the opening cases. The inner lambda holds its own copies of access and
  // options, since it outlives the call that made it. Within this test the name hides the system's
  // open.
  auto open = [](FileAccess inAccess, uint32_t inOptions) {
    return [inAccess, inOptions](const VFile& inFile) {
      // Starts as null so that the delete below does nothing when Open gives no descriptor.
      VFileDesc* desc = nullptr;
      const VError error = inFile.Open(inAccess, &desc, inOptions);
      delete desc;
      return error;
    };
  };
  const Case cases[] = {
      {"opening to read", open(FA_READ, FO_Default)},
      {"opening to read what a link leads to", open(FA_READ, FO_FollowLink)},
      {"opening to read and write", open(FA_READ_WRITE, FO_Default)},
      {"opening as far as allowed", open(FA_MAX, FO_Default)},
      {"reading the content",
       [](const VFile& inFile) {
         VMemoryBuffer<1024, 2, 1048576> content;
         return inFile.GetContent(content);
       }},
      {"reading bytes",
       [](const VFile& inFile) {
         char bytes[16];
         return inFile.GetData(bytes, sizeof(bytes), nullptr);
       }},
      {"writing the content", [](const VFile& inFile) { return inFile.SetContent("x", 1); }},
      {"copying", [&](const VFile& inFile) { return inFile.CopyTo(fTemp.FilePath("copy"), nullptr); }},
  };
  const VFile file(VString(pipe.c_str()), PosixPathStyle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fWhat);
    // The callback opens the pipe as a writer, which releases a call blocked in opening it for
    // reading. A call that waits thus ends as a failed expectation instead of holding up the whole
    // run.
    qorv::testing::HangWatch watch([&] { OpenForAWriter({pipe}); });
    // Refusing the pipe and opening it are both accepted; only waiting is not.
    c.fCall(file);
    EXPECT_TRUE(watch.End());
    TakeErrors();
  }
}

// nobody swaps the file root copies with a pipe, as fast as it can: the
// copy takes the file or refuses the pipe, never waits on it.
TEST_F(PlantedLinks, ACopyNeverWaitsOnAPipeSwappedInForItsSource) {
  Share(false);
  const std::string source = fTemp / "shared/source";
  const std::string pipe = fTemp / "shared/pipe";
  // The file and the pipe both belong to nobody, and O_EXCL makes sure the file is a new one.
  ASSERT_EQ(RunAsNobody([&] {
              const int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
              return fd >= 0 && close(fd) == 0 && mkfifo(pipe.c_str(), 0666) == 0 ? 0 : 1;
            }),
            0);
  NobodyAtWork swapper([&] { renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE); });
  ASSERT_TRUE(swapper.Working());
  const VFile file(VString(source.c_str()), PosixPathStyle);
  const VFilePath copy = fTemp.FilePath("copy");
  // Set by the watch's callback while the loop may still be inside a copy, hence atomic.
  std::atomic<bool> waited{false};
  qorv::testing::HangWatch watch([&] {
    waited = true;
    // Both names are tried, since the pipe can be at either of them when the watch steps in.
    OpenForAWriter({source, pipe});
  });
  constexpr int kRounds = 2000;
  // Ends as soon as the watch had to help once; further rounds would add nothing.
  for (int round = 0; round < kRounds && !waited; ++round) {
    // Overwriting is needed because the copy of an earlier round is still there. The result
    // depends on whether the file or the pipe was at the name, so it is not checked.
    file.CopyTo(copy, nullptr, FCP_Overwrite);
    TakeErrors();
  }
  EXPECT_TRUE(watch.End());
}
