#pragma once
// The localizations of an application bundle on Linux: the ".lproj"
// folders of its "Contents/Resources", named by a language tag ("en",
// "fr_CA", "zh-Hans") or an English language name ("English"). Which one
// the user prefers is decided by ICU's locale matching of the user's
// preferred languages (PlatformLanguages) against them.

#include <string>
#include <vector>

namespace qorv::platform {

// The names before ".lproj" of the bundle's localization folders, sorted;
// empty without any.
std::vector<std::string> GetBundleLocalizations(const std::string& inBundlePath);

// The localization that fits the preferred languages best (most wanted
// first); when none fits, inFallback when it is listed, else the first
// localization. Empty only for an empty list.
std::string GetPreferredLocalization(const std::vector<std::string>& inLocalizations,
                                     const std::vector<std::string>& inPreferredTags, const std::string& inFallback);

// The language tag a localization name stands for ("English" gives "en",
// "pt_BR" gives "pt-BR"); empty when it names no language.
std::string LanguageTagOfLocalization(const std::string& inName);

}  // namespace qorv::platform
