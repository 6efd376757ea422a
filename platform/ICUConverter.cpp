#include "platform/ICUConverter.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>

namespace qorv {

namespace {

// Longest input or output one ICU call is given: ICU refuses a call whose
// UTF-16 side reaches 2^30 units or whose byte side reaches 2^31 bytes,
// whatever the text. A longer input is converted in several calls (a
// character cut at the limit is left unconsumed like any partial
// character), and a larger room is used only in part: the counts tell.
constexpr size_t kMaxChunkUnits = 0x3FFFFFFF;
constexpr size_t kMaxChunkBytes = 0x7FFFFFFF;

// Room for the bytes or units of one character that ICU reports as invalid
// (its UCNV_ERROR_BUFFER_LENGTH, not public).
constexpr int8_t kErrorBufferLength = 32;

// To UTF-16: a character cut at the end of the input stops the conversion
// (the error stays, the bytes are reported as invalid); anything else is
// substituted as ICU does by default.
void U_CALLCONV StopAtTruncatedCharacter(const void* inContext, UConverterToUnicodeArgs* ioArgs,
                                         const char* inBytes, int32_t inLength, UConverterCallbackReason inReason,
                                         UErrorCode* ioError) {
  if (*ioError == U_TRUNCATED_CHAR_FOUND) return;
  UCNV_TO_U_CALLBACK_SUBSTITUTE(inContext, ioArgs, inBytes, inLength, inReason, ioError);
}

bool Configure(UConverter* ioConverter, bool inToUnicode) {
  UErrorCode error = U_ZERO_ERROR;
  // Fallback mappings: the platform converters use loose mappings.
  ucnv_setFallback(ioConverter, true);
  if (inToUnicode)
    ucnv_setToUCallBack(ioConverter, StopAtTruncatedCharacter, nullptr, nullptr, nullptr, &error);
  else
    ucnv_setFromUCallBack(ioConverter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  return U_SUCCESS(error);
}

}  // namespace

ICUConverter* ICUConverter::Open(const char* inICUName, bool inToUnicode, int32_t* outNativeError) {
  if (outNativeError != nullptr) *outNativeError = U_ZERO_ERROR;
  if (inICUName == nullptr) {
    if (outNativeError != nullptr) *outNativeError = U_ILLEGAL_ARGUMENT_ERROR;
    return nullptr;
  }
  UErrorCode error = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(inICUName, &error);
  if (U_FAILURE(error) || converter == nullptr || !Configure(converter, inToUnicode)) {
    if (converter != nullptr) ucnv_close(converter);
    if (outNativeError != nullptr) *outNativeError = U_FAILURE(error) ? error : U_INTERNAL_PROGRAM_ERROR;
    return nullptr;
  }
  auto* result = new ICUConverter(converter, inToUnicode);
  if (!inToUnicode) result->_PrepareQuestionMark();
  return result;
}

ICUConverter::ICUConverter(UConverter* inPrototype, bool inToUnicode)
    : fPrototype(inPrototype), fToUnicode(inToUnicode) {
  fMaxBytesPerUnit = std::max<int>(1, ucnv_getMaxCharSize(inPrototype));
}

ICUConverter::~ICUConverter() {
  if (UConverter* spare = fSpare.exchange(nullptr)) ucnv_close(spare);
  ucnv_close(fPrototype);
}

const char* ICUConverter::GetName() const {
  UErrorCode error = U_ZERO_ERROR;
  const char* name = ucnv_getName(fPrototype, &error);
  return U_SUCCESS(error) && name != nullptr ? name : "";
}

UConverter* ICUConverter::_Borrow(int32_t* outNativeError) {
  if (UConverter* spare = fSpare.exchange(nullptr, std::memory_order_acquire)) return spare;
  // Another call holds the spare (or it was never made): a clone of our own.
  // Cloning only reads the prototype, which never converts.
  UErrorCode error = U_ZERO_ERROR;
  UConverter* clone = ucnv_clone(fPrototype, &error);
  if (U_FAILURE(error) || clone == nullptr || !Configure(clone, fToUnicode)) {
    if (clone != nullptr) ucnv_close(clone);
    *outNativeError = U_FAILURE(error) ? error : U_MEMORY_ALLOCATION_ERROR;
    return nullptr;
  }
  return clone;
}

void ICUConverter::_GiveBack(UConverter* inConverter) {
  if (fToUnicode)
    ucnv_resetToUnicode(inConverter);
  else
    ucnv_resetFromUnicode(inConverter);
  UConverter* expected = nullptr;
  if (!fSpare.compare_exchange_strong(expected, inConverter, std::memory_order_release)) ucnv_close(inConverter);
}

void ICUConverter::_PrepareQuestionMark() {
  int32_t native = 0;
  UConverter* converter = _Borrow(&native);
  if (converter == nullptr) return;
  static const UChar kQuestion[] = {u'?'};
  char bytes[sizeof(fQuestionMark)];
  char* target = bytes;
  const UChar* source = kQuestion;
  UErrorCode error = U_ZERO_ERROR;
  ucnv_resetFromUnicode(converter);
  ucnv_fromUnicode(converter, &target, bytes + sizeof(bytes), &source, kQuestion + 1, nullptr, true, &error);
  if (U_SUCCESS(error) && target > bytes) {
    fQuestionMarkLength = static_cast<size_t>(target - bytes);
    std::memcpy(fQuestionMark, bytes, fQuestionMarkLength);
  }
  _GiveBack(converter);
}

ICUConverter::Result ICUConverter::ToUnicode(const void* inSource, size_t inSourceBytes, platform::UniChar* outUnits,
                                             size_t inCapacityUnits) {
  if (inSource == nullptr || inSourceBytes == 0) return {};
  if (outUnits == nullptr || inCapacityUnits == 0) return {eOutputFull};
  int32_t native = 0;
  UConverter* converter = _Borrow(&native);
  if (converter == nullptr) return {eFailed, native};
  Result result;
  const char* const source = static_cast<const char*>(inSource);
  const size_t sourceBytes = std::min(inSourceBytes, kMaxChunkBytes);
  UChar* const target = reinterpret_cast<UChar*>(outUnits);
  size_t limit = std::min(inCapacityUnits, kMaxChunkUnits);
  for (;;) {
    ucnv_resetToUnicode(converter);
    const char* s = source;
    UChar* t = target;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &t, target + limit, &s, source + sourceBytes, nullptr, true, &error);
    result.fConsumed = static_cast<size_t>(s - source);
    result.fProduced = static_cast<size_t>(t - target);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      // The last character may have been written in part, its rest kept by
      // ICU: then convert again with the room cut short of it.
      UChar spill[32];
      UChar* spillEnd = spill;
      const char* empty = s;
      UErrorCode probe = U_ZERO_ERROR;
      ucnv_toUnicode(converter, &spillEnd, spill + 32, &empty, empty, nullptr, false, &probe);
      if (spillEnd == spill) {
        result.fStatus = eOutputFull;
        break;
      }
      if (result.fProduced == 0) {
        result.fConsumed = 0;
        result.fStatus = eOutputFull;
        break;
      }
      limit = result.fProduced - 1;
      continue;
    }
    if (error == U_TRUNCATED_CHAR_FOUND) {
      char partial[kErrorBufferLength];
      int8_t length = kErrorBufferLength;
      UErrorCode probe = U_ZERO_ERROR;
      ucnv_getInvalidChars(converter, partial, &length, &probe);
      size_t cut = U_SUCCESS(probe) && length > 0 ? static_cast<size_t>(length) : 0;
      result.fConsumed -= std::min(cut, result.fConsumed);
      result.fStatus = ePartialChar;
      break;
    }
    if (U_FAILURE(error)) {
      result = {eFailed, error};
      break;
    }
    // (An input longer than one call takes ends here too: the counts tell.)
    result.fStatus = eOK;
    break;
  }
  _GiveBack(converter);
  return result;
}

ICUConverter::Result ICUConverter::FromUnicode(const platform::UniChar* inSource, size_t inSourceUnits, void* outBytes,
                                               size_t inCapacityBytes) {
  if (inSource == nullptr || inSourceUnits == 0) return {};
  if (outBytes == nullptr || inCapacityBytes == 0) return {eOutputFull};
  const UChar* const source = reinterpret_cast<const UChar*>(inSource);
  size_t sourceUnits = std::min(inSourceUnits, kMaxChunkUnits);
  // A high surrogate at the end waits for its low half: not given to ICU,
  // which would take it as a truncated character.
  bool partial = false;
  if (U16_IS_LEAD(source[sourceUnits - 1])) {
    --sourceUnits;
    partial = true;
  }
  if (sourceUnits == 0) return {ePartialChar};
  int32_t native = 0;
  UConverter* converter = _Borrow(&native);
  if (converter == nullptr) return {eFailed, native};
  Result result;
  char* const target = static_cast<char*>(outBytes);
  const size_t capacity = std::min(inCapacityBytes, kMaxChunkBytes);
  // Units of the character that ends at inEnd.
  auto lastCharacter = [&](size_t inEnd) -> size_t {
    return inEnd >= 2 && U16_IS_TRAIL(source[inEnd - 1]) && U16_IS_LEAD(source[inEnd - 2]) ? 2 : 1;
  };
  // Each round converts source[0, end) as a whole (flushed: a stateful
  // charset ends in its initial state) within room bytes. When that does
  // not work out, end and room shrink and the round is run again, so that
  // what is finally reported is always the complete conversion of the
  // units consumed.
  size_t end = sourceUnits;
  size_t room = capacity;
  bool question = false;   // "?" to write after the round's bytes
  size_t questionEnd = 0;  // the units consumed then, the unrepresentable character included
  for (;;) {
    ucnv_resetFromUnicode(converter);
    const UChar* s = source;
    char* t = target;
    UErrorCode error = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &t, target + room, &s, source + end, nullptr, true, &error);
    const size_t consumed = static_cast<size_t>(s - source);
    const size_t produced = static_cast<size_t>(t - target);
    if (U_SUCCESS(error)) {
      result.fConsumed = consumed;
      result.fProduced = produced;
      if (question) {
        // The text before the unrepresentable character, then "?" for it.
        std::memcpy(target + produced, fQuestionMark, fQuestionMarkLength);
        result.fProduced += fQuestionMarkLength;
        result.fConsumed = questionEnd;
        result.fStatus = eUnmappable;
      } else {
        // (An input longer than one call takes ends here too: the counts
        // tell.)
        result.fStatus = end < sourceUnits ? eOutputFull : partial ? ePartialChar : eOK;
      }
      break;
    }
    if (error == U_INVALID_CHAR_FOUND || error == U_ILLEGAL_CHAR_FOUND) {
      // Stopped at a character the charset cannot represent (counted as
      // consumed by ICU): convert what precedes it alone, leaving room for
      // "?" when there is some.
      UChar bad[kErrorBufferLength];
      int8_t badLength = kErrorBufferLength;
      UErrorCode probe = U_ZERO_ERROR;
      ucnv_getInvalidUChars(converter, bad, &badLength, &probe);
      size_t badUnits = U_SUCCESS(probe) && badLength > 0 ? static_cast<size_t>(badLength) : 1;
      badUnits = std::min(badUnits, consumed);
      end = consumed - badUnits;
      question = capacity >= fQuestionMarkLength;
      questionEnd = consumed;
      room = question ? capacity - fQuestionMarkLength : capacity;
      continue;
    }
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      if (question) {
        // The text before the character fills the output: no "?" then, the
        // character stays for the next call.
        question = false;
        room = capacity;
        continue;
      }
      // Convert again what ICU consumed (the last character may be written
      // in part, or the bytes that end a stateful charset may not fit: then
      // one character less).
      size_t next = consumed < end ? consumed : end - lastCharacter(end);
      if (next == 0 || next > end) {
        result = {eOutputFull};
        break;
      }
      end = next;
      continue;
    }
    result = {eFailed, error};
    break;
  }
  _GiveBack(converter);
  return result;
}

}  // namespace qorv
