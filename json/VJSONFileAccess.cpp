#include "json/VJSONFileAccess.h"

#include "files/IFileSystemObject.h"
#include "values/VTime.h"

namespace qorv {

VError ReadJSONFileText(IFile* inFile, VString& outText, VString& outPath) {
  inFile->GetPlatformPath(outPath, PosixPathStyle);
  return inFile->GetContentAsString(outText, VTC_UTF_8, eCRM_NATIVE);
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
