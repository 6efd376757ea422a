#pragma once
// International settings of one dialect. For now: the dialect code and its
// collator, through which every language-aware string comparison goes, the
// decimal separator, the space class and locale-independent case mapping and
// normalization.

#include <string>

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
