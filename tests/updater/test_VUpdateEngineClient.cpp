// Client customization on a real bundle: the link file's exact bytes from
// each form of the customization file, the refusals, and the program's
// execute bits; and, since the bundle and the customization file lie where
// another user may plant entries, that nothing is written, read or changed
// through a link or a name swapped meanwhile.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatformDescriptor.h"
#include "tests/files/FolderTestSupport.h"
#include "tests/updater/UpdaterTestSupport.h"
#include "updater/VUpdateEngineClient.h"
#include "updater/VUpdateEngineTools.h"

namespace qorv {
namespace {

using qorv::testing::CodesOf;
using qorv::testing::DescribeTree;
using qorv::testing::MakeBundle;
using qorv::testing::ModeOf;
using qorv::testing::TempFolder;
using qorv::testing::TreeDifferences;

constexpr const char* kLink = "New.app/Contents/Database/ZarerevEdoziv.Rirere";
constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\"";
constexpr const char* kWithAddress = R"({"ServerPlatform":"x","BuildIPAdress":"h"})";
constexpr uid_t kOtherUser = 65534;
const std::vector<std::string> kSame;

// temp/New.app held open, as the update run holds the up-to-date bundle.
platform::Descriptor OpenBundle(const TempFolder& inTemp) {
  return platform::Descriptor(open((inTemp / "New.app").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The customization of temp/New.app from temp/client.json.
bool Customize(const TempFolder& inTemp, const std::string& inFile = "client.json") {
  const platform::Descriptor bundle = OpenBundle(inTemp);
  return FinishClientCustomization(inTemp.FilePath(inFile), bundle.Get(), inTemp / "New.app");
}

bool FixModes(const TempFolder& inTemp) {
  const platform::Descriptor bundle = OpenBundle(inTemp);
  return FinishMacClientCustomization(bundle.Get(), inTemp / "New.app");
}

// Each error of the scope as its number and the POSIX path it names, if
// any: "42 /tmp/.../New.app/Contents".
std::vector<std::string> ErrorsOf(const StErrorContextInstaller& inScope) {
  std::vector<std::string> errors;
  VErrorContext* context = inScope.GetContext();
  if (context == nullptr) return errors;
  for (const VErrorBase* error : context->GetErrors()) {
    VString text, path;
    // Gives a file error its POSIX path.
    ::GetErrorText(*error, text);
    error->GetBag()->GetAttribute(StPackedDictionaryKey("pathPosix"), path);
    std::string line = std::to_string(NumberOfVError(error->GetError()));
    if (!path.IsEmpty()) line += " " + to_string(path);
    errors.push_back(line);
  }
  return errors;
}

bool Has(const std::vector<std::string>& inErrors, const std::string& inError) {
  return std::find(inErrors.begin(), inErrors.end(), inError) != inErrors.end();
}

std::string Joined(const std::vector<std::string>& inLines) {
  std::string text;
  for (const std::string& line : inLines) text += line + "\n";
  return text;
}

TEST(UpdaterClientCustomization, LinkFileFromEachForm) {
  struct Case {
    const char* fName;
    const char* fJSON;  // null: no customization file at all
    const char* fLink;  // the link file's whole content; null: none
    VError fLastError;
  };
  const std::string full = std::string(kHead) +
                           " server_database_name=\"Sales\" server_path=\"10.0.0.7:8080\" cache_folder_name=\"Cache\""
                           " remote_shared_resources=\"false\"/>";
  const Case cases[] = {
      {"every key",
       R"({"ServerPlatform":"linux","BuildIPAdress":"10.0.0.7","BuildIPPort":"8080","PublishName":"Sales",)"
       R"("BuildCacheFolderNameClient":"Cache"})",
       full.c_str(), VE_OK},
      {"with a byte order mark",
       "\xEF\xBB\xBF"
       R"({"ServerPlatform":"linux","BuildIPAdress":"10.0.0.7","BuildIPPort":"8080","PublishName":"Sales",)"
       R"("BuildCacheFolderNameClient":"Cache"})",
       full.c_str(), VE_OK},
      {"port as a number is left out",
       R"({"ServerPlatform":"x","BuildIPAdress":"host","BuildIPPort":8080})",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" server_database_name=\"\""
       " server_path=\"host\" cache_folder_name=\"\" remote_shared_resources=\"false\"/>",
       VE_OK},
      {"texts escaped",
       R"({"ServerPlatform":"x","BuildIPAdress":"a<b>","PublishName":"R&D \"1\""})",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\""
       " server_database_name=\"R&amp;D &quot;1&quot;\" server_path=\"a&lt;b&gt;\" cache_folder_name=\"\""
       " remote_shared_resources=\"false\"/>",
       VE_OK},
      {"no address, no link", R"({"ServerPlatform":"x","BuildIPPort":"1"})", nullptr, VE_OK},
      {"platform as a number", R"({"ServerPlatform":3,"BuildIPAdress":"h"})", nullptr, VE_UPD_BAD_CLIENT_INFO},
      {"no platform", R"({"BuildIPAdress":"h"})", nullptr, VE_UPD_BAD_CLIENT_INFO},
      {"not an object", R"(["ServerPlatform"])", nullptr, VE_UPD_BAD_CLIENT_INFO},
      {"not JSON", R"({"ServerPlatform":)", nullptr, VE_UPD_BAD_CLIENT_INFO},
      {"no file", nullptr, nullptr, VE_UPD_BAD_CLIENT_INFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    MakeBundle(temp / "New.app", "2");
    if (c.fJSON != nullptr) temp.Write("client.json", c.fJSON);
    StErrorContextInstaller scope(true, true);
    EXPECT_EQ(Customize(temp), c.fLastError == VE_OK);
    const std::vector<VError> codes = CodesOf(scope);
    EXPECT_EQ(codes.empty() ? VE_OK : codes.back(), c.fLastError);
    if (c.fLink != nullptr) {
      EXPECT_EQ(TempFolder::Read(temp / kLink), c.fLink);
    } else {
      EXPECT_FALSE(qorv::testing::Exists(temp / kLink));
    }
  }
}

TEST(UpdaterClientCustomization, ACustomizationFileThatIsNoPlainFileOfItsOwnIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's entries needs root";
  struct Case {
    const char* fName;
    std::function<void(const TempFolder&)> fPlant;  // makes temp/shared/client.json
    const char* fError;  // the error naming temp/shared/client.json; null: the customization works
    bool fNeverOpened = false;  // for reading: no more than looked at
  };
  const Case cases[] = {
      {"a folder", [](const TempFolder& inTemp) { std::filesystem::create_directory(inTemp / "shared/client.json"); },
       "602", true},
      // Opening a device may act (a watchdog starts, a tape rewinds): this
      // one has the numbers of /dev/null, whose opening does nothing.
      {"a device",
       [](const TempFolder& inTemp) { mknod((inTemp / "shared/client.json").c_str(), S_IFCHR | 0644, makedev(1, 3)); },
       "602", true},
      {"past the size a customization needs",
       [](const TempFolder& inTemp) {
         inTemp.Write("shared/client.json", kWithAddress + std::string(1 << 20, ' '));
       },
       "215"},
      {"another user's link in a folder others may write",
       [](const TempFolder& inTemp) {
         inTemp.Write("root.json", kWithAddress);
         symlink((inTemp / "root.json").c_str(), (inTemp / "shared/client.json").c_str());
         lchown((inTemp / "shared/client.json").c_str(), kOtherUser, kOtherUser);
       },
       "42"},
      // Its values go into what the administrator installs.
      {"another user's file",
       [](const TempFolder& inTemp) {
         inTemp.Write("shared/client.json", kWithAddress);
         chown((inTemp / "shared/client.json").c_str(), kOtherUser, kOtherUser);
       },
       "19"},
      {"root's file another user may write by its access list",
       [](const TempFolder& inTemp) {
         inTemp.Write("shared/client.json", kWithAddress);
         qorv::testing::GrantByAccessList(inTemp / "shared/client.json", kOtherUser);
       },
       "24"},
      {"root's link there is followed",
       [](const TempFolder& inTemp) {
         inTemp.Write("root.json", kWithAddress);
         symlink((inTemp / "root.json").c_str(), (inTemp / "shared/client.json").c_str());
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    MakeBundle(temp / "New.app", "2");
    std::filesystem::create_directory(temp / "shared");
    chmod((temp / "shared").c_str(), 01777);
    c.fPlant(temp);
    // Every opening of what the folder holds, to be told afterwards.
    const platform::Descriptor opens(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(inotify_add_watch(opens.Get(), (temp / "shared").c_str(), IN_OPEN), 0);
    StErrorContextInstaller scope(true, true);
    const bool done = Customize(temp, "shared/client.json");
    const std::vector<std::string> errors = ErrorsOf(scope);
    EXPECT_EQ(done, c.fError == nullptr) << Joined(errors);
    EXPECT_EQ(qorv::testing::Exists(temp / kLink), c.fError == nullptr);
    if (c.fNeverOpened) {
      alignas(inotify_event) char events[4096];
      EXPECT_LT(read(opens.Get(), events, sizeof(events)), 0) << "opened";
    }
    if (c.fError == nullptr) continue;
    // The refusal names the file, and so does the run's own: no error goes without it.
    const std::string file = temp / "shared/client.json";
    EXPECT_EQ(errors, (std::vector<std::string>{c.fError + (" " + file), "41 " + file}));
  }
}

TEST(UpdaterClientCustomization, AnExistingLinkFileIsReplacedWhole) {
  TempFolder temp;
  MakeBundle(temp / "New.app", "2");
  std::filesystem::create_directories(temp / "New.app/Contents/Database");
  temp.Write(kLink, std::string(5000, 'x'));
  temp.Write("client.json", kWithAddress);
  StErrorContextInstaller scope(true, true);
  EXPECT_TRUE(Customize(temp));
  EXPECT_EQ(TempFolder::Read(temp / kLink).rfind(kHead, 0), 0u);
  EXPECT_LT(TempFolder::Read(temp / kLink).size(), 300u);
}

// Whatever stood at the link file's name, the bundle gets a new file of
// its own, of one mode, and nothing the old name led to changes.
TEST(UpdaterClientCustomization, TheLinkFileIsANewFileOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's entries needs root";
  struct Case {
    const char* fName;
    std::function<void(const TempFolder&)> fPlant;  // at kLink, in a Database folder that exists
    mode_t fUmask;
    bool fWritten;
  };
  const std::string link = kLink;
  const Case cases[] = {
      {"nothing there", [](const TempFolder&) {}, 022, true},
      {"nothing there, a narrow umask", [](const TempFolder&) {}, 077, true},
      {"another user's file open to all",
       [](const TempFolder& inTemp) {
         inTemp.Write(kLink, "old");
         chmod((inTemp / kLink).c_str(), 0666);
         chown((inTemp / kLink).c_str(), kOtherUser, kOtherUser);
       },
       022, true},
      {"a file of mode 0600",
       [](const TempFolder& inTemp) {
         inTemp.Write(kLink, "old");
         chmod((inTemp / kLink).c_str(), 0600);
       },
       022, true},
      {"a link to root's file open to all",
       [](const TempFolder& inTemp) {
         symlink((inTemp / "secret/root-file").c_str(), (inTemp / kLink).c_str());
         lchown((inTemp / kLink).c_str(), kOtherUser, kOtherUser);
       },
       022, true},
      {"a link to a free name in root's folder",
       [](const TempFolder& inTemp) {
         symlink((inTemp / "secret/new-file").c_str(), (inTemp / kLink).c_str());
         lchown((inTemp / kLink).c_str(), kOtherUser, kOtherUser);
       },
       022, true},
      {"a folder",
       [](const TempFolder& inTemp) {
         std::filesystem::create_directory(inTemp / kLink);
         inTemp.Write(std::string(kLink) + "/kept", "kept");
       },
       022, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    MakeBundle(temp / "New.app", "2");
    std::filesystem::create_directories(temp / "New.app/Contents/Database");
    std::filesystem::create_directory(temp / "secret");
    chmod((temp / "secret").c_str(), 0700);
    temp.Write("secret/root-file", "root's");
    chmod((temp / "secret/root-file").c_str(), 0777);
    const auto secret = DescribeTree(temp / "secret");
    c.fPlant(temp);
    temp.Write("client.json", kWithAddress);
    const mode_t umaskBefore = umask(c.fUmask);
    StErrorContextInstaller scope(true, true);
    const bool done = Customize(temp);
    umask(umaskBefore);
    const std::vector<std::string> errors = ErrorsOf(scope);
    EXPECT_EQ(TreeDifferences(secret, DescribeTree(temp / "secret")), kSame);
    EXPECT_EQ(done, c.fWritten) << Joined(errors);
    struct stat status;
    ASSERT_EQ(lstat((temp / kLink).c_str(), &status), 0);
    if (c.fWritten) {
      EXPECT_TRUE(S_ISREG(status.st_mode));
      EXPECT_EQ(status.st_mode & 07777, 0644u);
      EXPECT_EQ(status.st_uid, geteuid());
      EXPECT_EQ(TempFolder::Read(temp / kLink).rfind(kHead, 0), 0u);
    } else {
      EXPECT_TRUE(S_ISDIR(status.st_mode));
      EXPECT_EQ(TempFolder::Read(temp / (link + "/kept")), "kept");
      EXPECT_TRUE(Has(errors, "216 " + temp / kLink)) << Joined(errors);
    }
    // No hidden file is left beside it.
    EXPECT_EQ(qorv::testing::Names(temp / "New.app/Contents/Database"),
              std::set<std::string>{"ZarerevEdoziv.Rirere"});
  }
}

// An entry of the bundle swapped for another user's link to the same entry
// of a root-only tree: nothing there is written or changed, and the link
// is refused by name.
TEST(UpdaterClientCustomization, NothingIsWrittenThroughALinkInTheBundle) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's entries needs root";
  struct Case {
    const char* fEntry;  // under New.app, and under secret
  };
  const Case cases[] = {
      {"Contents"}, {"Contents/Database"}, {"Contents/MacOS"}, {"Contents/MacOS/app"}, {"Contents/Info.plist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fEntry);
    TempFolder temp;
    MakeBundle(temp / "New.app", "2");
    std::filesystem::create_directories(temp / "New.app/Contents/Database");
    // Root's tree, laid out as a bundle's, nothing in it executable.
    MakeBundle(temp / "secret", "1");
    std::filesystem::create_directories(temp / "secret/Contents/Database");
    temp.Write(std::string("secret/Contents/Database/ZarerevEdoziv.Rirere"), "root's values");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp / "secret"))
      chmod(entry.path().c_str(), entry.is_directory() ? 0700 : 0600);
    chmod((temp / "secret").c_str(), 0700);
    const auto secret = DescribeTree(temp / "secret");
    const std::string entry = temp / "New.app/" + c.fEntry;
    std::filesystem::remove_all(entry);
    ASSERT_EQ(symlink((temp / "secret/" + c.fEntry).c_str(), entry.c_str()), 0);
    lchown(entry.c_str(), kOtherUser, kOtherUser);
    temp.Write("client.json", kWithAddress);
    StErrorContextInstaller scope(true, true);
    EXPECT_FALSE(Customize(temp));
    const std::vector<std::string> errors = ErrorsOf(scope);
    EXPECT_TRUE(Has(errors, "42 " + entry)) << Joined(errors);
    EXPECT_EQ(errors.empty() ? "" : errors.back(), "42 " + entry) << Joined(errors);
    EXPECT_EQ(TreeDifferences(secret, DescribeTree(temp / "secret")), kSame);
  }
}

TEST(UpdaterClientCustomization, TheProgramBecomesExecutableForEveryone) {
  struct Case {
    mode_t fBefore;
    mode_t fAfter;
  };
  const Case cases[] = {{0644, 0755}, {0700, 0711}, {0755, 0755}, {0600, 0711}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fBefore);
    TempFolder temp;
    MakeBundle(temp / "New.app", "2");
    chmod((temp / "New.app/Contents/MacOS/app").c_str(), c.fBefore);
    // Without an address only the modes change.
    temp.Write("client.json", R"({"ServerPlatform":"x"})");
    StErrorContextInstaller scope(true, true);
    EXPECT_TRUE(Customize(temp));
    EXPECT_EQ(ModeOf(temp / "New.app/Contents/MacOS/app"), c.fAfter);
  }
}

TEST(UpdaterClientCustomization, TheProgramIsNamedByTheBundle) {
  struct Case {
    const char* fName;
    const char* fInfo;     // Info.plist's content; null: none
    const char* fProgram;  // the file under Contents/MacOS that becomes executable; null: none is there
  };
  const Case cases[] = {
      {"the key names it",
       "<plist><dict><key>CFBundleExecutable</key><string>run</string></dict></plist>", "run"},
      {"without the key, the bundle's name", "<plist><dict></dict></plist>", "New"},
      {"without Info.plist, the bundle's name", nullptr, "New"},
      {"a name that climbs out is no name",
       "<plist><dict><key>CFBundleExecutable</key><string>..</string></dict></plist>", "New"},
      {"a bundle without its program is left alone",
       "<plist><dict><key>CFBundleExecutable</key><string>gone</string></dict></plist>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    TempFolder temp;
    MakeBundle(temp / "New.app", "2");
    std::filesystem::remove(temp / "New.app/Contents/Info.plist");
    if (c.fInfo != nullptr) temp.Write("New.app/Contents/Info.plist", c.fInfo);
    for (const char* name : {"app", "run", "New"}) {
      temp.Write(std::string("New.app/Contents/MacOS/") + name, "#!/bin/sh\n");
      chmod((temp / "New.app/Contents/MacOS/" + name).c_str(), 0600);
    }
    chmod((temp / "New.app/Contents").c_str(), 0700);
    StErrorContextInstaller scope(true, true);
    EXPECT_TRUE(FixModes(temp));
    EXPECT_TRUE(CodesOf(scope).empty());
    for (const char* name : {"app", "run", "New"}) {
      const bool chosen = c.fProgram != nullptr && std::string(name) == c.fProgram;
      EXPECT_EQ(ModeOf(temp / "New.app/Contents/MacOS/" + name), chosen ? 0711u : 0600u) << name;
    }
    // The folders above it keep their modes.
    EXPECT_EQ(ModeOf(temp / "New.app/Contents"), 0700u);
  }
}

// Another process swaps the program with a link to root's file over and
// over while the modes are fixed: the root file's mode never changes,
// whichever of the two each round meets.
TEST(UpdaterClientCustomization, AProgramSwappedForALinkNeverLendsTheModeChange) {
  TempFolder temp;
  MakeBundle(temp / "New.app", "2");
  std::filesystem::create_directory(temp / "secret");
  chmod((temp / "secret").c_str(), 0700);
  temp.Write("secret/root-file", "root's");
  chmod((temp / "secret/root-file").c_str(), 0600);
  const std::string program = temp / "New.app/Contents/MacOS/app";
  const std::string spare = temp / "New.app/Contents/MacOS/spare";
  ASSERT_EQ(symlink((temp / "secret/root-file").c_str(), spare.c_str()), 0);
  // The program as a file, whichever name it has: made not executable again
  // before each round, so that each round changes its mode.
  platform::Descriptor file(open(program.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.IsOpen());
  if (renameat2(AT_FDCWD, program.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) != 0 ||
      renameat2(AT_FDCWD, program.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "no exchange of names here: " << std::strerror(errno);

  auto* stop = static_cast<std::atomic<int>*>(
      mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(stop, MAP_FAILED);
  new (stop) std::atomic<int>(0);
  constexpr long kMostSwaps = 50000000;
  const pid_t swapper = fork();
  if (swapper == 0) {
    for (long i = 0; i < kMostSwaps && stop->load() == 0; ++i)
      renameat2(AT_FDCWD, program.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE);
    _exit(0);
  }
  ASSERT_GT(swapper, 0);
  constexpr int kRounds = 300;
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    fchmod(file.Get(), 0600);
    StErrorContextInstaller scope(true, true);
    if (!FixModes(temp)) ++refused;
  }
  stop->store(1);
  int status = 0;
  waitpid(swapper, &status, 0);
  munmap(stop, sizeof(std::atomic<int>));
  EXPECT_EQ(ModeOf(temp / "secret/root-file"), 0600u) << refused << " of " << kRounds << " rounds met the link";
  EXPECT_EQ(TempFolder::Read(temp / "secret/root-file"), "root's");
}

}  // namespace
}  // namespace qorv
