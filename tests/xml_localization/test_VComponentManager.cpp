// The choice of a bundle's localization language, and the platform's
// localization folders and matching behind it.
#include "xml_localization/VComponentManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/VFolder.h"
#include "platform/PlatformFolderListing.h"
#include "platform/PlatformLocalizations.h"
#include "tests/memory_strings/ScopedEnvironment.h"
#include "tests/memory_strings/TempBundle.h"

using namespace qorv;
using qorv::testing::ScopedEnvironment;
using qorv::testing::TempBundle;

namespace {

// A bundle folder (not the main bundle) with the given sub-folders of its
// "Contents/Resources".
class ScannedBundle {
 public:
  // mkdtemp fills in the six X characters within the string itself, so the pattern has to be a
  // writable copy, and fRoot is taken from it only after the call.
  explicit ScannedBundle(const std::vector<std::string>& inFolders) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorv-lproj-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) fRoot = pattern;
    // The bundle folder comes into being only through its sub-folders: with an empty list
    // "Other.app" itself does not exist.
    for (const std::string& folder : inFolders)
      std::filesystem::create_directories(fRoot / "Other.app" / "Contents" / "Resources" / folder);
  }
  // The error_code form of remove_all reports a failure instead of throwing, which a destructor
  // must not do.
  ~ScannedBundle() {
    std::error_code error;
    std::filesystem::remove_all(fRoot, error);
  }
  std::string Path() const { return (fRoot / "Other.app").string(); }

 private:
  std::filesystem::path fRoot;
};

// The language for the folder at the POSIX path.
DialectCode LanguageOf(const std::string& inPath, bool inGotoResourceFolder, DialectCode inPreferred) {
  // The slash is added here, so callers pass the path without one. The local reference keeps the
  // folder alive until the call returns.
  VRefPtr<VFolder> folder = AdoptRef(new VFolder(VString((inPath + "/").c_str()), PosixPathStyle));
  return VComponentManager::GetLocalizationLanguage(folder.Get(), inGotoResourceFolder, inPreferred);
}

}  // namespace

TEST(LocalizationLanguage, PicksTheAskedLanguageElseEnglishElseTheLastFolder) {
  // No main bundle: the scanned folder decides.
  platform::SetMainBundlePathForTests(std::string());
  // fFolders is the order of creation, which does not matter: {"fr", "en"} and {"en", "fr"} give
  // the same result. For {"en.lproj", "de.lproj"} with 1036 asked there is no French, so English
  // (1033) wins although German is there too. Text after ".lproj" and the case of the suffix do
  // not keep a folder from counting.
  struct Case {
    std::vector<std::string> fFolders;
    DialectCode fPreferred;
    DialectCode fResult;
  } cases[] = {
      {{"en.lproj", "fr.lproj"}, 1036, 1036},
      {{"fr.lproj", "en.lproj"}, 1036, 1036},
      {{"en.lproj", "de.lproj"}, 1036, 1033},
      {{"Base.lproj"}, 1036, DC_NONE},
      {{"de.lproj"}, 1036, 1031},
      {{"English.lproj"}, 1036, 1033},
      {{"French.lproj", "German.lproj"}, 1036, 1036},
      {{"en.lproj.old"}, 1031, 1033},
      {{"fr.LPROJ", "not-a-localization"}, 1036, 1036},
      {{"de.lproj", "zz.lproj"}, 1036, DC_NONE},  // the last folder read names no language
      {{"pt_BR.lproj"}, 1036, 1046},
      {{}, 1036, DC_NONE},
      {{"de.lproj", "en.lproj"}, 0, 1033},  // no language asked for: English
  };
  for (const Case& c : cases) {
    ScannedBundle bundle(c.fFolders);
    std::string shown;
    for (const std::string& folder : c.fFolders) shown += folder + " ";
    // Passing true makes the search go down to "Contents/Resources", where ScannedBundle puts its
    // folders.
    EXPECT_EQ(LanguageOf(bundle.Path(), true, c.fPreferred), c.fResult)
        << shown << c.fPreferred;
  }
  // The folder itself, not its resources, when asked.
  ScannedBundle plain({});
  // This creates "Other.app" as well, with "fr.lproj" directly in it and no "Contents/Resources",
  // so 1036 can come only from a search of the folder itself.
  std::filesystem::create_directories(plain.Path() + "/fr.lproj");
  EXPECT_EQ(LanguageOf(plain.Path(), false, 1036), 1036u);
  // A folder that does not exist and a null folder both give DC_NONE, even though a language was
  // asked for.
  EXPECT_EQ(LanguageOf(plain.Path() + "/missing", true, 1036), DC_NONE);
  EXPECT_EQ(VComponentManager::GetLocalizationLanguage(nullptr, true, 1036), DC_NONE);
  // The override is put back to nullopt, which is not the same as the empty string set at the
  // start, so that it does not reach into later tests.
  platform::SetMainBundlePathForTests(std::nullopt);
}

TEST(LocalizationLanguage, WithoutAskedLanguageTheUsersChoiceAmongTheMainBundlesWins) {
  TempBundle main(TempBundle::PlistWith("CFBundleDevelopmentRegion", "en"));
  // French is offered without a region and German only as Swiss German, so "fr_CA" has to settle
  // for 1036 and plain "de" for 2055.
  for (const char* folder : {"en.lproj", "fr.lproj", "de_CH.lproj", "Base.lproj"})
    std::filesystem::create_directories(main.GetBundle() / "Contents" / "Resources" / folder);
  ScannedBundle scanned({"en.lproj"});
  // LANGUAGE is a list separated by colons and goes before LANG. With "it:de" and "en_US.UTF-8",
  // Italian fits no folder, German fits "de_CH.lproj", and the English of LANG never gets its
  // turn.
  struct Case {
    const char* fLanguage;  // LANGUAGE
    const char* fLang;      // LANG
    DialectCode fResult;
  } cases[] = {
      {nullptr, "fr_FR.UTF-8", 1036},  // French even though the scanned bundle has only English
      {nullptr, "fr_CA.UTF-8", 1036},
      {"it:de", "en_US.UTF-8", 2055},  // the first wanted language that fits
      {nullptr, "ja_JP.UTF-8", 1033},  // nothing fits: the development region
      {nullptr, "C", 1033},
  };
  for (const Case& c : cases) {
    // The variables hold for one row only; the object puts an end to them before the next row sets
    // its own.
    ScopedEnvironment environment({{"LANGUAGE", c.fLanguage}, {"LANG", c.fLang}});
    EXPECT_EQ(LanguageOf(scanned.Path(), true, 0), c.fResult) << c.fLang;
  }
  // A language asked for is not overruled by the user's.
  ScopedEnvironment environment(qorv::testing::Environment{{"LANG", "fr_FR.UTF-8"}});
  // German is asked for, but the scanned bundle has only English, so the result is 1033. A result
  // of 1036 would mean that LANG had been followed into the main bundle.
  EXPECT_EQ(LanguageOf(scanned.Path(), true, 1031), 1033u);
}

TEST(LocalizationLanguage, PlatformMatchesLocalizationNamesAndTags) {
  // An underscore becomes a hyphen, and the old full names turn into two-letter codes. An empty
  // tag means that the name gives no language, as for "Base", a single letter, or a hyphen with
  // nothing after it.
  struct Case {
    const char* fName;
    const char* fTag;
  } cases[] = {{"en", "en"}, {"fr_CA", "fr-CA"}, {"zh-Hans", "zh-Hans"}, {"English", "en"},
               {"japanese", "ja"}, {"Base", ""}, {"", ""}, {"e", ""}, {"en-", ""}};
  for (const Case& c : cases) EXPECT_EQ(platform::LanguageTagOfLocalization(c.fName), c.fTag) << c.fName;

  // The wanted tags are tried in their order, and a language that fits apart from its region is
  // enough: {"pt-PT", "fr"} gives "pt_BR", although "fr" would fit exactly. "zh-TW" finds the
  // traditional script in "zh-Hant".
  const std::vector<std::string> localizations{"Base", "English", "fr", "pt_BR", "zh-Hant"};
  struct Match {
    std::vector<std::string> fWanted;
    const char* fResult;
  } matches[] = {
      {{"fr-FR"}, "fr"},          {{"en-GB"}, "English"},    {{"pt-PT", "fr"}, "pt_BR"},
      {{"zh-TW"}, "zh-Hant"},     {{"ko"}, "English"},       {{}, "English"},
  };
  for (const Match& m : matches)
    EXPECT_EQ(platform::GetPreferredLocalization(localizations, m.fWanted, "English"), m.fResult);
  // When neither a wanted language nor the development region is in the list, its first entry is
  // the answer; with no entries at all it is the empty string.
  EXPECT_EQ(platform::GetPreferredLocalization(localizations, {"ko"}, "Klingon"), "Base");
  EXPECT_EQ(platform::GetPreferredLocalization({}, {"en"}, "en"), "");
}

TEST(LocalizationLanguage, FolderListingsAreSortedAndVisibleOnly) {
  ScannedBundle bundle({"b.lproj", "a.lproj", ".hidden", "C"});
  const std::string resources = bundle.Path() + "/Contents/Resources";
  // A link to a folder is listed as a folder, under the link's own name.
  std::filesystem::create_symlink(resources + "/a.lproj", resources + "/link.lproj");
  { std::ofstream(resources + "/file.strings") << "x"; }
  // The order is that of the character codes, so the capital "C" comes before "a.lproj". The
  // hidden folder and the plain file are left out.
  EXPECT_EQ(platform::ListFolderSorted(resources, platform::EFolderEntries::kFolders),
            (std::vector<std::string>{"C", "a.lproj", "b.lproj", "link.lproj"}));
  EXPECT_EQ(platform::ListFolderSorted(resources, platform::EFolderEntries::kFiles),
            std::vector<std::string>{"file.strings"});
  // A folder that does not exist gives an empty list.
  EXPECT_TRUE(platform::ListFolderSorted(resources + "/none", platform::EFolderEntries::kFiles).empty());
}
