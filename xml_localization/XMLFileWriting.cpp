/*
 * Replaces a file's content by way of a temporary file in the same folder. A single error variable
 * runs through opening, sizing, writing, flushing and moving, so the first failure skips the
 * remaining steps and leads to the cleanup at the end.
 */
#include "xml_localization/XMLFileWriting.h"

#include "files/VFile.h"
#include "files/VFileDesc.h"
#include "runtime/VErrorContext.h"
#include "values/VUUID.h"

namespace qorv {

VError WriteWholeFile(const IFile* inFile, const void* inBytes, size_t inSize) {
  const VFilePath target = inFile->GetPath();
  // Short whatever the file's name: no name is too long for the folder.
  VString siblingName(".qrv_");
  VString unique;
  VUUID(true).GetString(unique);
  siblingName.AppendString(unique);
  VFilePath siblingPath = target;
  if (!siblingPath.SetName(siblingName)) return vThrowError(VE_FILE_BAD_NAME);
  VRefPtr<VFile> sibling = AdoptRef(new VFile(siblingPath, inFile->GetFileSystem()));

  VFileDesc* desc = nullptr;
  VError error = sibling->Open(FA_READ_WRITE, &desc, FO_CreateIfNotFound | FO_Overwrite);
  if (error == VE_OK) {
    // With a size of 0 the file is only emptied and flushed; inBytes is not used.
    error = desc->SetSize(static_cast<int64_t>(inSize));
    if (error == VE_OK && inSize > 0) error = desc->PutData(inBytes, inSize, 0);
    if (error == VE_OK) error = desc->Flush();
    delete desc;
  }
  if (error == VE_OK) {
    // The file keeps the permissions it had.
    VFile existing(target, inFile->GetFileSystem());
    uint16_t mode = 0;
    if (existing.Exists() && existing.MAC_GetPermissions(&mode) == VE_OK) sibling->MAC_SetPermissions(mode);
    error = sibling->Move(target, nullptr, FCP_Default);
  }
  if (error != VE_OK && sibling->Exists()) {
    // The caller gets the first failure: the result of Delete is dropped, so it cannot replace
    // that error.
    StErrorContextInstaller quiet(false, true);
    sibling->Delete();
  }
  return error;
}

}  // namespace qorv
