#pragma once
// Error codes of the JSON model. Text failures and the writer's refusals are
// toolbox errors ('qorv'); failures of the object model (objects, arrays,
// storage lockers, the class system, function parameters) use 'QzRT'.

#include "memory_strings/QorvAPI.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

constexpr OsType kCOMPONENT_QZRT = Tag("QzRT");

// ------------------------------------------------------------ the text importer
// Pushed after every more precise error of the text, with "source", "line"
// and "position"; the code every failure of the text returns.
constexpr VError VE_JSON_IMPORT_FAILED = MakeVError(kCOMPONENT_QORV, 550);
// A token of the wrong kind: "found" and "expected".
constexpr VError VE_JSON_UNEXPECTED_TOKEN = MakeVError(kCOMPONENT_QORV, 551);
// A string not closed before the end of the text (strict reading): "token".
constexpr VError VE_JSON_UNTERMINATED_STRING = MakeVError(kCOMPONENT_QORV, 552);
// A comma right before "}" or "]": "token".
constexpr VError VE_JSON_TRAILING_COMMA = MakeVError(kCOMPONENT_QORV, 553);
// As 551 where the text has ended.
constexpr VError VE_JSON_UNEXPECTED_END = MakeVError(kCOMPONENT_QORV, 554);

// Containers nested deeper than kMaxNestingDepth: the walk stops here
// instead of running out of stack.
constexpr VError VE_JSON_TOO_DEEP = MakeVError(kCOMPONENT_QORV, 108);

// ------------------------------------------------------------ writing, paths
constexpr VError VE_JSON_CYCLE = MakeVError(kCOMPONENT_QORV, 900);
constexpr VError VE_JSON_PATH_BRACKET_NOT_CLOSED = MakeVError(kCOMPONENT_QORV, 901);
constexpr VError VE_JSON_PATH_EMPTY_PART = MakeVError(kCOMPONENT_QORV, 902);
constexpr VError VE_JSON_PATH_INDEX_ON_NON_ARRAY = MakeVError(kCOMPONENT_QORV, 903);
constexpr VError VE_JSON_PATH_NAME_ON_NON_OBJECT = MakeVError(kCOMPONENT_QORV, 904);
// JSON pointers ("$ref" and the binary form's references): "pointerURI".
constexpr VError VE_JSON_POINTER_NOT_FOUND = MakeVError(kCOMPONENT_QORV, 906);
constexpr VError VE_JSON_POINTER_MALFORMED = MakeVError(kCOMPONENT_QORV, 907);
constexpr VError VE_JSON_POINTER_IN_PROGRESS = MakeVError(kCOMPONENT_QORV, 908);
constexpr VError VE_JSON_POINTER_REFUSED = MakeVError(kCOMPONENT_QORV, 909);
constexpr VError VE_JSON_POINTER_NOT_CONTAINER = MakeVError(kCOMPONENT_QORV, 910);
// A referred file that cannot be parsed, or found: also "referredPath".
constexpr VError VE_JSON_REFERRED_FILE_MALFORMED = MakeVError(kCOMPONENT_QORV, 912);
constexpr VError VE_JSON_REFERRED_FILE_NOT_FOUND = MakeVError(kCOMPONENT_QORV, 913);
constexpr VError VE_JSON_BINARY_OBJECT_REFUSED = MakeVError(kCOMPONENT_QORV, 911);
constexpr VError VE_JSON_NON_GENERIC_OBJECT_REFUSED = MakeVError(kCOMPONENT_QORV, 914);
constexpr VError VE_JSON_NO_BINARY_FORM = MakeVError(kCOMPONENT_QORV, 915);
constexpr VError VE_JSON_OBJECT_MET_TWICE = MakeVError(kCOMPONENT_QORV, 916);
constexpr VError VE_JSON_COMPARATOR_FAILED = MakeVError(kCOMPONENT_QORV, 917);

// ------------------------------------------------------------ object model
// Function parameters of the wrong kind.
constexpr VError VE_JSON_PARAM_NOT_NUMBER = MakeVError(kCOMPONENT_QZRT, 7);
constexpr VError VE_JSON_PARAM_NOT_STRING = MakeVError(kCOMPONENT_QZRT, 8);
constexpr VError VE_JSON_PARAM_NOT_OBJECT = MakeVError(kCOMPONENT_QZRT, 54);
constexpr VError VE_JSON_PARAM_NOT_BOOLEAN = MakeVError(kCOMPONENT_QZRT, 55);
constexpr VError VE_JSON_WRONG_PARAM_COUNT = MakeVError(kCOMPONENT_QZRT, 58);

constexpr VError VE_JSON_READ_ONLY = MakeVError(kCOMPONENT_QZRT, -10702);
constexpr VError VE_JSON_NOT_WRITABLE = MakeVError(kCOMPONENT_QZRT, -10705);
constexpr VError VE_JSON_NOT_A_FUNCTION = MakeVError(kCOMPONENT_QZRT, -10707);
constexpr VError VE_JSON_INDEX_OUT_OF_RANGE = MakeVError(kCOMPONENT_QZRT, -10713);
// A shared container changed by a task that does not hold its locker.
constexpr VError VE_JSON_OBJECT_NOT_IN_USE = MakeVError(kCOMPONENT_QZRT, -10719);
constexpr VError VE_JSON_ARRAY_NOT_IN_USE = MakeVError(kCOMPONENT_QZRT, -10720);
// Storing into a shared container: the value has no locker, belongs to
// another engaged locker, or its fresh locker is used by another task.
constexpr VError VE_JSON_NOT_SHARED = MakeVError(kCOMPONENT_QZRT, -10721);
constexpr VError VE_JSON_OBJECT_OF_OTHER_LOCKER = MakeVError(kCOMPONENT_QZRT, -10724);
constexpr VError VE_JSON_ARRAY_OF_OTHER_LOCKER = MakeVError(kCOMPONENT_QZRT, -10725);
constexpr VError VE_JSON_STATIC_LOCKER_VALUE = MakeVError(kCOMPONENT_QZRT, -10727);
constexpr VError VE_JSON_NOT_CALLABLE = MakeVError(kCOMPONENT_QZRT, -10729);
constexpr VError VE_JSON_NO_SCOPE_CLASS = MakeVError(kCOMPONENT_QZRT, -10736);
constexpr VError VE_JSON_NOT_A_CLASS = MakeVError(kCOMPONENT_QZRT, -10745);
constexpr VError VE_JSON_SUPER_CONSTRUCTOR_MISUSED = MakeVError(kCOMPONENT_QZRT, -10746);
constexpr VError VE_JSON_SUPER_NOT_A_CLASS = MakeVError(kCOMPONENT_QZRT, -10747);
constexpr VError VE_JSON_SUPER_CONSTRUCTOR_NOT_CALLED = MakeVError(kCOMPONENT_QZRT, -10748);
constexpr VError VE_JSON_NO_INSTANTIATOR = MakeVError(kCOMPONENT_QZRT, -10749);
constexpr VError VE_JSON_FINAL_FUNCTION_OVERRIDDEN = MakeVError(kCOMPONENT_QZRT, -10750);
constexpr VError VE_JSON_CONSTRUCTOR_NOT_RUN = MakeVError(kCOMPONENT_QZRT, -10751);
constexpr VError VE_JSON_LOCKER_IN_USE_ELSEWHERE = MakeVError(kCOMPONENT_QZRT, -10753);

// How deep containers may nest in text read or written, compared, cloned or
// walked: deeper structures are refused rather than overflow a task's stack.
constexpr int kJSONMaxNestingDepth = 512;

}  // namespace qorv
QORV_API_END
