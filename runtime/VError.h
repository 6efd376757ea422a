#pragma once
// Error codes: the component's four-character code in the high 32 bits and a
// signed number in the low 32 bits; 0 is success.

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VTypes.h"

QORV_API_BEGIN
namespace qorv {

class VString;

using VError = uint64_t;

constexpr VError VE_OK = 0;

constexpr OsType kCOMPONENT_QORV = Tag("qorv");
constexpr OsType kCOMPONENT_POSIX = Tag("POSX");   // native: an errno value
constexpr OsType kCOMPONENT_MACH = Tag("MACH");    // native: a Mach kernel return code
constexpr OsType kCOMPONENT_CARBON = Tag("CARB");  // native: an OSStatus
constexpr OsType kCOMPONENT_COCOA = Tag("COCO");   // native: a Cocoa error code
constexpr OsType kCOMPONENT_ICU = Tag("ICU ");  // Linux native text conversion errors: the number is ICU's UErrorCode

constexpr VError MakeVError(OsType inComponent, int32_t inNumber) {
  return (static_cast<VError>(inComponent) << 32) | static_cast<uint32_t>(inNumber);
}
constexpr OsType ComponentOfVError(VError inError) { return static_cast<OsType>(inError >> 32); }
constexpr int32_t NumberOfVError(VError inError) { return static_cast<int32_t>(static_cast<uint32_t>(inError)); }

// Toolbox errors ('qorv').
constexpr VError VE_UNKNOWN_ERROR = MakeVError(kCOMPONENT_QORV, 1);  // no more precise code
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
constexpr VError VE_ACCESS_DENIED = MakeVError(kCOMPONENT_QORV, 5);
constexpr VError VE_USER_ABORT = MakeVError(kCOMPONENT_QORV, 6);
constexpr VError VE_RES_NOT_FOUND = MakeVError(kCOMPONENT_QORV, 401);
constexpr VError VE_FILE_NOT_FOUND = MakeVError(kCOMPONENT_QORV, 600);
constexpr VError VE_FILE_BAD_NAME = MakeVError(kCOMPONENT_QORV, 614);
constexpr VError VE_FOLDER_NOT_FOUND = MakeVError(kCOMPONENT_QORV, 650);
constexpr VError VE_DISK_FULL = MakeVError(kCOMPONENT_QORV, 658);

constexpr VError MakePosixVError(int inErrno) { return MakeVError(kCOMPONENT_POSIX, inErrno); }
constexpr VError MakeCarbonVError(int32_t inStatus) { return MakeVError(kCOMPONENT_CARBON, inStatus); }

class VErrorBase;

namespace platform {
class PlatformError;
}

// Creates an error object for the code on the current task, with the texts
// as its parameters "p1", "p2" and "p3", and pushes it on the task's error
// stack. Before the process object exists it does nothing at all.
void _ThrowError(VError inError, const VString* inP1 = nullptr, const VString* inP2 = nullptr,
                 const VString* inP3 = nullptr);

// _ThrowError, answering the code.
VError vThrowError(VError inError, const VString* inP1 = nullptr, const VString* inP2 = nullptr,
                   const VString* inP3 = nullptr);

// Pushes an error the caller prepared, consuming the caller's reference.
// With a native code, a plain error for it goes first, unless the current
// scopes expect the given error's code.
void _PushRetainedError(VErrorBase* inError, VError inNativeError = VE_OK);

// Raises an error whose text is the message; answers the code.
VError vThrowUserGeneratedError(VError inError, const VString& inMessage);

// The code of a platform error record: its domain's component with the low
// 32 bits of its code; ('qorv', 1) for a domain without a component; 0 for
// null.
VError MakeVErrorFromCFError(const platform::PlatformError* inError);
// The same, then releases the record (when not null).
VError MakeVErrorFromCFErrorAndRelease(platform::PlatformError* inError);
// Records of the object-level calls are the same records.
VError MakeVErrorFromNSError(const platform::PlatformError* inError);

}  // namespace qorv
QORV_API_END
