#pragma once
// International settings of one dialect. For now: the dialect code and its
// collator, through which every language-aware string comparison goes, the
// decimal separator, the space class and locale-independent case mapping and
// normalization.

#include <string>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

namespace qorv {

class VCollator;

using DialectCode = uint32_t;
constexpr DialectCode DC_NONE = 0xFFFFFFFE;
constexpr DialectCode DC_ENGLISH_US = 1033;

// Unicode normalization forms asked of NormalizeString.
enum NormalizationMode : int32_t {
  eNormalizeDecomposed = 2,  // canonical decomposition (NFD)
  eNormalizeComposed = 4     // canonical composition (NFC)
};

class VIntlMgr : public VObject, public IRefCountable {
 public:
  // Dialects 0, -1 and -2 mean the system's.
  static VIntlMgr* Create(DialectCode inDialect, DialectCode inSortDialect = 0, uint8_t inOptions = 1);
  ~VIntlMgr() override;

  DialectCode GetDialectCode() const { return fDialect; }
  VCollator* GetCollator() const { return fCollator; }

  // ---------------------------------------------------------- dialect codes
  // 0, -1 and -2 mean the system dialect (the user's first preferred
  // language, 1033 when it is unknown); any other code is kept.
  static DialectCode ResolveDialectCode(DialectCode inDialect);
  // Tests change the environment: the system dialect is computed again.
  static void ResetSystemDialectForTests();

  static DialectCode GetSystemUIDialectCode();
  static void GetSystemUIDialectCodes(std::vector<DialectCode>& outDialects);
  static bool IsSystemUIDialectIdeographic();

  static bool IsDialectCode(DialectCode inDialect);
  static bool IsRightToLeftDialect(DialectCode inDialect);
  static void GetAllDialects(std::vector<DialectCode>& outDialects);
  static void GetDialectsHavingCollator(std::vector<std::pair<VString, DialectCode>>& outDialects);

  // Columns of the first row of the language table with the code. The
  // pointer forms give null when no row has it; the string forms clear the
  // string first and answer whether it is not empty.
  static const char* GetISO6391LanguageCode(DialectCode inDialect);
  static bool GetISO6391LanguageCode(DialectCode inDialect, VString& outCode);
  static bool GetISO6392LanguageCode(DialectCode inDialect, VString& outCode);
  static bool GetISOLanguageName(DialectCode inDialect, VString& outName);
  static const char* GetISO3166RegionCode(DialectCode inDialect);
  static bool GetISO3166RegionCode(DialectCode inDialect, VString& outCode);
  static bool GetRFC3066BisSubTagRegionCode(DialectCode inDialect, VString& outCode);

  // ISO 639-1, then "-" and the ISO 3166 region when there is one ("en-US").
  static bool GetBCP47LanguageCode(DialectCode inDialect, VString& outCode);
  // ISO 639-1, then the separator and the RFC 3066bis subtag when there is
  // one ("en-gb", "zh_Hans").
  static bool GetRFC3066BisLanguageCodeWithDialectCode(DialectCode inDialect, VString& outCode,
                                                       char inSeparator = '-');
  // A tag "language", "language-region" or "language_region"; the region
  // is matched against the RFC 3066bis subtags. outDialect is 0xFFFFFFFE
  // when the result is false.
  static bool GetDialectCodeWithRFC3066BisLanguageCode(const VString& inTag, DialectCode& outDialect,
                                                       bool inFallBackToLanguage = true,
                                                       bool inUseDefaultSubLanguage = true);
  static bool GetDialectCodeWithRFC3066BisLanguageCode(const char* inLanguage, const char* inRegion,
                                                       DialectCode& outDialect, bool inFallBackToLanguage = true,
                                                       bool inUseDefaultSubLanguage = true);
  // An English language name ("french"); outDialect is left alone when the
  // result is false.
  static bool GetDialectCodeWithISOLanguageName(const VString& inName, DialectCode& outDialect);
  // -1 when either tag is unknown, 4 when equal, 3 when the first has a
  // region and the second only the same language, 2 the reverse, 1 when
  // both have regions and the same language, else 0.
  static int32_t Compare2RFC3066LanguageCodes(const VString& inTag1, const VString& inTag2);
  static uint32_t DialectCodeToScriptCode(DialectCode inDialect);

  // The platform locale of this manager (an ICU locale id such as "fr_FR").
  const char* GetLocaleID() const;
  // The platform locale made for a dialect.
  static std::string CreateLocaleID(DialectCode inDialect);

  CompareResult CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                              bool inDiacritical) const;
  bool EqualString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                   bool inDiacritical) const;
  CompareResult CompareString_Like(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                                   bool inDiacritical) const;
  bool EqualString_Like(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                        bool inDiacritical) const;

  const VString& GetDecimalSeparator() const { return fDecimalSeparator; }
  // U+0020, U+00A0, U+2000 to U+200B and U+3000; tabs and line ends are not
  // spaces. The flag does not change the answer.
  bool IsSpace(UniChar inChar, bool inFlag = false) const;
  // Maps the whole text to upper or lower case, without locale; the text
  // stays as it was when the mapping fails. The flag is not used.
  void ToUpperLowerCase(VString& ioText, bool inFlag, bool inUpper) const;
  // Other modes leave the text alone, as does a failing normalization.
  void NormalizeString(VString& ioText, NormalizationMode inMode) const;

 private:
  explicit VIntlMgr(DialectCode inDialect);

  DialectCode fDialect;
  VCollator* fCollator;
  VString fDecimalSeparator;
};

}  // namespace qorv
