/*
 * Runs folder operations on real directories and checks both the answered error code and what is
 * left on disk. Tests build their entries under a TempFolder, mostly with plain POSIX calls, so
 * that the code under test does not prepare its own input. Failing calls also raise errors that
 * pile up until TakeErrors hands them over and empties the list, so a test must drain them before
 * its next check of raised errors. Several tests change owners or immutable flags and so presume
 * root, and RunAsNobody repeats an operation with an ordinary user's rights.
 */
#include <gtest/gtest.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/VFile.h"
#include "files/VFileSystem.h"
#include "files/VFSObjectIterator.h"
#include "files/VFolder.h"
#include "platform/PlatformReveal.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "tests/WaitSupport.h"
#include "tests/files/FileTestSupport.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/files/OtherUserTestSupport.h"
#include "values/VTime.h"

using namespace qorv;
using qorv::testing::DescribeTree;
using qorv::testing::Exists;
using qorv::testing::FolderAt;
using qorv::testing::IsImmutable;
using qorv::testing::LastFileErrorPath;
using qorv::testing::MakeEveryKindTree;
using qorv::testing::ModeOf;
using qorv::testing::RunAsNobody;
using qorv::testing::ScopedEnvironment;
using qorv::testing::SetImmutable;
using qorv::testing::TakeErrors;
using qorv::testing::TempFolder;
using qorv::testing::TreeDifferences;

TEST(VFolder, DeletesOnlyWhatItIsAskedTo) {
  TempFolder temp;
  mkdir((temp / "one hidden").c_str(), 0755);
  temp.Write("one hidden/.invisible", "i");
  mkdir((temp / "empty").c_str(), 0755);
  mkdir((temp / "mixed").c_str(), 0755);
  mkdir((temp / "mixed/sub").c_str(), 0755);
  temp.Write("mixed/sub/deep", "d");
  temp.Write("mixed/file", "f");
  temp.Write("mixed/.dot", "d");
  // The link leads to its sibling "sub". Deleting the files and links of "mixed" must remove the
  // link itself and not follow it, which the survival of "mixed/sub/deep" proves further down.
  symlink("sub", (temp / "mixed/link").c_str());

  EXPECT_TRUE(FolderAt(temp, "empty")->IsEmpty());
  // A folder that does not exist counts as empty and raises nothing: the list taken below holds
  // errors of the refused deletion only.
  EXPECT_TRUE(FolderAt(temp, "missing")->IsEmpty());
  // A single dot file is enough to make a folder not empty, although a listing without invisibles
  // would show nothing.
  EXPECT_FALSE(FolderAt(temp, "one hidden")->IsEmpty());

  // Not empty and not asked to empty it: nothing goes.
  EXPECT_EQ(FolderAt(temp, "one hidden")->Delete(false), VE_FOLDER_NOT_EMPTY);
  // One refused call raises two errors, the cause first and the folder's own error after it. Here
  // both happen to be the same code; for the missing folder below they are ENOENT and then
  // VE_FILE_NOT_FOUND.
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{VE_FOLDER_NOT_EMPTY, VE_FOLDER_NOT_EMPTY}));
  EXPECT_TRUE(Exists(temp / "one hidden/.invisible"));
  EXPECT_EQ(FolderAt(temp, "one hidden")->Delete(true), VE_OK);
  EXPECT_FALSE(Exists(temp / "one hidden"));
  // Deleting a missing folder is a failure, unlike moving one to the trash, which answers VE_OK.
  EXPECT_EQ(FolderAt(temp, "missing")->Delete(false), VE_FILE_NOT_FOUND);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(ENOENT), VE_FILE_NOT_FOUND}));

  // Files and links only, then everything; the folder stays both times.
  EXPECT_EQ(FolderAt(temp, "mixed")->DeleteContents(false), VE_OK);
  EXPECT_FALSE(Exists(temp / "mixed/file"));
  EXPECT_FALSE(Exists(temp / "mixed/.dot"));
  EXPECT_FALSE(Exists(temp / "mixed/link"));
  EXPECT_TRUE(Exists(temp / "mixed/sub/deep"));
  EXPECT_EQ(FolderAt(temp, "mixed")->DeleteContents(true), VE_OK);
  EXPECT_TRUE(FolderAt(temp, "mixed")->Exists());
  EXPECT_TRUE(FolderAt(temp, "mixed")->IsEmpty());
  EXPECT_EQ(FolderAt(temp, "empty")->Delete(false), VE_OK);
  // The list was last drained after the missing folder, so this covers both DeleteContents calls
  // and the last Delete: success raises nothing.
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(VFolder, NamesTheEntryWhereADeletionStops) {
  TempFolder temp;
  // Nobody has to pass through the temporary folder to reach the tree, so it must be open to
  // others.
  chmod(temp.Path().c_str(), 0755);
  mkdir((temp / "tree").c_str(), 0755);
  mkdir((temp / "tree/roots").c_str(), 0755);
  temp.Write("tree/roots/file", "r");
  temp.Write("tree/mine", "m");
  // "tree" and "mine" go to nobody (65534) while "roots" stays root's with mode 0755. Nobody can
  // therefore list "roots" but not unlink in it, since removing an entry takes write permission on
  // the folder that holds it. The recursive deletion must stop exactly at "roots/file".
  lchown((temp / "tree").c_str(), 65534, 65534);
  lchown((temp / "tree/mine").c_str(), 65534, 65534);
  const VFilePath path = temp.FolderPath("tree");
  const std::string expected = temp / "tree/roots/file";
  // Another user may not remove root's file: the deletion says where.
  int answer = RunAsNobody([&] {
    // The number returned tells which check failed: 1 for the answer, 2 for the path named, 3 for
    // the raised errors. The path must be that of the inner file and not of the folder that Delete
    // was called on.
    VFolder folder(path);
    if (folder.Delete(true) != VE_ACCESS_DENIED) return 1;
    if (LastFileErrorPath() != expected) return 2;
    return TakeErrors() == std::vector<VError>{MakePosixVError(EACCES), VE_ACCESS_DENIED} ? 0 : 3;
  });
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(TempFolder::Read(temp / "tree/roots/file"), "r");
}

TEST(VFolder, DeletesForcedWhatIsLockedAndClosesTheParentAgain) {
  TempFolder temp;
  chmod(temp.Path().c_str(), 0755);
  // As root: a locked parent, a locked file and folders no one may enter.
  mkdir((temp / "parent").c_str(), 0755);
  MakeEveryKindTree(temp / "parent/tree");
  // Mode 0 does not hinder root, but the immutable flags set next do: they refuse changes even to
  // root.
  chmod((temp / "parent/tree/Contents/MacOS").c_str(), 0);
  // Not every file system supports the flag. The deletion is tested either way, but only when both
  // flags could be set is there a locked parent to check afterwards.
  const bool flags = SetImmutable(temp / "parent/tree/Contents/Info.plist", true) &&
                     SetImmutable(temp / "parent", true);
  // Removing "tree" changes its parent, so the parent's flag has to be lifted for the deletion and
  // set again afterwards.
  EXPECT_EQ(FolderAt(temp, "parent/tree")->DeleteForced(), VE_OK);
  EXPECT_FALSE(Exists(temp / "parent/tree"));
  if (flags) {
    EXPECT_TRUE(IsImmutable(temp / "parent"));
  }
  // Nothing can be removed from an immutable folder, so the flag has to go before the temporary
  // tree can be cleaned up.
  SetImmutable(temp / "parent", false);

  // As a user: its own tree, closed, in a parent it closed too.
  mkdir((temp / "own").c_str(), 0755);
  mkdir((temp / "own/tree").c_str(), 0755);
  mkdir((temp / "own/tree/sub").c_str(), 0755);
  temp.Write("own/tree/sub/f", "f");
  for (const char* entry : {"own", "own/tree", "own/tree/sub", "own/tree/sub/f"})
    lchown((temp / entry).c_str(), 65534, 65534);
  // Each level blocks in its own way: 0500 on "sub" forbids unlinking "f", 0 on "tree" forbids
  // even entering it, and 0500 on "own" forbids unlinking "tree". As the owner, nobody may change
  // these modes, which is what makes the forced deletion possible without root.
  chmod((temp / "own/tree/sub").c_str(), 0500);
  chmod((temp / "own/tree").c_str(), 0);
  chmod((temp / "own").c_str(), 0500);
  const VFilePath path = temp.FolderPath("own/tree");
  int answer = RunAsNobody([&] { return VFolder(path).DeleteForced() == VE_OK ? 0 : 1; });
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(Exists(temp / "own/tree"));
  // "own" was opened to let "tree" go, and must have its old mode again.
  EXPECT_EQ(ModeOf(temp / "own"), 0500u);
}

// A folder object names a folder whatever its text ends with, and makes it
// where the text says (a relative text in the current folder), raising
// nothing.
TEST(VFolder, NamesAFolderWhetherOrNotItsTextEndsWithASeparator) {
  TempFolder temp;
  // The relative case is resolved against this folder, so it must stay current until the loop is
  // done.
  qorv::testing::ScopedCurrentFolder here(temp.Path());
  // Unique beside the root too, where a relative text must never land.
  const std::string relative = std::filesystem::path(temp.Path()).filename().string() + "-relative";
  struct Case {
    const char* fWhat;
    VString fText;
    FilePathStyle fStyle;
    // Where the folder must turn up, relative to the temporary folder.
    std::string fMade;
  };
  // Each case has a top folder of its own, so CreateRecursive has to make the parent as well and
  // no case can pass on what an earlier one made.
  const Case cases[] = {
      {"POSIX without '/'", VString((temp / "a/logs").c_str()), PosixPathStyle, "a/logs"},
      {"POSIX with '/'", VString((temp / "b/logs/").c_str()), PosixPathStyle, "b/logs"},
      {"relative POSIX", VString((relative + "/logs").c_str()), PosixPathStyle, relative + "/logs"},
      {"native without ':'", temp.FilePath("c/logs").GetPath(), NativePathStyle, "c/logs"},
      {"native with ':'", temp.FolderPath("d/logs").GetPath(), NativePathStyle, "d/logs"},
  };
  for (const Case& c : cases) {
    VFolder folder(c.fText, c.fStyle);
    // The path must be a folder path even for the texts that end without a separator.
    EXPECT_TRUE(folder.GetPath().IsFolder()) << c.fWhat;
    EXPECT_EQ(folder.CreateRecursive(false), VE_OK) << c.fWhat;
    EXPECT_TRUE(TakeErrors().empty()) << c.fWhat;
    struct stat status;
    EXPECT_TRUE(stat((temp / c.fMade).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) << c.fWhat;
  }
  // Nothing under the root.
  if (Exists("/" + relative)) {
    ADD_FAILURE() << "made /" << relative;
    // A misplaced folder is removed again, so that a failing run leaves nothing in the root and
    // cannot spoil the next one.
    std::filesystem::remove_all("/" + relative);
  }
  // A file path given to a folder object names the folder of that name.
  VFolder fromFile(temp.FilePath("e"));
  EXPECT_TRUE(fromFile.GetPath().IsFolder());
  EXPECT_EQ(fromFile.Create(), VE_OK);
  EXPECT_TRUE(Exists(temp / "e"));
  EXPECT_TRUE(TakeErrors().empty());
}

// Two updaters given one new log folder make it at the same time: a folder
// that another made meanwhile is there as asked, no failure.
TEST(VFolder, MakesFoldersOthersAreMakingAtTheSameTime) {
  TempFolder temp;
  // The threads can only collide while the path is missing, so each round starts on a fresh chain
  // of four folders, and fifty rounds give the collision many chances.
  for (int round = 0; round < 50; ++round) {
    const std::string relative = "r" + std::to_string(round) + "/a/b/c";
    std::atomic<int> failures{0};
    // A starting gate: each thread makes its folder object first, counts itself in and spins until
    // all eight are there, so that the CreateRecursive calls overlap as far as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        VRefPtr<VFolder> folder = FolderAt(temp, relative);
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        StErrorContextInstaller errors(false, true);
        if (folder->CreateRecursive(false) != VE_OK) ++failures;
      });
    }
    // The threads refer to this round's local variables, so they must be joined before the round
    // ends as well as before the count is read.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0) << relative;
    EXPECT_TRUE(Exists(temp / relative));
  }
}

TEST(VFolder, RenamesAndMovesWithoutReplacing) {
  TempFolder temp;
  mkdir((temp / "a").c_str(), 0755);
  temp.Write("a/f", "a");
  mkdir((temp / "taken").c_str(), 0755);
  VRefPtr<VFolder> folder = FolderAt(temp, "a");
  // A pointer that is neither null nor valid: only if Rename itself clears its output on failure
  // does the check for null pass.
  VFolder* renamed = reinterpret_cast<VFolder*>(1);
  // "taken" is an empty folder, which a plain POSIX rename would silently replace. The refusal
  // with EEXIST shows that Rename guards against that.
  EXPECT_EQ(folder->Rename("taken", &renamed), VE_FOLDER_CANNOT_RENAME);
  EXPECT_EQ(renamed, nullptr);
  EXPECT_EQ(TakeErrors(), (std::vector<VError>{MakePosixVError(EEXIST), VE_FOLDER_CANNOT_RENAME}));
  // ':' separates the parts of a native path, so it cannot be part of a name. The output pointer
  // may be null when the new object is not wanted.
  EXPECT_EQ(folder->Rename("x:y", nullptr), VE_FILE_BAD_NAME);
  TakeErrors();
  EXPECT_EQ(TempFolder::Read(temp / "a/f"), "a");
  ASSERT_EQ(folder->Rename("b", &renamed), VE_OK);
  // The output carries a reference that belongs to the caller, so it is adopted and not retained
  // once more.
  VRefPtr<VFolder> b = AdoptRef(renamed);
  EXPECT_TRUE(b->Exists());
  EXPECT_FALSE(folder->Exists());  // the old object names the old path

  // Into another folder, under its name or another; never over an entry.
  VFolder* moved = nullptr;
  ASSERT_EQ(b->Move(*FolderAt(temp, "taken"), &moved), VE_OK);
  VRefPtr<VFolder> inTaken = AdoptRef(moved);
  EXPECT_EQ(TempFolder::Read(temp / "taken/b/f"), "a");
  mkdir((temp / "c").c_str(), 0755);
  // The target "taken/b" exists since the move above, so the source must stay where it was.
  EXPECT_EQ(FolderAt(temp, "c")->Move(*FolderAt(temp, "taken"), "b", nullptr), VE_FOLDER_CANNOT_RENAME);
  TakeErrors();
  EXPECT_TRUE(Exists(temp / "c"));

  // Across file systems: copied whole, then removed.
  std::string reason;
  // A mount of its own gives a second file system, limited to 8 MiB for the overflow check below.
  // Without the right to mount, only the remainder of the test is skipped.
  if (!temp.MountTmpfs("disk", "8m", &reason)) GTEST_SKIP() << reason;
  MakeEveryKindTree(temp / "tree");
  // Described beforehand, since the source is gone once the move has succeeded.
  const auto before = DescribeTree(temp / "tree");
  ASSERT_EQ(FolderAt(temp, "tree")->Move(*FolderAt(temp, "disk"), "moved", &moved), VE_OK);
  // The moved object is not needed: adopting it into a temporary gives its reference back at once.
  AdoptRef(moved);
  EXPECT_FALSE(Exists(temp / "tree"));
  for (const std::string& difference : TreeDifferences(before, DescribeTree(temp / "disk/moved")))
    ADD_FAILURE() << difference;
  // Too big for the other file system: the source stays, nothing is left
  // there.
  std::string big(9 * 1024 * 1024, 'b');
  // 9 MiB (9437184 bytes) cannot fit into 8 MiB (8388608 bytes), so the copy fails partway. The
  // exact error is left open; what counts is that the source is complete and that the partial copy
  // is gone, leaving only "moved" on the disk.
  mkdir((temp / "big").c_str(), 0755);
  temp.Write("big/huge", big);
  EXPECT_NE(FolderAt(temp, "big")->Move(*FolderAt(temp, "disk"), &moved), VE_OK);
  TakeErrors();
  EXPECT_EQ(TempFolder::Read(temp / "big/huge").size(), big.size());
  EXPECT_EQ(qorv::testing::Names(temp / "disk"), std::set<std::string>{"moved"});
}

TEST(VFolder, TrashesWhereTheDesktopFindsIt) {
  TempFolder temp;
  const std::string data = temp / "data";
  // The trash lies under XDG_DATA_HOME, so this keeps the test out of the real user's trash.
  // "data" does not exist yet and has to be made on the way.
  ScopedEnvironment environment({{"XDG_DATA_HOME", data.c_str()}});
  EXPECT_EQ(FolderAt(temp, "missing")->MoveToTrash(), VE_OK);
  mkdir((temp / "Old App.app").c_str(), 0755);
  temp.Write("Old App.app/inside", "i");
  ASSERT_EQ(FolderAt(temp, "Old App.app")->MoveToTrash(), VE_OK);
  EXPECT_FALSE(Exists(temp / "Old App.app"));
  EXPECT_EQ(TempFolder::Read(data + "/Trash/files/Old App.app/inside"), "i");
  EXPECT_TRUE(TakeErrors().empty());

  // The desktop's own trash reader lists it, under its first place.
  if (system("command -v gio >/dev/null && command -v dbus-run-session >/dev/null") != 0)
    GTEST_SKIP() << "gio or dbus-run-session is missing";
  // gio gets the same data folder, so it reads the trash filled above, and a private session bus
  // so that it does not depend on a running desktop.
  const std::string command = "XDG_DATA_HOME='" + data + "' dbus-run-session -- gio trash --list 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) listing += buffer;
  pclose(pipe);
  // A listed line ends with a tab and the original path. Matching from the tab to the line end
  // demands the whole path, not just a part of it.
  EXPECT_NE(listing.find("\t" + temp.Path() + "/Old App.app\n"), std::string::npos) << listing;
}

// A path that names nothing (nothing there, or a file where a folder
// should be) leaves nothing to trash, as it leaves nothing to delete; what
// is there is left alone.
TEST(VFolder, TrashesNothingWhereAPathNamesNothing) {
  TempFolder temp;
  const std::string data = temp / "data";
  ScopedEnvironment environment({{"XDG_DATA_HOME", data.c_str()}});
  temp.Write("f.txt", "kept");
  ASSERT_EQ(symlink("f.txt", (temp / "link").c_str()), 0);
  struct Case {
    const char* fPath;
    bool fFolder;
  };
  // The paths fail in different ways: "missing" is simply not there, "f.txt/x" runs through a
  // regular file, "link/x" reaches that file through a link, and "f.txt/" asks for a folder where
  // a file is. All must count as nothing to trash.
  const Case cases[] = {
      {"missing", false},     {"f.txt/x", false},   {"f.txt/x/y", false},   {"link/x", false},
      {"missing/", true},     {"f.txt/x/", true},   {"f.txt/x/y/", true},   {"link/x/", true},
      {"f.txt/", true},       {"link/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fPath);
    if (c.fFolder) {
      EXPECT_EQ(FolderAt(temp, c.fPath)->MoveToTrash(), VE_OK);
    } else {
      const VFile file(temp.FilePath(c.fPath));
      EXPECT_EQ(file.Delete(), VE_OK);
      EXPECT_EQ(file.MoveToTrash(), VE_OK);
    }
    EXPECT_TRUE(TakeErrors().empty());
    EXPECT_EQ(TempFolder::Read(temp / "f.txt"), "kept");
    EXPECT_TRUE(Exists(temp / "link"));
  }
}

TEST(VFolder, AnswersTheWellKnownFoldersFromTheEnvironment) {
  TempFolder temp;
  const std::string home = temp / "home";
  const std::string config = temp / "config";
  const std::string cache = temp / "cache";
  const std::string shared = temp / "shared";
  const std::string tmp = temp / "tmp";
  mkdir(home.c_str(), 0755);
  mkdir(config.c_str(), 0755);
  mkdir(tmp.c_str(), 0755);
  // In the file the quotes within the desktop's name are escaped with a backslash, so reading it
  // must take the escapes away, giving my "desk". $HOME must be replaced by the HOME set below.
  temp.Write("config/user-dirs.dirs",
             "# written by a test\nXDG_DESKTOP_DIR=\"" + temp.Path() + "/my \\\"desk\\\"\"\n"
             "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n");
  // XDG paths must be absolute. The relative first entry is passed over, so "shared" is the first
  // that counts; the relative XDG_DATA_HOME likewise gives way to its default, .local/share under
  // HOME.
  const std::string dataDirs = "relative/ignored:" + shared + ":/usr/share";
  ScopedEnvironment environment({{"HOME", home.c_str()},
                                 {"XDG_CONFIG_HOME", config.c_str()},
                                 {"XDG_CACHE_HOME", cache.c_str()},
                                 {"XDG_DATA_HOME", "relative/ignored"},
                                 {"XDG_DATA_DIRS", dataDirs.c_str()},
                                 {"TMPDIR", tmp.c_str()}});
  char exe[4096] = {};
  // readlink does not terminate its result. The buffer is zeroed and one byte is held back, so the
  // text always ends.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  std::string executable(exe);
  // Cuts the program's name but keeps the last '/', since folder paths are expected to end with
  // one.
  executable.resize(executable.rfind('/') + 1);
  struct Case {
    ESystemFolderKind fKind;
    std::string fPath;  // empty: no folder
    bool fCreate;       // made when missing
  };
  const Case cases[] = {
      {eFK_Executable, executable, false},
      {eFK_UserDocuments, home + "/Docs/", true},
      {eFK_Temporary, tmp + "/", false},
      {eFK_None, "", false},
      {eFK_CommonApplicationData, shared + "/", true},
      {eFK_UserApplicationData, home + "/.local/share/", true},
      {eFK_CommonPreferences, shared + "/", true},
      {eFK_UserPreferences, home + "/.local/share/", true},
      {eFK_Desktop, temp.Path() + "/my \"desk\"/", true},
      {eFK_Applications, "/opt/", false},
      {eFK_CommonCache, "/var/cache/", false},
      {eFK_UserCache, cache + "/", true},
      {eFK_UserLibrary, config + "/", true},
      {eFK_UserHome, home + "/", false},
      {static_cast<ESystemFolderKind>(14), "", false},
  };
  for (const Case& c : cases) {
    // Asked without creating, the path is answered even where the folder is missing, as for
    // "cache" here. A kind without a folder answers null, which leaves the text empty and so
    // matches the empty path of its case.
    VRefPtr<VFolder> folder = AdoptRef(VFolder::RetainSystemFolder(c.fKind, false));
    VString posix;
    if (folder) folder->GetPlatformPath(posix, PosixPathStyle);
    EXPECT_EQ(to_string(posix), c.fPath) << c.fKind;
    if (!c.fCreate) continue;
    folder = AdoptRef(VFolder::RetainSystemFolder(c.fKind, true));
    ASSERT_TRUE(folder) << c.fKind;
    EXPECT_TRUE(folder->Exists()) << c.fKind;
  }
  // The user's own data folders are the user's alone.
  EXPECT_EQ(ModeOf(cache), 0700u);
  EXPECT_TRUE(TakeErrors().empty());
}

TEST(VFolder, GoesOnceThroughEveryFolderWhateverTheLinks) {
  TempFolder temp;
  mkdir((temp / "a").c_str(), 0755);
  mkdir((temp / "a/b").c_str(), 0755);
  mkdir((temp / "a/b/c").c_str(), 0755);
  symlink("../..", (temp / "a/b/c/up").c_str());
  symlink("b", (temp / "a/again").c_str());
  // A multiset, so that a folder shown twice under the same path is counted twice and not hidden.
  std::multiset<std::string> visited;
  FolderAt(temp, "a")->Iterate(
      [&](IFileAttributeAccessor* inAccessor) {
        VString posix;
        inAccessor->GetFolder()->GetPlatformPath(posix, PosixPathStyle);
        visited.insert(to_string(posix));
        return true;
      },
      FI_RECURSIVE | FI_WANT_FOLDERS | FI_RESOLVE_ALIASES);
  // Every folder met is shown (b, c, and again and up as the folders they
  // lead to), but each real folder is gone through once: c, which lies only
  // in b, is met once, not once per way into b nor once per turn of the
  // loop back to a.
  std::multiset<std::string> real;
  // The links are resolved to compare real folders: "b" and "again" both become a/b, hence two,
  // while "up" becomes "a" and "c" stays itself, which makes four in all. The starting folder is
  // not shown for its own sake.
  for (const std::string& path : visited) {
    char resolved[4096];
    if (realpath(path.c_str(), resolved) != nullptr) real.insert(resolved);
  }
  EXPECT_EQ(visited.size(), 4u);
  EXPECT_EQ(real.count(temp / "a/b/c"), 1u);
  EXPECT_EQ(real.count(temp / "a/b"), 2u);
  EXPECT_EQ(real.count(temp / "a"), 1u);
}

TEST(VFolder, AgreesWithFilesOnWritableByAllAndAsksTheKernelForPermissions) {
  TempFolder temp;
  struct Case {
    mode_t fMode;
    bool fWritableByAll;
  };
  // Only the write bit for others decides: 0775 lets the group write and is still false, while
  // 0702 gives others nothing but writing and is true.
  const Case cases[] = {{0755, false}, {0700, false}, {0775, false}, {0757, true}, {0702, true}, {0777, true}};
  for (const Case& c : cases) {
    mkdir((temp / "folder").c_str(), 0700);
    temp.Write("file", "f");
    // mkdir's mode is cut by the umask (0777 under 022 becomes 0755), so the exact bits are set
    // with chmod.
    chmod((temp / "folder").c_str(), c.fMode);
    chmod((temp / "file").c_str(), c.fMode);
    EXPECT_EQ(FolderAt(temp, "folder")->IsWritableByAll(), c.fWritableByAll) << std::oct << c.fMode;
    EXPECT_EQ(AdoptRef(new VFile(temp.FilePath("file")))->MAC_IsWritableByAll(), c.fWritableByAll)
        << std::oct << c.fMode;
    rmdir((temp / "folder").c_str());
  }

  // A user holding 150 groups, the folder's the last of them: the group's
  // bits answer.
  chmod(temp.Path().c_str(), 0755);
  mkdir((temp / "group").c_str(), 0070);
  chown((temp / "group").c_str(), 0, 60149);
  // With 0070 neither the owner nor others get anything, so whatever access the child finds can
  // only come from its group.
  chmod((temp / "group").c_str(), 0070);
  const std::string path = temp / "group";
  const VFilePath folderPath = temp.FolderPath("group");
  // The child changes its identity for good, so this happens in a process of its own. It leaves
  // with _exit to keep from running the parent's exit handlers, and its status names the check
  // that failed, 125 standing for the setup.
  pid_t child = fork();
  if (child == 0) {
    std::vector<gid_t> groups;
    for (gid_t g = 60000; g < 60150; ++g) groups.push_back(g);
    // Order matters: setting groups takes privileges, so the user ID is given up last. Group
    // 60149, the folder's, is the last of the 150 numbered from 60000.
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(125);
    uint32_t permission = 0;
    if (XMacFile::GetEffectivePermission(path.c_str(), permission) != VE_OK) _exit(1);
    // 7 is read, write and search together, the group's full bits.
    if (permission != 7) _exit(2);
    _exit(VFolder(folderPath).GetMacFolder().IsTraversable() ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
}

TEST(VFolder, ResolvesAliasesOfFolders) {
  TempFolder temp;
  mkdir((temp / "real").c_str(), 0755);
  temp.Write("file", "f");
  symlink("real", (temp / "alias").c_str());
  symlink("nowhere", (temp / "broken").c_str());
  symlink("file", (temp / "to file").c_str());
  // An alias names a file, which a folder path of the same name finds.
  VFolder* folder = new VFolder(temp.FolderPath("alias"));
  folder->Release();
  VRefPtr<VFolder> parent = FolderAt(temp);
  VRefPtr<VFolder> resolved = AdoptRef(VFolder::CreateAndResolveAlias(*parent, "alias"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(to_string(resolved->GetPath().GetPath()), to_string(temp.FolderPath("real").GetPath()));

  VFolder* toFile = new VFolder(temp.FolderPath("to file"));
  // The folder is passed by address because resolving may put another object in its place. After
  // this failure the pointer still holds an object that the caller has to release.
  EXPECT_EQ(VFolder::ResolveAliasFolder(&toFile, false), VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FOLDER);
  toFile->Release();
  TakeErrors();
  // A broken alias is deleted, and the folder of its name is what is left.
  VRefPtr<VFolder> broken = AdoptRef(VFolder::CreateAndResolveAlias(*parent, "broken"));
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->Exists());
  EXPECT_FALSE(Exists(temp / "broken"));
  VFolder* plain = new VFolder(temp.FolderPath("real"));
  VFolder* before = plain;
  EXPECT_EQ(VFolder::ResolveAliasFolder(&plain, true), VE_OK);
  // A folder that is no alias must keep its object, so the one Release below balances the one new.
  EXPECT_EQ(plain, before);
  plain->Release();
}

TEST(VFolder, RevealsOnlyWhereSomeoneCanSee) {
  // The opener is looked up along PATH by a user other than root (root
  // looks only in the system's folders): the reveals run as nobody.
  TempFolder temp;
  std::string reason;
  if (!qorv::testing::NobodyCanReach(temp, reason)) GTEST_SKIP() << reason;
  mkdir((temp / "empty path").c_str(), 0755);
  const std::string emptyPath = temp / "empty path";
  struct Case {
    const char* fDisplay;
    const char* fPath;
    int fErrno;
  };
  // The first case has usual program folders in PATH but no display, the second a display but no
  // opener in PATH. The two are told apart as ENXIO and ENOPKG.
  const Case cases[] = {
      {nullptr, "/usr/bin:/bin", ENXIO},
      {":99", emptyPath.c_str(), ENOPKG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fPath);
    const VError native = MakePosixVError(c.fErrno);
    // Each failed check answers its own number.
    const int answer = RunAsNobody([&] {
      // WAYLAND_DISPLAY is removed too, or a desktop session running the tests would count as a
      // display.
      ScopedEnvironment environment({{"DISPLAY", c.fDisplay}, {"WAYLAND_DISPLAY", nullptr}, {"PATH", c.fPath}});
      // Asked beforehand (as the updater does before it offers to show its
      // log folder), the reveal gives the same answer.
      if (platform::FileManagerRevealError() != c.fErrno) return 5;
      if (FolderAt(temp)->RevealInFinder(false)) return 1;
      if (TakeErrors() != std::vector<VError>{native, VE_FOLDER_CANNOT_REVEAL}) return 2;
      if (AdoptRef(new VFile(temp.FilePath("x")))->RevealInFinder()) return 3;
      if (TakeErrors() != std::vector<VError>{native, VE_FILE_CANNOT_REVEAL}) return 4;
      return 0;
    });
    EXPECT_EQ(answer, 0);
  }

  // With a display, an opener that waits for the reveal to have answered
  // (a minute at most) is started and left to it: the folder holding the
  // entry is what it opens.
  ASSERT_TRUE(qorv::testing::MakeNobodysFolder(temp / "bin"));
  mkdir((temp / "shown").c_str(), 0755);
  const std::string record = temp / "bin/opened";
  const std::string answered = temp / "bin/answered";
  // The opener waits for the mark, at most 600 times 0.1 seconds, then records its argument.
  // Writing to a ".part" file and renaming it makes the record appear whole, never half written.
  // sleep and mv have full paths because PATH holds nothing but this folder.
  temp.Write("bin/xdg-open", "#!/bin/sh\ni=0\nwhile [ ! -e '" + answered +
                             "' ] && [ $i -lt 600 ]; do /bin/sleep 0.1; i=$((i+1)); done\n"
                             "printf '%s' \"$1\" > '" + record + ".part' && /bin/mv '" + record + ".part' '" + record +
                             "'\n");
  chmod((temp / "bin/xdg-open").c_str(), 0755);
  const std::string path = temp / "bin";
  const int answer = RunAsNobody([&] {
    ScopedEnvironment environment({{"DISPLAY", ":99"}, {"PATH", path.c_str()}});
    if (platform::FileManagerRevealError() != 0) return 4;
    if (!FolderAt(temp, "shown")->RevealInFinder(false)) return 1;
    if (!TakeErrors().empty()) return 2;
    // Only now may the opener go on: had the reveal waited for it, the
    // opener would have found no answer.
    if (Exists(record)) return 3;
    temp.Write("bin/answered", "");
    return 0;
  });
  EXPECT_EQ(answer, 0);
  // The opener runs on after the reveal has answered, so its record has to be waited for.
  EXPECT_TRUE(qorv::testing::Eventually([&] { return Exists(record); }));
  EXPECT_EQ(TempFolder::Read(record), temp.Path());
}

TEST(VFolder, AnswersItsPathsAttributesAndKind) {
  TempFolder temp;
  mkdir((temp / "a b").c_str(), 0755);
  mkdir((temp / "a b/y").c_str(), 0755);
  VRefPtr<VFolder> folder = FolderAt(temp, "a b");
  VString url;
  folder->GetURL(url, true);
  // The space is encoded as %20, and a folder's URL ends with '/'.
  EXPECT_EQ(to_string(url), "file://" + temp.Path() + "/a%20b/");
  VRefPtr<VFolder> inner = FolderAt(temp, "a b/y");
  inner->GetRelativeURL(folder.Get(), url, false);
  EXPECT_EQ(to_string(url), "y/");

  VRefPtr<VFileSystem> fileSystem = AdoptRef(VFileSystem::Create("data", folder.Get(), 0, 0, 0, nullptr));
  // The same folder as before, but seen as the root of the file system "data". Folders reached
  // from it keep that file system, so "y" is written as /data/y/ and not by its place on disk.
  VRefPtr<VFolder> root = AdoptRef(new VFolder(temp.FolderPath("a b"), fileSystem.Get()));
  VRefPtr<VFolder> y = AdoptRef(root->RetainRelativeFolder("y", NativePathStyle));
  ASSERT_TRUE(y);
  EXPECT_EQ(to_string(y->GetPathWithFileSystem()), "/data/y/");
  // With true the search for a parent stops at the file system's root and answers null. With false
  // it goes on above the root, and the parent then belongs to no file system.
  EXPECT_EQ(root->RetainParentFolder(true), nullptr);
  VRefPtr<VFolder> parent = AdoptRef(root->RetainParentFolder(false));
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->GetFileSystem(), nullptr);

  // utimensat takes the access time first and the modification time second: 1200000000 falls in
  // 2008 and 1300000000 in 2011, so the year shows which of the two was answered.
  struct timespec times[2] = {{1200000000, 0}, {1300000000, 0}};
  utimensat(AT_FDCWD, (temp / "a b").c_str(), times, 0);
  VTime modified;
  ASSERT_EQ(folder->GetTimeAttributes(&modified, nullptr, nullptr), VE_OK);
  short year, month, day, hour, minute, second, millisecond;
  modified.GetUTCTime(year, month, day, hour, minute, second, millisecond);
  EXPECT_EQ(year, 2011);
  uint16_t mode = 0;
  ASSERT_EQ(folder->MAC_SetPermissions(0750), VE_OK);
  ASSERT_EQ(folder->MAC_GetPermissions(&mode), VE_OK);
  // Only the permission bits are answered, without the file type that st_mode also holds.
  EXPECT_EQ(mode, 0750);
  EXPECT_EQ(FolderAt(temp, "missing")->MAC_GetPermissions(&mode), VE_FILE_NOT_FOUND);
  TakeErrors();

  mkdir((temp / "Tool.app").c_str(), 0755);
  mkdir((temp / "bundle").c_str(), 0755);
  mkdir((temp / "bundle/Contents").c_str(), 0755);
  temp.Write("bundle/Contents/Info.plist", "<plist/>");
  // Two ways to be a package: "Tool.app" is empty and counts by its extension, "bundle" has none
  // and counts by its Contents/Info.plist.
  EXPECT_TRUE(FolderAt(temp, "Tool.app")->MAC_IsPackage());
  EXPECT_TRUE(FolderAt(temp, "bundle")->MAC_IsPackage());
  EXPECT_FALSE(folder->MAC_IsPackage());
  // Starts as true, so that the check for false passes only if IsHidden really wrote its answer.
  bool hidden = true;
  EXPECT_EQ(folder->IsHidden(hidden), VE_OK);
  EXPECT_FALSE(hidden);
  mkdir((temp / ".cache").c_str(), 0755);
  EXPECT_EQ(FolderAt(temp, ".cache")->IsHidden(hidden), VE_OK);
  EXPECT_TRUE(hidden);
}

TEST(VFolder, IteratesFilesAndFoldersApart) {
  TempFolder temp;
  temp.Write("a", "a");
  temp.Write(".b", "b");
  mkdir((temp / "sub").c_str(), 0755);
  symlink("sub", (temp / "link").c_str());
  VRefPtr<VFolder> folder = FolderAt(temp);
  struct Case {
    bool fFiles;
    uint32_t fOptions;
    std::set<std::string> fNames;
  };
  // Each iterator drops the other kind even when the options ask for both. A link to a folder
  // counts as a file unless aliases are resolved, and then the folder iterator shows no name but
  // "sub". Without FI_WANT_INVISIBLES ".b" is left out.
  const Case cases[] = {
      {true, FI_WANT_FILES | FI_WANT_FOLDERS, {"a", "link"}},
      {true, FI_WANT_FILES | FI_WANT_INVISIBLES, {"a", ".b", "link"}},
      {false, FI_WANT_FILES | FI_WANT_FOLDERS, {"sub"}},
      {false, FI_WANT_FOLDERS | FI_RESOLVE_ALIASES, {"sub"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> names;
    uint32_t count = 0;
    auto take = [&](IFileSystemObject& inEntry, uint32_t inPos) {
      VString name;
      inEntry.GetName(name);
      names.insert(to_string(name));
      // Positions count from 1 and rise by one per entry shown, without gaps for the entries left
      // out.
      EXPECT_EQ(inPos, ++count);
    };
    if (c.fFiles) {
      VFileIterator it(folder.Get(), c.fOptions);
      for (; it; ++it) take(*it, it.GetPos());
      // Reaching the end does not move the position: it stays at the last entry.
      EXPECT_EQ(it.GetPos(), count);
      ++it;  // past the end: nothing
      EXPECT_FALSE(it);
    } else {
      for (VFolderIterator it(folder.Get(), c.fOptions); it; ++it) take(*it, it.GetPos());
    }
    EXPECT_EQ(names, c.fNames) << c.fOptions;
  }
  // A folder that cannot be listed says so.
  chmod(temp.Path().c_str(), 0755);
  mkdir((temp / "closed").c_str(), 0700);
  const VFilePath closed = temp.FolderPath("closed");
  int answer = RunAsNobody([&] {
    VFolder inside(closed);
    VFileIterator it(&inside, FI_WANT_FILES);
    TakeErrors();
    // The iterator keeps the error itself, so it can still be asked after TakeErrors has drained
    // the raised ones. This is how a caller tells a folder it may not list from an empty one.
    return !it && it.GetError() == MakePosixVError(EACCES) ? 0 : 1;
  });
  EXPECT_EQ(answer, 0);
}
