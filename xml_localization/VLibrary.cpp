/*
 * Forwards loading and look-ups to fMac under fLock, with fLoaded deciding whether fMac is asked
 * at all: before Load and after Unload the look-ups give null.
 */
#include "xml_localization/VLibrary.h"

namespace qorv {

VLibrary::~VLibrary() { Unload(); }

bool VLibrary::Load() {
  StLocker lock(&fLock);
  // A failed load leaves fLoaded false, so a later call tries again.
  if (!fLoaded) fLoaded = fMac.Load(fPath);
  return fLoaded;
}

void VLibrary::Unload() {
  StLocker lock(&fLock);
  // A second Unload, such as the destructor's after an explicit one, does nothing.
  if (!fLoaded) return;
  fMac.Unload();
  fLoaded = false;
}

bool VLibrary::IsLoaded() const {
  StLocker lock(&fLock);
  return fLoaded;
}

void* VLibrary::GetProcAddress(const VString& inName) const {
  StLocker lock(&fLock);
  return fLoaded ? fMac.GetProcAddress(inName) : nullptr;
}

bool VLibrary::IsSameFile(const VFilePath& inPath) const {
  StLocker lock(&fLock);
  return fPath.GetPath().EqualToStringRaw(inPath.GetPath());
}

VFolder* VLibrary::RetainFolder(BundleFolderKind inKind) const {
  StLocker lock(&fLock);
  return fLoaded ? fMac.RetainFolder(fPath, inKind) : nullptr;
}

VFile* VLibrary::RetainExecutableFile() const {
  StLocker lock(&fLock);
  return fLoaded ? fMac.RetainExecutableFile(fPath) : nullptr;
}

const platform::CodeBundle* VLibrary::MAC_GetBundleRef() const {
  StLocker lock(&fLock);
  return fLoaded ? fMac.GetBundle() : nullptr;
}

}  // namespace qorv
