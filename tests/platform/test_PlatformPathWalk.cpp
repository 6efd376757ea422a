// Paths walked a name at a time: links that another user planted in a folder
// others may write are refused, links of root or of this user are followed,
// folders are made where the walk stands, and the last name opens as asked.
#include "platform/PlatformPathWalk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>
#include <string>

#include "tests/TempFolder.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/platform/PathWalkReference.h"

namespace qorv {
namespace {

using platform::Descriptor;
using platform::PathWalk;
using platform::WalkFailure;
using platform::WalkPath;
using qorv::testing::TempFolder;

constexpr uid_t kOther = 4242;
constexpr uid_t kNobody = 65534;
constexpr gid_t kOtherGroup = 4242;

struct stat StatusOf(int inFD) {
  struct stat status = {};
  fstat(inFD, &status);
  return status;
}

struct stat StatusOf(const std::string& inPath) {
  struct stat status = {};
  lstat(inPath.c_str(), &status);
  return status;
}

bool SameEntry(int inFD, const std::string& inPath) {
  const struct stat opened = StatusOf(inFD);
  const struct stat named = StatusOf(inPath);
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// "shared" (mode, owner and group given by the case) holding a link
// "shared/link" to "secret/", owned by the case's link owner.
class PathWalkLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give entries to other users";
    std::filesystem::create_directories(fTemp / "secret/inner");
    chmod((fTemp / "secret").c_str(), 0700);
    std::filesystem::create_directories(fTemp / "shared");
  }
  void Share(mode_t inMode, uid_t inOwner, gid_t inGroup, uid_t inLinkOwner) {
    ASSERT_EQ(chown((fTemp / "shared").c_str(), inOwner, inGroup), 0);
    ASSERT_EQ(chmod((fTemp / "shared").c_str(), inMode), 0);
    if (fListed >= 0 && !testing::GrantByAccessList(fTemp / "shared", static_cast<uint32_t>(fListed), fListedGroup))
      GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
    ASSERT_EQ(symlink((fTemp / "secret").c_str(), (fTemp / "shared/link").c_str()), 0);
    ASSERT_EQ(lchown((fTemp / "shared/link").c_str(), inLinkOwner, inLinkOwner), 0);
  }
  TempFolder fTemp;
  // A user (or a group) the folder's access list lets write it, if any.
  int64_t fListed = -1;
  bool fListedGroup = false;
};

TEST_F(PathWalkLinks, ALinkIsFollowedOnlyWhereOthersCannotPlantIt) {
  struct Case {
    const char* fName;
    mode_t fMode;
    uid_t fOwner;
    gid_t fGroup;
    uid_t fLinkOwner;
    bool fFollowed;
    int64_t fListed = -1;  // a user (or group) its access list lets write
    bool fListedGroup = false;
  };
  const Case cases[] = {
      {"another user's link in a sticky folder anyone writes", 01777, 0, 0, kOther, false},
      {"another user's link in a folder anyone writes", 0777, 0, 0, kOther, false},
      {"another user's link in a folder a group writes", 0775, 0, kOtherGroup, kOther, false},
      {"another user's link in that user's folder", 0755, kOther, kOtherGroup, kOther, false},
      {"root's link in a sticky folder anyone writes", 01777, 0, 0, 0, true},
      {"root's link in another user's folder", 0755, kOther, kOtherGroup, 0, true},
      {"another user's link in a folder only root writes", 0755, 0, 0, kOther, true},
      {"another user's link in a folder root's group writes", 0775, 0, 0, kOther, true},
      {"another user's link in a folder of root's that user may write by its access list", 0755, 0, 0, kOther, false,
       kOther},
      {"another user's link in a folder of root's a group may write by its access list", 0755, 0, 0, kOther, false,
       kOtherGroup, true},
      {"another user's link in a folder of root's only root's group may write by its access list", 0755, 0, 0, kOther,
       true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::filesystem::remove_all(fTemp / "shared");
    std::filesystem::create_directories(fTemp / "shared");
    fListed = c.fListed;
    fListedGroup = c.fListedGroup;
    Share(c.fMode, c.fOwner, c.fGroup, c.fLinkOwner);
    if (IsSkipped()) return;
    for (const bool made : {false, true}) {
      std::filesystem::remove_all(fTemp / "secret/inner/made");
      PathWalk how;
      how.fFlags = O_RDONLY;
      how.fMakeFolders = made;
      Descriptor folder;
      WalkFailure failure;
      const int error = WalkPath(fTemp / "shared/link/inner/made", how, folder, &failure);
      if (c.fFollowed) {
        EXPECT_EQ(error, made ? 0 : ENOENT);
        if (made) {
          EXPECT_TRUE(SameEntry(folder.Get(), fTemp / "secret/inner/made"));
        }
      } else {
        EXPECT_EQ(error, ELOOP);
        EXPECT_TRUE(failure.fRefusedLink);
        EXPECT_EQ(failure.fLinkOwner, kOther);
        EXPECT_EQ(failure.fPath, fTemp / "shared/link");
        EXPECT_FALSE(folder.IsOpen());
        EXPECT_FALSE(std::filesystem::exists(fTemp / "secret/inner/made"));
      }
    }
  }
}

TEST_F(PathWalkLinks, TheLastNameMayBeALinkOnlyWhenAsked) {
  Share(0755, 0, 0, 0);
  PathWalk how;
  how.fFlags = O_RDONLY;
  Descriptor folder;
  ASSERT_EQ(WalkPath(fTemp / "shared/link", how, folder), 0);
  EXPECT_TRUE(SameEntry(folder.Get(), fTemp / "secret"));
  how.fFollowLastLink = false;
  WalkFailure failure;
  EXPECT_EQ(WalkPath(fTemp / "shared/link", how, folder, &failure), ELOOP);
  EXPECT_FALSE(failure.fRefusedLink);
  EXPECT_EQ(failure.fPath, fTemp / "shared/link");
}

TEST_F(PathWalkLinks, AFileBehindAPlantedLinkIsNeverOpened) {
  Share(01777, 0, 0, kOther);
  fTemp.Write("secret/file", "root only");
  PathWalk how;
  how.fFile = true;
  how.fFlags = O_RDONLY | O_NONBLOCK;
  Descriptor file;
  EXPECT_EQ(WalkPath(fTemp / "shared/link/file", how, file), ELOOP);
  // The link itself at the last name: the same rule.
  ASSERT_EQ(symlink((fTemp / "secret/file").c_str(), (fTemp / "shared/file").c_str()), 0);
  ASSERT_EQ(lchown((fTemp / "shared/file").c_str(), kOther, kOther), 0);
  EXPECT_EQ(WalkPath(fTemp / "shared/file", how, file), ELOOP);
  ASSERT_EQ(lchown((fTemp / "shared/file").c_str(), 0, 0), 0);
  ASSERT_EQ(WalkPath(fTemp / "shared/file", how, file), 0);
  EXPECT_TRUE(SameEntry(file.Get(), fTemp / "secret/file"));
}

TEST(PathWalk, OpensMakesAndClimbsAsThePathSays) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "a/b");
  ASSERT_EQ(mkfifo((temp / "a/pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("b", (temp / "a/relative").c_str()), 0);
  ASSERT_EQ(symlink("../a/b/../b", (temp / "a/up").c_str()), 0);
  struct Case {
    const char* fPath;
    bool fFile;
    bool fMake;
    int fError;
    const char* fOpened;  // relative to the temporary folder
  };
  const Case cases[] = {
      {"a/b", false, false, 0, "a/b"},
      {"a//./b/", false, false, 0, "a/b"},
      {"a/b/../b", false, false, 0, "a/b"},
      {"a/relative", false, false, 0, "a/b"},
      {"a/up", false, false, 0, "a/b"},
      {"a/missing", false, false, ENOENT, nullptr},
      {"a/new/deeper", false, true, 0, "a/new/deeper"},
      {"a/pipe/x", false, true, ENOTDIR, nullptr},
      {"a/pipe", false, false, ENOTDIR, nullptr},
      // A pipe opened without waiting for a writer.
      {"a/pipe", true, false, 0, "a/pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fPath);
    PathWalk how;
    how.fFile = c.fFile;
    how.fMakeFolders = c.fMake;
    how.fFlags = O_RDONLY | (c.fFile ? O_NONBLOCK : 0);
    Descriptor opened;
    EXPECT_EQ(WalkPath(temp / c.fPath, how, opened), c.fError);
    if (c.fOpened != nullptr) {
      EXPECT_TRUE(SameEntry(opened.Get(), temp / c.fOpened));
    }
  }
  // Made with the mode asked for.
  EXPECT_EQ(StatusOf(temp / "a/new").st_mode & 07777, 0700u);
  // A failure asked for is placed, whether or not a link came first.
  for (const char* path : {"a/missing/x", "a/relative/missing/x"}) {
    SCOPED_TRACE(path);
    PathWalk how;
    Descriptor opened;
    WalkFailure failure;
    EXPECT_EQ(WalkPath(temp / path, how, opened, &failure), ENOENT);
    EXPECT_EQ(failure.fPath, temp / (path == std::string("a/missing/x") ? "a/missing" : "a/b/missing"));
  }
  // A file made where the path says, and only once.
  PathWalk make;
  make.fFile = true;
  make.fFlags = O_WRONLY | O_CREAT | O_EXCL;
  make.fMode = 0640;
  Descriptor made;
  EXPECT_EQ(WalkPath(temp / "a/b/new.txt", make, made), 0);
  EXPECT_EQ(StatusOf(temp / "a/b/new.txt").st_mode & 07777, 0640u);
  EXPECT_EQ(WalkPath(temp / "a/relative/new.txt", make, made), EEXIST);
}

// The walk made by an unprivileged user in a child process: its error, or
// 255 when what it opened is not inExpected.
int WalkAsNobody(const std::string& inPath, const PathWalk& inHow, const std::string& inExpected) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(254);
    Descriptor opened;
    const int error = WalkPath(inPath, inHow, opened);
    _exit(error != 0 ? error : SameEntry(opened.Get(), inExpected) ? 0 : 255);
  }
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PathWalk, AFolderOneMayReadButNotSearchOpensForReading) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to walk as another user";
  TempFolder temp;
  ASSERT_EQ(chmod(temp.Path().c_str(), 0755), 0);
  std::filesystem::create_directories(temp / "unsearchable/inner");
  ASSERT_EQ(chmod((temp / "unsearchable").c_str(), 0744), 0);
  ASSERT_EQ(symlink("unsearchable", (temp / "link").c_str()), 0);
  struct Case {
    const char* fPath;
    int fFlags;
    int fError;
  };
  // Opening a folder reads it: searching it is needed only to name what it
  // holds, whether or not a link leads to it.
  const Case cases[] = {
      {"unsearchable", O_RDONLY, 0},
      {"unsearchable/", O_RDONLY, 0},
      {"link", O_RDONLY, 0},
      {"link/", O_RDONLY, 0},
      {"link", O_PATH, 0},
      {"unsearchable/inner", O_PATH, EACCES},
      {"link/inner", O_RDONLY, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fPath);
    PathWalk how;
    how.fFlags = c.fFlags;
    EXPECT_EQ(WalkAsNobody(temp / c.fPath, how, temp / "unsearchable"), c.fError);
  }
}

TEST(PathWalk, AFileWithNoNameIsMadeWithTheModeAsked) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "a/b");
  ASSERT_EQ(symlink("b", (temp / "a/relative").c_str()), 0);
  ASSERT_EQ(symlink("b/", (temp / "a/slashed").c_str()), 0);
  // A folder named with a trailing '/' or a last "." or "..", in the path or
  // in a link's text, takes the mode all the same.
  for (const char* path : {"a/b", "a/relative", "a/b/", "a/b/.", "a/b//", "a/b/../b/", "a/b/..", "a/relative/",
                           "a/relative/.", "a/slashed", "a/slashed/."}) {
    SCOPED_TRACE(path);
    PathWalk how;
    how.fFile = true;
    how.fFlags = O_TMPFILE | O_RDWR;
    how.fMode = 0640;
    Descriptor file;
    const int error = WalkPath(temp / path, how, file);
    if (error == EOPNOTSUPP) GTEST_SKIP() << "no files with no name here";
    ASSERT_EQ(error, 0);
    EXPECT_EQ(StatusOf(file.Get()).st_mode & 07777, 0640u);
    // A folder opened makes nothing in it: for writing, it is refused.
    how.fFile = false;
    EXPECT_EQ(WalkPath(temp / path, how, file), EISDIR);
  }
}

TEST(PathWalk, APathHoldingANulByteIsRefused) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "a/b");
  ASSERT_EQ(symlink("a", (temp / "link").c_str()), 0);
  // The system reads a path up to its first nul: neither half may be opened
  // in its stead.
  for (const std::string& path : {std::string("a\0/b", 4), std::string("link\0/b", 7), std::string("a/b\0", 4)}) {
    for (const bool file : {false, true}) {
      SCOPED_TRACE(path + (file ? " as a file" : ""));
      PathWalk how;
      how.fFile = file;
      Descriptor opened;
      WalkFailure failure;
      EXPECT_EQ(WalkPath(temp / path, how, opened), EINVAL);
      EXPECT_EQ(WalkPath(temp / path, how, opened, &failure), EINVAL);
      EXPECT_EQ(failure.fError, EINVAL);
      EXPECT_FALSE(opened.IsOpen());
    }
  }
}

TEST(PathWalk, ARelativePathStartsFromTheCurrentFolder) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "here/there");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(temp / "here");
  PathWalk how;
  how.fFlags = O_PATH;
  Descriptor folder;
  const int error = WalkPath("there", how, folder);
  std::filesystem::current_path(before);
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(SameEntry(folder.Get(), temp / "here/there"));
}

// A trailing '/' and a last "." or ".." ask for a folder, in the path and in
// a link's text: a file is then no answer (ENOTDIR), nor is a file made
// (EISDIR), whatever the walk is asked for.
TEST(PathWalk, AnswersWhatTheKernelAnswersForTheSamePath) {
  const char* const paths[] = {
      "/f",      "/f/",      "/f/.",   "/f//",   "/f/..", "/f/x",    "/f/./",   "/d",     "/d/",     "/d//",
      "/d/.",    "/d/./",    "/d/..",  "/d/../", "/d/new", "/d/new/", "/d/new/.", "/d/inner", "/d/inner/", "/ld",
      "/ld/",    "/ld/.",    "/ld/..", "/lf",    "/lf/",  "/lf/.",   "/c",      "/c/",    "/c/.",    "/c/x",
      "/a/",     "/lds",     "/lds/",  "/lfs",   "/lfd",  "/ldd",    "/lm",     "/lm/",   "/lm/.",   "/lc",
      "/lc/",    "/lfdd",    "/labs",  "/labs/inner/", "/lup", "/",   "/.",      "/..",    "//",      "/.//",
      "/lmf",    "/lmf/",    "/lmf/.",
      "/ldot",   "/ldot/",   "/ldot/.", "/ldot/f", "/ldot/f/", "/ldotdot", "/ldotdot/", "/lss", "/lss/", "/ldsd",
      "/ldsd/inner", "/lfud", "/lfud/", "/lls", "/lls/", "/lls/.", "/lldot", "/lldot/", "/lf/..", "/d/../f",
      "/d/../f/", "/d/inner/..", "/d/./inner", "/ld/../f", "/lds/../f", "/lds/../lf/", "/f/../d/",
  };
  struct Flags {
    const char* fName;
    int fFlags;
  };
  const Flags fileFlags[] = {
      {"read", O_RDONLY | O_NONBLOCK},       {"path", O_PATH},
      {"read and write", O_RDWR | O_NONBLOCK}, {"create", O_RDWR | O_CREAT},
      {"create anew", O_WRONLY | O_CREAT | O_EXCL}, {"empty", O_WRONLY | O_TRUNC},
      {"no name", O_RDWR | O_TMPFILE}, {"create a folder", O_RDONLY | O_CREAT | O_DIRECTORY},
  };
  const Flags folderFlags[] = {{"read", O_RDONLY}, {"path", O_PATH}};
  // Two trees made alike, made again only once a case changed one.
  TempFolder walked;
  TempFolder reference;
  ASSERT_TRUE(testing::MakeTree(walked.Path(), testing::ReferenceTree()));
  const std::string made = testing::TreeShape(walked.Path());
  auto remake = [&made](const TempFolder& inTree) {
    if (testing::TreeShape(inTree.Path()) == made) return true;
    for (const auto& entry : std::filesystem::directory_iterator(inTree.Path())) std::filesystem::remove_all(entry);
    return testing::MakeTree(inTree.Path(), testing::ReferenceTree());
  };
  for (const char* path : paths) {
    for (const bool file : {true, false}) {
      for (const Flags& flags : file ? std::span<const Flags>(fileFlags) : std::span<const Flags>(folderFlags)) {
        // A folder asked for follows its last link, as O_DIRECTORY does.
        for (const bool follow : file ? std::vector<bool>{true, false} : std::vector<bool>{true}) {
          for (const bool placed : {false, true}) {
            SCOPED_TRACE(std::string(path) + (file ? " as a file, " : " as a folder, ") + flags.fName +
                         (follow ? "" : ", the last link not followed") + (placed ? ", failures placed" : ""));
            ASSERT_TRUE(remake(walked));
            ASSERT_TRUE(remake(reference));
            PathWalk how;
            how.fFile = file;
            how.fFlags = flags.fFlags;
            how.fMode = 0600;
            how.fFollowLastLink = follow;
            EXPECT_EQ(testing::WalkAnswer(walked.Path(), path, how, placed),
                      testing::KernelAnswer(reference.Path(), path, how));
          }
        }
      }
    }
  }
}

// The system follows at most 40 links in one path, those of a link's text
// and of a trailing '/' or "." included: the walk stops where it stops.
TEST(PathWalk, FollowsAsManyLinksAsTheKernel) {
  struct Case {
    int fLinks;
    const char* fLastText;
    const char* fPathEnd;
  };
  const Case cases[] = {
      {40, "d", ""},   {40, "d", "/"}, {40, "d/", ""}, {40, "d/.", "/."}, {40, "f", "/"}, {39, "ld", "/inner"},
      {41, "d", ""},   {41, "d", "/"}, {41, "d/", ""}, {40, "ld", "/"},   {40, "ld/", "/."}, {41, "f", ""},
  };
  for (const Case& c : cases) {
    for (const bool file : {true, false}) {
      SCOPED_TRACE(std::to_string(c.fLinks) + " links to " + c.fLastText + ", the path ending in '" + c.fPathEnd +
                   (file ? "', as a file" : "', as a folder"));
      std::vector<testing::TreeEntry> entries = {{"d/"}, {"f"}, {"d/inner"}, {"ld", "d"}};
      std::vector<std::string> names;
      for (int i = 1; i <= c.fLinks; ++i) names.push_back("l" + std::to_string(i));
      for (int i = 0; i < c.fLinks; ++i) entries.push_back({names[i], i + 1 < c.fLinks ? names[i + 1].c_str() : c.fLastText});
      TempFolder walked;
      TempFolder reference;
      ASSERT_TRUE(testing::MakeTree(walked.Path(), entries));
      ASSERT_TRUE(testing::MakeTree(reference.Path(), entries));
      PathWalk how;
      how.fFile = file;
      const std::string path = "/l1" + std::string(c.fPathEnd);
      for (const bool placed : {false, true})
        EXPECT_EQ(testing::WalkAnswer(walked.Path(), path, how, placed), testing::KernelAnswer(reference.Path(), path, how));
    }
  }
}

TEST(PathWalk, LinksThatLoopEnd) {
  TempFolder temp;
  ASSERT_EQ(symlink("b", (temp / "a").c_str()), 0);
  ASSERT_EQ(symlink("a", (temp / "b").c_str()), 0);
  PathWalk how;
  Descriptor folder;
  WalkFailure failure;
  EXPECT_EQ(WalkPath(temp / "a", how, folder, &failure), ELOOP);
  EXPECT_FALSE(failure.fRefusedLink);
}

}  // namespace
}  // namespace qorv
