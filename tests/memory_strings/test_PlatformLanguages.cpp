/*
 * Checks how the locale settings of a POSIX environment become language tags for the user
 * interface and a locale ID for formats. Most tests pass in a reader over a map, so they depend on
 * nothing in the process; the last one sets real variables and calls the same functions without a
 * reader. Single locale names are tested first, then the order in which variables are consulted,
 * with en-US as the answer when none is usable. An unusable name is passed over and is never an
 * error.
 */
#include "platform/PlatformLanguages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace qorv::platform {
namespace {

// A stand-in environment.
EnvironmentReader Env(std::map<std::string, std::string> inValues) {
  // Returns null for a name that is not in the map, as getenv does for an unset variable. The map
  // is moved into the closure, so the pointers returned stay valid as long as the reader lives.
  return [values = std::move(inValues)](const char* inName) -> const char* {
    auto found = values.find(inName);
    return found != values.end() ? found->second.c_str() : nullptr;
  };
}

// Sets (or unsets, with nullopt) a variable of the process environment for
// the life of the object.
class StEnvironmentVariable {
 public:
  // Copies the old value before changing it, since the pointer from getenv may no longer be valid
  // after setenv.
  StEnvironmentVariable(const char* inName, std::optional<std::string> inValue) : fName(inName) {
    if (const char* old = getenv(inName)) fOld = old;
    if (inValue)
      setenv(inName, inValue->c_str(), 1);
    else
      unsetenv(inName);
  }
  // A variable that was unset before is unset again and not made empty; fOld without a value
  // records that difference.
  ~StEnvironmentVariable() {
    if (fOld)
      setenv(fName.c_str(), fOld->c_str(), 1);
    else
      unsetenv(fName.c_str());
  }

 private:
  std::string fName;
  std::optional<std::string> fOld;
};

// An empty tag means that the name is not a locale name. "C" and "POSIX" are valid names and give
// en-US. Some regions are replaced to reach a tag of the table: zh_MO becomes zh-Hant and ur_IN
// becomes ur-PK.
TEST(PlatformLanguages, LocaleNamesBecomeTagsTheLanguageTableKnows) {
  struct Case {
    const char* fName;
    const char* fTag;
  };
  const Case cases[] = {
      {"fr_FR.UTF-8@euro", "fr-FR"},
      {"de_CH.ISO-8859-1", "de-CH"},
      {"pt_BR", "pt-BR"},
      {"pt_PT.UTF-8", "pt-PT"},
      {"en", "en"},
      {"EN_us", "en-US"},
      {"C", "en-US"},
      {"C.UTF-8", "en-US"},
      {"POSIX", "en-US"},
      // The table lists Chinese only with a region subtag.
      {"zh_CN.UTF-8", "zh-Hans"},
      {"zh_SG", "zh-SG"},
      {"zh_TW.Big5", "zh-Hant"},
      {"zh_HK", "zh-HK"},
      {"zh_MO", "zh-Hant"},
      {"zh", "zh-Hans"},
      {"sr_RS", "sr-Cyrl"},
      {"sr_RS@latin", "sr-Latn"},
      {"nb", "nb-NO"},
      {"ur_IN", "ur-PK"},
      // Not locale names.
      {"", ""},
      {"f", ""},
      {"french", ""},
      {"fr_", ""},
      {"fr_FR.", ""},
      {"fr_FR@", ""},
      {"fr FR", ""},
      {"fr_F", ""},
      {"fr/../../etc", ""},
      {"12_34", ""},
      {"\xC3\xA9s_ES", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageTagOfLocaleName(c.fName), c.fTag) << c.fName;
  EXPECT_EQ(LanguageTagOfLocaleName(nullptr), "");
  // The limit is 64 characters for the whole name, encoding included: "fr_FR." and 58 letters make
  // 64 and pass, and one letter more is refused.
  EXPECT_EQ(LanguageTagOfLocaleName(std::string(64 - 6, 'a').insert(0, "fr_FR.").c_str()), "fr-FR");
  EXPECT_EQ(LanguageTagOfLocaleName(std::string(65 - 6, 'a').insert(0, "fr_FR.").c_str()), "");
  EXPECT_EQ(LanguageTagOfLocaleName(std::string(100000, 'f').c_str()), "");
}

// The LANGUAGE list comes first, followed by one locale taken from LC_ALL, LC_MESSAGES or LANG, in
// that order; an empty variable counts as unset. A tag already in the list is not added again, so
// pt_BR in both LANGUAGE and LANG appears once.
TEST(PlatformLanguages, PreferredLanguagesComeFromLanguageThenTheMessagesLocale) {
  struct Case {
    std::map<std::string, std::string> fEnv;
    std::vector<std::string> fTags;
  };
  const Case cases[] = {
      {{}, {"en-US"}},
      {{{"LANG", "fr_FR.UTF-8"}}, {"fr-FR"}},
      {{{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE"}}, {"de-DE"}},
      {{{"LANG", "fr_FR"}, {"LC_MESSAGES", "de_DE"}, {"LC_ALL", "it_IT"}}, {"it-IT"}},
      {{{"LANG", "fr_FR"}, {"LC_ALL", ""}}, {"fr-FR"}},
      {{{"LANGUAGE", "pt_BR:pt:en"}, {"LANG", "pt_BR.UTF-8"}}, {"pt-BR", "pt", "en"}},
      {{{"LANGUAGE", "zh_TW::zh_CN"}, {"LANG", "C.UTF-8"}}, {"zh-Hant", "zh-Hans", "en-US"}},
      {{{"LANGUAGE", ""}, {"LANG", "sv_SE"}}, {"sv-SE"}},
      // Entries that are no locale names are passed over.
      {{{"LANGUAGE", "garbage name:fr"}, {"LANG", "xx_YY"}}, {"fr", "xx-YY"}},
      {{{"LANG", "not a locale"}}, {"en-US"}},
      {{{"LANGUAGE", ":::"}}, {"en-US"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.fEnv) shown += name + "=" + value + " ";
    EXPECT_EQ(GetPreferredLanguageTags(Env(c.fEnv)), c.fTags) << shown;
  }
}

// A list longer than one variable of the environment can be (128 KiB) is
// read whole, each language once, in the order of first mention.
TEST(PlatformLanguages, VeryLongListsKeepEveryLanguageOnce) {
  std::string list;
  std::vector<std::string> expected;
  // Writes all 17576 three-letter languages twice at 7 characters each, about 246000 characters.
  // The second round must add nothing to the result.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 26 * 26 * 26; ++i) {
      // Spells i as three digits in base 26: 731 is 1, 2, 3 and gives "bcd".
      const std::string language = {static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26),
                                    static_cast<char>('a' + i % 26)};
      list += language + "_FR:";
      if (round == 0) expected.push_back(language + "-FR");
    }
  }
  // Drops the colon after the last entry.
  list.resize(list.size() - 1);
  expected.push_back("de-DE");
  const std::vector<std::string> tags = GetPreferredLanguageTags(Env({{"LANGUAGE", list}, {"LANG", "de_DE"}}));
  ASSERT_EQ(tags.size(), expected.size());
  EXPECT_EQ(tags, expected);
}

// The ID follows LC_ALL, then LC_TIME, then LANG, and is written with underscores. A modifier
// naming a script moves in before the region: sr_RS@latin becomes sr_Latn_RS.
TEST(PlatformLanguages, CurrentLocaleFollowsTheFormatsSettings) {
  struct Case {
    std::map<std::string, std::string> fEnv;
    const char* fID;
  };
  const Case cases[] = {
      {{}, "en_US"},
      {{{"LANG", "C.UTF-8"}}, "en_US"},
      {{{"LANG", "fr_CA.UTF-8"}}, "fr_CA"},
      {{{"LANG", "fr_CA.UTF-8"}, {"LC_TIME", "de_AT"}}, "de_AT"},
      {{{"LC_TIME", "de_AT"}, {"LC_ALL", "es_MX.UTF-8"}}, "es_MX"},
      {{{"LANG", "sr_RS@latin"}}, "sr_Latn_RS"},
      {{{"LANG", "fr"}}, "fr"},
      {{{"LANG", "???"}}, "en_US"},
      {{{"LANG", std::string(5000, 'x')}}, "en_US"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetCurrentLocaleID(Env(c.fEnv)), c.fID);
}

// LC_ALL, LC_MESSAGES and LC_TIME are unset because a value inherited from the shell would win
// over LANG. The objects put the old values back when the test ends, even after a failed check.
TEST(PlatformLanguages, TheProcessEnvironmentIsRead) {
  StEnvironmentVariable language("LANGUAGE", "de_CH:fr");
  StEnvironmentVariable all("LC_ALL", std::nullopt);
  StEnvironmentVariable messages("LC_MESSAGES", std::nullopt);
  StEnvironmentVariable time("LC_TIME", std::nullopt);
  StEnvironmentVariable lang("LANG", "it_IT.UTF-8");
  EXPECT_EQ(GetPreferredLanguageTags(), (std::vector<std::string>{"de-CH", "fr", "it-IT"}));
  EXPECT_EQ(GetCurrentLocaleID(), "it_IT");
}

}  // namespace
}  // namespace qorv::platform
