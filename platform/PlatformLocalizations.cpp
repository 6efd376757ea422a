/*
 * Finds the .lproj folders of a bundle and picks the one that suits an ordered list of language
 * tags. Each folder name is reduced to a tag, either parsed as one or looked up among English
 * language names; a name that yields no tag takes no part in the matching but can still be
 * returned as the fallback or the first entry. Matching runs on ICU locales, whose answer is led
 * back to the name as the folder spells it. The name table, built on first use, is the only state
 * kept.
 */
#include "platform/PlatformLocalizations.h"

#include <unicode/localematcher.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>

#include "platform/PlatformFolderListing.h"

namespace qorv::platform {

namespace {

constexpr std::string_view kSuffix = ".lproj";

bool IsLetters(const std::string& inText) {
  // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61) and brings no other byte into the range.
  return !inText.empty() &&
         std::all_of(inText.begin(), inText.end(), [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
}

// English language names, lower-cased, to their ISO 639 codes.
const std::map<std::string, std::string>& EnglishLanguageNames() {
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> table;
    for (const char* const* code = icu::Locale::getISOLanguages(); *code != nullptr; ++code) {
      icu::UnicodeString display;
      icu::Locale(*code).getDisplayLanguage(icu::Locale::getEnglish(), display);
      std::string name;
      // ICU gives back the code itself for a language it has no English name for; such entries are
      // left out.
      display.toLower(icu::Locale::getEnglish()).toUTF8String(name);
      // The first (two-letter) code of a name stays.
      if (name != *code) table.emplace(name, *code);
    }
    return table;
  }();
  return names;
}

}  // namespace

std::vector<std::string> GetBundleLocalizations(const std::string& inBundlePath) {
  std::vector<std::string> localizations;
  for (const std::string& name : ListFolderSorted(inBundlePath + "/Contents/Resources", EFolderEntries::kFolders)) {
    // The name must be longer than the suffix, so a folder called just ".lproj" gives no empty
    // localization.
    if (name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
      localizations.push_back(name.substr(0, name.size() - kSuffix.size()));
  }
  return localizations;
}

std::string LanguageTagOfLocalization(const std::string& inName) {
  std::string tag = inName;
  std::replace(tag.begin(), tag.end(), '_', '-');
  const std::string language = tag.substr(0, tag.find('-'));
  // "fr-CA" is parsed as a tag, while "English", seven letters long, goes to the name table. A
  // short name that ICU refuses is not looked up there.
  if (language.size() >= 2 && language.size() <= 3 && IsLetters(language)) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    // "und" parses well but has an empty language, so it counts as naming none.
    if (U_SUCCESS(status) && !locale.isBogus() && *locale.getLanguage() != 0) return locale.toLanguageTag<std::string>(status);
    return std::string();
  }
  std::string lowered = inName;
  for (char& c : lowered) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const auto& names = EnglishLanguageNames();
  auto found = names.find(lowered);
  return found != names.end() ? found->second : std::string();
}

std::string GetPreferredLocalization(const std::vector<std::string>& inLocalizations,
                                     const std::vector<std::string>& inPreferredTags, const std::string& inFallback) {
  if (inLocalizations.empty()) return std::string();
  // Only the localizations that name a language can be matched.
  std::vector<icu::Locale> supported;
  // Kept in step with supported: for {"Base", "en", "fr"} it holds {1, 2}, so a match at 1 leads
  // back to "fr".
  std::vector<size_t> indexes;
  for (size_t i = 0; i < inLocalizations.size(); ++i) {
    const std::string tag = LanguageTagOfLocalization(inLocalizations[i]);
    if (tag.empty()) continue;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    if (U_FAILURE(status)) continue;
    supported.push_back(locale);
    indexes.push_back(i);
  }
  std::vector<icu::Locale> desired;
  for (const std::string& tag : inPreferredTags) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    if (U_SUCCESS(status) && !locale.isBogus()) desired.push_back(locale);
  }
  if (!supported.empty() && !desired.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    // Without a default locale a miss shows as a negative index, which leaves the choice to the
    // fallback below.
    icu::LocaleMatcher matcher =
        icu::LocaleMatcher::Builder().setSupportedLocales(supported.begin(), supported.end()).setNoDefaultLocale().build(
            status);
    if (U_SUCCESS(status)) {
      icu::Locale::RangeIterator<std::vector<icu::Locale>::iterator> wanted(desired.begin(), desired.end());
      icu::LocaleMatcher::Result result = matcher.getBestMatchResult(wanted, status);
      if (U_SUCCESS(status) && result.getSupportedIndex() >= 0)
        return inLocalizations[indexes[static_cast<size_t>(result.getSupportedIndex())]];
    }
  }
  // Compared by exact spelling: "en" is not found in a list that has only "English".
  if (std::find(inLocalizations.begin(), inLocalizations.end(), inFallback) != inLocalizations.end()) return inFallback;
  return inLocalizations.front();
}

}  // namespace qorv::platform
