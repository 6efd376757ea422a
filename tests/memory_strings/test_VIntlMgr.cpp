/*
 * Exercises a locale manager, from static lookups in a dialect table up to manager objects that
 * compare, split, case-map and format text. The table tests go from a code to its columns and back
 * from a tag or name to a code; the system tests reach the same codes through the environment's
 * language variables; the remaining tests mostly build a manager through Make and query it. Many
 * tests run rows of a local Case table. Outputs are often preloaded with a stale value, because
 * some methods clear them on failure and others leave them alone. The environment, sICU_Available
 * and the current manager's wild character are shared by the whole process, so a test that changes
 * one puts it back.
 */
#include "memory_strings/VIntlMgr.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "memory_strings/VCollator.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "values/VDuration.h"
#include "values/VTime.h"
#include "values/VValue.h"
#include "tests/TempFolder.h"
#include "tests/memory_strings/ScopedEnvironment.h"
#include "tests/memory_strings/VStringTestSupport.h"

namespace qorv {
namespace {

using testing::Show;
using testing::U;

std::string Text(const VString& inString) { return Show(inString); }

// The user's language settings for the life of the object: the locale
// variables are set (or unset with null) and the system dialect is computed
// again; both come back afterwards.
class StUserLanguages : public testing::ScopedEnvironment {
 public:
  // LC_ALL and LC_MESSAGES outrank LANG in POSIX. They are unset here so that a value inherited
  // from the shell that runs the tests cannot decide the language.
  StUserLanguages(const char* inLanguage, const char* inLang)
      : ScopedEnvironment({{"LANGUAGE", inLanguage}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", inLang}}) {}
};

// ------------------------------------------------------------------ language table

TEST(VIntlMgrTable, LooksUpColumnsByCode) {
  // The list comes in table order, not sorted by number: it starts at 1078 and ends at 1077.
  // Lookups that answer the first matching row depend on this order.
  std::vector<DialectCode> all;
  VIntlMgr::GetAllDialects(all);
  ASSERT_EQ(all.size(), 154u);
  EXPECT_EQ(all.front(), 1078u);
  EXPECT_EQ(all.back(), 1077u);

  VString text;
  // The same column is reachable in two forms. The pointer form answers null for a code without a
  // row; the form with a string argument returns false and empties the string.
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
  // 1050 is shared by more than one language. This direction answers "hr", while the tag "sr-RS"
  // below also leads to 1050, so going from tag to code and back need not return the same
  // language.
  EXPECT_STREQ(VIntlMgr::GetISO6391LanguageCode(1050), "hr");
  EXPECT_TRUE(VIntlMgr::GetISO6392LanguageCode(1065, text));
  EXPECT_EQ(Text(text), "per");

  // A code counts as a dialect just when the table has a row for it. 1928 matters further down: it
  // is what 5000 becomes when it is reduced to its language's default sublanguage.
  EXPECT_TRUE(VIntlMgr::IsDialectCode(1033));
  EXPECT_FALSE(VIntlMgr::IsDialectCode(1928));
  EXPECT_FALSE(VIntlMgr::IsDialectCode(DC_NONE));

  // This call appends to the list. The entry "kept" stays at index 0, so the 154 table rows make
  // 155 entries and the first row's language, "af", sits at index 1.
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
  // The BCP47 form joins language and upper-case region with a hyphen whatever the separator: 2052
  // with '_' still gives "zh-CN". The RFC3066 form prefers the row's subtag and uses the
  // separator, giving "zh_Hans"; other rows use the region in lower case, as in "ar-sa". 1033
  // yields the bare "en", and rows without a region, such as 94 and 1042, give the bare language
  // in both forms.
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
    // A counted string rather than a pointer, so that one row can hold a null unit in the middle
    // of its tag.
    std::u16string fTag;
    bool fFallBack;
    bool fUseDefault;
    bool fFound;
    DialectCode fDialect;
  };
  // The low ten bits of a code name the language and the bits above them the sublanguage, with
  // 0x400 as the default one. The first "pt" row is 2070, or 0x816; its low bits 0x16 with 0x400
  // give 0x416, which is 1046. So "pt" answers 2070 without the default flag and 1046 with it, and
  // "pt-PT", whose region matches no subtag, reaches 1046 through the fallback to the language.
  // Case is ignored and '_' works like '-'. A trailing separator fails, yet the doubled one in
  // "fr--CA" is passed over.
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
    // 42 is no answer in the table of cases, so a failing lookup must have written DC_NONE itself
    // to pass.
    DialectCode dialect = 42;
    VString tag;
    // The length is passed explicitly. Building the string from a plain pointer would stop at the
    // null unit and turn the tag "f\0r" into "f".
    tag.FromUniString(reinterpret_cast<const UniChar*>(c.fTag.data()), static_cast<int>(c.fTag.size()));
    EXPECT_EQ(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(tag, dialect, c.fFallBack, c.fUseDefault),
              c.fFound)
        << Text(tag);
    EXPECT_EQ(dialect, c.fDialect) << Text(tag);
  }

  DialectCode dialect = 42;
  // This overload takes language and region already separated. A null or empty region means the
  // language alone, while a null language fails and sets DC_NONE.
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode("es", "MX", dialect, true, true));
  EXPECT_EQ(dialect, 2058u);
  // The first "es" row without a subtag is 3082.
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode("es", nullptr, dialect, true, false));
  EXPECT_EQ(dialect, 3082u);
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode("es", "", dialect, true, true));
  // 3082 is 0xC0A; its low ten bits 0x0A with 0x400 give 0x40A, which is 1034. The default flag
  // thus turns the answer of the previous lookup into another code of the same language.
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
  // Names are compared without regard to case, and the answer is the default sublanguage of the
  // row found.
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(U(u"English"), dialect));
  EXPECT_EQ(dialect, 1033u);
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(U(u"FRENCH"), dialect));
  EXPECT_EQ(dialect, 1036u);
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(U(u"german"), dialect));
  EXPECT_EQ(dialect, 1031u);
  // Only rows without a subtag: the first "spanish" row without one is 1110.
  EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(U(u"spanish"), dialect));
  // 1110 is 0x456. Its low bits 0x56 with 0x400 give 0x456 again, so the name "spanish" leads to
  // 1110, while the tag "es" with the default flag leads to 1034.
  EXPECT_EQ(dialect, (1110u & 0x3FF) | 0x400);
  // A miss by name leaves the caller's value untouched, unlike a miss by tag, which writes
  // DC_NONE. Callers that ignore the return value would see their old code.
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
  // The score depends on the order of the arguments: 4 for the same tag, 3 when the second is the
  // bare language of the first, 2 the other way round, 1 for one language with two regions and 0
  // for two languages. -1 means that one tag names no dialect, which also covers the three-part
  // "zh-Hant-TW". The underscore form "fr_CA" scores 0 against "fr", so here the two separators
  // are not interchangeable.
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
  // 0xFFFFFFFF is the answer when no script code is known for a dialect. It must not be confused
  // with 0, which is a real answer, as for 1033.
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1081), 0xFFFFFFFFu);
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1033), 0u);
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(20490), 0u);
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1055), 16u);
  // Code 0 is not replaced by the system dialect here, as it is in ResolveDialectCode. A caller
  // holding 0 has to resolve it first.
  EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(0), 0xFFFFFFFFu);

  EXPECT_TRUE(VIntlMgr::IsRightToLeftDialect(1037));
  // 3073 is 0xC01 and shares the low ten bits 1 with 1025, the "ar-SA" row above. Sublanguages
  // other than the default one have to be recognised too.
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
  // LANGUAGE is a colon-separated list that goes before LANG: "es_MX:fr" beats "de_DE" and its
  // first entry decides. The encoding after the dot plays no part, but the modifier "@latin" picks
  // the 2074 row. "zh_CN" yields 2052 although the tag "zh-CN" finds nothing in the table lookup
  // above, so the region is taken into account before the table is asked. Settings that name no
  // usable language, or none at all, end at US English, 1033.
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
    // The system dialect is remembered after its first use. The guard is therefore built anew in
    // each round: its constructor makes the dialect be computed again for this row's settings.
    StUserLanguages languages(c.fLanguage, c.fLang);
    // 0, 0xFFFFFFFF and DC_NONE are three spellings of "the system dialect" and must resolve
    // alike.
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
  // Resolving replaces just the placeholder codes. 5000 has no row in the table and still comes
  // back as it is; falling back to a real dialect is left to Create.
  EXPECT_EQ(VIntlMgr::ResolveDialectCode(5000), 5000u);
}

TEST(VIntlMgrSystem, TheSystemDialectIsComputedOnce) {
  StUserLanguages languages(nullptr, "it_IT.UTF-8");
  EXPECT_EQ(VIntlMgr::ResolveDialectCode(0), 1040u);
  // The variable is changed directly, not through another guard, because a guard would also
  // trigger a new computation and hide that the first answer is kept. The guard above brings the
  // old LANG back when the test ends.
  setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(VIntlMgr::ResolveDialectCode(0), 1040u);
  // The interface dialect reads the settings every time.
  EXPECT_EQ(VIntlMgr::GetSystemUIDialectCode(), 1036u);
}

TEST(VIntlMgrSystem, EveryPreferredLanguageGivesAUIDialect) {
  StUserLanguages languages("zh_TW:ja:xx:not a name:ko", "en_GB.UTF-8");
  // The 7 must vanish, since the list is replaced and not appended to. The entries of LANGUAGE
  // come first and LANG's en_GB last, as 2057.
  std::vector<DialectCode> dialects = {7};
  VIntlMgr::GetSystemUIDialectCodes(dialects);
  // "xx" and "not a name" stand between "ja" and "ko" in the settings, yet just one 1033 stands
  // between 1041 and 1042. The result can therefore be shorter than the list of preferred
  // languages, and indexes of the two do not match.
  EXPECT_EQ(dialects, (std::vector<DialectCode>{1028, 1041, 1033, 1042, 2057}));
  EXPECT_TRUE(VIntlMgr::IsSystemUIDialectIdeographic());
  {
    // A nested guard replaces the Chinese, Japanese and Korean settings for this block; the outer
    // ones return at its closing brace.
    StUserLanguages english(nullptr, "en_US.UTF-8");
    EXPECT_FALSE(VIntlMgr::IsSystemUIDialectIdeographic());
  }
}

// ------------------------------------------------------------------ creation

VRefPtr<VIntlMgr> Make(DialectCode inDialect, DialectCode inCollation, uint8_t inOptions = 1) {
  // Create hands over a reference that the caller owns. AdoptRef takes it without adding another,
  // which is why the tests can expect a count of exactly 1 and why the manager goes away with its
  // pointer.
  return AdoptRef(VIntlMgr::Create(inDialect, inCollation, inOptions));
}

TEST(VIntlMgrCreate, ChoosesTheDialectAndTheCollation) {
  struct Case {
    DialectCode fDialect;
    DialectCode fCollation;
    DialectCode fExpectedDialect;
    DialectCode fExpectedCollation;
  };
  // 5000 is 0x1388; its low ten bits 0x388 with 0x400 give 0x788, which is 1928 and has no row, so
  // US English is used. 0x1C0C keeps the low bits 0x0C, and with 0x400 these give 0x40C, which is
  // 1036. Dialect and collation are settled separately: 1038 remains the dialect while its
  // collator falls back to 1033, and 1031 can be paired with the collation of 2055.
  const Case cases[] = {
      {1036, 1036, 1036, 1036},
      // No row: the language's default sublanguage, else US English.
      {5000, 5000, 1033, 1033},
      {0x1C0C, 0x1C0C, 1036, 1036},
      // No collation of their own.
      {1038, 1038, 1038, 1033},
      {1054, 1054, 1054, 1033},
      {1031, 2055, 1031, 2055},
  };
  for (const Case& c : cases) {
    VRefPtr<VIntlMgr> manager = Make(c.fDialect, c.fCollation);
    ASSERT_TRUE(manager) << c.fDialect;
    EXPECT_EQ(manager->GetDialectCode(), c.fExpectedDialect) << c.fDialect;
    EXPECT_EQ(manager->GetCollator()->GetDialectCode(), c.fExpectedCollation) << c.fDialect;
    EXPECT_EQ(manager->GetRefCount(), 1u);
    // The collator has one owner, its manager. A count above 1 would mean that it is shared, and a
    // changed wild character would then show in another manager.
    EXPECT_EQ(manager->GetCollator()->GetRefCount(), 1u);
  }
}

TEST(VIntlMgrCreate, TheSystemDialectFollowsTheUsersLanguage) {
  StUserLanguages languages(nullptr, "fr_FR.UTF-8");
  VRefPtr<VIntlMgr> manager = Make(0, 0, 1);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->GetDialectCode(), 1036u);
  EXPECT_EQ(manager->GetCollator()->GetDialectCode(), 1036u);
  // Code 0 has been settled before the locale is chosen: the manager carries "fr_FR" and its comma
  // as decimal separator, not some neutral locale.
  EXPECT_STREQ(manager->GetLocaleID(), "fr_FR");
  EXPECT_EQ(Text(manager->GetDecimalSeparator()), ",");
}

TEST(VIntlMgrCreate, TextOptionsFollowTheUnicodeLibrary) {
  VString signature = U(u"old");
  EXPECT_EQ(Make(1033, 1033)->GetTextOptions(), kTextOptionAlphaNumWords);
  // The signature names the way words are split. Data that depends on word boundaries can be
  // compared by it, so it has to follow the text options.
  Make(1033, 1033)->GetKewordAlgorithmSignature(signature);
  EXPECT_EQ(Text(signature), "AlphaNum");

  // Not the current manager's dialect: new managers, not copies.
  VIntlMgr::sICU_Available = true;
  VRefPtr<VIntlMgr> withLibrary = Make(1049, 1049, 1);
  VRefPtr<VIntlMgr> without = Make(1049, 1049, 1 | kIntlOptionNoUnicodeLibrary);
  // A manager takes its text options when it is created. The flag can be put back before the
  // checks, and must be, since the word tests that follow expect managers made without the
  // library.
  VIntlMgr::sICU_Available = false;
  EXPECT_EQ(withLibrary->GetTextOptions(), kTextOptionUnicodeLibrary);
  EXPECT_EQ(without->GetTextOptions(), kTextOptionAlphaNumWords);
  signature = U(u"kept");
  // With the library's option set, the string is left as it was, not emptied. The caller has to
  // preset it.
  withLibrary->GetKewordAlgorithmSignature(signature);
  EXPECT_EQ(Text(signature), "kept");
  // No word splitter: no words.
  std::vector<std::pair<int, int>> words = {{1, 1}};
  EXPECT_FALSE(withLibrary->GetWordBoundariesWithOptions(U(u"a b"), words, withLibrary->GetTextOptions()));
  EXPECT_TRUE(words.empty());
}

TEST(VIntlMgrCreate, AManagerLikeTheCurrentOneIsACopyWithAFreshCollator) {
  VIntlMgr* current = VTask::GetCurrentIntlManager();
  ASSERT_NE(current, nullptr);
  const DialectCode dialect = current->GetDialectCode();
  // Create looks at the current manager while making the copy. The count is compared later to show
  // that no reference to it is left behind.
  const uint32_t countBefore = current->GetRefCount();
  // A mark on the current manager's collator: if the new manager took over the old collator or its
  // settings, '*' would show up there.
  current->GetCollator()->SetWildChar('*');
  VRefPtr<VIntlMgr> manager = Make(dialect, current->GetCollator()->GetDialectCode(), 1);
  // The current manager serves the other tests too, so its wild character goes back to '@' before
  // the first assertion that could leave the test early.
  current->Reset();
  ASSERT_TRUE(manager);
  EXPECT_NE(manager.Get(), current);
  EXPECT_NE(manager->GetCollator(), current->GetCollator());
  // '@' is the wild character of a fresh collator. Create does not carry the '*' over, whereas
  // Clone, tested below, does.
  EXPECT_EQ(manager->GetWildChar(), '@');
  EXPECT_EQ(manager->GetDialectCode(), dialect);
  EXPECT_EQ(manager->GetRefCount(), 1u);
  EXPECT_EQ(current->GetRefCount(), countBefore);
  EXPECT_EQ(Text(manager->GetDecimalSeparator()), Text(current->GetDecimalSeparator()));
}

// In a fresh process the process object makes its manager with
// Create(0, 0, 1), which asks the task layer for the current manager to
// copy; neither that nor a later Create may wait on itself.
TEST(VIntlMgrCreate, TheFirstManagerOfAProcessDoesNotWaitOnItself) {
  // The child process starts afresh.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // In the "threadsafe" style the test program is run again for the child. A child that was merely
  // forked would inherit a current manager already made by this process, and the first creation
  // would not be tested. The checks below are EXPECT_ ones, which do not return early, so the old
  // style is restored in the end.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A wait on itself ends at the alarm, failing the test.
  EXPECT_EXIT(
      {
        alarm(20);
        std::_Exit(VTask::GetCurrentIntlManager() != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Here Create is the first call of the process and the current manager is asked for afterwards.
  // std::_Exit ends the child without running exit handlers or static destructors, so the exit
  // code reflects nothing but the check.
  EXPECT_EXIT(
      {
        alarm(20);
        VIntlMgr* manager = VIntlMgr::Create(1036, 1036, 1);
        const bool made = manager != nullptr && VTask::GetCurrentIntlManager() != nullptr;
        if (manager != nullptr) manager->Release();
        std::_Exit(made ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(VIntlMgrCreate, CloneCopiesEverythingAndTheCollator) {
  VRefPtr<VIntlMgr> original = Make(1031, 1031);
  // The mark must survive Clone, and resetting the copy must not reach the original. Together with
  // the differing collator pointers this shows a deep copy of the collator.
  original->GetCollator()->SetWildChar('*');
  VRefPtr<VIntlMgr> copy = AdoptRef(original->Clone());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetRefCount(), 1u);
  EXPECT_NE(copy->GetCollator(), original->GetCollator());
  EXPECT_EQ(copy->GetCollator()->GetDialectCode(), 1031u);
  EXPECT_EQ(copy->GetWildChar(), '*');
  EXPECT_EQ(copy->GetDialectCode(), 1031u);
  EXPECT_STREQ(copy->GetLocaleID(), original->GetLocaleID());
  EXPECT_EQ(Text(copy->GetShortDatePattern()), Text(original->GetShortDatePattern()));
  EXPECT_EQ(copy->GetDateOrder(), original->GetDateOrder());
  copy->Reset();
  EXPECT_EQ(copy->GetWildChar(), '@');
  EXPECT_EQ(original->GetWildChar(), '*');

  VString dump;
  copy->DebugDump(dump);
  EXPECT_NE(Text(dump).find("1031"), std::string::npos);
}

TEST(VIntlMgrCreate, IdleHooksDoNothing) {
  VRefPtr<VIntlMgr> manager = Make(1033, 1033);
  EXPECT_TRUE(VIntlMgr::Init());
  EXPECT_EQ(VIntlMgr::_GetMecabModel(), nullptr);
  // These answers are constants, not classifications: 'A' is not reported as upper case, nor 'a'
  // as lower. Code that needs character classes has to use IsAlpha, IsDigit and their like, tested
  // below.
  EXPECT_EQ(manager->CharType('a'), 0u);
  EXPECT_FALSE(manager->IsUpper('A'));
  EXPECT_FALSE(manager->IsLower('a'));
  EXPECT_FALSE(manager->IsSymbol32('+'));
  VString name = U(u"kept");
  // Both name lookups fail without touching the output, so the caller's old text remains.
  EXPECT_FALSE(manager->GetLocalizedLanguageName(1036, name));
  EXPECT_FALSE(manager->GetLocalizedLanguageNameFromBCP47(U(u"fr"), name));
  EXPECT_EQ(Text(name), "kept");
}

// ------------------------------------------------------------------ collation

TEST(VIntlMgrCollation, ForwardsToTheCollator) {
  VRefPtr<VIntlMgr> manager = Make(1033, 1033);
  // The '@' in the second text is the wild character. In a like comparison "ABC@" matches
  // "abcdef", with '@' covering "def"; in a plain comparison it is an ordinary character.
  const VString a = U(u"abcdef"), b = U(u"ABC@"), c = U(u"abd");
  EXPECT_EQ(manager->CompareString(a.GetCPointer(), 6, c.GetCPointer(), 3, true), CR_SMALLER);
  // The last argument asks for a strict comparison. Without it "abc" and "ABC" are equal; with it
  // they differ.
  EXPECT_TRUE(manager->EqualString(a.GetCPointer(), 3, U(u"ABC").GetCPointer(), 3, false));
  EXPECT_FALSE(manager->EqualString(a.GetCPointer(), 3, U(u"ABC").GetCPointer(), 3, true));
  EXPECT_EQ(manager->CompareString_Like(a.GetCPointer(), 6, b.GetCPointer(), 4, false), CR_EQUAL);
  EXPECT_TRUE(manager->EqualString_Like(a.GetCPointer(), 6, b.GetCPointer(), 4, false));

  VCompareOptions options;
  options.SetDiacritical(false);
  // Still without the like option, so '@' has to match literally and the texts differ.
  EXPECT_NE(manager->CompareString(a.GetCPointer(), 6, b.GetCPointer(), 4, options), CR_EQUAL);
  options.SetLike(true);
  EXPECT_EQ(manager->CompareString(a.GetCPointer(), 6, b.GetCPointer(), 4, options), CR_EQUAL);
  // "abc" and "ABC" differ just in case, so this shows that the diacritical option makes the
  // comparison sensitive to case as well.
  options.SetDiacritical(true);
  EXPECT_NE(manager->CompareString(a.GetCPointer(), 6, b.GetCPointer(), 4, options), CR_EQUAL);

  VString signature;
  manager->GetStringComparisonAlgorithmSignature(signature);
  // rfind with position 0 can match at the start only, which makes this a prefix test. The
  // remainder of the signature is not fixed here.
  EXPECT_EQ(Text(signature).rfind("system:", 0), 0u);
}

// ------------------------------------------------------------------ localization folders

TEST(VIntlMgrLocalization, FolderNamesOfADialect) {
  struct Case {
    DialectCode fDialect;
    std::vector<std::string> fNames;
  };
  // The names run from the RFC3066 tag with '-' and then '_', through the bare language and the
  // BCP47 tag with '_', to the English name. Repeated names are dropped: for 1036 the tag is just
  // "fr", so the first three forms shrink to one. A dialect without a row leaves the list empty,
  // and the old entry is gone as well.
  const Case cases[] = {
      {2057, {"en-gb.lproj", "en_gb.lproj", "en.lproj", "en_GB.lproj", "English.lproj"}},
      {1036, {"fr.lproj", "fr_FR.lproj", "French.lproj"}},
      {2052, {"zh-Hans.lproj", "zh_Hans.lproj", "zh.lproj", "zh_CN.lproj", "Chinese.lproj"}},
      {94, {"am.lproj", "Amharic.lproj"}},
      {5000, {}},
  };
  for (const Case& c : cases) {
    std::vector<VString> names = {U(u"old")};
    VIntlMgr::GetLocalizationFolderNames(c.fDialect, names);
    std::vector<std::string> shown;
    for (const VString& name : names) shown.push_back(Text(name));
    EXPECT_EQ(shown, c.fNames) << c.fDialect;
  }
}

// The localization folders a resources folder holds (relative POSIX paths;
// a name ending with '/' is a folder, any other a file).
std::string PosixOf(const VFilePath& inPath, const std::string& inRoot) {
  VString posix;
  inPath.GetPosixPath(posix);
  const std::string text = to_string(posix);
  // The root and its slash are cut off, so that expected paths do not depend on where the
  // temporary folder lies. A path outside the root comes back whole and shows up in the failure
  // message.
  return text.compare(0, inRoot.size() + 1, inRoot + "/") == 0 ? text.substr(inRoot.size() + 1) : text;
}

TEST(VIntlMgrLocalization, FoldersAndFilesOfADialectInAResourcesFolder) {
  struct Case {
    const char* fName;
    DialectCode fDialect;
    std::vector<std::string> fEntries;
    std::vector<std::string> fFolders;
    const char* fFile;  // null: none
    bool fHasFolders;
  };
  // Folders are visited in the order of the names tested above, and a later folder that holds the
  // file replaces an earlier find. For 2057 both en-gb.lproj and en.lproj hold a.txt, and en.lproj
  // wins because its name comes later. The flag tells whether localization folders exist at all,
  // so it can be true while no file is found. In the row "a file is no folder", a plain file named
  // fr.lproj is passed over and a folder named a.txt does not count as the file.
  const Case cases[] = {
      {"the last folder found wins", 1036, {"fr.lproj/a.txt", "French.lproj/a.txt", "de.lproj/a.txt"},
       {"fr.lproj/", "French.lproj/"}, "French.lproj/a.txt", true},
      {"a folder without the file is passed", 1036, {"fr.lproj/a.txt", "French.lproj/b.txt"},
       {"fr.lproj/", "French.lproj/"}, "fr.lproj/a.txt", true},
      {"every form of the name, in order", 2057,
       {"English.lproj/", "en_GB.lproj/", "en.lproj/a.txt", "en_gb.lproj/", "en-gb.lproj/a.txt"},
       {"en-gb.lproj/", "en_gb.lproj/", "en.lproj/", "en_GB.lproj/", "English.lproj/"}, "en.lproj/a.txt", true},
      {"folders without the file", 1036, {"fr_FR.lproj/", "fr.lproj/b.txt"}, {"fr.lproj/", "fr_FR.lproj/"}, nullptr,
       true},
      {"another language's folder only", 1036, {"de.lproj/a.txt", "a.txt"}, {}, nullptr, false},
      {"a file is no folder", 1036, {"fr.lproj", "French.lproj/a.txt/"}, {"French.lproj/"}, nullptr, true},
      {"a dialect without a row", 5000, {"fr.lproj/a.txt"}, {}, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    testing::TempFolder resources;
    for (const std::string& entry : c.fEntries) {
      // A trailing slash asks for an empty folder. Other entries are files, whose parent folder
      // has to exist before they can be written.
      if (entry.back() == '/') {
        std::filesystem::create_directories(resources / entry);
      } else {
        std::filesystem::create_directories(std::filesystem::path(resources / entry).parent_path());
        resources.Write(entry, "x");
      }
    }
    std::vector<VRefPtr<VFolder>> folders;
    // The return value must agree with the list: true just when a folder was found.
    EXPECT_EQ(VIntlMgr::GetLocalizationFoldersWithDialect(c.fDialect, resources.FolderPath(), folders),
              !c.fFolders.empty());
    std::vector<std::string> found;
    for (const VRefPtr<VFolder>& folder : folders) found.push_back(PosixOf(folder->GetPath(), resources.Path()));
    EXPECT_EQ(found, c.fFolders);

    // Starting from the opposite of the expected value makes the test fail if the call never
    // writes the flag.
    bool hasFolders = !c.fHasFolders;
    VRefPtr<VFile> file = AdoptRef(
        VIntlMgr::RetainLocalizationFile(resources.FolderPath(), VString("a.txt"), c.fDialect, &hasFolders));
    EXPECT_EQ(file ? PosixOf(file->GetPath(), resources.Path()) : "none", c.fFile != nullptr ? c.fFile : "none");
    if (file) {
      // The file comes with one reference owned by the caller, taken over by AdoptRef above.
      // Keeping the returned pointer raw without releasing it would leak the file.
      EXPECT_EQ(file->GetRefCount(), 1u);
    }
    EXPECT_EQ(hasFolders, c.fHasFolders);
  }
}

TEST(VIntlMgrLocalization, APathThatNamesNoFolderHasNoLocalizations) {
  testing::TempFolder resources;
  std::filesystem::create_directories(resources / "fr.lproj");
  resources.Write("fr.lproj/a.txt", "x");
  // Neither path names a folder. The second is built as a file path, and it yields nothing
  // although a folder of that name exists on disk and the file lies inside it.
  const VFilePath paths[] = {VFilePath(), resources.FilePath("fr.lproj")};
  for (const VFilePath& path : paths) {
    std::vector<VRefPtr<VFolder>> folders;
    EXPECT_FALSE(VIntlMgr::GetLocalizationFoldersWithDialect(1036, path, folders));
    EXPECT_TRUE(folders.empty());
    bool hasFolders = true;
    VRefPtr<VFile> file = AdoptRef(VIntlMgr::RetainLocalizationFile(path, VString("a.txt"), 1036, &hasFolders));
    EXPECT_FALSE(file);
    EXPECT_FALSE(hasFolders);
  }
  // Found folders are appended to what the list held; no flag to fill.
  std::vector<VRefPtr<VFolder>> folders{AdoptRef(new VFolder(resources.FolderPath()))};
  EXPECT_TRUE(VIntlMgr::GetLocalizationFoldersWithDialect(1036, resources.FolderPath(), folders));
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(PosixOf(folders[1]->GetPath(), resources.Path()), "fr.lproj/");
  // The flag argument is left out here, so the method has to work without a place to write it.
  VRefPtr<VFile> file = AdoptRef(VIntlMgr::RetainLocalizationFile(resources.FolderPath(), VString("a.txt"), 1036));
  EXPECT_TRUE(file);
}

// ------------------------------------------------------------------ characters

TEST(VIntlMgrCharacters, Classes) {
  VRefPtr<VIntlMgr> manager = Make(1033, 1033);
  // Tab and line feed are not spaces for this method, unlike for the C function isspace, while the
  // no-break, zero-width and ideographic spaces are. Code that splits lines or columns has to test
  // for the control characters itself.
  EXPECT_FALSE(manager->IsSpace(0x09));
  EXPECT_FALSE(manager->IsSpace(0x0A));
  EXPECT_TRUE(manager->IsSpace(0x20));
  EXPECT_TRUE(manager->IsSpace(0xA0, true));
  EXPECT_TRUE(manager->IsSpace(0x200B));
  EXPECT_FALSE(manager->IsSpace(0x200C));
  EXPECT_TRUE(manager->IsSpace(0x3000));

  EXPECT_TRUE(manager->IsAlpha('a'));
  EXPECT_TRUE(manager->IsAlpha(0x00E9));
  EXPECT_TRUE(manager->IsAlpha(0x4E00));
  EXPECT_FALSE(manager->IsAlpha('1'));
  EXPECT_TRUE(manager->IsDigit('7'));
  EXPECT_TRUE(manager->IsDigit(0x0661));
  EXPECT_TRUE(manager->IsDigit(0xFF19));
  EXPECT_FALSE(manager->IsDigit('a'));
  EXPECT_TRUE(manager->IsPunctuation('!'));
  EXPECT_TRUE(manager->IsPunctuation(0xFF61));
  EXPECT_FALSE(manager->IsPunctuation('a'));

  EXPECT_EQ(manager->CharDigitValue('7'), 7u);
  EXPECT_EQ(manager->CharDigitValue('0'), 0u);
  // A digit value exists for ASCII digits here, and 0xFFFFFFFF means none. IsDigit accepts U+0661,
  // but U+0667 from the same Arabic-Indic range has no value, so a true IsDigit does not promise a
  // usable number.
  EXPECT_EQ(manager->CharDigitValue('a'), 0xFFFFFFFFu);
  EXPECT_EQ(manager->CharDigitValue(0x0667), 0xFFFFFFFFu);
}

TEST(VIntlMgrCharacters, MacRomanClasses) {
  struct Case {
    uint8_t fChar;
    bool fKinds[6];
  };
  // The six flags are the expected answers for kinds 0 to 5. Kind 0 is the widest and takes blank
  // and tab but not line feed; kind 5 takes the digit alone. Letters above 127, such as 0x8E, pass
  // kinds 0 to 2 and fail 3 and 4, which take just ASCII letters and the underscore, with digits
  // added in kind 3.
  const Case cases[] = {
      {'a', {true, true, true, true, true, false}},
      {'7', {true, true, false, true, false, true}},
      {'_', {true, true, true, true, true, false}},
      {' ', {true, false, false, false, false, false}},
      {9, {true, false, false, false, false, false}},
      {10, {false, false, false, false, false, false}},
      {127, {false, false, false, false, false, false}},
      {0x8E, {true, true, true, false, false, false}},
      {174, {true, true, true, false, false, false}},
      {205, {true, true, true, false, false, false}},
      {208, {true, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    for (uint8_t kind = 0; kind < 6; ++kind)
      EXPECT_EQ(VIntlMgr::IsAMacCharacter(c.fChar, kind), c.fKinds[kind]) << int(c.fChar) << " kind " << int(kind);
    // A kind past the last one is answered with false, not treated as an error.
    EXPECT_FALSE(VIntlMgr::IsAMacCharacter(c.fChar, 6));
  }
}

TEST(VIntlMgrCharacters, CaseMappingTakesTheRoomItNeeds) {
  VRefPtr<VIntlMgr> manager = Make(1033, 1033);
  // U+0390 upper-cases to three units: every buffer size is outgrown, on
  // the stack (100, 200 units) and on the heap (300 units and more).
  for (int count : {1, 100, 170, 171, 200, 255, 256, 300, 2000}) {
    VString text;
    for (int i = 0; i < count; ++i) text.AppendUniChar(0x0390);
    manager->ToUpperLowerCase(text, false, true);
    // The length triples, so a buffer sized for the source text is too small even for a single
    // character. 171 characters, for example, become 513 units.
    ASSERT_EQ(text.GetLength(), 3 * count) << count;
    for (int i = 0; i < count; ++i) {
      // GetUniChar counts from 1. For i = 1 the three checks read units 4, 5 and 6, the second
      // character's iota, diaeresis and acute.
      ASSERT_EQ(text.GetUniChar(3 * i + 1), 0x0399) << count;
      ASSERT_EQ(text.GetUniChar(3 * i + 2), 0x0308) << count;
      ASSERT_EQ(text.GetUniChar(3 * i + 3), 0x0301) << count;
    }
  }
  VString mixed = U(u"Stra\u00dfe \u0130x");
  manager->ToUpperLowerCase(mixed, false, true);
  EXPECT_EQ(Show(mixed), "STRASSE \\u0130X");
  manager->ToUpperLowerCase(mixed, false, false);
  EXPECT_EQ(Show(mixed), "strasse i\\u0307x");
  VString empty;
  manager->ToUpperLowerCase(empty, false, true);
  EXPECT_TRUE(empty.IsEmpty());
}

// ------------------------------------------------------------------ words

TEST(VIntlMgrWords, SplitsAtEveryUnitThatIsNoLetterOrDigit) {
  VRefPtr<VIntlMgr> manager = Make(1040, 1040);
  struct Case {
    const char16_t* fText;
    std::vector<std::pair<int, int>> fWords;
  };
  // Words are pairs of start and length, counted from 1. In "l'amico va" the apostrophe is unit 2
  // and the blank unit 8, leaving {1, 1}, {3, 5} and {9, 2}. The manager is Italian, yet the
  // apostrophe splits like any other sign. A text without words still returns true, with an empty
  // list.
  const Case cases[] = {
      {u"l'amico va", {{1, 1}, {3, 5}, {9, 2}}},
      {u"", {}},
      {u"  ,. ", {}},
      {u"a1 b2\tc3", {{1, 2}, {4, 2}, {7, 2}}},
      {u"caf\u00e9-cr\u00e8me", {{1, 4}, {6, 5}}},
      {u"x\u0001y", {{1, 1}, {3, 1}}},
      {u"\u0661\u0662 \u4e00", {{1, 2}, {4, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, int>> words = {{9, 9}};
    EXPECT_TRUE(manager->GetWordBoundariesWithOptions(U(c.fText), words, kTextOptionAlphaNumWords));
    EXPECT_EQ(words, c.fWords) << Show(U(c.fText));
  }
  std::vector<std::pair<int, int>> words = {{9, 9}};
  EXPECT_FALSE(manager->GetWordBoundariesWithOptions(U(u"a b"), words, 0));
  EXPECT_TRUE(words.empty());
  // With options 0 no way of splitting is chosen: a text with content fails, but an empty text
  // succeeds because there is nothing to split.
  EXPECT_TRUE(manager->GetWordBoundariesWithOptions(VString(), words, 0));
  EXPECT_TRUE(manager->_IsItaDeadChar('\''));
  EXPECT_TRUE(manager->_IsItaDeadChar(0x1F));
  EXPECT_FALSE(manager->_IsItaDeadChar('z'));
}

TEST(VIntlMgrWords, Helpers) {
  // The arguments are the start of the word, counted from 1, and its length. The apostrophe has to
  // be the word's second unit, with a vowel after it.
  EXPECT_TRUE(VIntlMgr::_HasApostropheSecondFollowedByVowel(U(u"l'amico"), 1, 7));
  // The word "l'Homme" begins at unit 11 and has 7 units. The typographic apostrophe counts like
  // the straight one, and H counts like a vowel, as does Y in the next check.
  EXPECT_TRUE(VIntlMgr::_HasApostropheSecondFollowedByVowel(U(u"dell'uomo l\u2019Homme"), 11, 7));
  EXPECT_TRUE(VIntlMgr::_HasApostropheSecondFollowedByVowel(U(u"d'Yeu"), 1, 5));
  EXPECT_FALSE(VIntlMgr::_HasApostropheSecondFollowedByVowel(U(u"l'x..."), 1, 6));
  // A vowel follows the apostrophe here as well, but three units are too few for the rule to
  // apply.
  EXPECT_FALSE(VIntlMgr::_HasApostropheSecondFollowedByVowel(U(u"l'a"), 1, 3));
  EXPECT_FALSE(VIntlMgr::_HasApostropheSecondFollowedByVowel(U(u"lamico"), 1, 6));
  // Ranges outside the text are no words.
  EXPECT_FALSE(VIntlMgr::_HasApostropheSecondFollowedByVowel(U(u"l'amico"), 5, 7));
  // Start 0 with length 7 would end inside the text, but positions begin at 1, so the range is
  // rejected.
  EXPECT_FALSE(VIntlMgr::_HasApostropheSecondFollowedByVowel(U(u"l'amico"), 0, 7));
  EXPECT_FALSE(VIntlMgr::_HasApostropheSecondFollowedByVowel(U(u"l'amico"), -100, 0x7FFFFFFF));

  struct Case {
    const char16_t* fText;
    int fStart;
    int fLength;
    bool fKeepDots;
    bool fFound;
    std::vector<std::pair<int, int>> fRanges;
  };
  const Case cases[] = {
      {u"a.b", 1, 3, true, true, {{1, 1}, {2, 1}, {3, 1}}},
      {u"a.b", 1, 3, false, true, {{1, 1}, {3, 1}}},
      {u"ab", 1, 2, true, false, {}},
      {u"..a.", 1, 4, true, true, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {u"x www.site.org", 3, 12, false, true, {{3, 3}, {7, 4}, {12, 3}}},
      {u"a.b", 2, 100, false, true, {{3, 1}}},
      {u"a.b", 4, 2, true, false, {}},
      {u"a.b", 1, -3, true, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, int>> ranges;
    EXPECT_EQ(VIntlMgr::_SplitWordRangeOnDot(U(c.fText), c.fStart, c.fLength, ranges, c.fKeepDots), c.fFound)
        << Show(U(c.fText));
    EXPECT_EQ(ranges, c.fRanges) << Show(U(c.fText));
  }
}

TEST(VIntlMgrWords, FindsWholeWords) {
  VRefPtr<VIntlMgr> manager = Make(1033, 1033);
  VCompareOptions options;
  struct Case {
    const char16_t* fText;
    const char16_t* fWord;
    bool fLike;
    bool fFound;
  };
  // A hit inside a longer word does not end the search: in "concat cat" the first one is rejected
  // and the second counts. Case is ignored with these options. The pattern "c@" has to cover a
  // whole word and works just with the like option. An empty word is never found.
  const Case cases[] = {
      {u"the cat sat", u"cat", false, true},   {u"the cat sat", u"CAT", false, true},
      {u"the cat sat", u"at", false, false},   {u"the cat sat", u"sat", false, true},
      {u"concat cat", u"cat", false, true},    {u"concat", u"cat", false, false},
      {u"the cat sat", u"c@", true, true},     {u"the cat sat", u"x@", true, false},
      {u"the cat sat", u"c@", false, false},   {u"the cat sat", u"", false, false},
      {u"", u"cat", false, false},
  };
  for (const Case& c : cases) {
    options.SetLike(c.fLike);
    EXPECT_EQ(manager->FindWord(U(c.fText), U(c.fWord), options), c.fFound)
        << Show(U(c.fText)) << " / " << Show(U(c.fWord));
  }
}

TEST(VIntlMgrWords, FindsStringsFilteredByWords) {
  VRefPtr<VIntlMgr> manager = Make(1033, 1033);
  using Found = std::vector<std::pair<int, int>>;
  struct Case {
    const char16_t* fText;
    const char16_t* fPattern;
    EFindStringMode fMode;
    bool fAll;
    Found fFound;
  };
  // In "cat concat cats" the pattern occurs at 1, 8 and 12. The hit at 8 closes a word and the one
  // at 12 opens one, so those modes keep two hits each and the whole-word mode keeps the first
  // alone. After a hit the search goes on behind it, hence {1, 2} and {3, 2} in "aaaa" and none at
  // 2. Without fAll it stops at the first hit that passes the mode, not at the first hit: {8, 3}
  // in "concat cat".
  const Case cases[] = {
      {u"cat concat cats", u"cat", eFindContains, true, {{1, 3}, {8, 3}, {12, 3}}},
      {u"cat concat cats", u"cat", eFindWholeWords, true, {{1, 3}}},
      {u"cat concat cats", u"cat", eFindStartsWord, true, {{1, 3}, {12, 3}}},
      {u"cat concat cats", u"cat", eFindEndsWord, true, {{1, 3}, {8, 3}}},
      {u"cat concat cats", u"cat", eFindEndsWord, false, {{1, 3}}},
      {u"concat cat", u"cat", eFindWholeWords, false, {{8, 3}}},
      {u"cat concat cats", u"CAT", eFindContains, true, {{1, 3}, {8, 3}, {12, 3}}},
      {u"aaaa", u"aa", eFindContains, true, {{1, 2}, {3, 2}}},
      {u"cat", u"", eFindContains, true, {}},
      {u"", u"cat", eFindContains, true, {}},
      {u"dog", u"cat", eFindContains, true, {}},
  };
  for (const Case& c : cases) {
    // The stale pair must be gone even for an empty pattern or text, where nothing is searched.
    Found found = {{9, 9}};
    manager->FindStrings(U(c.fText), U(c.fPattern), c.fMode, false, found, c.fAll);
    EXPECT_EQ(found, c.fFound) << Show(U(c.fText)) << " / " << Show(U(c.fPattern)) << " mode " << c.fMode;
  }
}

TEST(VIntlMgrWords, EmptyMatchesCannotHoldTheSearch) {
  // A soft hyphen is ignorable: the collator finds it everywhere, with a
  // matched length of 0.
  VRefPtr<VIntlMgr> manager = Make(1033, 1033);
  const VString text = U(u"ab cd");
  const VString word = U(u"abcd");
  const VString ignorable = U(u"\u00ad");
  for (const VString* searched : {&text, &word}) {
    int matched = -1;
    // First the precondition: the collator really reports position 1 with a matched length of 0
    // for both texts. If it did not, the checks below would prove nothing about empty matches.
    ASSERT_EQ(manager->GetCollator()->FindString(searched->GetCPointer(), searched->GetLength(),
                                                 ignorable.GetCPointer(), 1, false, &matched),
              1)
        << Show(*searched);
    ASSERT_EQ(matched, 0) << Show(*searched);
  }
  // Every unit gives one empty match, and the search ends at the text's end.
  using Found = std::vector<std::pair<int, int>>;
  Found found;
  // A search that moved on by the matched length would stay at unit 1 for good. It has to advance
  // by at least one unit, so the five units of "ab cd" give five matches.
  manager->FindStrings(text, ignorable, eFindContains, false, found, true);
  EXPECT_EQ(found, (Found{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
  // Positions 2 and 5 lie inside the words "ab" and "cd".
  manager->FindStrings(text, ignorable, eFindWholeWords, false, found, true);
  EXPECT_EQ(found, (Found{{1, 0}, {3, 0}, {4, 0}}));
  VCompareOptions options;
  // Position 1 begins the word, but a match of length 0 does not cover it, so it is no whole word.
  // The call also has to come to an end.
  EXPECT_FALSE(manager->FindWord(word, ignorable, options));
}

TEST(VIntlMgrWords, BidiRunsAndConversions) {
  VRefPtr<VIntlMgr> manager = Make(1037, 1037);
  const VString text = U(u"abc\r");
  std::vector<VBidiRun> runs = {VBidiRun(5, 5, 5, 5)};
  std::vector<int> visual = {7};
  // Old entries are replaced by a single run for the whole text. With the last argument true the
  // closing carriage return is left out, so four units give a run of length 3. The direction
  // argument 1 yields embedding level 1.
  EXPECT_TRUE(manager->GetBidiRuns(text.GetCPointer(), 4, runs, visual, 1, true));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].fStart, 0);
  EXPECT_EQ(runs[0].fLength, 3);
  EXPECT_EQ(runs[0].fValue, 0);
  EXPECT_EQ(runs[0].fEmbeddingLevel, 1);
  EXPECT_EQ(visual, std::vector<int>{0});
  // With the last argument false the carriage return belongs to the run, which then has length 4.
  // A false result does not mean an empty output: the run is filled in here, at level 0.
  EXPECT_FALSE(manager->GetBidiRuns(text.GetCPointer(), 4, runs, visual, 2, false));
  EXPECT_EQ(runs[0].fLength, 4);
  EXPECT_EQ(runs[0].fEmbeddingLevel, 0);
  // No text at all still produces one run, of length 0, so runs[0] may be read afterwards.
  EXPECT_FALSE(manager->GetBidiRuns(nullptr, 0, runs, visual, 0, true));
  EXPECT_EQ(runs[0].fLength, 0);

  VString logical;
  // Success for an empty text and for a lone carriage return, failure for a text with letters.
  EXPECT_TRUE(manager->TextLogicalToVisual(logical, 0));
  logical = U(u"\r");
  EXPECT_TRUE(manager->TextLogicalToVisual(logical, 0));
  logical = U(u"ab");
  EXPECT_FALSE(manager->TextLogicalToVisual(logical, 0));

  char source[] = "hello";
  char destination[8] = {};
  // The size goes in as the room in the destination and comes out as the number of bytes written.
  // With room for 3, "hello" is cut to "hel" and the call still succeeds. The terminating zero
  // comes from the zeroed array, not from the call.
  int size = 3;
  EXPECT_TRUE(manager->DebugConvertString(source, 5, VTC_UTF_8, destination, size, VTC_UTF_8));
  EXPECT_EQ(size, 3);
  EXPECT_STREQ(destination, "hel");
  size = 8;
  // Between two different encodings nothing is converted, and the size keeps the value passed in.
  EXPECT_FALSE(manager->DebugConvertString(source, 5, VTC_UTF_8, destination, size, VTC_UTF_16));
  EXPECT_EQ(size, 8);
}

// ------------------------------------------------------------------ locale texts

TEST(VIntlMgrLocale, ScansShortTimePatterns) {
  struct Case {
    const char16_t* fPattern;
    bool fAmPm;
    const char* fSeparator;
  };
  // The separator is the first unquoted unit that is no letter, wherever it stands: in "a h:mm"
  // that is the blank, not the colon. Text in single or double quotes is skipped, so the a in
  // "\"a\"HH:mm" sets no AM/PM flag, and an unclosed quote swallows the remainder of the pattern.
  const Case cases[] = {
      {u"HH.mm", false, "."},  {u"h:mm a", true, ":"},        {u"a h:mm", true, " "},
      {u"H'h'mm", false, ""},  {u"HH 'o''clock' mm", false, " "}, {u"\"a\"HH:mm", false, ":"},
      {u"'unclosed a", false, ""},
  };
  for (const Case& c : cases) {
    bool amPm = !c.fAmPm;
    // The string has to start empty, because the scan keeps a separator that is already there, as
    // the last check of this test shows.
    VString separator;
    VIntlMgr::_ScanShortTimePattern(U(c.fPattern), amPm, separator);
    EXPECT_EQ(amPm, c.fAmPm) << Show(U(c.fPattern));
    EXPECT_EQ(Text(separator), c.fSeparator) << Show(U(c.fPattern));
  }
  // A separator already known is kept.
  bool amPm = false;
  VString separator = U(u":");
  VIntlMgr::_ScanShortTimePattern(U(u"HH.mm"), amPm, separator);
  EXPECT_EQ(Text(separator), ":");
}

TEST(VIntlMgrLocale, ScansShortDatePatterns) {
  struct Case {
    const char16_t* fPattern;
    EDateOrder fOrder;
    const char* fSeparator;
  };
  // The order follows the first d, M and y outside quotes. If one of the three is missing the
  // answer is MDY: "'y'dd/MM" has its y in quotes and gives MDY although the day comes before the
  // month. The separator is again the first unquoted unit that is no letter, so "d 'de' MMMM 'de'
  // y" yields a blank.
  const Case cases[] = {
      {u"dd.MM.yy", eDateOrder_DMY, "."}, {u"y/MM/dd", eDateOrder_YMD, "/"}, {u"M/d/yy", eDateOrder_MDY, "/"},
      {u"MM-yyyy-dd", eDateOrder_MYD, "-"}, {u"d y M", eDateOrder_DYM, " "}, {u"y.d.M", eDateOrder_YDM, "."},
      {u"d 'de' MMMM 'de' y", eDateOrder_DMY, " "}, {u"'y'dd/MM", eDateOrder_MDY, "/"},
      {u"MM/yy", eDateOrder_MDY, "/"},     {u"", eDateOrder_MDY, ""},
  };
  for (const Case& c : cases) {
    EDateOrder order = eDateOrder_YDM;
    VString separator;
    VIntlMgr::_ScanShortDatePattern(U(c.fPattern), order, separator);
    EXPECT_EQ(order, c.fOrder) << Show(U(c.fPattern));
    EXPECT_EQ(Text(separator), c.fSeparator) << Show(U(c.fPattern));
  }
}

TEST(VIntlMgrLocale, ManagersReadTheirLocalesTexts) {
  struct Case {
    DialectCode fDialect;
    const char* fDecimal;
    const char* fDateSeparator;
    const char* fTimeSeparator;
    bool fAmPm;
    EDateOrder fOrder;
  };
  const Case cases[] = {
      {1033, ".", "/", ":", true, eDateOrder_MDY},
      {1036, ",", "/", ":", false, eDateOrder_DMY},
      {1031, ",", ".", ":", false, eDateOrder_DMY},
      {1041, ".", "/", ":", false, eDateOrder_YMD},
  };
  for (const Case& c : cases) {
    VRefPtr<VIntlMgr> manager = Make(c.fDialect, c.fDialect);
    EXPECT_EQ(Text(manager->GetDecimalSeparator()), c.fDecimal) << c.fDialect;
    EXPECT_EQ(Text(manager->GetDateSeparator()), c.fDateSeparator) << c.fDialect;
    EXPECT_EQ(Text(manager->GetTimeSeparator()), c.fTimeSeparator) << c.fDialect;
    EXPECT_EQ(manager->UseAmPm(), c.fAmPm) << c.fDialect;
    EXPECT_EQ(manager->GetDateOrder(), c.fOrder) << c.fDialect;
    EXPECT_FALSE(manager->GetShortDatePattern().IsEmpty());
    EXPECT_FALSE(manager->GetFullDatePattern().IsEmpty());
    EXPECT_FALSE(manager->GetShortTimePattern().IsEmpty());
    EXPECT_FALSE(manager->GetFullTimePattern().IsEmpty());
    EXPECT_FALSE(manager->GetAMString().IsEmpty());
    EXPECT_FALSE(manager->GetCurrency().IsEmpty());
  }
  VRefPtr<VIntlMgr> english = Make(1033, 1033);
  // The unit before the day-period marker is a narrow no-break space, not a blank. Code that
  // compares or splits such texts at U+0020 would miss it.
  EXPECT_EQ(Text(english->GetShortTimePattern()), "h:mm\\u202Fa");
  EXPECT_EQ(Text(english->GetThousandSeparator()), ",");
  EXPECT_EQ(Text(english->GetCurrency()), "$");
  EXPECT_EQ(Text(english->GetAMString()), "AM");
  EXPECT_EQ(Text(english->GetPMString()), "PM");
}

// ------------------------------------------------------------------ dates and times

VTime FixedTime(short inHour = 14, short inMinute = 3, short inSecond = 9) {
  VTime time;
  // A fixed instant in UTC, a Friday, so that the expected texts depend neither on the clock nor
  // on the zone of the machine. It is day 128 of the year: 31 + 28 + 31 + 30 + 8.
  time.FromUTCTime(2026, 5, 8, inHour, inMinute, inSecond, 0);
  return time;
}

TEST(VIntlMgrDates, FormatsWithAPattern) {
  VRefPtr<VIntlMgr> manager = Make(1033, 1033);
  struct Case {
    const char16_t* fPattern;
    short fHour;
    const char* fText;
  };
  // Several fields have their own widths: "yy" writes all four digits of the year, "HHH" no more
  // than two digits, while "yyyyy" pads to 02026 and nine g pad to 002461168. Hour 0 is 12 for h,
  // 0 for K and 24 for k. Quotes are not removed, so "'T'" comes out with them. The letters in the
  // row "AFQSVWZcequvwz" produce nothing, while x, brackets and the accented letter are copied.
  const Case cases[] = {
      {u"yyyy-MM-dd HH:mm:ss", 14, "2026-05-08 14:03:09"},
      {u"d/M/yy", 14, "8/5/2026"},
      {u"h:mm a", 14, "2:03 PM"},
      {u"hh:mm a", 0, "12:03 AM"},
      {u"K", 0, "0"},
      {u"k", 0, "24"},
      {u"kk", 14, "14"},
      {u"KK", 14, "02"},
      {u"H", 9, "9"},
      {u"HHH", 9, "09"},
      {u"'T'", 14, "'T'"},
      {u"y yyyyy Y", 14, "2026 02026 2026"},
      {u"MMM MMMM MMMMM LLL", 14, "May May M May"},
      {u"EEE EEEE EEEEE EEEEEE", 14, "Fri Friday F Fr"},
      {u"G GGG GGGG GGGGG", 14, "AD AD Anno Domini A"},
      {u"D DD DDDD ddd", 14, "128 128 128 08"},
      {u"g ggggggggg", 14, "2461168 002461168"},
      {u"AFQSVWZcequvwz", 14, ""},
      {u"x[1]\u00e9 ", 14, "x[1]\\u00E9 "},
      {u"", 14, ""},
  };
  for (const Case& c : cases) {
    VString result = U(u"old");
    manager->FormatDateTimeWithPattern(FixedTime(c.fHour), U(c.fPattern), true, nullptr, result);
    EXPECT_EQ(Show(result), c.fText) << Show(U(c.fPattern));
  }

  const VString name = U(u"Floréal");
  VString result;
  manager->FormatDateTimeWithPattern(FixedTime(), U(u"MMMM|MMM|MMMMM|MM"), true, &name, result);
  // The given name replaces the month's name in MMMM and MMM and lends its first letter to MMMMM;
  // MM stays a number. With 7 letters that makes two names, one letter, two digits and three bars:
  // 20 units.
  EXPECT_EQ(result.GetLength(), name.GetLength() * 2 + 1 + 2 + 3);
  EXPECT_TRUE(result.EqualToStringRaw(name + U(u"|") + name + U(u"|F|05")));

  // The pattern may be the result itself.
  VString same = U(u"yyyy");
  // Pattern and result are the same object. Clearing the result before the pattern has been read
  // would lose the pattern and give an empty text.
  manager->FormatDateTimeWithPattern(FixedTime(), same, true, nullptr, same);
  EXPECT_EQ(Text(same), "2026");

  // A very long field is written out in full.
  VString longResult;
  // The width follows the number of letters, so 5000 of them give 4996 zeros before 2026. A fixed
  // field buffer would be too small.
  manager->FormatDateTimeWithPattern(FixedTime(), VString(std::string(5000, 'y').c_str()), true, nullptr,
                                     longResult);
  ASSERT_EQ(longResult.GetLength(), 5000);
  EXPECT_EQ(Text(longResult).substr(4990), "0000002026");
}

TEST(VIntlMgrDates, LocalTimeFollowsTheZoneAtTheValuesDate) {
  VRefPtr<VIntlMgr> manager = Make(1033, 1033);
  VTime winter;
  // A January date, to be set against the May one. Los Angeles is 8 hours behind UTC in winter and
  // 7 in summer, so 14:03 becomes 06:03 here and 07:03 in May. Using today's offset would get one
  // of the two wrong.
  winter.FromUTCTime(2026, 1, 8, 14, 3, 9, 0);
  struct Case {
    const char* fZone;
    VTime fTime;
    const char* fText;
  };
  const Case cases[] = {
      {"Asia/Tokyo", FixedTime(), "2026-05-08 23:03:09 Fri PM"},
      // The date and the week day move with the zone.
      {"Asia/Tokyo", FixedTime(20, 30, 0), "2026-05-09 05:30:00 Sat AM"},
      {"America/Los_Angeles", FixedTime(), "2026-05-08 07:03:09 Fri AM"},
      {"America/Los_Angeles", winter, "2026-01-08 06:03:09 Thu AM"},
      {"America/Los_Angeles", FixedTime(3, 0, 0), "2026-05-07 20:00:00 Thu PM"},
  };
  for (const Case& c : cases) {
    // The zone holds for one round and is restored at its end, so the rows do not affect each
    // other.
    testing::ScopedEnvironment zone(testing::Environment{{"TZ", c.fZone}});
    VString result;
    manager->FormatDateTimeWithPattern(c.fTime, U(u"yyyy-MM-dd HH:mm:ss EEE a"), false, nullptr, result);
    EXPECT_EQ(Text(result), c.fText) << c.fZone;
    // UTC is asked for: the zone plays no part.
    manager->FormatDateTimeWithPattern(FixedTime(), U(u"yyyy-MM-dd HH:mm"), true, nullptr, result);
    EXPECT_EQ(Text(result), "2026-05-08 14:03") << c.fZone;
  }

  testing::ScopedEnvironment zone(testing::Environment{{"TZ", "Asia/Tokyo"}});
  VString text;
  // The last argument false asks for local time. 20:30 UTC on 8 May is 05:30 on 9 May in Tokyo, so
  // the day in the short date moves as well.
  manager->FormatDate(FixedTime(20, 30, 0), text, eOS_SHORT_FORMAT, false);
  EXPECT_EQ(Text(text), "5/9/26");
  manager->FormatTime(FixedTime(), text, eOS_SHORT_FORMAT, false);
  EXPECT_EQ(Show(text), "11:03\\u202FPM");
}

TEST(VIntlMgrDates, ForwardsToThePlatformHalf) {
  VRefPtr<VIntlMgr> manager = Make(1033, 1033);
  VString name = U(u"old");
  // Months count from 1, week days from 0 with Sunday first, so 13 and 0 fail for months while 7
  // and -1 fail for week days. A failure empties the name. The second argument asks for the short
  // form.
  EXPECT_TRUE(manager->GetMonthName(5, false, name));
  EXPECT_EQ(Text(name), "May");
  EXPECT_TRUE(manager->GetMonthName(1, true, name));
  EXPECT_EQ(Text(name), "Jan");
  EXPECT_FALSE(manager->GetMonthName(13, false, name));
  EXPECT_EQ(Text(name), "");
  name = U(u"old");
  EXPECT_FALSE(manager->GetMonthName(0, true, name));
  EXPECT_EQ(Text(name), "");
  EXPECT_TRUE(manager->GetWeekDayName(0, false, name));
  EXPECT_EQ(Text(name), "Sunday");
  name = U(u"old");
  EXPECT_FALSE(manager->GetWeekDayName(7, false, name));
  EXPECT_EQ(Text(name), "");
  name = U(u"old");
  EXPECT_FALSE(manager->GetWeekDayName(-1, true, name));
  EXPECT_EQ(Text(name), "");

  VString text;
  manager->FormatDate(FixedTime(), text, eOS_LONG_FORMAT, true);
  EXPECT_EQ(Text(text), "Friday, May 8, 2026");
  manager->FormatDate(FixedTime(), text, eOS_SHORT_FORMAT, true);
  EXPECT_EQ(Text(text), "5/8/26");
  manager->FormatTime(FixedTime(), text, eOS_SHORT_FORMAT, true);
  EXPECT_EQ(Show(text), "2:03\\u202FPM");
  // The value is in milliseconds: 125 minutes are 7500000, and 7000 more make 2:05:07. The
  // duration is written as if it were a time of day, so the English medium format adds its AM.
  manager->FormatDuration(VDuration(((2 * 60) + 5) * 60000 + 7000), text, eOS_MEDIUM_FORMAT);
  EXPECT_EQ(Show(text), "2:05:07\\u202FAM");
}

}  // namespace
}  // namespace qorv
