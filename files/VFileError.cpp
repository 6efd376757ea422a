/*
 * Builds the error objects of failed file and folder operations and decides which results raise
 * one. ThrowFileError and RaiseFileError both raise through Push, which makes the error, lets the
 * caller add parameters and pushes it with its cause. The constructors share _Init, which fills
 * the bag from the error's own copy of the path.
 */
#include "files/VFileError.h"

#include <string>

#include "files/VFile.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

constexpr StPackedDictionaryKey kName = StaticKey("name");
constexpr StPackedDictionaryKey kPath = StaticKey("path");
constexpr StPackedDictionaryKey kPathPosix = StaticKey("pathPosix");

VError Push(const VFilePath& inPath, VError inCode, VError inCause, const FileErrorParameters& inParameters) {
  VFileError* error = new VFileError(inPath, inCode);
  // Parameters go in before the push, because the reference made by new is handed over there and
  // the error is not touched afterwards.
  if (inParameters) inParameters(*error->GetBag());
  _PushRetainedError(error, inCause);
  return inCode;
}

// What a platform half refuses before asking the system: it raised nothing.
bool IsRefusedWithoutTheSystem(VError inError) {
  return inError == VE_INVALID_PARAMETER || inError == VE_UNIMPLEMENTED;
}

}  // namespace

VFileError::VFileError(const VFile* inFile, VError inCode) : VErrorBase(inCode) {
  if (inFile != nullptr) fPath = inFile->GetPath();
  _Init();
}

VFileError::VFileError(const VFolder* inFolder, VError inCode) : VErrorBase(inCode) {
  if (inFolder != nullptr) fPath = inFolder->GetPath();
  _Init();
}

VFileError::VFileError(const VFilePath& inPath, VError inCode) : VErrorBase(inCode), fPath(inPath) { _Init(); }

void VFileError::_Init() {
  VString name;
  fPath.GetName(name);
  GetBag()->SetAttribute(kName, name);
  GetBag()->SetAttribute(kPath, fPath.GetPath());
  // The path as a user of the system writes it, for the error's text; a
  // folder's without its last '/'.
  std::string bytes;
  // In the loop below, the size test keeps the root's single '/' from being stripped to nothing.
  XMacFile::GetPosixBytesFromFilePath(fPath, bytes);
  while (bytes.size() > 1 && bytes.back() == '/') bytes.pop_back();
  VString posix;
  XMacFile::GetTextFromPosixBytes(bytes.data(), bytes.size(), posix);
  GetBag()->SetAttribute(kPathPosix, posix);
}

bool IsNativeError(VError inError) {
  const OsType component = ComponentOfVError(inError);
  return component == kCOMPONENT_POSIX || component == kCOMPONENT_CARBON || component == kCOMPONENT_MACH ||
         component == kCOMPONENT_COCOA;
}

VError ThrowFileError(const VFilePath& inPath, VError inResult, VError inCode,
                      const FileErrorParameters& inParameters) {
  // Only the number is tested, so a zero under any component counts as success.
  if (NumberOfVError(inResult) == 0) return inResult;
  // A refusal keeps the operation's own code. It must be caught before the next test, which hands
  // back every code that is not native without raising anything.
  if (IsRefusedWithoutTheSystem(inResult)) return Push(inPath, inCode, inResult, inParameters);
  if (!IsNativeError(inResult)) return inResult;
  return Push(inPath, VErrorBase::EncodedNativeErrorToVError(inResult, inCode), inResult, inParameters);
}

VError RaiseFileError(const VFilePath& inPath, VError inCode, const FileErrorParameters& inParameters) {
  return Push(inPath, inCode, inCode, inParameters);
}

}  // namespace qorv
