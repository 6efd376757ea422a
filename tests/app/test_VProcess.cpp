// The process object's answers that need no start-up: the bundle's folders
// and files, the product version, the product's system folders, the logger
// by level and whether a process exists. A throw-away bundle stands for the
// main bundle.
#include "app/VProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "files/VFile.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "memory_strings/VIntlMgr.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "tests/memory_strings/TempBundle.h"
#include "tests/runtime/TestProcess.h"
#include "tests/runtime/test_VSystemSupport.h"
#include "tests/WaitSupport.h"

namespace qorv {
namespace {

using testing::TempBundle;
using testing::TestProcess;

// An invalid path comes back as the empty string without GetPosixPath being called on it, so a
// test can compare "no path" directly with "".
std::string PosixOf(const VFilePath& inPath) {
  VString text;
  if (inPath.IsValid()) inPath.GetPosixPath(text);
  return to_string(text);
}

// AdoptRef takes over the reference the Retain call handed out, so the folder is released when
// this helper returns. A null folder becomes nullopt, which keeps "no folder" apart from a folder
// whose path is empty.
std::optional<std::string> FolderPath(VFolder* inFolder) {
  VRefPtr<VFolder> folder = AdoptRef(inFolder);
  if (!folder) return std::nullopt;
  return PosixOf(folder->GetPath());
}

// Takes over the caller's reference as FolderPath does; a null file becomes nullopt.
std::optional<std::string> FilePath(VFile* inFile) {
  VRefPtr<VFile> file = AdoptRef(inFile);
  if (!file) return std::nullopt;
  return PosixOf(file->GetPath());
}

// Keys and values are pasted in without escaping, so the caller writes XML entities itself, as
// "Zarb &amp; Co" does below. No pairs give a well-formed list with an empty dictionary, which
// stands for a bundle that lacks a key.
std::string Plist(const std::vector<std::pair<std::string, std::string>>& inPairs) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : inPairs) text += "<key>" + key + "</key><string>" + value + "</string>\n";
  return text + "</dict>\n</plist>\n";
}

// The stream is a temporary, so the file is written and closed by the end of the statement and a
// lookup on the next line finds it.
void Touch(const std::filesystem::path& inPath) {
  std::filesystem::create_directories(inPath.parent_path());
  std::ofstream(inPath) << "x";
}

TEST(VProcess, BundleFoldersAreNamedByKindWhetherTheyExistOrNot) {
  TempBundle bundle(std::nullopt);
  TestProcess process;
  const std::string root = bundle.GetBundle().string();
  struct Case {
    OsType fKind;
    std::optional<std::string> fPath;
  };
  // Folder paths are expected with their closing slash. The last two rows are kinds the process
  // does not know, a foreign tag and zero, and they must give a null folder instead of some
  // default.
  const Case cases[] = {
      {VProcess::kFolderExecutable, root + "/Contents/MacOS/"},
      {VProcess::kFolderContents, root + "/Contents/"},
      {VProcess::kFolderBundle, root + "/"},
      {VProcess::kFolderResources, root + "/Contents/Resources/"},
      {VProcess::kFolderNativeComponents, root + "/Contents/Native Components/"},
      {VProcess::kFolderJSONSchemas, root + "/Contents/Resources/JSONSchemas/"},
      {VProcess::kFolderDTDs, root + "/Contents/Resources/DTD/"},
      {VProcess::kFolderXSDs, root + "/Contents/Resources/XSD/"},
      {VProcess::kFolderXSLs, root + "/Contents/Resources/XSL/"},
      {Tag("exec"), std::nullopt},
      {0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fKind);
    EXPECT_EQ(FolderPath(process.RetainFolder(c.fKind)), c.fPath);
  }
}

TEST(VProcess, OutsideABundleEveryBundleAnswerIsEmpty) {
  // The override is set before the process is made, and the inner scope destroys the process
  // before the override changes again. The checks in between are all EXPECT: a failing ASSERT
  // would return from the test and leave the override to the tests that follow.
  platform::SetMainBundlePathForTests(std::string());
  {
    TestProcess process;
    EXPECT_EQ(to_string(process.GetProductName()), "");
    EXPECT_EQ(to_string(process.GetProductVersion()), "");
    EXPECT_EQ(to_string(process.GetLogSourceIdentifier()), "");
    for (OsType kind : {VProcess::kFolderExecutable, VProcess::kFolderBundle, VProcess::kFolderResources})
      EXPECT_EQ(FolderPath(process.RetainFolder(kind)), std::nullopt);
    EXPECT_FALSE(process.GetExecutableFilePath().IsValid());
    EXPECT_EQ(FilePath(process.RetainExecutableFile()), std::nullopt);
    // Neither the folder nor the fallback exists without a bundle, so the lookup has to cope with
    // two missing folders and answer null.
    EXPECT_EQ(
        FilePath(process.RetainFile(VProcess::kFolderExecutable, VString("spinlock.prm"), VProcess::kFolderBundle)),
        std::nullopt);
  }
  platform::SetMainBundlePathForTests(std::nullopt);
}

TEST(VProcess, TheProductNameAndVersionComeFromTheBundlesInformation) {
  // The entity must be read back as a plain "&", which shows that the list is parsed as XML. The
  // version is expected whole here; splitting it is left to the getters tested next.
  TempBundle bundle(Plist({{"CFBundleName", "Zarb &amp; Co"}, {"CFBundleShortVersionString", "3.0 build 1.22"}}));
  TestProcess process;
  EXPECT_EQ(to_string(process.GetProductName()), "Zarb & Co");
  EXPECT_EQ(to_string(process.GetLogSourceIdentifier()), "Zarb & Co");
  EXPECT_EQ(to_string(process.GetProductVersion()), "3.0 build 1.22");
}

TEST(VProcess, TheProductVersionSplitsIntoItsParts) {
  struct Case {
    const char* fVersion;
    const char* fBuild;
    const char* fShort;
    const char* fMain;
    int32_t fChangeList;
  };
  // The text before the first "build " is the short version, the text after it the build number,
  // both trimmed and the word matched in either case. The main version ends at the first dot of
  // the short one. The change list is the number after the last dot of the build number, or 0
  // without such a dot: "5 build 1.2.33" gives 33, while "17" gives 0.
  const Case cases[] = {
      {"1.2 build 3.4567", "3.4567", "1.2", "1", 4567},
      {"10.4", "", "10.4", "10", 0},
      {"7", "", "7", "7", 0},
      {"", "", "", "", 0},
      {" 2.0.1  build  17 ", "17", "2.0.1", "2", 0},
      {"5 build 1.2.33", "1.2.33", "5", "5", 33},
      {"4.1 Build 9.8", "9.8", "4.1", "4", 8},
      // Only the first "build " splits.
      {"1 build 2 build 3.4", "2 build 3.4", "1", "1", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fVersion);
    // Each row gets its own bundle and then its own process, so no answer can be left over from
    // the row before. Being declared later, the process is also destroyed first, while its bundle
    // is still there.
    TempBundle bundle(TempBundle::PlistWith("CFBundleShortVersionString", c.fVersion));
    TestProcess process;
    VString build, shortVersion, mainVersion;
    process.GetBuildNumber(build);
    process.GetShortProductVersion(shortVersion);
    process.GetMainProductVersion(mainVersion);
    EXPECT_EQ(to_string(build), c.fBuild);
    EXPECT_EQ(to_string(shortVersion), c.fShort);
    EXPECT_EQ(to_string(mainVersion), c.fMain);
    EXPECT_EQ(process.GetChangeListNumber(), c.fChangeList);
  }
}

TEST(VProcess, AFileIsLookedForInItsFolderThenInTheFallbackFolder) {
  TempBundle bundle(std::nullopt);
  const std::filesystem::path contents = bundle.GetBundle() / "Contents";
  // The same name in both folders shows which one wins; the file in Resources alone shows that the
  // fallback is used.
  Touch(contents / "MacOS" / "both.prm");
  Touch(contents / "Resources" / "both.prm");
  Touch(contents / "Resources" / "resources.prm");
  TestProcess process;
  const std::string root = contents.string();
  struct Case {
    const char* fName;
    OsType fFallback;
    std::optional<std::string> fPath;
  };
  // A fallback of 0 means none, so "resources.prm" is then not found although it exists in
  // Resources. The row with kFolderXSLs has a fallback folder that does not hold the file, which
  // must give null as well.
  const Case cases[] = {
      {"both.prm", VProcess::kFolderResources, root + "/MacOS/both.prm"},
      {"resources.prm", VProcess::kFolderResources, root + "/Resources/resources.prm"},
      {"resources.prm", 0, std::nullopt},
      {"resources.prm", VProcess::kFolderXSLs, std::nullopt},
      {"missing.prm", VProcess::kFolderResources, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    EXPECT_EQ(FilePath(process.RetainFile(VProcess::kFolderExecutable, VString(c.fName), c.fFallback)), c.fPath);
  }
}

TEST(VProcess, TheExecutableIsTheOneTheBundleNames) {
  struct Case {
    std::optional<std::string> fExecutableKey;
    std::string fPath;  // below the bundle; empty for none
  };
  const Case cases[] = {
      {"tool", "/Contents/MacOS/tool"},
      {std::nullopt, ""},
      {"", ""},
      // A name only: the key never leads out of the bundle.
      {"../../elsewhere", ""},
      {"..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fExecutableKey.value_or("(no key)"));
    // No key at all and a key with an empty value are different inputs, so the missing key needs a
    // list built without it.
    TempBundle bundle(c.fExecutableKey ? TempBundle::PlistWith("CFBundleExecutable", *c.fExecutableKey) : Plist({}));
    TestProcess process;
    // The file path, the file object and the folder path must agree: when the key is refused, the
    // folder is empty too, even though kFolderExecutable could still name it.
    const std::string expected = c.fPath.empty() ? "" : bundle.GetBundle().string() + c.fPath;
    EXPECT_EQ(PosixOf(process.GetExecutableFilePath()), expected);
    EXPECT_EQ(FilePath(process.RetainExecutableFile()).value_or(""), expected);
    EXPECT_EQ(PosixOf(process.GetExecutableFolderPath()),
              c.fPath.empty() ? "" : bundle.GetBundle().string() + "/Contents/MacOS/");
  }
}

// The temporary folder is the system folder every machine has.
TEST(VProcess, TheProductFolderIsFoundThroughALinkAndMadeOnlyWhenAsked) {
  // The system's temporary folder is shared, so the process ID keeps test programs running at the
  // same time out of each other's product folder.
  const std::string product = "qorv-product-" + std::to_string(getpid());
  TempBundle bundle(TempBundle::PlistWith("CFBundleName", product));
  TestProcess process;
  VRefPtr<VFolder> temporary = AdoptRef(VFolder::RetainSystemFolder(eFK_Temporary, false));
  ASSERT_TRUE(temporary);
  // The name is appended without a separator: this relies on the folder's path ending in a slash.
  const std::filesystem::path place = temporary->GetPosixPathBytes() + product;
  const std::filesystem::path elsewhere = bundle.GetFolder() / "elsewhere";
  std::error_code ignored;

  // Asking without leave to create must answer null and also leave nothing on disk, which the next
  // check confirms.
  EXPECT_EQ(FolderPath(process.RetainProductSystemFolder(eFK_Temporary, false)), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(place));

  EXPECT_EQ(FolderPath(process.RetainProductSystemFolder(eFK_Temporary, true)), place.string() + "/");
  EXPECT_TRUE(std::filesystem::is_directory(place));
  EXPECT_EQ(FolderPath(process.RetainProductSystemFolder(eFK_Temporary, false)), place.string() + "/");
  // The real folder has to go before the link is made, because create_directory_symlink throws
  // when the name is taken.
  std::filesystem::remove_all(place, ignored);

  std::filesystem::create_directories(elsewhere);
  // The link sits where the product folder would be and points into the bundle's own temporary
  // folder. The answer must be the target's path, not the path of the link.
  std::filesystem::create_directory_symlink(elsewhere, place);
  EXPECT_EQ(FolderPath(process.RetainProductSystemFolder(eFK_Temporary, false)), elsewhere.string() + "/");
  // Called on a link, remove deletes the link and not what it points to, so nothing of this test
  // stays in the shared temporary folder.
  std::filesystem::remove(place, ignored);

  // Kinds that hold no product folder answer the system folder itself.
  EXPECT_EQ(FolderPath(process.RetainProductSystemFolder(eFK_Executable, false)),
            FolderPath(VFolder::RetainSystemFolder(eFK_Executable, false)));
}

TEST(VProcess, TheLoggerIsHandedOutOnlyForLevelsItTakes) {
  // The logger is a local object that starts with one reference of its own. The process must be
  // gone, at the end of the inner scope, before the count can be expected to be 1 again.
  testing::TestLogger logger;
  logger.fDebugEnabled = false;
  {
    TestProcess process(&logger);
    EXPECT_EQ(process.GetLogger(), &logger);
    EXPECT_EQ(process.GetLogger(EML_Error), &logger);
    // A level the logger does not take gives null, so callers can skip building a message by
    // testing the pointer.
    EXPECT_EQ(process.GetLogger(EML_Debug), nullptr);
  }
  // The process held its own reference and gave it back.
  EXPECT_EQ(logger.GetRefCount(), 1u);
  TestProcess without;
  EXPECT_EQ(without.GetLogger(EML_Error), nullptr);
}

// The user's language for the scope (the test programs clear the variables
// that would come before LANG); the system dialect is worked out again on
// both sides.
class StUserLanguage {
 public:
  // The variable is set before the reset, so that the dialect is worked out from the new language
  // and not from the old one.
  explicit StUserLanguage(const char* inLang) : fLang(std::in_place, "LANG", std::string(inLang)) {
    VIntlMgr::ResetSystemDialectForTests();
  }
  // The variable must be put back before the dialect is reset. A plain member would be destroyed
  // only after this body has run, too late for that, which is why fLang is an optional that can be
  // emptied here.
  ~StUserLanguage() {
    fLang.reset();
    VIntlMgr::ResetSystemDialectForTests();
  }
  StUserLanguage(const StUserLanguage&) = delete;
  StUserLanguage& operator=(const StUserLanguage&) = delete;

 private:
  std::optional<testing::ScopedEnvironment> fLang;
};

// One set of international settings: the process's, used by every thread
// that is no task and copied into every task made after it; the tasks that
// were running keep their own.
TEST(VProcess, ItsInternationalSettingsServeThreadsAndSeedNewTasks) {
  // Taken before the process exists, to show further down that the running main task keeps its own
  // settings.
  VIntlMgr* mainSettings = VTask::GetCurrentIntlManager();
  ASSERT_NE(mainSettings, nullptr);
  // Must come before the process, whose settings take the user's language when they are made. 1036
  // is 0x040C, the Windows language code for French (France).
  StUserLanguage french("fr_FR.UTF-8");
  TestProcess process;
  VIntlMgr* settings = process.GetIntlManager();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->GetDialectCode(), 1036u);
  EXPECT_EQ(VTask::GetCurrentIntlManager(), mainSettings);

  VIntlMgr* onThread = nullptr;
  // The join orders the thread's write before the read below, so a plain pointer is enough.
  std::thread([&] { onThread = VTask::GetCurrentIntlManager(); }).join();
  EXPECT_EQ(onThread, settings);

  std::atomic<VIntlMgr*> onTask{nullptr};
  VRefPtr<VTask> task =
      AdoptRef(new VTask(0, eTaskStylePreemptive, [&] { onTask.store(VTask::GetCurrentIntlManager()); }));
  ASSERT_TRUE(task->Run());
  ASSERT_TRUE(task->WaitForDeath(qorv::testing::kPatienceMs));
  // The task has a copy: another object than the process's settings, but with the same dialect.
  EXPECT_NE(onTask.load(), nullptr);
  EXPECT_NE(onTask.load(), settings);
  EXPECT_EQ(task->GetDialectCode(), 1036u);
  // Its thread is joined here, not at some later task's start: a child that
  // a later test forks inherits no ended thread that was never joined.
  task = nullptr;
  VTaskMgr::PurgeDeadTasks();

  // Without a process, a thread that is no task has none.
  {
    testing::StNoProcess none;
    // Set to a non-null value first, so that null afterwards can only have been written by the
    // thread.
    onThread = settings;
    std::thread([&] { onThread = VTask::GetCurrentIntlManager(); }).join();
    EXPECT_EQ(onThread, nullptr);
  }
}

TEST(VProcess, AProcessRunsUntilItIsReaped) {
  const pid_t child = fork();
  // _exit leaves without running the exit handlers or flushing the buffers the child inherited
  // from the test program.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  // Ended but not reaped, it still exists.
  siginfo_t info = {};
  // WNOWAIT waits for the child's end but leaves it unreaped. A plain wait would free its ID here,
  // and the next check would fail.
  ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(VProcess::IsProcessRunning(child));
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(VProcess::IsProcessRunning(child));

  EXPECT_TRUE(VProcess::IsProcessRunning(VProcess::GetSystemID()));
  // Process 1 belongs to another user in an ordinary run and may not be signalled, yet it must
  // count as running.
  EXPECT_TRUE(VProcess::IsProcessRunning(1));
  // Our group and every process are no process.
  EXPECT_FALSE(VProcess::IsProcessRunning(0));
  EXPECT_FALSE(VProcess::IsProcessRunning(-1));
}

}  // namespace
}  // namespace qorv
