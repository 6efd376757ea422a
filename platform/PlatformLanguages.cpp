#include "platform/PlatformLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace qorv::platform {

namespace {

// Longer values are no locale names; the platform read tags into 80 bytes.
constexpr size_t kMaxLocaleName = 64;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c); }
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Lowered(std::string_view inText) {
  std::string result(inText);
  for (char& c : result) c = ToLowerAscii(c);
  return result;
}

// language[_territory][.codeset][@modifier]; "C" and "POSIX" stand alone.
struct LocaleName {
  bool fIsPosix = false;
  std::string fLanguage;  // lower case
  std::string fRegion;    // "FR", "419" or a script such as "Hant"; may be empty
  std::string fModifier;  // lower case; may be empty
};

bool AllOf(std::string_view inText, bool (*inTest)(char)) {
  return std::all_of(inText.begin(), inText.end(), inTest);
}

bool IsCodesetOrModifierUnit(char c) { return IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.'; }

std::optional<LocaleName> ParseLocaleName(std::string_view inName) {
  if (inName.empty() || inName.size() > kMaxLocaleName) return std::nullopt;
  LocaleName result;
  std::string_view base = inName;
  if (size_t at = base.find('@'); at != std::string_view::npos) {
    std::string_view modifier = base.substr(at + 1);
    if (modifier.empty() || !AllOf(modifier, IsCodesetOrModifierUnit)) return std::nullopt;
    result.fModifier = Lowered(modifier);
    base = base.substr(0, at);
  }
  if (size_t dot = base.find('.'); dot != std::string_view::npos) {
    std::string_view codeset = base.substr(dot + 1);
    if (codeset.empty() || !AllOf(codeset, IsCodesetOrModifierUnit)) return std::nullopt;
    base = base.substr(0, dot);
  }
  if (base == "C" || base == "POSIX") {
    result.fIsPosix = true;
    return result;
  }
  std::string_view language = base;
  std::string_view region;
  if (size_t sep = base.find_first_of("_-"); sep != std::string_view::npos) {
    language = base.substr(0, sep);
    region = base.substr(sep + 1);
    if (region.size() < 2 || region.size() > 8 || !AllOf(region, IsAsciiAlnum)) return std::nullopt;
  }
  if (language.size() < 2 || language.size() > 3 || !AllOf(language, IsAsciiLetter)) return std::nullopt;
  result.fLanguage = Lowered(language);
  if (region.size() == 4 && AllOf(region, IsAsciiLetter)) {
    // A script subtag: "Hant".
    result.fRegion = Lowered(region);
    result.fRegion[0] = ToUpperAscii(result.fRegion[0]);
  } else {
    for (char c : region) result.fRegion.push_back(ToUpperAscii(c));
  }
  return result;
}

std::optional<LocaleName> ParseLocaleName(const char* inName) {
  if (inName == nullptr) return std::nullopt;
  return ParseLocaleName(std::string_view(inName, strnlen(inName, kMaxLocaleName + 1)));
}

// Languages that the language table lists only with a region subtag: their
// POSIX names are given the tag of the row that fits, so that a user of
// "zh_CN" or "nb" gets the language and not the fallback, English.
struct SubtagRule {
  const char* fLanguage;
  const char* fRegion;  // null: any region, or none
  const char* fTag;
};

constexpr SubtagRule kSubtagRules[] = {
    {"zh", "TW", "zh-Hant"}, {"zh", "MO", "zh-Hant"}, {"zh", "Hant", "zh-Hant"}, {"zh", "HK", "zh-HK"},
    {"zh", "SG", "zh-SG"},   {"zh", nullptr, "zh-Hans"},                         {"bn", nullptr, "bn-BD"},
    {"lb", nullptr, "lb-LU"}, {"ms", nullptr, "ms-MY"},  {"oc", nullptr, "oc-FR"},  {"ur", nullptr, "ur-PK"},
    {"cy", nullptr, "cy-GB"}, {"fy", nullptr, "fy-NL"},  {"eu", nullptr, "eu-ES"},  {"nb", nullptr, "nb-NO"},
    {"nn", nullptr, "nn-NO"},
};

std::string TagOf(const LocaleName& inName) {
  if (inName.fIsPosix) return "en-US";
  if (inName.fLanguage == "sr") {
    // Serbian rows are told apart by script; Linux names the Latin one by
    // a modifier ("sr_RS@latin"), the Cyrillic one is the default.
    bool latin = inName.fModifier == "latin" || inName.fRegion == "Latn";
    return latin ? "sr-Latn" : "sr-Cyrl";
  }
  for (const SubtagRule& rule : kSubtagRules) {
    if (inName.fLanguage == rule.fLanguage && (rule.fRegion == nullptr || inName.fRegion == rule.fRegion))
      return rule.fTag;
  }
  return inName.fRegion.empty() ? inName.fLanguage : inName.fLanguage + "-" + inName.fRegion;
}

const char* FirstSet(const EnvironmentReader& inGetEnv, std::initializer_list<const char*> inNames) {
  for (const char* name : inNames) {
    const char* value = inGetEnv(name);
    if (value != nullptr && *value != 0) return value;
  }
  return nullptr;
}

const char* ReadProcessEnvironment(const char* inName) { return std::getenv(inName); }

}  // namespace

std::string LanguageTagOfLocaleName(const char* inLocaleName) {
  std::optional<LocaleName> name = ParseLocaleName(inLocaleName);
  return name ? TagOf(*name) : std::string();
}

std::vector<std::string> GetPreferredLanguageTags(const EnvironmentReader& inGetEnv) {
  std::vector<std::string> tags;
  // A list may be as long as the environment allows: repeats are found
  // without going through the whole list each time.
  std::unordered_set<std::string> seen;
  auto add = [&tags, &seen](const std::optional<LocaleName>& inName) {
    if (!inName) return;
    std::string tag = TagOf(*inName);
    if (seen.insert(tag).second) tags.push_back(std::move(tag));
  };
  if (const char* list = inGetEnv("LANGUAGE"); list != nullptr) {
    std::string_view rest(list);
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      add(ParseLocaleName(rest.substr(0, colon)));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Unset, the locale is "C".
  const char* messages = FirstSet(inGetEnv, {"LC_ALL", "LC_MESSAGES", "LANG"});
  add(ParseLocaleName(messages != nullptr ? messages : "C"));
  if (tags.empty()) tags.push_back("en-US");
  return tags;
}

std::vector<std::string> GetPreferredLanguageTags() { return GetPreferredLanguageTags(ReadProcessEnvironment); }

std::string GetCurrentLocaleID(const EnvironmentReader& inGetEnv) {
  const char* formats = FirstSet(inGetEnv, {"LC_ALL", "LC_TIME", "LANG"});
  std::optional<LocaleName> name = ParseLocaleName(formats);
  if (!name || name->fIsPosix) return "en_US";
  std::string id = name->fLanguage;
  if (name->fLanguage == "sr" && name->fModifier == "latin") id += "_Latn";
  if (!name->fRegion.empty()) id += "_" + name->fRegion;
  return id;
}

std::string GetCurrentLocaleID() { return GetCurrentLocaleID(ReadProcessEnvironment); }

}  // namespace qorv::platform
