#include "memory_strings/VIntlMgr.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <memory>

#include "memory_strings/VCollator.h"

namespace qorv {

VIntlMgr* VIntlMgr::Create(DialectCode inDialect, DialectCode, uint8_t) {
  if (inDialect == 0 || inDialect == 0xFFFFFFFF || inDialect == DC_NONE) inDialect = DC_ENGLISH_US;
  return new VIntlMgr(inDialect);
}

VIntlMgr::VIntlMgr(DialectCode inDialect)
    : fDialect(inDialect), fCollator(VCollator_system::Create(inDialect, this)), fDecimalSeparator(".") {}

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

bool VIntlMgr::IsSpace(UniChar inChar, bool) const {
  return inChar == 0x20 || inChar == 0xA0 || (inChar >= 0x2000 && inChar <= 0x200B) || inChar == 0x3000;
}

namespace {

// Runs an ICU text transformation into a stack buffer, or into a heap block
// sized by a first measuring call when the result does not fit; replaces the
// text only on success.
template <class Transform>
void ReplaceWithTransformed(VString& ioText, Transform inTransform) {
  const UChar* source = reinterpret_cast<const UChar*>(ioText.GetCPointer());
  const int32_t length = ioText.GetLength();
  UChar local[512];
  UErrorCode status = U_ZERO_ERROR;
  int32_t produced = inTransform(local, 512, source, length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR && produced > 0) {
    std::unique_ptr<UChar[]> block(new (std::nothrow) UChar[static_cast<size_t>(produced)]);
    if (!block) return;
    status = U_ZERO_ERROR;
    int32_t room = produced;
    produced = inTransform(block.get(), room, source, length, &status);
    if (U_SUCCESS(status) && produced <= room)
      ioText.FromBlock(block.get(), static_cast<size_t>(produced) * sizeof(UChar), VTC_UTF_16);
    return;
  }
  // U_STRING_NOT_TERMINATED_WARNING is a success: the result filled the
  // buffer exactly.
  if (U_SUCCESS(status)) ioText.FromBlock(local, static_cast<size_t>(produced) * sizeof(UChar), VTC_UTF_16);
}

}  // namespace

void VIntlMgr::ToUpperLowerCase(VString& ioText, bool, bool inUpper) const {
  if (ioText.IsEmpty()) return;
  // The root locale ("") maps without language rules.
  ReplaceWithTransformed(ioText, [inUpper](UChar* outText, int32_t inRoom, const UChar* inText, int32_t inLength,
                                           UErrorCode* ioStatus) {
    return inUpper ? u_strToUpper(outText, inRoom, inText, inLength, "", ioStatus)
                   : u_strToLower(outText, inRoom, inText, inLength, "", ioStatus);
  });
}

void VIntlMgr::NormalizeString(VString& ioText, NormalizationMode inMode) const {
  if (ioText.IsEmpty() || (inMode != eNormalizeDecomposed && inMode != eNormalizeComposed)) return;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer =
      inMode == eNormalizeDecomposed ? unorm2_getNFDInstance(&status) : unorm2_getNFCInstance(&status);
  if (U_FAILURE(status) || normalizer == nullptr) return;
  ReplaceWithTransformed(ioText, [normalizer](UChar* outText, int32_t inRoom, const UChar* inText, int32_t inLength,
                                              UErrorCode* ioStatus) {
    return unorm2_normalize(normalizer, inText, inLength, outText, inRoom, ioStatus);
  });
}

// Until the language table stands, every manager uses US English.
const char* VIntlMgr::GetLocaleID() const { return "en_US"; }

std::string VIntlMgr::CreateLocaleID(DialectCode) { return "en_US"; }

}  // namespace qorv
