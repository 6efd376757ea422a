#pragma once
// VFileError: the error object of a failed file, folder or path operation.
// It carries the object's name ("name") and native path ("path") as error
// parameters, and keeps a copy of the path, never the object.
//
// The rule every file and folder operation follows (ThrowFileError): a
// native failure of the platform half ('POSX', 'CARB', 'MACH', 'COCO')
// becomes a file error with the toolbox code the error service gives for it
// (ENOENT: ('qorv', 600), EACCES: ('qorv', 5)...), else the operation's own
// code; it is pushed after a plain error carrying the native code, its
// cause, and its code is returned. What a platform half refuses without
// asking the system (VE_INVALID_PARAMETER: a path that names nothing, a
// negative offset; VE_UNIMPLEMENTED: what Linux cannot do) is raised the
// same way, that code standing as the cause: no system error is ever told
// that no call gave. Any other toolbox code (from a nested operation that
// raised its own error) is returned unchanged and raises nothing.

#include <functional>

#include "files/VFilePath.h"
#include "memory_strings/QorvAPI.h"
#include "runtime/VErrorBase.h"

QORV_API_BEGIN
namespace qorv {

class VFile;
class VFolder;
class VValueBag;

// Errors of open files ('qorv').
constexpr VError VE_FILE_CANNOT_GET_POS = MakeVError(kCOMPONENT_QORV, 213);
constexpr VError VE_FILE_CANNOT_SET_POS = MakeVError(kCOMPONENT_QORV, 214);
constexpr VError VE_FILE_CANNOT_READ = MakeVError(kCOMPONENT_QORV, 215);
constexpr VError VE_FILE_CANNOT_WRITE = MakeVError(kCOMPONENT_QORV, 216);
constexpr VError VE_FILE_CANNOT_FLUSH = MakeVError(kCOMPONENT_QORV, 217);
constexpr VError VE_FILE_CANNOT_GET_SIZE = MakeVError(kCOMPONENT_QORV, 218);
constexpr VError VE_FILE_CANNOT_SET_SIZE = MakeVError(kCOMPONENT_QORV, 219);
// Errors of files and folders ('qorv'); 600 (VE_FILE_NOT_FOUND), 614
// (VE_FILE_BAD_NAME), 650 (VE_FOLDER_NOT_FOUND) and 658 (VE_DISK_FULL) are
// the error service's.
constexpr VError VE_FILE_CANNOT_RENAME = MakeVError(kCOMPONENT_QORV, 601);
constexpr VError VE_FILE_CANNOT_OPEN = MakeVError(kCOMPONENT_QORV, 602);
constexpr VError VE_FILE_CANNOT_DELETE = MakeVError(kCOMPONENT_QORV, 604);
constexpr VError VE_FILE_CANNOT_COPY = MakeVError(kCOMPONENT_QORV, 605);
constexpr VError VE_FILE_CANNOT_MOVE = MakeVError(kCOMPONENT_QORV, 606);
constexpr VError VE_FILE_CANNOT_CREATE = MakeVError(kCOMPONENT_QORV, 607);
constexpr VError VE_FILE_CANNOT_ACCESS_ATTRIBUTES = MakeVError(kCOMPONENT_QORV, 608);
constexpr VError VE_FILE_CANNOT_SET_PERMISSIONS = MakeVError(kCOMPONENT_QORV, 609);
constexpr VError VE_FILE_CANNOT_CREATE_ALIAS = MakeVError(kCOMPONENT_QORV, 610);
constexpr VError VE_FILE_CANNOT_RESOLVE_ALIAS = MakeVError(kCOMPONENT_QORV, 611);
constexpr VError VE_FILE_CANNOT_REVEAL = MakeVError(kCOMPONENT_QORV, 612);
constexpr VError VE_FILE_UNKNOWN_KIND = MakeVError(kCOMPONENT_QORV, 613);
constexpr VError VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FILE = MakeVError(kCOMPONENT_QORV, 617);
constexpr VError VE_FILE_CANNOT_RESOLVE_ALIAS_TO_FOLDER = MakeVError(kCOMPONENT_QORV, 618);
constexpr VError VE_FOLDER_NOT_EMPTY = MakeVError(kCOMPONENT_QORV, 651);
constexpr VError VE_FOLDER_CANNOT_CREATE = MakeVError(kCOMPONENT_QORV, 652);
constexpr VError VE_FOLDER_CANNOT_DELETE = MakeVError(kCOMPONENT_QORV, 653);
constexpr VError VE_FOLDER_CANNOT_GET_ATTRIBUTES = MakeVError(kCOMPONENT_QORV, 654);
constexpr VError VE_FOLDER_CANNOT_SET_ATTRIBUTES = MakeVError(kCOMPONENT_QORV, 655);
constexpr VError VE_FOLDER_CANNOT_REVEAL = MakeVError(kCOMPONENT_QORV, 656);
constexpr VError VE_FOLDER_CANNOT_RENAME = MakeVError(kCOMPONENT_QORV, 657);
constexpr VError VE_FOLDER_ALREADY_WATCHED = MakeVError(kCOMPONENT_QORV, 659);
constexpr VError VE_FOLDER_CANNOT_COPY_INTO_ITSELF = MakeVError(kCOMPONENT_QORV, 660);
constexpr VError VE_FOLDER_CANNOT_TRASH = MakeVError(kCOMPONENT_QORV, 661);
constexpr VError VE_FS_NOT_WRITABLE = MakeVError(kCOMPONENT_QORV, 684);
constexpr VError VE_FS_QUOTA_EXCEEDED = MakeVError(kCOMPONENT_QORV, 685);
constexpr VError VE_FS_BAD_NAME = MakeVError(kCOMPONENT_QORV, 686);
constexpr VError VE_FS_BAD_DEFINITION_FILE = MakeVError(kCOMPONENT_QORV, 687);

class VFileError : public VErrorBase {
 public:
  VFileError(const VFile* inFile, VError inCode);
  VFileError(const VFolder* inFolder, VError inCode);
  VFileError(const VFilePath& inPath, VError inCode);

  const VFilePath& GetPath() const { return fPath; }
  void GetErrorDescription(VString& outText) const override { VErrorBase::GetErrorDescription(outText); }

 private:
  // Sets "name" and "path".
  void _Init();

  VFilePath fPath;
};

// Whether the code is a platform half's native failure.
bool IsNativeError(VError inError);

using FileErrorParameters = std::function<void(VValueBag&)>;

// The rule above, on the path: 0 stays 0 (nothing raised), a toolbox code
// other than the two refusals is returned as it is; otherwise a file error is pushed, with the further
// parameters inParameters sets, and its code returned.
VError ThrowFileError(const VFilePath& inPath, VError inResult, VError inCode,
                      const FileErrorParameters& inParameters = nullptr);
// A fault the portable layer finds itself: its own code stands for the
// native one (a plain error, then the file error, both with the code).
VError RaiseFileError(const VFilePath& inPath, VError inCode, const FileErrorParameters& inParameters = nullptr);

}  // namespace qorv
QORV_API_END
