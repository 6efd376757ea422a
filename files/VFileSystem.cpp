#include "files/VFileSystem.h"

#include "files/IFileSystemObject.h"
#include "files/VFileError.h"
#include "values/VValueBag.h"

namespace qorv {

VFileSystem::VFileSystem(const VString& inName, IFolder* inRoot, uint32_t inFlags, size_t inQuota, size_t inUsed)
    : fName(inName), fRoot(inRoot), fQuota(inQuota), fFlags(inFlags), fAvailable(inQuota - inUsed) {
  if (fRoot != nullptr) fRoot->Retain();
}

VFileSystem::~VFileSystem() {
  if (fRoot != nullptr) fRoot->Release();
}

VFileSystem* VFileSystem::Create(const VString& inName, IFolder* inRoot, uint32_t inFlags, size_t inQuota,
                                 size_t inUsed, VError* outError) {
  if (inName.IsEmpty() || inName.IsNull() || inName.FindUniChar('/') > 0) {
    VErrorBase* error = new VErrorBase(VE_FS_BAD_NAME);
    error->GetBag()->SetAttribute(StaticKey("name"), inName);
    _PushRetainedError(error);
    if (outError != nullptr) *outError = VE_FS_BAD_NAME;
    return nullptr;
  }
  if (outError != nullptr) *outError = VE_OK;
  return new VFileSystem(inName, inRoot, inFlags, inQuota, inUsed);
}

VFilePath VFileSystem::GetRoot() const { return fRoot != nullptr ? fRoot->GetPath() : VFilePath(); }

}  // namespace qorv
