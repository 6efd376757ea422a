#pragma once
// The localization interface through which error texts and keyed strings
// are looked up; the localization manager serves it.

#include <cstdint>
#include <cstdio>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VValueBag;

using DialectCode = uint32_t;

class ILocalizer {
 public:
  virtual ~ILocalizer() = default;

  virtual DialectCode GetLocalizationLanguage() const = 0;

  // Looks up "ERR_" + the component's four characters + "_" + the signed
  // number; false when the key has no text.
  virtual bool LocalizeErrorMessage(VError inError, VString& outText) {
    const OsType component = ComponentOfVError(inError);
    // Room for any number: a cut key would find another error's text.
    char key[32];
    std::snprintf(key, sizeof(key), "ERR_%c%c%c%c_%d", static_cast<char>(component >> 24),
                  static_cast<char>(component >> 16), static_cast<char>(component >> 8),
                  static_cast<char>(component), static_cast<int>(NumberOfVError(inError)));
    return LocalizeStringWithKey(VString(key), outText);
  }

  virtual bool LocalizeStringWithKey(const VString& inKey, VString& outText) = 0;
  virtual bool LocalizeStringWithDotStringsKey(const VString& inKey, VString& outText) = 0;
  // The group's bag, retained for the caller; null when there is none.
  virtual const VValueBag* RetainGroupBag(const VString& inGroupID) = 0;
};

}  // namespace qorv
QORV_API_END
