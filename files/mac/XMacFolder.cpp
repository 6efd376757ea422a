#include "files/mac/XMacFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/FileSystemDefs.h"
#include "files/VFileError.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformReveal.h"
#include "platform/PlatformSystemFolders.h"
#include "platform/PlatformTrash.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

constexpr StPackedDictionaryKey kDestination = StaticKey("destination");
constexpr StPackedDictionaryKey kSource = StaticKey("source");

VError Posix(int inError) { return inError == 0 ? VE_OK : MakePosixVError(inError); }
VError LastPosix() { return Posix(errno != 0 ? errno : EIO); }

// The native path of an entry of a failed tree operation.
VFilePath EntryPath(const std::string& inRoot, const std::string& inEntry, bool inIsFolder) {
  std::string bytes = platform::WithoutTrailingSlashes(inRoot.c_str());
  if (!inEntry.empty()) bytes += "/" + inEntry;
  if (inIsFolder) bytes.push_back('/');
  VFilePath path;
  XMacFile::GetFilePathFromPosixPath(bytes.c_str(), inIsFolder, path);
  return path;
}

// Raises the file error of the entry where a tree operation failed, with the
// code the entry's own operation gives, and returns it. inDestinationRoot
// names where a copied entry was going; inPlaceCode is the code of a copy or
// move that could not be put in place.
VError RaiseTreeFailure(const platform::TreeFailure& inFailure, const std::string& inDestinationRoot,
                        VError inPlaceCode) {
  using Step = platform::TreeFailure::Step;
  bool folder = true;
  VError code = inPlaceCode;
  FileErrorParameters parameters;
  switch (inFailure.fStep) {
    case Step::kReadFolder:
      code = VE_FOLDER_CANNOT_GET_ATTRIBUTES;
      break;
    case Step::kMakeFolder:
      code = VE_FOLDER_CANNOT_CREATE;
      break;
    case Step::kCopyEntry: {
      folder = false;
      code = VE_FILE_CANNOT_COPY;
      const VString destination = EntryPath(inDestinationRoot, inFailure.fEntry, false).GetPath();
      parameters = [destination](VValueBag& ioBag) { ioBag.SetAttribute(kDestination, destination); };
      break;
    }
    case Step::kFolderMetadata:
      code = VE_FOLDER_CANNOT_SET_ATTRIBUTES;
      break;
    case Step::kRemoveEntry:
      folder = false;
      code = VE_FILE_CANNOT_DELETE;
      break;
    case Step::kRemoveFolder:
      code = VE_FOLDER_CANNOT_DELETE;
      break;
    case Step::kPlace:
    case Step::kNone:
      break;
  }
  return ThrowFileError(EntryPath(inFailure.fRoot, inFailure.fEntry, folder),
                        Posix(inFailure.fError != 0 ? inFailure.fError : EIO), code, parameters);
}

// Each kind of well-known folder, and the Linux folder that stands for it.
struct SystemFolderRow {
  ESystemFolderKind fKind;
  bool fExists;
  platform::SystemFolder fFolder;
};

constexpr SystemFolderRow kSystemFolders[] = {
    {eFK_Executable, true, platform::SystemFolder::kExecutable},
    {eFK_UserDocuments, true, platform::SystemFolder::kDocuments},
    {eFK_Temporary, true, platform::SystemFolder::kTemporary},
    {eFK_None, false, platform::SystemFolder::kHome},
    // Application data of all users, then of this user; the two kinds after
    // them give the same folders.
    {eFK_CommonApplicationData, true, platform::SystemFolder::kSharedData},
    {eFK_UserApplicationData, true, platform::SystemFolder::kUserData},
    {eFK_CommonPreferences, true, platform::SystemFolder::kSharedData},
    {eFK_UserPreferences, true, platform::SystemFolder::kUserData},
    {eFK_Desktop, true, platform::SystemFolder::kDesktop},
    {eFK_Applications, true, platform::SystemFolder::kApplications},
    {eFK_CommonCache, true, platform::SystemFolder::kSharedCache},
    {eFK_UserCache, true, platform::SystemFolder::kUserCache},
    // The user's library of settings.
    {eFK_UserLibrary, true, platform::SystemFolder::kUserConfig},
    {eFK_UserHome, true, platform::SystemFolder::kHome},
};

}  // namespace

VError XMacFolder::ThrowTreeFailure(const platform::TreeFailure& inFailure, const std::string& inDestinationRoot,
                                    VError inPlaceCode) {
  return RaiseTreeFailure(inFailure, inDestinationRoot, inPlaceCode);
}

XMacFolder::XMacFolder(const char* inPosixPath) {
  if (inPosixPath != nullptr) fPosixPath = inPosixPath;
}

void XMacFolder::Init(const VFolder* inOwner) {
  fOwner = inOwner;
  if (fPosixPath.empty() && inOwner != nullptr && inOwner->GetPath().IsFolder())
    XMacFile::GetPosixBytesFromFilePath(inOwner->GetPath(), fPosixPath);
}

VError XMacFolder::_PathError() const { return fPosixPath.empty() ? VE_INVALID_PARAMETER : VE_OK; }

VError XMacFolder::_Target(const VFolder& inDestination, const VString& inName, VFilePath& outPath,
                           std::string& outBytes) const {
  outPath = inDestination.GetPath();
  if (!outPath.IsFolder()) return VE_INVALID_PARAMETER;
  outPath.ToSubFolder(inName);
  if (!outPath.IsFolder()) return VE_FILE_BAD_NAME;
  if (!XMacFile::GetPosixBytesFromFilePath(outPath, outBytes)) return VE_INVALID_PARAMETER;
  outBytes = platform::WithoutTrailingSlashes(outBytes.c_str());
  return VE_OK;
}

VError XMacFolder::Create() const {
  if (VError error = _PathError()) return error;
  return mkdir(fPosixPath.c_str(), 0755) == 0 ? VE_OK : LastPosix();
}

VError XMacFolder::Delete() const {
  if (VError error = _PathError()) return error;
  return rmdir(fPosixPath.c_str()) == 0 ? VE_OK : LastPosix();
}

bool XMacFolder::Exists(bool inFollow) const {
  struct stat status;
  if (fPosixPath.empty()) return false;
  // The path's trailing '/' would follow a final link: the entry itself is
  // asked for without it.
  const int result = inFollow ? stat(fPosixPath.c_str(), &status)
                              : lstat(platform::WithoutTrailingSlashes(fPosixPath.c_str()).c_str(), &status);
  return result == 0 && S_ISDIR(status.st_mode);
}

VError XMacFolder::MoveToTrash() const {
  if (VError error = _PathError()) return error;
  return Posix(platform::MoveToTrash(fPosixPath.c_str()));
}

VError XMacFolder::RevealInFinder() const {
  if (VError error = _PathError()) return error;
  return Posix(platform::RevealInFileManager(fPosixPath.c_str()));
}

VError XMacFolder::IsHidden(bool& outHidden) const {
  outHidden = false;
  if (VError error = _PathError()) return error;
  struct stat status;
  if (stat(fPosixPath.c_str(), &status) != 0) return LastPosix();
  outHidden = XMacFile::PosixNameBeginsWithDot(fPosixPath.c_str());
  return VE_OK;
}

VError XMacFolder::Rename(const VString& inNewName, VFolder** outFolder) const {
  if (outFolder != nullptr) *outFolder = nullptr;
  if (VError error = _PathError()) return error;
  VFilePath target = fOwner != nullptr ? fOwner->GetPath() : VFilePath();
  if (!target.SetName(inNewName)) return VE_FILE_BAD_NAME;
  VError error = XMacFile::RenamePath(fPosixPath.c_str(), target);
  if (error == VE_OK && outFolder != nullptr) *outFolder = new VFolder(target, fOwner->GetFileSystem());
  return error;
}

VError XMacFolder::Move(const VFolder& inDestination, const VString* inNewName, VFolder** outFolder) const {
  if (outFolder != nullptr) *outFolder = nullptr;
  if (VError error = _PathError()) return error;
  VString name;
  if (inNewName != nullptr && !inNewName->IsEmpty())
    name = *inNewName;
  else if (fOwner != nullptr)
    fOwner->GetName(name);
  VFilePath target;
  std::string bytes;
  if (VError error = _Target(inDestination, name, target, bytes)) return error;
  platform::TreeFailure failure;
  if (XMacFile::RunOffFiber([&] { return platform::MoveTree(fPosixPath.c_str(), bytes.c_str(), &failure); }) != 0) {
    // A move refused as a whole is the folder's own failure.
    if (failure.fStep == platform::TreeFailure::kPlace && !failure.fInSource) return Posix(failure.fError);
    return RaiseTreeFailure(failure, bytes, VE_FOLDER_CANNOT_RENAME);
  }
  if (outFolder != nullptr) *outFolder = new VFolder(target, inDestination.GetFileSystem());
  return VE_OK;
}

VError XMacFolder::CopyToNonExistingFolder(const VFolder& inDestination, const VString& inName,
                                           uint32_t inOptions) const {
  if (VError error = _PathError()) return error;
  VFilePath target;
  std::string bytes;
  if (VError error = _Target(inDestination, inName, target, bytes)) return error;
  platform::TreeCopyOptions options;
  options.fSkipDotNames = (inOptions & FCP_SkipInvisibles) != 0;
  platform::TreeFailure failure;
  const bool replace = (inOptions & FCP_Overwrite) != 0;
  if (XMacFile::RunOffFiber([&] {
        return platform::CopyTreeInto(fPosixPath.c_str(), bytes.c_str(), replace, options, &failure);
      }) == 0)
    return VE_OK;
  if (failure.fStep == platform::TreeFailure::kPlace && fOwner != nullptr) {
    // The copy was whole but could not take the destination's name: the
    // rename's own failure, on the destination, naming the folder copied.
    const VString source = fOwner->GetPath().GetPath();
    return ThrowFileError(target, Posix(failure.fError != 0 ? failure.fError : EIO), VE_FOLDER_CANNOT_RENAME,
                          [source](VValueBag& ioBag) { ioBag.SetAttribute(kSource, source); });
  }
  return RaiseTreeFailure(failure, bytes, VE_FOLDER_CANNOT_RENAME);
}

VError XMacFolder::DeleteTree(bool inKeepFolder) const {
  if (VError error = _PathError()) return error;
  platform::TreeFailure failure;
  const uint32_t options = inKeepFolder ? uint32_t{platform::kRemoveContentsOnly} : 0u;
  if (platform::RemoveTree(fPosixPath.c_str(), options, &failure) == 0) return VE_OK;
  return RaiseTreeFailure(failure, std::string(), VE_FOLDER_CANNOT_DELETE);
}

VError XMacFolder::DeleteForced() const {
  if (VError error = _PathError()) return error;
  const std::string path = platform::WithoutTrailingSlashes(fPosixPath.c_str());
  const size_t slash = path.rfind('/');
  const std::string parent = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
  // A locked parent, or one whose owner may not write in it, is opened up
  // for the removal and closed again afterwards, whatever happened.
  uint32_t attributes = 0;
  if (VError error = XMacFile::GetPathAttributes(parent.c_str(), true, attributes)) return error;
  const bool locked = (attributes & FATT_LockedFile) != 0;
  if (locked) {
    if (VError error = XMacFile::SetPathAttributes(parent.c_str(), true, attributes & ~FATT_LockedFile))
      return error;
  }
  VError result = VE_OK;
  struct stat status;
  bool modeChanged = false;
  if (stat(parent.c_str(), &status) != 0) {
    result = LastPosix();
  } else if (geteuid() != 0 && status.st_uid == geteuid() && (status.st_mode & 0700) != 0700) {
    if (chmod(parent.c_str(), (status.st_mode & 07777) | 0700) != 0)
      result = LastPosix();
    else
      modeChanged = true;
  }
  if (result == VE_OK) {
    platform::TreeFailure failure;
    if (platform::RemoveTree(path.c_str(), platform::kRemoveForced, &failure) != 0)
      result = RaiseTreeFailure(failure, std::string(), VE_FOLDER_CANNOT_DELETE);
  }
  VError restored = VE_OK;
  if (modeChanged && chmod(parent.c_str(), status.st_mode & 07777) != 0) restored = LastPosix();
  if (locked && restored == VE_OK) restored = XMacFile::SetPathAttributes(parent.c_str(), true, attributes);
  if (restored != VE_OK && fOwner != nullptr) ThrowFileError(fOwner->GetPath(), restored, VE_FOLDER_CANNOT_SET_ATTRIBUTES);
  return result;
}

VError XMacFolder::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const {
  if (VError error = _PathError()) return error;
  return XMacFile::GetTimeAttributes(fPosixPath.c_str(), true, outModified, outCreated, outAccessed);
}

VError XMacFolder::SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const {
  if (VError error = _PathError()) return error;
  return XMacFile::SetTimeAttributes(platform::WithoutTrailingSlashes(fPosixPath.c_str()).c_str(), inModified,
                                     inCreated, inAccessed);
}

VError XMacFolder::GetVolumeCapacity(int64_t* outTotal) const {
  if (VError error = _PathError()) return error;
  return XMacFile::GetVolumeFreeSpace(fPosixPath.c_str(), nullptr, outTotal, false, nullptr);
}

VError XMacFolder::GetVolumeFreeSpace(int64_t* outFree, bool inWithQuotas) const {
  if (VError error = _PathError()) return error;
  return XMacFile::GetVolumeFreeSpace(fPosixPath.c_str(), outFree, nullptr, inWithQuotas, nullptr);
}

VError XMacFolder::GetPosixPath(VString& outPath) const {
  XMacFile::GetTextFromPosixBytes(fPosixPath.data(), fPosixPath.size(), outPath);
  return VE_OK;
}

VError XMacFolder::MakeWritableByAll() const {
  if (VError error = _PathError()) return error;
  return chmod(fPosixPath.c_str(), 0777) == 0 ? VE_OK : LastPosix();
}

VError XMacFolder::GetPermissions(uint16_t* outMode) const {
  if (outMode != nullptr) *outMode = 0;
  if (VError error = _PathError()) return error;
  return XMacFile::GetPathPermissions(fPosixPath.c_str(), true, outMode);
}

VError XMacFolder::SetPermissions(uint16_t inMode) const {
  if (VError error = _PathError()) return error;
  return chmod(fPosixPath.c_str(), inMode & 0777) == 0 ? VE_OK : LastPosix();
}

bool XMacFolder::IsWritableByAll() const {
  return !fPosixPath.empty() && XMacFile::IsPathWritableByAll(fPosixPath.c_str(), true);
}

bool XMacFolder::IsTraversable() const {
  uint32_t permission = 0;
  return !fPosixPath.empty() && XMacFile::GetEffectivePermission(fPosixPath.c_str(), permission) == VE_OK &&
         (permission & 1) != 0;
}

VError XMacFolder::GetFolderAttributes(uint32_t& outAttributes) const {
  outAttributes = 0;
  if (VError error = _PathError()) return error;
  return XMacFile::GetPathAttributes(fPosixPath.c_str(), true, outAttributes);
}

VError XMacFolder::SetFolderAttributes(uint32_t inAttributes) const {
  if (VError error = _PathError()) return error;
  return XMacFile::SetPathAttributes(fPosixPath.c_str(), true, inAttributes);
}

bool XMacFolder::IsPackage() const {
  if (!Exists(true)) return false;
  const std::string path = platform::WithoutTrailingSlashes(fPosixPath.c_str());
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".app") == 0) return true;
  struct stat status;
  return stat((path + "/Contents/Info.plist").c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

VError XMacFolder::GetOwner(uint32_t& outUser, uint32_t& outGroup) const {
  if (VError error = _PathError()) return error;
  return XMacFile::GetPathOwner(fPosixPath.c_str(), outUser, outGroup);
}

VError XMacFolder::RetainSystemFolder(ESystemFolderKind inKind, bool inCreate, VFolder** outFolder) {
  for (const SystemFolderRow& row : kSystemFolders) {
    if (row.fKind != inKind) continue;
    if (!row.fExists) return VE_OK;
    int error = 0;
    const std::string path = platform::GetSystemFolder(row.fFolder, inCreate, &error);
    if (path.empty()) return VE_OK;
    VFilePath native;
    XMacFile::GetFilePathFromPosixPath(path.c_str(), true, native);
    if (native.IsFolder() && outFolder != nullptr) *outFolder = new VFolder(path.c_str(), native, nullptr);
    return Posix(error);
  }
  return VE_OK;
}

}  // namespace qorv
