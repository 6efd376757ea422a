/*
 * Chooses the dialect in which to localize a bundle. A language given by the caller is searched
 * for among the folder's .lproj sub-folders. With none given, the user's preferred localization of
 * the main bundle settles the answer without a scan, and English is sought if there is no such
 * preference. The helpers turn localization names into dialects, query the platform and list
 * sub-folders in a fixed order.
 */
#include "xml_localization/VComponentManager.h"

#include <algorithm>

#include "files/FileSystemDefs.h"
#include "files/VFolder.h"
#include "platform/PlatformBundle.h"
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
  // A bundle that states no development region is treated as "en".
  const std::string development = platform::GetBundleInfoString(bundle, "CFBundleDevelopmentRegion").value_or("en");
  return platform::GetPreferredLocalization(localizations, platform::GetPreferredLanguageTags(), development);
}

// The names of the folder's sub-folders (links resolved), in name order.
std::vector<VString> SubFolderNames(const VFolder& inFolder) {
  std::vector<VString> names;
  inFolder.Iterate(
      [&names](IFileAttributeAccessor* inEntry) {
        if (IFolder* folder = inEntry->GetFolder()) {
          VString name;
          folder->GetName(name);
          names.push_back(name);
        }
        return true;
      },
      FI_WANT_FOLDERS | FI_RESOLVE_ALIASES);
  // The last resort of GetLocalizationLanguage is the last known language seen, so the result must
  // not depend on the order of iteration.
  std::sort(names.begin(), names.end(),
            [](const VString& inA, const VString& inB) { return inA.CompareToStringRaw(inB) < 0; });
  return names;
}

}  // namespace

DialectCode VComponentManager::GetLocalizationLanguage(VFolder* inFolder, bool inGotoResourceFolder,
                                                       DialectCode inPreferredLanguage) {
  if (inFolder == nullptr || !inFolder->Exists()) return DC_NONE;
  VRefPtr<VFolder> scanned(inFolder);
  if (inGotoResourceFolder) {
    VFilePath resources = inFolder->GetPath();
    resources.ToSubFolder(VString("Contents")).ToSubFolder(VString("Resources"));
    scanned = AdoptRef(new VFolder(resources, inFolder->GetFileSystem()));
  }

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
  // The two are equal here only when the main bundle has given the answer; found then goes
  // straight to the final return.
  if (wanted != found) {
    const VString suffix(".lproj");
    for (const VString& name : SubFolderNames(*scanned)) {
      if (wanted == found) break;
      // Positions start at 1 and 0 means no match: fr.lproj gives 3, and the part before it is fr.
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
  // Must come before the English test: when French is wanted and en.lproj sorts before fr.lproj,
  // englishSeen is already set once the match is found.
  if (match != DC_NONE) return match;
  // With French wanted and only de.lproj and it.lproj present, found ends as Italian; a US English
  // folder among them would win instead.
  return englishSeen ? DC_ENGLISH_US : found;
}

}  // namespace qorv
