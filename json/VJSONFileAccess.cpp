#include "json/VJSONFileAccess.h"

#include "files/IFileSystemObject.h"
#include "runtime/VErrorContext.h"
#include "values/VTime.h"

namespace qorv {

VError ReadJSONFileBytes(IFile* inFile, VMemoryBuffer<1024, 2, 1048576>& outBytes, VString& outPath) {
  inFile->GetPlatformPath(outPath, PosixPathStyle);
  // As the file's text is read: the errors of the reading in a scope of
  // their own, the last of them the result.
  StErrorContextInstaller scope(true, false);
  if (inFile->GetContent(outBytes) != VE_OK) outBytes.SetDataSize(0);
  return scope.GetLastError();
}

VError WriteJSONFileText(IFile* inFile, const VString& inText) {
  return inFile->SetContentAsString(inText, VTC_UTF_8, eCRM_NATIVE, false);
}

void RetainJSONFile(IFile* inFile) {
  if (inFile != nullptr) inFile->Retain();
}

void ReleaseJSONFile(IFile* inFile) {
  if (inFile != nullptr) inFile->Release();
}

VError GetJSONFileTime(IFile* inFile, VTime& outTime) { return inFile->GetTimeAttributes(&outTime, nullptr, nullptr); }

bool JSONFileExists(IFile* inFile) { return inFile->Exists(); }

VString GetJSONFilePathWithFileSystem(IFile* inFile) { return inFile->GetPathWithFileSystem(); }

}  // namespace qorv
