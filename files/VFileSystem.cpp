/*
 * Ties a retained root folder to a name, flags and a count of free bytes. Request and Relinquish
 * adjust that count without looking at the disk, so it is as exact as the callers' reports. Both
 * check the writable flag before the quota.
 */
#include "files/VFileSystem.h"

#include <limits>

#include "files/IFileSystemObject.h"
#include "files/VFileError.h"
#include "files/VFolder.h"
#include "runtime/VErrorContext.h"
#include "values/VValueBag.h"

namespace qorv {

// A quota of 100 with 130 used gives 0 available; the plain unsigned subtraction would wrap to a
// huge number.
VFileSystem::VFileSystem(const VString& inName, IFolder* inRoot, uint32_t inFlags, size_t inQuota, size_t inUsed)
    : fName(inName), fRoot(inRoot), fQuota(inQuota), fFlags(inFlags), fAvailable(inQuota > inUsed ? inQuota - inUsed : 0) {
  if (fRoot != nullptr) fRoot->Retain();
}

VFileSystem::~VFileSystem() {
  if ((fFlags & kDeleteRootWhenDestroyed) != 0) {
    // Deletion needs the root still retained, so it precedes Release. A root that is not a VFolder
    // is just released.
    if (auto* folder = dynamic_cast<VFolder*>(fRoot); folder != nullptr && folder->Exists()) {
      StErrorContextInstaller silence(false, false);
      folder->Delete(true);
    }
  }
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

IFolder* VFileSystem::RetainRootFolder() const {
  // The empty relative path stands for the root itself.
  return fRoot != nullptr ? fRoot->RetainRelativeFolder(VString(), PosixPathStyle, const_cast<VFileSystem*>(this))
                          : nullptr;
}

VError VFileSystem::Request(size_t inSize) {
  if (!IsWritable()) return VE_FS_NOT_WRITABLE;
  if (fQuota == 0) return VE_OK;
  // Compared before subtracting: 150 asked of 100 is refused and the count stays 100.
  if (fAvailable < inSize) return VE_FS_QUOTA_EXCEEDED;
  fAvailable -= inSize;
  return VE_OK;
}

VError VFileSystem::Relinquish(size_t inSize) {
  if (!IsWritable()) return VE_FS_NOT_WRITABLE;
  if (fQuota == 0) return VE_OK;
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  // Tested by subtraction because the sum itself could wrap. With the count 5 below the maximum,
  // giving back 10 sets the maximum.
  fAvailable = inSize > most - fAvailable ? most : fAvailable + inSize;
  return VE_OK;
}

}  // namespace qorv
