#include "xml_localization/VComponentManager.h"

#include <sys/stat.h>

#include "platform/PlatformBundle.h"
#include "platform/PlatformFolderListing.h"
#include "platform/PlatformLanguages.h"
#include "platform/PlatformLocalizations.h"

namespace qorv {

namespace {

// The dialect of a localization name of the main bundle; English when no
// table knows it.
DialectCode DialectOfLocalization(const VString& inName) {
  DialectCode dialect = DC_NONE;
  if (VIntlMgr::GetDialectCodeWithISOLanguageName(inName, dialect)) return dialect;
  if (VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(inName, dialect, true, true)) return dialect;
  return DC_ENGLISH_US;
}

// The main bundle's localization the user prefers; empty without a main
// bundle or localizations.
std::string PreferredLocalizationOfMainBundle() {
  const std::string bundle = platform::GetMainBundlePath();
  if (bundle.empty()) return std::string();
  const std::vector<std::string> localizations = platform::GetBundleLocalizations(bundle);
  if (localizations.empty()) return std::string();
  const std::string development = platform::GetBundleInfoString(bundle, "CFBundleDevelopmentRegion").value_or("en");
  return platform::GetPreferredLocalization(localizations, platform::GetPreferredLanguageTags(), development);
}

}  // namespace

DialectCode VComponentManager::GetLocalizationLanguageOfFolder(const std::string& inFolderPath,
                                                               bool inGotoResourceFolder,
                                                               DialectCode inPreferredLanguage) {
  struct stat info;
  if (inFolderPath.empty() || stat(inFolderPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return DC_NONE;
  const std::string scanned = inGotoResourceFolder ? inFolderPath + "/Contents/Resources" : inFolderPath;

  DialectCode wanted = inPreferredLanguage;
  DialectCode found = DC_NONE;
  DialectCode match = DC_NONE;
  bool englishSeen = false;
  if (inPreferredLanguage == 0) {
    wanted = DC_ENGLISH_US;
    // Only without a language of the caller's: a language asked for is not
    // overruled by the user's.
    if (const std::string preferred = PreferredLocalizationOfMainBundle(); !preferred.empty())
      wanted = found = DialectOfLocalization(VString(preferred.c_str()));
  }
  if (wanted != found) {
    const VString suffix(".lproj");
    for (const std::string& folder : platform::ListFolderSorted(scanned, platform::EFolderEntries::kFolders)) {
      if (wanted == found) break;
      const VString name(folder.c_str());
      const int at = name.Find(suffix, 1, false);
      if (at == 0) continue;
      const VString language = name.Before(at);
      bool known = VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(language, found, true, true);
      if (!known) known = VIntlMgr::GetDialectCodeWithISOLanguageName(language, found);
      if (!known) continue;
      if (found == DC_ENGLISH_US) englishSeen = true;
      if (found == wanted) match = found;
    }
  }
  if (match != DC_NONE) return match;
  return englishSeen ? DC_ENGLISH_US : found;
}

}  // namespace qorv
