#pragma once
// The component manager. For now only the choice of the language in which
// a bundle is localized; the registry of components and their libraries
// come with the components.

#include "memory_strings/VIntlMgr.h"

namespace qorv {

class VFolder;

class VComponentManager {
 public:
  // The dialect to localize the bundle in this folder in (DC_NONE for a
  // missing folder or no known language). With inPreferredLanguage 0, the
  // user's preferred localization of the process's main bundle when it has
  // any; otherwise inPreferredLanguage (English for 0) when the bundle has
  // a ".lproj" folder for it, else English when it has one, else the
  // language of its last ".lproj" folder by name. With
  // inGotoResourceFolder the ".lproj" folders are looked for in the
  // folder's "Contents/Resources". Any task may ask.
  static DialectCode GetLocalizationLanguage(VFolder* inFolder, bool inGotoResourceFolder,
                                             DialectCode inPreferredLanguage);
};

}  // namespace qorv
