// The localization manager over a bundle's files: which definition wins,
// strings files, unreadable files and reloads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "files/VFile.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "tests/files/FileTestSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "tests/xml_localization/XMLTestSupport.h"
#include "xml_localization/VLocalizationManager.h"

using namespace qorv;
using qorv::testing::StCaughtErrors;
using qorv::testing::TempFolder;

namespace {

// A null language leaves out the target-language attribute, which makes a file that names no
// language of its own. The units are pasted in unescaped, so they must already be well-formed XML.
std::string Xliff(const char* inLanguage, const std::string& inUnits) {
  std::string file = "<file original='a' source-language='en'";
  if (inLanguage != nullptr) file += std::string(" target-language='") + inLanguage + "'";
  return "<?xml version='1.0' encoding='UTF-8'?><xliff version='1.2'>" + file + "><body>" + inUnits +
         "</body></file></xliff>";
}

// The source text is "en" in every unit, so a reader that took the source instead of the target
// would show at once.
std::string Unit(const char* inKey, const char* inText) {
  return std::string("<trans-unit resname='") + inKey + "'><source>en</source><target>" + inText +
         "</target></trans-unit>";
}

// A bundle "App.app" with resources in French, Canadian French and German.
class Bundle : public ::testing::Test {
 protected:
  // Lays out overlapping keys so that each rule of precedence has a key that shows it. The UTF-16
  // strings file contains zero bytes, so its length is given: 2 for the mark and 2 for each of its
  // 10 characters make 22.
  void SetUp() override {
    std::filesystem::create_directories(fRoot / "App.app/Contents/Resources/fr.lproj");
    std::filesystem::create_directories(fRoot / "App.app/Contents/Resources/de.lproj");
    Write("base.xlf", Xliff(nullptr, Unit("k1", "base k1") + Unit("k2", "base k2") + Unit("both", "base both")));
    Write("base.strings", "\"s1\" = \"strings base\";\n\"both\" = \"strings both\";\n");
    Write("fr.lproj/app.xlf", Xliff("fr", Unit("k1", "fr k1") + Unit("both", "fr both")));
    Write("fr.lproj/extra.xlf", Xliff("fr-CA", Unit("k2", "fr-CA k2") + Unit("k3", "fr-CA k3")));
    // UTF-16 with its byte order mark.
    Write("fr.lproj/Localizable.strings", std::string("\xFE\xFF\0\"\0s\0\x31\0\"\0=\0\"\0f\0r\0\"\0;", 22));
    Write("de.lproj/app.xlf", Xliff("de", Unit("k4", "de k4")));
    fManager = AdoptRef(new VLocalizationManager(1036));
  }

  std::string Resources(const std::string& inName = "") const {
    return fRoot / ("App.app/Contents/Resources/" + inName);
  }
  void Write(const std::string& inName, const std::string& inBytes) const {
    fRoot.Write("App.app/Contents/Resources/" + inName, inBytes);
  }
  // Rewrites a file with a new time, so that the change shows whatever the
  // clock's grain.
  void Rewrite(const std::string& inName, const std::string& inBytes, int inSecondsLater) const {
    Write(inName, inBytes);
    // Set after the write, since writing would put the current time back. Successive rewrites of
    // one file need different offsets to be told apart.
    std::filesystem::last_write_time(Resources(inName),
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(inSecondsLater));
  }
  bool LoadBundle() {
    VRefPtr<VFolder> bundle = AdoptRef(new VFolder(fRoot.FolderPath("App.app")));
    return fManager->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle.Get());
  }
  std::string Text(const char* inKey) const {
    VString text;
    return fManager->LocalizeStringWithKey(VString(inKey), text) ? to_string(text) : "<none>";
  }

  TempFolder fRoot;
  VRefPtr<VLocalizationManager> fManager;
};

}  // namespace

TEST_F(Bundle, TheExactLanguageOverridesTheResourcesAndStringsAreLastWins) {
  StCaughtErrors errors;
  ASSERT_TRUE(LoadBundle());
  // Shows that order alone does not decide. "k2" stands in the base file and in the fr-CA file,
  // and the base text stays; "k1" stands in the base file and in the fr file, and the fr text
  // wins.
  struct Case {
    const char* fKey;
    const char* fText;
  } cases[] = {
      {"k1", "fr k1"},        // the exact language replaces the resources' text
      {"k2", "base k2"},      // a regional file does not
      {"k3", "fr-CA k3"},     // but fills what nobody defined
      {"both", "fr both"},    // XLIFF of the exact language over the resources' strings file
      {"s1", "fr"},           // the language folder's strings file, read last
      {"k4", "<none>"},       // another language's folder is not read
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.fKey), c.fText) << c.fKey;
  EXPECT_TRUE(errors.Codes().empty());
  // A load records the state of what it read, so nothing is due right after it.
  EXPECT_FALSE(fManager->DoesNeedAnUpdate());
}

TEST_F(Bundle, MissingBundlesAndFoldersAreRefused) {
  StCaughtErrors errors;
  VRefPtr<VFolder> none = AdoptRef(new VFolder(fRoot.FolderPath("None.app")));
  EXPECT_FALSE(fManager->LoadDefaultLocalizationFoldersForComponentOrPlugin(none.Get()));
  EXPECT_FALSE(fManager->LoadDefaultLocalizationFoldersForComponentOrPlugin(nullptr));
  // A folder that is not there and a null folder are told apart by their errors, while the bundle
  // call above answers false to both.
  EXPECT_EQ(fManager->ScanAndLoadFolder(none.Get(), false), VE_FILE_NOT_FOUND);
  EXPECT_EQ(fManager->ScanAndLoadFolder(nullptr, false), VE_INVALID_PARAMETER);
  // A dialect without language folder: the resources are read all the same.
  VRefPtr<VLocalizationManager> japanese = AdoptRef(new VLocalizationManager(1041));
  VRefPtr<VFolder> bundle = AdoptRef(new VFolder(fRoot.FolderPath("App.app")));
  // False here means that no folder for the language was found, not that nothing was loaded: the
  // base text of "k1" is there afterwards.
  EXPECT_FALSE(japanese->LoadDefaultLocalizationFoldersForComponentOrPlugin(bundle.Get()));
  VString text;
  EXPECT_TRUE(japanese->LocalizeStringWithKey(VString("k1"), text));
}

TEST_F(Bundle, FilesLoadOneByOneAndAnUnreadableOneIsAFailure) {
  VRefPtr<VFile> strings = AdoptRef(new VFile(fRoot.FilePath("App.app/Contents/Resources/base.strings")));
  VRefPtr<VFile> xliff = AdoptRef(new VFile(fRoot.FilePath("App.app/Contents/Resources/fr.lproj/app.xlf")));
  VRefPtr<VFile> missing = AdoptRef(new VFile(fRoot.FilePath("App.app/Contents/Resources/none.xlf")));
  StCaughtErrors errors;
  // A strings file is read and its texts can be used, yet the result is VE_FILE_UNKNOWN_KIND. A
  // caller must not take that code to mean that nothing was loaded.
  EXPECT_EQ(fManager->LoadFile(strings.Get(), false), VE_FILE_UNKNOWN_KIND);
  EXPECT_EQ(Text("s1"), "strings base");
  EXPECT_EQ(fManager->LoadFile(xliff.Get(), false), VE_OK);
  EXPECT_EQ(Text("k1"), "fr k1");
  EXPECT_EQ(fManager->LoadFile(missing.Get(), false), VE_FILE_NOT_FOUND);

  // A file its reader may not read.
  chmod(Resources("fr.lproj/app.xlf").c_str(), 0);
  const VFilePath path = xliff->GetPath();
  // Run as another user because root may read a file whatever its mode, which would make the chmod
  // above meaningless. The answer is 0 only if the load failed and also left no text behind.
  const int answer = qorv::testing::RunAsNobody([&path] {
    StErrorContextInstaller quiet(false, true);
    VRefPtr<VLocalizationManager> manager = AdoptRef(new VLocalizationManager(1036));
    VRefPtr<VFile> file = AdoptRef(new VFile(path));
    const bool failed = manager->LoadFile(file.Get(), false) != VE_OK;
    VString text;
    return failed && !manager->LocalizeStringWithKey(VString("k1"), text) ? 0 : 1;
  });
  // These two answers mean that the switch of user did not work, which says nothing about the
  // manager, so the test is skipped.
  if (answer == -1 || answer == 125) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_EQ(answer, 0);
}

TEST_F(Bundle, ReloadsWhenAnXLIFFFileChangesComesOrGoes) {
  StCaughtErrors errors;
  ASSERT_TRUE(LoadBundle());
  // A strings file alone changes nothing that is watched.
  Rewrite("base.strings", "\"s1\" = \"changed\";\n", 5);
  // Only XLIFF files are watched, so the changed text of "s1" waits until some XLIFF file gives
  // cause for a reload.
  EXPECT_FALSE(fManager->DoesNeedAnUpdate());
  EXPECT_FALSE(fManager->UpdateIfNeeded());

  // The new file no longer has "both". After the reload the text must fall back from "fr both" to
  // "base both", which shows that old entries are dropped and not merely written over.
  Rewrite("fr.lproj/app.xlf", Xliff("fr", Unit("k1", "fr k1 again")), 10);
  EXPECT_TRUE(fManager->UpdateIfNeeded());
  EXPECT_EQ(Text("k1"), "fr k1 again");
  // Read again as first read: the resources folder still whatever its
  // language, and the strings files of every recorded folder.
  EXPECT_EQ(Text("k2"), "base k2");
  EXPECT_EQ(Text("both"), "base both");
  // The base strings file now says "changed", but the French folder's strings file is still read
  // after it and wins.
  EXPECT_EQ(Text("s1"), "fr");
  EXPECT_FALSE(fManager->DoesNeedAnUpdate());

  Write("fr.lproj/new.xlf", Xliff("fr", Unit("k5", "new k5")));
  // A file added to a folder already read is noticed, not just a change to a known file.
  EXPECT_TRUE(fManager->DoesNeedAnUpdate());
  EXPECT_TRUE(fManager->UpdateIfNeeded());
  EXPECT_EQ(Text("k5"), "new k5");

  std::filesystem::remove(Resources("fr.lproj/new.xlf"));
  // A removed file also counts as a change, and its "k5" must go with it.
  EXPECT_TRUE(fManager->UpdateIfNeeded());
  EXPECT_EQ(Text("k5"), "<none>");
  // The update took note of the new state, so asking again finds nothing to do.
  EXPECT_FALSE(fManager->UpdateIfNeeded());
}

// One task rewrites and reloads while the other keeps asking for "k1". Every version of the file
// defines "k1", so a miss can only come from a reload that shows its cleared or half-filled
// tables.
TEST_F(Bundle, ReadersNeverSeeAHalfReloadedManager) {
  ASSERT_TRUE(LoadBundle());
  std::atomic<int> missing{0};
  std::atomic<bool> done{false};
  qorv::testing::RunOnTasks(2, [&](int inWhich) {
    if (inWhich == 0) {
      StErrorContextInstaller errors(false, true);
      for (int round = 0; round < 20; ++round) {
        // The offsets grow from 20 to 39 seconds, so each round's file has a later time than the
        // one before and calls for a reload.
        Rewrite("fr.lproj/app.xlf", Xliff("fr", Unit("k1", round % 2 == 0 ? "even" : "odd") + Unit("both", "b")),
                20 + round);
        fManager->UpdateIfNeeded();
      }
      // Set only after the last reload, so that the reader watches all of them; without it the
      // reader's loop would not end.
      done = true;
    } else {
      while (!done) {
        VString text;
        // Only counted here and checked after both tasks have ended.
        if (!fManager->LocalizeStringWithKey(VString("k1"), text)) ++missing;
      }
    }
  });
  EXPECT_EQ(missing.load(), 0);
  // The last round is number 19, an odd one, so its text must be the one that stays.
  EXPECT_EQ(Text("k1"), "odd");
}
