#pragma once
// International settings of one dialect. For now: the dialect code and its
// collator, through which every language-aware string comparison goes.

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VObject.h"

namespace qorv {

class VCollator;

using DialectCode = uint32_t;
constexpr DialectCode DC_NONE = 0xFFFFFFFE;
constexpr DialectCode DC_ENGLISH_US = 1033;

class VIntlMgr : public VObject, public IRefCountable {
 public:
  // Dialects 0, -1 and -2 mean the system's.
  static VIntlMgr* Create(DialectCode inDialect, DialectCode inSortDialect = 0, uint8_t inOptions = 1);
  ~VIntlMgr() override;

  DialectCode GetDialectCode() const { return fDialect; }
  VCollator* GetCollator() const { return fCollator; }

  CompareResult CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                              bool inDiacritical) const;
  bool EqualString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                   bool inDiacritical) const;
  CompareResult CompareString_Like(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                                   bool inDiacritical) const;
  bool EqualString_Like(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                        bool inDiacritical) const;

 private:
  explicit VIntlMgr(DialectCode inDialect);

  DialectCode fDialect;
  VCollator* fCollator;
};

}  // namespace qorv
