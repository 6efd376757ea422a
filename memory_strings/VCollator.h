#pragma once
// Collation of UTF-16 texts for one dialect: ordering, equality, search and
// LIKE matching, where a wildcard character ('@' by default) stands for any
// run of characters.
//
// For now the system collator compares UTF-16 units exactly when diacritical
// and folds ASCII case otherwise; locale-aware collation comes later.

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VObject.h"

namespace qorv {

class VIntlMgr;

class VCollator : public VObject, public IRefCountable {
 public:
  explicit VCollator(uint32_t inDialect);

  // Texts are (units, length); positions are 1-based, 0 meaning not found.
  virtual CompareResult CompareString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                      int inPatternSize, bool inDiacritical) = 0;
  virtual bool EqualString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                           bool inDiacritical) = 0;
  virtual int FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                         bool inDiacritical, int* outFoundLength) = 0;
  virtual int ReversedFindString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                 int inPatternSize, bool inDiacritical, int* outFoundLength) = 0;
  virtual bool BeginsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                int inPatternSize, bool inDiacritical, int* outFoundLength);
  virtual bool EndsWithString(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                              int inPatternSize, bool inDiacritical, int* outFoundLength);
  virtual VCollator* Clone() const = 0;
  virtual void SetWildChar(UniChar inWildChar) { fWildChar = inWildChar; }
  virtual void GetStringComparisonAlgorithmSignature(VString& outSignature) const = 0;
  virtual void Reset() { SetWildChar(sDefaultWildChar); }

  CompareResult CompareString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern,
                                   int inPatternSize, bool inDiacritical);
  bool EqualString_Like(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                        bool inDiacritical);

  UniChar GetWildChar() const { return fWildChar; }
  uint32_t GetDialectCode() const { return fDialect; }

  static const UniChar sDefaultWildChar;

 protected:
  uint32_t fDialect;
  UniChar fWildChar;
  uint16_t fOptions = 1;
};

class VCollator_system : public VCollator {
 public:
  static VCollator_system* Create(uint32_t inDialect, VIntlMgr* inIntlMgr);
  VCollator_system(uint32_t inDialect, VIntlMgr* inIntlMgr);

  CompareResult CompareString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                              bool inDiacritical) override;
  bool EqualString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                   bool inDiacritical) override;
  int FindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                 bool inDiacritical, int* outFoundLength) override;
  int ReversedFindString(const UniChar* inText, int inTextSize, const UniChar* inPattern, int inPatternSize,
                         bool inDiacritical, int* outFoundLength) override;
  VCollator* Clone() const override;
  void GetStringComparisonAlgorithmSignature(VString& outSignature) const override;
};

}  // namespace qorv
