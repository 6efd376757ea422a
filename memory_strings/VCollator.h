#pragma once
// Collation of UTF-16 texts for one dialect: ordering, equality, search and
// LIKE matching, where a wildcard character ('@' by default) stands for any
// run of characters.
//
// VCollator holds the dialect-independent algorithms (LIKE matching,
// begins-with, ends-with) built on four primitives; VCollator_system takes
// them from the platform's locale-aware comparison (XMacStringCompare).
// Diacritical comparisons count case and accents, the others ignore both;
// character width never counts.
//
// Texts are (units, length); positions are 1-based, 0 meaning not found. A
// text with a negative length, or a null pointer with a positive length, is
// never equal to anything, never found and never matched.

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/mac/XMacStringCompare.h"

QORV_API_BEGIN
namespace qorv {

class VIntlMgr;
class VString;

class VCollator : public VObject, public IRefCountable {
 public:
  explicit VCollator(uint32_t inDialect);

  virtual CompareResult CompareString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                      int inPatternSize, bool inDiacritical) = 0;
  virtual bool EqualString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                           bool inDiacritical) = 0;
  // outFoundLength (may be null) receives the length of the match in the
  // text, which may differ from the pattern's.
  virtual int FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                         bool inDiacritical, int* outFoundLength) = 0;
  // The last occurrence.
  virtual int ReversedFindString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                 int inPatternSize, bool inDiacritical, int* outFoundLength) = 0;
  // An empty pattern begins and ends every text, with a found length of 0.
  virtual bool BeginsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                int inPatternSize, bool inDiacritical, int* outFoundLength);
  virtual bool EndsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                              int inPatternSize, bool inDiacritical, int* outFoundLength);
  // A new collator with one reference for the caller.
  virtual VCollator* Clone() const = 0;
  virtual void SetWildChar(UniChar inWildChar) { fWildChar = inWildChar; }
  virtual void GetStringComparisonAlgorithmSignature(VString& outSignature) const = 0;
  virtual void Reset() { SetWildChar(sDefaultWildChar); }
  // LIKE with a wildcard counting only at the ends of the pattern.
  virtual CompareResult _CompareString_Like_IgnoreWildCharInMiddle(const UniChar* inText, int inTextSize,
                                                                   const UniChar* inPattern, int inPatternSize,
                                                                   bool inDiacritical);
  // LIKE with every wildcard counting; a run of them counts as one.
  virtual CompareResult _CompareString_Like_SupportWildCharInMiddle(const UniChar* inText, int inTextSize,
                                                                    const UniChar* inPattern, int inPatternSize,
                                                                    bool inDiacritical);

  // One of the two LIKE comparisons, as the options choose.
  CompareResult CompareString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                   int inPatternSize, bool inDiacritical);
  // Walks plain ASCII itself and leaves the rest to CompareString_Like.
  bool EqualString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                        bool inDiacritical);

  // Whether a LIKE pattern can be answered by a binary search over sorted
  // keys: no wildcard, or one wildcard ending a pattern without kana.
  static bool IsPatternCompatibleWithDichotomyAndDiacritics(const UniChar* inPattern, int inPatternSize);

  UniChar GetWildChar() const { return fWildChar; }
  uint32_t GetDialectCode() const { return fDialect; }
  uint16_t GetOptions() const { return fOptions; }

  static const UniChar sDefaultWildChar;

  // The options bit that makes a wildcard inside a pattern an ordinary
  // character in LIKE comparisons.
  static constexpr uint16_t kLikeIgnoresWildCharInMiddle = 2;

 protected:
  // Successive forward searches, each from the unit after the previous
  // match's first unit: the 1-based position of the last match, or 0.
  int _FindLastOccurrence(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                          bool inDiacritical, int* outFoundLength);

  uint32_t fDialect;
  UniChar fWildChar;
  uint16_t fOptions = 1;
};

class VCollator_system : public VCollator {
 public:
  // The locale is the manager's own when one is given, otherwise one made
  // for the dialect. Null when the platform has no collator for it.
  static VCollator_system* Create(uint32_t inDialect, VIntlMgr* inIntlMgr);
  VCollator_system(uint32_t inDialect, VIntlMgr* inIntlMgr);
  VCollator_system(const VCollator_system& inOther) = default;

  CompareResult CompareString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                              bool inDiacritical) override;
  bool EqualString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                   bool inDiacritical) override;
  int FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                 bool inDiacritical, int* outFoundLength) override;
  int ReversedFindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                         bool inDiacritical, int* outFoundLength) override;
  VCollator* Clone() const override;
  // "system:" and the operating system's version.
  void GetStringComparisonAlgorithmSignature(VString& outSignature) const override;

  bool IsValid() const { return fCompare.IsValid(); }

 private:
  XMacStringCompare fCompare;
};

}  // namespace qorv
QORV_API_END
