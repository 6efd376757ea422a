/*
 * Forwards the file needs of the JSON code to IFile, so that its callers can work from a forward
 * declaration; only the retain and release calls accept a null file.
 */
#include "json/VJSONFileAccess.h"

#include "files/IFileSystemObject.h"
#include "values/VTime.h"

namespace qorv {

VError ReadJSONFileBytes(IFile* inFile, VMemoryBuffer<1024, 2, 1048576>& outBytes, VString& outPath) {
  inFile->GetPlatformPath(outPath, PosixPathStyle);
  const VError error = inFile->GetContent(outBytes);
  // Whatever a failed read left in the buffer is discarded, while outPath stays set and can still
  // name the file.
  if (error != VE_OK) outBytes.SetDataSize(0);
  return error;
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
