#pragma once
// Error codes: the component's four-character code in the high 32 bits and a
// signed number in the low 32 bits; 0 is success.

#include "memory_strings/VTypes.h"

namespace qorv {

class VString;

using VError = uint64_t;

constexpr VError VE_OK = 0;

constexpr OsType kCOMPONENT_QORV = Tag("qorv");
constexpr OsType kCOMPONENT_POSIX = Tag("POSX");
constexpr OsType kCOMPONENT_ICU = Tag("ICU ");  // Linux native text conversion errors: the number is ICU's UErrorCode

constexpr VError MakeVError(OsType inComponent, int32_t inNumber) {
  return (static_cast<VError>(inComponent) << 32) | static_cast<uint32_t>(inNumber);
}
constexpr OsType ComponentOfVError(VError inError) { return static_cast<OsType>(inError >> 32); }
constexpr int32_t NumberOfVError(VError inError) { return static_cast<int32_t>(static_cast<uint32_t>(inError)); }

// Toolbox errors ('qorv').
constexpr VError VE_UNIMPLEMENTED = MakeVError(kCOMPONENT_QORV, 2);
constexpr VError VE_INVALID_PARAMETER = MakeVError(kCOMPONENT_QORV, 3);
constexpr VError VE_MEMORY_FULL = MakeVError(kCOMPONENT_QORV, 4);
constexpr VError VE_NOT_ENOUGH_MEMORY = MakeVError(kCOMPONENT_QORV, 100);
constexpr VError VE_STRING_ALLOC_FAILED = MakeVError(kCOMPONENT_QORV, 107);
constexpr VError VE_STREAM_EOF = MakeVError(kCOMPONENT_QORV, 200);
constexpr VError VE_STREAM_NOT_OPENED = MakeVError(kCOMPONENT_QORV, 201);
constexpr VError VE_STREAM_ALREADY_OPENED = MakeVError(kCOMPONENT_QORV, 202);
constexpr VError VE_STREAM_NOT_OPENED_FOR_READ = MakeVError(kCOMPONENT_QORV, 203);
constexpr VError VE_STREAM_NOT_OPENED_FOR_WRITE = MakeVError(kCOMPONENT_QORV, 204);
constexpr VError VE_STREAM_BAD_DATA = MakeVError(kCOMPONENT_QORV, 207);
constexpr VError VE_CANNOT_CONVERT_TEXT = MakeVError(kCOMPONENT_QORV, 210);
constexpr VError VE_CANNOT_GROW_BUFFER = MakeVError(kCOMPONENT_QORV, 300);

// Creates an error object for the code on the current task, with the texts
// as its parameters "p1", "p2" and "p3", and pushes it on the task's error
// stack.
void _ThrowError(VError inError, const VString* inP1 = nullptr, const VString* inP2 = nullptr,
                 const VString* inP3 = nullptr);

}  // namespace qorv
