#pragma once
// Linux stand-in for the macOS Text Encoding Converter: one charset's ICU
// converter (ucnv), used in one direction, with exact counts and the
// statuses the platform text converters expect.
//
// - Counts are exact: a character whose output would not fit whole is left
//   unconsumed, and a character cut at the end of the input is left
//   unconsumed (ePartialChar) for the next call. Every call is independent
//   (the converter is reset before and after), and the output of a call is
//   complete: a stateful charset (ISO-2022-JP, UTF-7) is brought back to its
//   initial state at the end of what was written.
// - To UTF-16: invalid or unmapped bytes are replaced (ICU's substitution,
//   fallback mappings on).
// - From UTF-16: conversion stops at a character the charset cannot
//   represent; when room is left the charset's "?" is written for it and it
//   counts as consumed (eUnmappable), otherwise nothing is written for it and
//   it stays unconsumed (eOutputFull).
// - An object may be used by several threads at once: each call borrows a
//   converter of its own (a spare kept for the next call, or a clone).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/PlatformUniChar.h"

struct UConverter;

namespace qorv {

class ICUConverter {
 public:
  enum EStatus {
    eOK,           // all of the input converted
    eOutputFull,   // stopped because the output has no room for the next character
    ePartialChar,  // the input ends inside a character, left unconsumed
    eUnmappable,   // stopped after "?" written for an unrepresentable character
    eFailed        // ICU failed; fNativeError holds its UErrorCode
  };
  struct Result {
    EStatus fStatus = eOK;
    int32_t fNativeError = 0;  // UErrorCode
    size_t fConsumed = 0;      // bytes (to UTF-16) or units (from UTF-16)
    size_t fProduced = 0;      // units (to UTF-16) or bytes (from UTF-16)
  };

  // Null when ICU cannot open the charset; outNativeError (may be null) then
  // gets ICU's UErrorCode.
  static ICUConverter* Open(const char* inICUName, bool inToUnicode, int32_t* outNativeError = nullptr);
  ~ICUConverter();
  ICUConverter(const ICUConverter&) = delete;
  ICUConverter& operator=(const ICUConverter&) = delete;

  Result ToUnicode(const void* inSource, size_t inSourceBytes, platform::UniChar* outUnits, size_t inCapacityUnits);
  Result FromUnicode(const platform::UniChar* inSource, size_t inSourceUnits, void* outBytes, size_t inCapacityBytes);

  // Most bytes one UTF-16 unit may need in this charset (escape sequences
  // included).
  int GetMaxBytesPerUnit() const { return fMaxBytesPerUnit; }
  // ICU's canonical name of the converter.
  const char* GetName() const;

 private:
  ICUConverter(UConverter* inPrototype, bool inToUnicode);
  // A converter for one call, and its return.
  UConverter* _Borrow(int32_t* outNativeError);
  void _GiveBack(UConverter* inConverter);
  void _PrepareQuestionMark();

  UConverter* fPrototype;  // configured, never converts
  std::atomic<UConverter*> fSpare{nullptr};
  bool fToUnicode;
  int fMaxBytesPerUnit = 1;
  uint8_t fQuestionMark[8] = {'?'};  // "?" in the charset (from UTF-16)
  size_t fQuestionMarkLength = 1;
};

}  // namespace qorv
