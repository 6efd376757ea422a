#pragma once
// The platform half of VFolder: every folder operation that touches the
// disk ends here, on the folder's POSIX path (bytes ending with '/', made
// once when the half is bound to its folder). Single entries go through
// POSIX calls; whole trees through the platform's tree services
// (platform/PlatformFileTree.h): the copy, the move across file systems and
// the removals; the trash is the freedesktop.org trash
// (platform/PlatformTrash.h) and showing a folder is xdg-open
// (platform/PlatformReveal.h). The roots of the tree operations are
// reached by a walk to their folders, as XMacFile's paths are, and handed on
// by their names in the folders opened.
//
// Native failures are returned as ('POSX', errno), never raised; VFolder
// wraps them into file errors. What is refused without asking the system
// is never told as a system error (see XMacFile). The tree operations are the exception: a
// tree fails at one entry deep inside it, so they raise the file error on
// that entry themselves (the code its own operation would give: 604 or 653
// for a removal, 605 for a copied file, 652 for a folder of the copy...)
// and return its toolbox code, which VFolder passes on as it is.
//
// Owned by its VFolder, it never changes after Init; any task may use it.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VFilePath;
class VFolder;
class VTime;
enum ESystemFolderKind : int32_t;

namespace platform {
struct TreeFailure;
}

class XMacFolder : public VObject {
 public:
  XMacFolder() = default;
  // The POSIX path already known (bytes); null for none.
  explicit XMacFolder(const char* inPosixPath);
  XMacFolder(const XMacFolder&) = delete;
  XMacFolder& operator=(const XMacFolder&) = delete;
  ~XMacFolder() override = default;

  // Binds the half to its folder and, when no POSIX path is known yet,
  // computes it from the folder's path.
  void Init(const VFolder* inOwner);
  const std::string& GetPosixPathBytes() const { return fPosixPath; }

  // mkdir in the parent, mode 0755.
  VError Create() const;
  // The folder and its missing parents (mode 0755), in one walk of the
  // path; with inMakeWritableByAll the folders that were missing and are
  // this user's get 0777. Like the tree operations, it raises its failures
  // itself, on the entry where it stopped: a link another user planted on
  // the way, a file in the way, a folder that could not be made or widened.
  VError CreateRecursive(bool inMakeWritableByAll) const;
  // rmdir: only an empty folder goes.
  VError Delete() const;
  // A folder is at the path (a final link followed with inFollow).
  bool Exists(bool inFollow) const;
  // No folder there, or a path through a file, is nothing to trash (0).
  VError MoveToTrash() const;
  VError RevealInFinder() const;
  // A dot name: Linux keeps no hidden flag.
  VError IsHidden(bool& outHidden) const;
  // Never replaces an entry of the new name; ('qorv', 614) raised for a
  // name that is no name.
  VError Rename(const VString& inNewName, VFolder** outFolder) const;
  // Into the destination under its own name or inNewName: a rename that
  // never replaces; across file systems a copy, then the removal of the
  // original (platform::MoveTree).
  VError Move(const VFolder& inDestination, const VString* inNewName, VFolder** outFolder) const;
  // The whole tree as inName in the destination, made under a hidden name
  // and renamed into place once complete. An existing entry of that name is
  // replaced (exchanged, then removed) only with FCP_Overwrite in
  // inOptions, else refused; FCP_SkipInvisibles leaves dot names out.
  VError CopyToNonExistingFolder(const VFolder& inDestination, const VString& inName, uint32_t inOptions) const;
  // Everything in and under the folder, in one walk that stops at the first
  // entry it cannot remove; with inKeepFolder the folder itself stays.
  VError DeleteTree(bool inKeepFolder) const;
  // The folder and everything under it, unlocking what is locked (the
  // parent too, locked again afterwards).
  VError DeleteForced() const;

  VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const;
  VError SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const;
  VError GetVolumeCapacity(int64_t* outTotal) const;
  VError GetVolumeFreeSpace(int64_t* outFree, bool inWithQuotas) const;
  VError GetPosixPath(VString& outPath) const;
  VError MakeWritableByAll() const;
  VError GetPermissions(uint16_t* outMode) const;
  VError SetPermissions(uint16_t inMode) const;
  // The others-write bit, as for files (XMacFile::IsWritableByAll).
  bool IsWritableByAll() const;
  bool IsTraversable() const;
  VError GetFolderAttributes(uint32_t& outAttributes) const;
  VError SetFolderAttributes(uint32_t inAttributes) const;
  // A bundle: a folder named *.app, or one holding Contents/Info.plist.
  bool IsPackage() const;
  VError GetOwner(uint32_t& outUser, uint32_t& outGroup) const;

  // The well-known folder of the kind (see the table in the source);
  // *outFolder is left alone for kinds without one.
  static VError RetainSystemFolder(ESystemFolderKind inKind, bool inCreate, VFolder** outFolder);

  // Raises the file error of the entry where a tree operation failed, with
  // the code the entry's own operation gives, and returns it.
  // inDestinationRoot names where a copied entry was going; inPlaceCode is
  // the code of a copy or move that could not be put in place.
  static VError ThrowTreeFailure(const platform::TreeFailure& inFailure, const std::string& inDestinationRoot,
                                 VError inPlaceCode);

 private:
  // VE_INVALID_PARAMETER when the path names nothing the system can be
  // asked about, else 0.
  VError _PathError() const;
  // The mode of the folder (a final link followed as a walk allows), set
  // through the descriptor of what was reached.
  VError _ChangeMode(mode_t inMode) const;
  // The POSIX bytes of the folder inName in inDestination (no trailing '/').
  VError _Target(const VFolder& inDestination, const VString& inName, VFilePath& outPath,
                 std::string& outBytes) const;

  const VFolder* fOwner = nullptr;
  std::string fPosixPath;
};

}  // namespace qorv
QORV_API_END
