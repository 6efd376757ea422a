#include "memory_strings/VIntlMgr.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "memory_strings/VCollator.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "tests/memory_strings/VStringTestSupport.h"

namespace qorv {
namespace {

using testing::Show;
using testing::U;

std::string Text(const VString& inString) { return Show(inString); }

// The user's language settings for the life of the object: the locale
// variables are set (or unset with null) and the system dialect is computed
// again; both come back afterwards.
class StUserLanguages {
 public:
  StUserLanguages(const char* inLanguage, const char* inLang) {
    Set("LANGUAGE", inLanguage);
    Set("LC_ALL", nullptr);
    Set("LC_MESSAGES", nullptr);
    Set("LANG", inLang);
    VIntlMgr::ResetSystemDialectForTests();
  }
  ~StUserLanguages() {
    for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
    VIntlMgr::ResetSystemDialectForTests();
  }

 private:
  void Set(const char* inName, const char* inValue) {
    const char* old = getenv(inName);
    fSaved.emplace_back(inName, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (inValue != nullptr)
      setenv(inName, inValue, 1);
    else
      unsetenv(inName);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> fSaved;
};

// ------------------------------------------------------------------ language table

TEST(VIntlMgrTable, LooksUpColumnsByCode) {
  std::vector<DialectCode> all;
  VIntlMgr::GetAllDialects(all);
  ASSERT_EQ(all.size(), 154u);
  EXPECT_EQ(all.front(), 1078u);
  EXPECT_EQ(all.back(), 1077u);

  VString text;
  EXPECT_STREQ(VIntlMgr::GetISO6391LanguageCode(1036), "fr");
  EXPECT_EQ(VIntlMgr::GetISO6391LanguageCode(5000), nullptr);
  EXPECT_TRUE(VIntlMgr::GetISO6392LanguageCode(1031, text));
  EXPECT_EQ(Text(text), "ger");
  EXPECT_TRUE(VIntlMgr::GetISOLanguageName(1049, text));
  EXPECT_EQ(Text(text), "russian");
  EXPECT_STREQ(VIntlMgr::GetISO3166RegionCode(2057), "GB");
  EXPECT_TRUE(VIntlMgr::GetRFC3066BisSubTagRegionCode(2052, text));
  EXPECT_EQ(Text(text), "Hans");
  // A row without a region, and no row at all: the string is cleared.
  EXPECT_FALSE(VIntlMgr::GetISO3166RegionCode(1042, text));
  EXPECT_EQ(Text(text), "");
  text = U(u"old");
  EXPECT_FALSE(VIntlMgr::GetISO6391LanguageCode(5000, text));
  EXPECT_EQ(Text(text), "");

  // Codes that occur twice answer their first row.
  EXPECT_STREQ(VIntlMgr::GetISO6391LanguageCode(1044), "no");
  EXPECT_STREQ(VIntlMgr::GetISO6391LanguageCode(1050), "hr");
  EXPECT_TRUE(VIntlMgr::GetISO6392LanguageCode(1065, text));
  EXPECT_EQ(Text(text), "per");

  EXPECT_TRUE(VIntlMgr::IsDialectCode(1033));
  EXPECT_FALSE(VIntlMgr::IsDialectCode(1928));
  EXPECT_FALSE(VIntlMgr::IsDialectCode(DC_NONE));

  std::vector<std::pair<VString, DialectCode>> collators = {{U(u"kept"), 1}};
  VIntlMgr::GetDialectsHavingCollator(collators);
  ASSERT_EQ(collators.size(), 155u);
  EXPECT_EQ(Text(collators[1].first), "af");
  // The second 1044 row is "nb", but the code's first row speaks "no".
  EXPECT_EQ(collators[96].second, 1044u);
  EXPECT_EQ(Text(collators[96].first), "no");
}

TEST(VIntlMgrTable, BuildsTagsOfADialect) {
  struct Case {
    DialectCode fDialect;
    char fSeparator;
    const char* fBCP47;
    const char* fRFC3066;
  };
  const Case cases[] = {
      {1033, '-', "en-US", "en"},        {2052, '_', "zh-CN", "zh_Hans"},    {1025, '-', "ar-SA", "ar-sa"},
      {2057, '-', "en-GB", "en-gb"},     {1028, '-', "zh-TW", "zh-Hant"},    {94, '-', "am", "am"},
      {1042, '-', "ko", "ko"},           {2074, '_', "sr-RS", "sr_Latn"},    {1154, '-', "oc-FR", "oc-fr"},
  };
  for (const Case& c : cases) {
    VString bcp47, rfc3066;
    EXPECT_TRUE(VIntlMgr::GetBCP47LanguageCode(c.fDialect, bcp47));
    EXPECT_EQ(Text(bcp47), c.fBCP47);
    EXPECT_TRUE(VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(c.fDialect, rfc3066, c.fSeparator));
    EXPECT_EQ(Text(rfc3066), c.fRFC3066);
  }
  VString text = U(u"old");
  EXPECT_FALSE(VIntlMgr::GetBCP47LanguageCode(5000, text));
  EXPECT_EQ(Text(text), "");
  text = U(u"old");
  EXPECT_FALSE(VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(5000, text, '-'));
  EXPECT_EQ(Text(text), "");
}

TEST(VIntlMgrTable, FindsTheDialectOfATag) {
  struct Case {
    std::u16string fTag;
    bool fFallBack;
    bool fUseDefault;
    bool fFound;
    DialectCode fDialect;
  };
  const Case cases[] = {
      {u"pt_BR", true, true, true, 1046},
      // No row has the subtag "pt": the language's row, default sublanguage.
      {u"pt-PT", true, true, true, 1046},
      {u"pt-PT", false, true, false, DC_NONE},
      {u"pt", true, false, true, 2070},
      {u"pt", true, true, true, 1046},
      {u"zh-Hant-TW", true, true, false, DC_NONE},
      {u"de-CH", true, true, true, 2055},
      {u"DE-ch", true, true, true, 2055},
      {u"zh-Hans", true, true, true, 2052},
      {u"zh-hk", true, true, true, 3076},
      {u"en-US", true, true, true, 1033},
      {u"zh-CN", true, true, false, DC_NONE},
      {u"zh", true, true, false, DC_NONE},
      {u"en", true, true, true, 1033},
      {u"fr", true, true, true, 1036},
      {u"de", true, true, true, 1031},
      {u"ar", true, true, true, 1025},
      // The subtag is matched, not the region: "Latn" names 2074.
      {u"sr-Latn", true, true, true, 2074},
      {u"sr-RS", true, true, true, 1050},
      {u"nb-no", true, true, true, 1044},
      {u"en_gb", true, true, true, 2057},
      {u"", true, true, false, DC_NONE},
      {u"-", true, true, false, DC_NONE},
      {u"fr-", true, true, false, DC_NONE},
      {u"fr--CA", true, true, true, 3084},
      {u"xx-YY", true, true, false, DC_NONE},
      {u"fr\u00e9", true, true, false, DC_NONE},
      {std::u16string(u"f\0r", 3), true, true, false, DC_NONE},
  };
  for (const Case& c : cases) {
    DialectCode dialect = 42;
    VString tag;
    tag.FromUniString(reinterpret_cast<const UniChar*>(c.fTag.data()), static_cast<int>(c.fTag.size()));
    EXPECT_EQ(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(tag, dialect, c.fFallBack, c.fUseDefault),
              c.fFound)
        << Text(tag);
    EXPECT_EQ(dialect, c.fDialect) << Text(tag);
  }

  DialectCode dialect = 42;
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode("es", "MX", dialect, true, true));
  EXPECT_EQ(dialect, 2058u);
  // The first "es" row without a subtag is 3082.
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode("es", nullptr, dialect, true, false));
  EXPECT_EQ(dialect, 3082u);
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode("es", "", dialect, true, true));
  EXPECT_EQ(dialect, 1034u);
  EXPECT_FALSE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(nullptr, "MX", dialect, true, true));
  EXPECT_EQ(dialect, DC_NONE);

  // A very long tag is just unknown.
  VString longTag(std::string(100000, 'a').c_str());
  EXPECT_FALSE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(longTag, dialect, true, true));
  EXPECT_EQ(dialect, DC_NONE);
}

TEST(VIntlMgrTable, FindsTheDialectOfAnEnglishName) {
  DialectCode dialect = 42;
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(U(u"English"), dialect));
  EXPECT_EQ(dialect, 1033u);
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(U(u"FRENCH"), dialect));
  EXPECT_EQ(dialect, 1036u);
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(U(u"german"), dialect));
  EXPECT_EQ(dialect, 1031u);
  // Only rows without a subtag: the first "spanish" row without one is 1110.
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(U(u"spanish"), dialect));
  EXPECT_EQ(dialect, (1110u & 0x3FF) | 0x400);
  dialect = 42;
  EXPECT_FALSE(VIntlMgr::GetDialectCodeWithISOLanguageName(U(u"klingon"), dialect));
  EXPECT_EQ(dialect, 42u);
  EXPECT_FALSE(VIntlMgr::GetDialectCodeWithISOLanguageName(VString(), dialect));
}

TEST(VIntlMgrTable, ComparesTwoTags) {
  struct Case {
    const char16_t* fA;
    const char16_t* fB;
    int32_t fCloseness;
  };
  const Case cases[] = {
      {u"fr-CA", u"FR-ca", 4}, {u"fr-CA", u"fr", 3}, {u"fr", u"fr-CA", 2}, {u"fr-CA", u"fr-BE", 1},
      {u"fr", u"de", 0},       {u"fr-CA", u"de-CH", 0}, {u"xx", u"fr", -1}, {u"fr", u"zh-Hant-TW", -1},
      {u"fr_CA", u"fr", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VIntlMgr::Compare2RFC3066LanguageCodes(U(c.fA), U(c.fB)), c.fCloseness)
        << Text(U(c.fA)) << " " << Text(U(c.fB));
}

TEST(VIntlMgrTable, ScriptsAndWritingDirection) {
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1049), 8u);
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1081), 0xFFFFFFFFu);
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1033), 0u);
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(20490), 0u);
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1055), 16u);
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(0), 0xFFFFFFFFu);

  EXPECT_TRUE(VIntlMgr::IsRightToLeftDialect(1037));
  EXPECT_TRUE(VIntlMgr::IsRightToLeftDialect(3073));
  EXPECT_TRUE(VIntlMgr::IsRightToLeftDialect(1056));
  EXPECT_TRUE(VIntlMgr::IsRightToLeftDialect(1065));
  EXPECT_FALSE(VIntlMgr::IsRightToLeftDialect(1033));
}

// ------------------------------------------------------------------ system dialect

TEST(VIntlMgrSystem, TheSystemDialectIsTheFirstPreferredLanguage) {
  struct Case {
    const char* fLanguage;
    const char* fLang;
    DialectCode fDialect;
  };
  const Case cases[] = {
      {nullptr, "fr_FR.UTF-8", 1036},
      {nullptr, "pt_BR.UTF-8", 1046},
      {nullptr, "pt_PT.UTF-8", 1046},
      {nullptr, "zh_CN.UTF-8", 2052},
      {nullptr, "zh_SG.UTF-8", 4100},
      {nullptr, "zh_TW.UTF-8", 1028},
      {nullptr, "zh_HK.UTF-8", 3076},
      {nullptr, "de_AT.UTF-8", 3079},
      {nullptr, "sr_RS@latin", 2074},
      {"nb:no", "C.UTF-8", 1044},
      {"es_MX:fr", "de_DE.UTF-8", 2058},
      {nullptr, "C.UTF-8", 1033},
      {nullptr, nullptr, 1033},
      {nullptr, "", 1033},
      {nullptr, "xx_YY.UTF-8", 1033},
      {nullptr, "@@@", 1033},
      {"", "", 1033},
  };
  for (const Case& c : cases) {
    StUserLanguages languages(c.fLanguage, c.fLang);
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(0), c.fDialect) << (c.fLang ? c.fLang : "(unset)");
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(0xFFFFFFFF), c.fDialect);
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(DC_NONE), c.fDialect);
    EXPECT_EQ(VIntlMgr::GetSystemUIDialectCode(), c.fDialect);
  }
  {
    StUserLanguages languages(nullptr, std::string(100000, 'x').c_str());
    EXPECT_EQ(VIntlMgr::ResolveDialectCode(0), 1033u);
  }
  EXPECT_EQ(VIntlMgr::ResolveDialectCode(1036), 1036u);
  EXPECT_EQ(VIntlMgr::ResolveDialectCode(5000), 5000u);
}

TEST(VIntlMgrSystem, TheSystemDialectIsComputedOnce) {
  StUserLanguages languages(nullptr, "it_IT.UTF-8");
  EXPECT_EQ(VIntlMgr::ResolveDialectCode(0), 1040u);
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(VIntlMgr::ResolveDialectCode(0), 1040u);
  // The interface dialect reads the settings every time.
  EXPECT_EQ(VIntlMgr::GetSystemUIDialectCode(), 1036u);
}

TEST(VIntlMgrSystem, EveryPreferredLanguageGivesAUIDialect) {
  StUserLanguages languages("zh_TW:ja:xx:not a name:ko", "en_GB.UTF-8");
  std::vector<DialectCode> dialects = {7};
  VIntlMgr::GetSystemUIDialectCodes(dialects);
  EXPECT_EQ(dialects, (std::vector<DialectCode>{1028, 1041, 1033, 1042, 2057}));
  EXPECT_TRUE(VIntlMgr::IsSystemUIDialectIdeographic());
  {
    StUserLanguages english(nullptr, "en_US.UTF-8");
    EXPECT_FALSE(VIntlMgr::IsSystemUIDialectIdeographic());
  }
}

}  // namespace
}  // namespace qorv
