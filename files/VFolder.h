#pragma once
// VFolder: a folder named by a path. It creates, lists, iterates, renames,
// moves, copies, trashes and deletes the folder, and finds the well-known
// folders; its platform half (XMacFolder) does the work on the disk.
//
// What the updater's swap of bundles relies on:
// - Rename never replaces an existing entry (RENAME_NOREPLACE) and leaves
//   the folder where it was when it fails.
// - CopyTo with FCP_Overwrite is whole or nothing: the copy is made under a
//   hidden name beside its destination and renamed into place only once
//   complete, so no one ever sees a partial tree under the destination's
//   name; an existing destination is replaced only then, by an exchange of
//   names (RENAME_EXCHANGE), and removed afterwards. A copy that fails
//   leaves nothing of itself. Without FCP_Overwrite the copy merges entry
//   by entry into the destination (FCP_ContinueOnError goes on after a
//   failed entry; what was copied stays).
// - Delete(true) removes a whole tree, or stops at the first entry it
//   cannot remove; DeleteForced removes one whose entries are locked or
//   lack permissions; MoveToTrash of a missing folder (or of a path through
//   a file, which names nothing) succeeds.
//
// Failures follow the file error rule (files/VFileError.h) with the
// folder's codes: 651 not empty, 652 create, 653 delete, 654 read
// attributes, 655 set attributes, 656 reveal, 657 rename and move, 660
// copy, 661 trash; a failure deep in a tree is raised on the entry where it
// happened, with that entry's own code. Queries answer false instead.
//
// Reference counted; its path and file system never change, so it may be
// shared between tasks. Operations on the same disk entries from several
// tasks are not coordinated. On a fiber task, copies and moves run on a
// thread while the fiber waits, and DeleteContents yields between
// subfolders, so that the other fibers go on.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/FileSystemDefs.h"
#include "files/IFileSystemObject.h"
#include "files/VFileError.h"
#include "files/VFilePath.h"
#include "files/mac/XMacFolder.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

class VFile;
class VFileSystem;

// Well-known folders (see XMacFolder for what stands for each on Linux).
enum ESystemFolderKind : int32_t {
  eFK_Executable = 0,
  eFK_UserDocuments = 1,
  eFK_Temporary = 2,
  eFK_None = 3,
  eFK_CommonApplicationData = 4,
  eFK_UserApplicationData = 5,
  eFK_CommonPreferences = 6,
  eFK_UserPreferences = 7,
  eFK_Desktop = 8,
  eFK_Applications = 9,
  eFK_CommonCache = 10,
  eFK_UserCache = 11,
  eFK_UserLibrary = 12,
  eFK_UserHome = 13
};

class VFolder : public VObject, public IFolder {
 public:
  // A folder object names a folder: a file path, or a text without its
  // final separator, names the folder of that name.
  explicit VFolder(const VFilePath& inPath, VFileSystem* inFileSystem = nullptr);
  VFolder(const VFolder& inOther);
  VFolder(const VString& inFullPath, FilePathStyle inStyle);
  // The folder of the name (a separator is added when missing) in the
  // parent; the parent's file system is kept when the folder lies inside it.
  VFolder(const VFolder& inParent, const VString& inName, FilePathStyle inStyle);
  // A folder whose POSIX path (bytes) is already known.
  VFolder(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem);
  VFolder& operator=(const VFolder&) = delete;
  ~VFolder() override;

  // ------------------------------------------------------------ paths
  VFilePath GetPath() const override { return fPath; }
  const VFilePath& GetPathRef() const { return fPath; }
  VFileSystem* GetFileSystem() const override { return fFileSystem; }
  void GetPlatformPath(VString& outPath, FilePathStyle inStyle) const override;
  VString GetPathWithFileSystem() const override;
  // The POSIX path's bytes, ending with '/'; empty when it has none.
  const std::string& GetPosixPathBytes() const { return fMac.GetPosixPathBytes(); }
  // "file://" and the POSIX path, ending with '/', percent-encoded with
  // inEncoded (as VFile::GetURL); always 0.
  VError GetURL(VString& outURL, bool inEncoded) const;
  // The URL without the base folder's URL when it begins with it; 0.
  VError GetRelativeURL(const VFolder* inBase, VString& outURL, bool inEncoded) const;
  // Takes this folder's URL off the start of the text when the text begins
  // with it, unit by unit: names that differ only in case are two names.
  void _RemoveURLOf(VString& ioURL, bool inEncoded) const;

  // ------------------------------------------------------------ questions
  // A folder (links followed) is at the path.
  bool Exists() const override;
  // Holds no folder, file or link (dot names counted); a missing folder is
  // empty.
  bool IsEmpty() const;
  VError IsHidden(bool& outHidden) const { return fMac.IsHidden(outHidden); }
  // The others-write bit, as VFile::MAC_IsWritableByAll.
  bool IsWritableByAll() const { return fMac.IsWritableByAll(); }
  bool MAC_IsPackage() const { return fMac.IsPackage(); }

  // ------------------------------------------------------------ attributes
  VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const override;  // 654
  VError SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const;  // 608
  VError GetVolumeCapacity(int64_t* outTotal) const;                       // 654
  VError GetVolumeFreeSpace(int64_t* outFree, bool inWithQuotas) const;    // 654
  // FATT_LockedFile, FATT_HiddenFile; not wrapped.
  VError GetFolderAttributes(uint32_t& outAttributes) const { return fMac.GetFolderAttributes(outAttributes); }
  VError SetFolderAttributes(uint32_t inAttributes) const { return fMac.SetFolderAttributes(inAttributes); }
  VError MAC_GetPermissions(uint16_t* outMode) const;                      // 654
  VError Mac_GetOwner(uint32_t& outUser, uint32_t& outGroup) const;        // 654
  VError MAC_SetPermissions(uint16_t inMode) const;                        // 655
  VError MakeWritableByAll() const;                                        // 655

  // ------------------------------------------------------------ related objects
  // New objects for the caller, or null.
  VFolder* RetainParentFolder(bool inCheckAccess) const override;
  VFolder* RetainRelativeFolder(const VString& inRelativePath, FilePathStyle inStyle,
                                VFileSystem* inFileSystem = nullptr) const override;
  VFile* RetainRelativeFile(const VString& inRelativePath, FilePathStyle inStyle) const;
  IFile* _RetainRelativeIFile(const VString& inRelativePath, FilePathStyle inStyle) const override;
  // The well-known folder of the kind; null for kinds without one.
  static VFolder* RetainSystemFolder(ESystemFolderKind inKind, bool inCreate);
  // The folder of the name in the parent, resolved when it is an alias;
  // null on failure.
  static VFolder* CreateAndResolveAlias(const VFolder& inParent, const VString& inName);
  // Replaces the folder in *ioFolder by the folder its alias (a symbolic
  // link named as the folder) points to; a broken alias, or one whose
  // target is no folder (618), is deleted with inDeleteIfBroken.
  static VError ResolveAliasFolder(VFolder** ioFolder, bool inDeleteIfBroken);

  // ------------------------------------------------------------ listing
  // Visible files (links included), then visible subfolders; appended.
  void GetContents(std::vector<VRefPtr<VFile>>* outFiles, std::vector<VRefPtr<VFolder>>* outFolders) const;
  void GetElements(std::vector<VRefPtr<IFile>>* outFiles, std::vector<VRefPtr<IFolder>>* outFolders) const override;
  // Files first (FI_WANT_FILES), then subfolders (FI_WANT_FOLDERS), each
  // with the FI_ options; FI_RECURSIVE goes into the subfolders, never
  // twice into the same folder (so links followed with FI_RESOLVE_ALIASES
  // cannot make it loop). A visitor answering false ends the pass at its
  // level.
  void Iterate(std::function<bool(IFileAttributeAccessor*)>&& inVisitor, uint32_t inOptions) const override;

  // ------------------------------------------------------------ changes on disk
  // 0 when it exists already; else one level, mode 0755 (652).
  VError Create() const;
  // The missing parents first; only folders made here get mode 0777 with
  // inMakeWritableByAll.
  VError CreateRecursive(bool inMakeWritableByAll = false) const;
  // An empty folder; with inDeleteContents everything in it first. 651 when
  // it holds something and !inDeleteContents.
  VError Delete(bool inDeleteContents) const;
  // What the folder holds (only its files and links without inWithFolders);
  // the folder stays.
  VError DeleteContents(bool inWithFolders) const;
  VError DeleteForced() const;
  VError MoveToTrash() const;
  // Never replaces (657, with "newname"); *outFolder gets the folder at its
  // new name. This object keeps naming the old path.
  VError Rename(const VString& inNewName, VFolder** outFolder) const;
  // Into the destination, under the folder's own name or inNewName (657).
  VError Move(const VFolder& inDestination, VFolder** outFolder) const;
  VError Move(const VFolder& inDestination, const VString& inNewName, VFolder** outFolder) const;
  // The folder copied as inName (its own name without it) inside the
  // destination; FCP_ options. 660 with "destination" for a destination that
  // is this folder or lies inside it; with FCP_Overwrite, 657 with "source"
  // (this folder) on the destination when the whole copy cannot take its
  // name. *outFolder gets the copy's folder, also after a failure.
  VError CopyTo(const VFolder& inDestination, VFolder** outFolder, uint32_t inOptions = FCP_Default) const;
  VError CopyTo(const VFolder& inDestination, const VString& inName, VFolder** outFolder,
                uint32_t inOptions = FCP_Default) const;
  // What the folder holds, entry by entry, into the destination (made when
  // missing).
  VError CopyContentsTo(const VFolder& inDestination, uint32_t inOptions = FCP_Default) const;
  // Shows the folder (with inRevealContents, its first file or subfolder)
  // in the desktop's file manager; true when it was asked to (656).
  bool RevealInFinder(bool inRevealContents = false) const;

  const XMacFolder& GetMacFolder() const { return fMac; }

 private:
  void _Iterate(const std::function<bool(IFileAttributeAccessor*)>& inVisitor, uint32_t inOptions,
                std::set<std::pair<uint64_t, uint64_t>>* ioVisited) const;
  // 660 for a destination that is this folder or lies inside it.
  VError _RefuseCopyInto(const VFolder& inDestination) const;
  VError _Throw(VError inResult, VError inCode, const FileErrorParameters& inParameters = nullptr) const;

  XMacFolder fMac;
  VFilePath fPath;
  VFileSystem* fFileSystem = nullptr;
};

}  // namespace qorv
QORV_API_END
