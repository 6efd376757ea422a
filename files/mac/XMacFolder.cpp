/*
 * Carries out folder operations on the POSIX path fixed at construction or in Init, and turns
 * native failures into VError codes. Operations that return a VError and act on the path first
 * check it through _PathError, then use descriptor-based calls, the platform's tree services or
 * the path helpers shared with XMacFile. Creations, moves and removals first reach the parent
 * folder and then act on a name inside it, so that a path changed meanwhile does not redirect
 * them. Simple failures come back as plain POSIX errors, while tree and walk failures pass through
 * RaiseTreeFailure or RaiseWalkFailure, which raise a file error on the entry that failed.
 * Operations do not update the stored path: after a rename or a move, the VFolder handed out
 * stands for the new place.
 */
#include "files/mac/XMacFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "files/FileSystemDefs.h"
#include "files/VFileError.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "platform/PlatformFileTree.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPathWalk.h"
#include "platform/PlatformReveal.h"
#include "platform/PlatformSystemFolders.h"
#include "platform/PlatformTrash.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

// Attributes added to a file error's bag: where a copied entry was going, which folder a copy came
// from, and the system's text for the error.
constexpr StPackedDictionaryKey kDestination = StaticKey("destination");
constexpr StPackedDictionaryKey kSource = StaticKey("source");
constexpr StPackedDictionaryKey kReason = StaticKey("reason");

// Zero maps to VE_OK, so the result of a platform call that returns an errno value can be passed
// straight through.
VError Posix(int inError) { return inError == 0 ? VE_OK : MakePosixVError(inError); }
// To be called right after the failing call, before anything else can change errno. A zero errno
// becomes EIO, since Posix(0) would report the failure as a success.
VError LastPosix() { return Posix(errno != 0 ? errno : EIO); }

// The native path of an entry of a failed tree operation.
VFilePath EntryPath(const std::string& inRoot, const std::string& inEntry, bool inIsFolder) {
  // Root "/a/b/" with entry "c/d" gives "/a/b/c/d", and a final '/' is added when the entry is a
  // folder. An empty entry names the root itself.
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
  // The starting values serve the steps that set nothing in the switch: kPlace and kNone are told
  // on a folder, with the caller's inPlaceCode.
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
    case Step::kCopyEntry:
    case Step::kRefused: {
      folder = false;
      code = VE_FILE_CANNOT_COPY;
      // The entry is relative to both roots, so the same one names the source and the target:
      // entry "x/y.txt" with destination root "/dst/new" gives "/dst/new/x/y.txt". The lambda
      // captures the text by value because it runs after this block has ended.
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
  // The system's reason travels with the error, for whoever tells it.
  const int error = inFailure.fError != 0 ? inFailure.fError : EIO;
  // strerrordesc_np gives null for a number it does not know; the text is then empty and the
  // reason attribute is left out.
  const char* reason = strerrordesc_np(error);
  const VString reasonText(reason != nullptr ? reason : "");
  // Wraps the step's own parameters, which are set only for a copied or refused entry, hence the
  // test before they are called.
  const FileErrorParameters told = [parameters, reasonText](VValueBag& ioBag) {
    if (parameters) parameters(ioBag);
    if (!reasonText.IsEmpty()) ioBag.SetAttribute(kReason, reasonText);
  };
  return ThrowFileError(EntryPath(inFailure.fRoot, inFailure.fEntry, folder), Posix(error), code, told);
}

// Raises the failure of a walk on the entry where it stopped (a link another
// user planted, a file in the way, a folder that could not be made) with
// the code, and returns it.
VError RaiseWalkFailure(const platform::WalkFailure& inFailure, VError inCode) {
  // A refused link or a file standing in the way is not a folder, so its path is built without the
  // final '/'. Other failures are told on a folder path.
  const bool folder = !inFailure.fRefusedLink && inFailure.fError != ENOTDIR;
  return ThrowFileError(EntryPath(inFailure.fPath, std::string(), folder), Posix(inFailure.fError), inCode);
}

// Each kind of well-known folder, and the Linux folder that stands for it.
struct SystemFolderRow {
  // The kind asked for, which is the key of the search in RetainSystemFolder.
  ESystemFolderKind fKind;
  // False when the kind has no folder; fFolder is then not read.
  bool fExists;
  platform::SystemFolder fFolder;
};

// Searched from the top, and the first row of a kind wins. A kind without a row is answered like
// one whose fExists is false.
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

// Gives callers outside this source the same error mapping as the methods here.
VError XMacFolder::ThrowTreeFailure(const platform::TreeFailure& inFailure, const std::string& inDestinationRoot,
                                    VError inPlaceCode) {
  return RaiseTreeFailure(inFailure, inDestinationRoot, inPlaceCode);
}

// A null pointer leaves the path empty, which lets Init compute it from the owner.
XMacFolder::XMacFolder(const char* inPosixPath) {
  if (inPosixPath != nullptr) fPosixPath = inPosixPath;
}

// A path given to the constructor is kept as it is. When none was given and the owner's path is
// not a folder path, the bytes stay empty and _PathError refuses later operations. The owner is
// held as a bare pointer, so it must outlive this object.
void XMacFolder::Init(const VFolder* inOwner) {
  fOwner = inOwner;
  if (fPosixPath.empty() && inOwner != nullptr && inOwner->GetPath().IsFolder())
    XMacFile::GetPosixBytesFromFilePath(inOwner->GetPath(), fPosixPath);
}

VError XMacFolder::_PathError() const { return fPosixPath.empty() ? VE_INVALID_PARAMETER : VE_OK; }

// Used by Move and CopyToNonExistingFolder before they touch the disk. A destination that is no
// folder path gives VE_INVALID_PARAMETER, and a name that cannot form a subfolder gives
// VE_FILE_BAD_NAME. outPath may already be changed when an error is returned.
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
  platform::Descriptor parent;
  std::string name;
  platform::WalkFailure failure;
  if (int error = platform::OpenParentFolder(fPosixPath, parent, name, &failure)) {
    // A link planted on the way is named; a missing parent is this folder's
    // own failure.
    return failure.fRefusedLink ? RaiseWalkFailure(failure, VE_FOLDER_CANNOT_CREATE) : Posix(error);
  }
  // Made relative to the parent just opened. The umask still narrows 0755, and an entry already
  // bearing the name fails with EEXIST.
  return mkdirat(parent.Get(), name.c_str(), 0755) == 0 ? VE_OK : LastPosix();
}

VError XMacFolder::CreateRecursive(bool inMakeWritableByAll) const {
  if (VError error = _PathError()) return error;
  const std::string path = platform::WithoutTrailingSlashes(fPosixPath.c_str());
  // The folders missing before the walk: only those get the wide mode.
  std::vector<std::string> missing;
  // Climbs from the deepest folder and stops at the first level whose walk gives anything but
  // ENOENT. For "/a/b/c" where only "/a" exists, missing becomes "/a/b/c", "/a/b". Without
  // inMakeWritableByAll the loop does not run and the list stays empty.
  for (std::string level = path; inMakeWritableByAll && level != "/"; level = platform::ParentPath(level)) {
    platform::PathWalk look;
    // O_PATH locates the folder without asking for the right to read it.
    look.fFlags = O_PATH;
    platform::Descriptor found;
    if (platform::WalkPath(level, look, found) != ENOENT) break;
    missing.push_back(level);
  }
  platform::WalkFailure failure;
  // The folders must exist before the loop below can open and widen them. The mode is set
  // afterwards because a mode given at creation is cut by the umask.
  if (platform::MakeFolders(path, 0755, &failure) != 0) return RaiseWalkFailure(failure, VE_FOLDER_CANNOT_CREATE);
  // The list was filled from the deepest up, so going backwards widens the outermost folder first:
  // "/a/b", then "/a/b/c".
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    // Widened through the folder reached, and only when it is this user's.
    platform::Descriptor made;
    struct stat status;
    // Each following step runs only while error is 0, so the first failure is the one told. A
    // folder owned by somebody else, for instance one that another process made in the meantime,
    // is skipped without an error.
    int error = platform::OpenEntry(*level + "/", true, made);
    if (error == 0 && fstat(made.Get(), &status) != 0) error = errno;
    if (error == 0 && status.st_uid == geteuid()) error = platform::ChangeMode(made.Get(), 0777);
    if (error != 0)
      return ThrowFileError(EntryPath(*level, std::string(), true), Posix(error), VE_FOLDER_CANNOT_SET_ATTRIBUTES);
  }
  return VE_OK;
}

VError XMacFolder::Delete() const {
  if (VError error = _PathError()) return error;
  platform::Descriptor parent;
  std::string name;
  if (int error = platform::OpenParentFolder(fPosixPath, parent, name)) return Posix(error);
  // AT_REMOVEDIR makes this an rmdir: a folder with entries is refused, and so is a file or a link
  // of that name.
  return unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR) == 0 ? VE_OK : LastPosix();
}

// A status that cannot be read, for lack of permission for instance, also answers false, so false
// does not prove that the name is free.
bool XMacFolder::Exists(bool inFollow) const {
  struct stat status;
  if (fPosixPath.empty()) return false;
  // The path's trailing '/' would follow a final link: the entry itself is
  // asked for without it.
  const std::string path = inFollow ? fPosixPath : platform::WithoutTrailingSlashes(fPosixPath.c_str());
  return platform::GetEntryStatus(path, inFollow, status) == 0 && S_ISDIR(status.st_mode);
}

VError XMacFolder::MoveToTrash() const {
  if (VError error = _PathError()) return error;
  // No folder at the name is nothing to trash (see XMacFile::MoveToTrash).
  struct stat status;
  if (int error = platform::GetEntryStatus(fPosixPath, true, status))
    return XMacFile::NamesNothing(error) ? VE_OK : Posix(error);
  // Something other than a folder at the path is left where it is, and the call still succeeds.
  if (!S_ISDIR(status.st_mode)) return VE_OK;
  return Posix(platform::MoveToTrash(fPosixPath.c_str()));
}

VError XMacFolder::RevealInFinder() const {
  if (VError error = _PathError()) return error;
  return Posix(platform::RevealInFileManager(fPosixPath.c_str()));
}

// The entry must exist: a missing dot folder gives an error with outHidden false, although the
// answer itself comes from the name alone.
VError XMacFolder::IsHidden(bool& outHidden) const {
  outHidden = false;
  if (VError error = _PathError()) return error;
  struct stat status;
  if (int error = platform::GetEntryStatus(fPosixPath, true, status)) return Posix(error);
  outHidden = XMacFile::PosixNameBeginsWithDot(fPosixPath.c_str());
  return VE_OK;
}

// The target is the owner's path with its last name replaced, so the folder stays in its parent.
// *outFolder is cleared first and is set only on success.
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
  // A null or empty new name means that the folder keeps its own name.
  if (inNewName != nullptr && !inNewName->IsEmpty())
    name = *inNewName;
  else if (fOwner != nullptr)
    fOwner->GetName(name);
  VFilePath target;
  std::string bytes;
  if (VError error = _Target(inDestination, name, target, bytes)) return error;
  // Both ends reached once, in the folders the walks opened.
  platform::HeldEntry from;
  platform::HeldEntry to;
  if (int error = platform::HoldEntry(fPosixPath, from)) return Posix(error);
  if (int error = platform::HoldEntry(bytes, to)) return Posix(error);
  platform::TreeFailure failure;
  // The lambda works on this frame's locals by reference and its result is read at once, so the
  // frame has to stay alive until the move has ended.
  if (XMacFile::RunOffFiber([&] { return platform::MoveTree(from.Link().c_str(), to.Link().c_str(), &failure); }) !=
      0) {
    // A move refused as a whole is the folder's own failure.
    if (failure.fStep == platform::TreeFailure::kPlace && !failure.fInSource) return Posix(failure.fError);
    // The tree service was given the link names of the held entries, so its root is in those
    // terms. Both entries are asked to turn it back into a path that means something in the error.
    failure.fRoot = from.PathOf(to.PathOf(failure.fRoot));
    return RaiseTreeFailure(failure, bytes, VE_FOLDER_CANNOT_RENAME);
  }
  if (outFolder != nullptr) *outFolder = new VFolder(target, inDestination.GetFileSystem());
  return VE_OK;
}

// The two options are independent bits: with neither set, dot names are copied and an existing
// entry of the name is not replaced.
VError XMacFolder::CopyToNonExistingFolder(const VFolder& inDestination, const VString& inName,
                                           uint32_t inOptions) const {
  if (VError error = _PathError()) return error;
  VFilePath target;
  std::string bytes;
  if (VError error = _Target(inDestination, inName, target, bytes)) return error;
  platform::HeldEntry from;
  platform::HeldEntry to;
  if (int error = platform::HoldEntry(fPosixPath, from)) return Posix(error);
  if (int error = platform::HoldEntry(bytes, to)) return Posix(error);
  platform::TreeCopyOptions options;
  options.fSkipDotNames = (inOptions & FCP_SkipInvisibles) != 0;
  platform::TreeFailure failure;
  const bool replace = (inOptions & FCP_Overwrite) != 0;
  if (XMacFile::RunOffFiber([&] {
        return platform::CopyTreeInto(from.Link().c_str(), to.Link().c_str(), replace, options, &failure);
      }) == 0)
    return VE_OK;
  failure.fRoot = from.PathOf(to.PathOf(failure.fRoot));
  // Without an owner there is no source to name, and RaiseTreeFailure tells the failure on the
  // reported root with the same code.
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
  // The folder of that name in its parent, reached once.
  platform::HeldEntry folder;
  if (int error = platform::HoldEntry(fPosixPath, folder)) return Posix(error);
  platform::TreeFailure failure;
  const uint32_t options = inKeepFolder ? uint32_t{platform::kRemoveContentsOnly} : 0u;
  // Removes by name within the parent held, so no link name is involved; the entry's path is put
  // in as the root only for the error.
  if (platform::RemoveTreeAt(folder.fFolder.Get(), folder.fName.c_str(), options, &failure) == 0) return VE_OK;
  failure.fRoot = folder.fPath;
  // A removal has no destination, hence the empty string.
  return RaiseTreeFailure(failure, std::string(), VE_FOLDER_CANNOT_DELETE);
}

// Works in the order unlock the parent, widen its mode, remove, restore the mode, lock again. An
// immutable folder refuses a change of mode, so the mode can be touched only while the lock is
// off.
VError XMacFolder::DeleteForced() const {
  if (VError error = _PathError()) return error;
  const std::string path = platform::WithoutTrailingSlashes(fPosixPath.c_str());
  // The parent, reached once: a locked one, or one whose owner may not
  // write in it, is opened up for the removal and closed again afterwards,
  // whatever happened, through this descriptor only.
  platform::Descriptor parent;
  std::string name;
  if (int error = platform::OpenParentFolder(path, parent, name)) return Posix(error);
  bool locked = false;
  if (int error = platform::GetImmutable(parent.Get(), locked)) return Posix(error);
  if (locked) {
    if (int error = platform::SetImmutable(parent.Get(), false)) return Posix(error);
  }
  // From here on failures are kept in result instead of being returned, because the parent may
  // already be unlocked and the restoring code at the end has to be reached.
  VError result = VE_OK;
  struct stat status;
  bool modeChanged = false;
  if (fstat(parent.Get(), &status) != 0) {
    result = LastPosix();
  } else if (geteuid() != 0 && status.st_uid == geteuid() && (status.st_mode & 0700) != 0700) {
    // Root is not held back by mode bits, and another user's folder could not be changed, so both
    // cases skip this. A parent of mode 0555 lacks the owner's write bit and becomes 0755 for the
    // removal; one of mode 0755 already has all three owner bits and is left alone. The mask 07777
    // keeps the setuid, setgid and sticky bits.
    if (int error = platform::ChangeMode(parent.Get(), (status.st_mode & 07777) | 0700))
      result = Posix(error);
    else
      modeChanged = true;
  }
  if (result == VE_OK) {
    // The folder of that name in the parent held, whatever its path leads
    // to meanwhile.
    platform::TreeFailure failure;
    if (platform::RemoveTree(platform::DescriptorLink(parent.Get(), name).c_str(), platform::kRemoveForced,
                             &failure) != 0) {
      failure.fRoot = path;
      result = RaiseTreeFailure(failure, std::string(), VE_FOLDER_CANNOT_DELETE);
    }
  }
  int restored = 0;
  // modeChanged implies that fstat succeeded, so status holds the mode from before the change.
  // This comes ahead of the lock, which would refuse it.
  if (modeChanged) restored = platform::ChangeMode(parent.Get(), status.st_mode & 07777);
  if (locked && restored == 0) restored = platform::SetImmutable(parent.Get(), true);
  // A parent that could not be restored is raised as an error of its own, but the value returned
  // still tells how the removal went.
  if (restored != 0 && fOwner != nullptr)
    ThrowFileError(fOwner->GetPath(), Posix(restored), VE_FOLDER_CANNOT_SET_ATTRIBUTES);
  return result;
}

// Opening first means that the mode lands on the folder reached, even if its name is given to
// something else in between.
VError XMacFolder::_ChangeMode(mode_t inMode) const {
  if (VError error = _PathError()) return error;
  platform::Descriptor folder;
  if (int error = platform::OpenEntry(fPosixPath, true, folder)) return Posix(error);
  return Posix(platform::ChangeMode(folder.Get(), inMode));
}

VError XMacFolder::GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const {
  if (VError error = _PathError()) return error;
  return XMacFile::GetTimeAttributes(fPosixPath.c_str(), true, outModified, outCreated, outAccessed);
}

VError XMacFolder::SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const {
  if (VError error = _PathError()) return error;
  return XMacFile::SetTimeAttributes(fPosixPath.c_str(), inModified, inCreated, inAccessed);
}

// Capacity and free space come from the same helper; null stands for the number that is not
// wanted.
VError XMacFolder::GetVolumeCapacity(int64_t* outTotal) const {
  if (VError error = _PathError()) return error;
  return XMacFile::GetVolumeFreeSpace(fPosixPath.c_str(), nullptr, outTotal, false, nullptr);
}

VError XMacFolder::GetVolumeFreeSpace(int64_t* outFree, bool inWithQuotas) const {
  if (VError error = _PathError()) return error;
  return XMacFile::GetVolumeFreeSpace(fPosixPath.c_str(), outFree, nullptr, inWithQuotas, nullptr);
}

// Does not go through _PathError: a folder without a POSIX path still gets VE_OK.
VError XMacFolder::GetPosixPath(VString& outPath) const {
  XMacFile::GetTextFromPosixBytes(fPosixPath.data(), fPosixPath.size(), outPath);
  return VE_OK;
}

VError XMacFolder::MakeWritableByAll() const { return _ChangeMode(0777); }

VError XMacFolder::GetPermissions(uint16_t* outMode) const {
  if (outMode != nullptr) *outMode = 0;
  if (VError error = _PathError()) return error;
  return XMacFile::GetPathPermissions(fPosixPath.c_str(), true, outMode);
}

// Only the read, write and execute bits are passed on: 01777 becomes 0777, without the sticky bit.
VError XMacFolder::SetPermissions(uint16_t inMode) const { return _ChangeMode(inMode & 0777); }

bool XMacFolder::IsWritableByAll() const {
  return !fPosixPath.empty() && XMacFile::IsPathWritableByAll(fPosixPath.c_str(), true);
}

// Bit 1 is the execute right, which on a folder is the right to pass through it: 5 (read and
// execute) answers true, 6 (read and write) false. A permission that cannot be found out also
// answers false.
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
  // The length test keeps size() - 4 from wrapping below zero. The comparison respects case:
  // "/opt/Tool.app" matches, while "/opt/Tool.APP" has to pass the Info.plist test below.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".app") == 0) return true;
  struct stat status;
  // Links are followed, but what they lead to must be a regular file; a folder named Info.plist
  // does not count.
  return platform::GetEntryStatus(path + "/Contents/Info.plist", true, status) == 0 && S_ISREG(status.st_mode);
}

VError XMacFolder::GetOwner(uint32_t& outUser, uint32_t& outGroup) const {
  if (VError error = _PathError()) return error;
  return XMacFile::GetPathOwner(fPosixPath.c_str(), outUser, outGroup);
}

// VE_OK does not mean that a folder was found. Callers should set *outFolder to null beforehand
// and test it afterwards.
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
    // A path can come together with an error, in which case the caller receives both the folder
    // and the error.
    return Posix(error);
  }
  return VE_OK;
}

}  // namespace qorv
