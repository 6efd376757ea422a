#include "memory_strings/VIntlMgr.h"

#include "memory_strings/VCollator.h"

namespace qorv {

VIntlMgr* VIntlMgr::Create(DialectCode inDialect, DialectCode, uint8_t) {
  if (inDialect == 0 || inDialect == 0xFFFFFFFF || inDialect == DC_NONE) inDialect = DC_ENGLISH_US;
  return new VIntlMgr(inDialect);
}

VIntlMgr::VIntlMgr(DialectCode inDialect)
    : fDialect(inDialect), fCollator(VCollator_system::Create(inDialect, this)) {}

VIntlMgr::~VIntlMgr() { ReleaseRefCountable(&fCollator); }

CompareResult VIntlMgr::CompareString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                                      bool inDiacritical) const {
  return fCollator->CompareString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

bool VIntlMgr::EqualString(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                           bool inDiacritical) const {
  return fCollator->EqualString(inText1, inSize1, inText2, inSize2, inDiacritical);
}

CompareResult VIntlMgr::CompareString_Like(const UniChar* inText1, int inSize1, const UniChar* inText2,
                                           int inSize2, bool inDiacritical) const {
  return fCollator->CompareString_Like(inText1, inSize1, inText2, inSize2, inDiacritical);
}

bool VIntlMgr::EqualString_Like(const UniChar* inText1, int inSize1, const UniChar* inText2, int inSize2,
                                bool inDiacritical) const {
  return fCollator->EqualString_Like(inText1, inSize1, inText2, inSize2, inDiacritical);
}

}  // namespace qorv
