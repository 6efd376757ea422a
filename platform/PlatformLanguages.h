#pragma once
// The user's languages on Linux, read from the locale environment:
// LANGUAGE (a colon-separated list of preferred languages), then the locale
// in force for messages (the first of LC_ALL, LC_MESSAGES and LANG that is
// set). POSIX locale names ("fr_FR.UTF-8@euro") become language tags that
// the language table of the international settings knows ("fr-FR").

#include <functional>
#include <string>
#include <vector>

namespace qorv::platform {

// Reads one environment variable; null when it is not set.
using EnvironmentReader = std::function<const char*(const char*)>;

// The user's preferred languages, most wanted first; never empty: without
// any usable setting the list is {"en-US"} (the "C" locale).
std::vector<std::string> GetPreferredLanguageTags();
std::vector<std::string> GetPreferredLanguageTags(const EnvironmentReader& inGetEnv);

// The ICU locale id of the user's regional formats (LC_ALL, then LC_TIME,
// then LANG), as "fr_FR"; "en_US" without a usable setting.
std::string GetCurrentLocaleID();
std::string GetCurrentLocaleID(const EnvironmentReader& inGetEnv);

// The language tag of one POSIX locale name ("zh_TW.UTF-8" gives
// "zh-Hant", "C" gives "en-US"); empty when the name is empty, malformed or
// too long to be a locale name.
std::string LanguageTagOfLocaleName(const char* inLocaleName);

}  // namespace qorv::platform
