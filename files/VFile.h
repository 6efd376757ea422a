#pragma once
// VFile: a file named by a path. It never opens the file by itself and
// holds no descriptor: each operation reaches the disk through its platform
// half (XMacFile) and each content call opens and closes its own VFileDesc.
// Its path never changes: renames, moves and copies hand out a new VFile
// for the new place.
//
// Failures are returned and pushed on the calling task's error stack as
// VFileErrors naming this file (see files/VFileError.h for the rule), with
// the further parameters each operation lists; the boolean questions answer
// false instead. A file reached through a named file system keeps it, and
// a copy or move keeps it only when it lands inside that file system's
// root.
//
// Reference counted (created with one reference, freed by Release); its
// fields do not change after construction but for the volume space cache,
// which is swapped atomically, so a file may be shared between tasks.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "files/FileSystemDefs.h"
#include "files/IFileSystemObject.h"
#include "files/VFileError.h"
#include "files/VFilePath.h"
#include "files/mac/XMacFile.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"

QORV_API_BEGIN
namespace qorv {

class VFileDesc;
class VFileKind;
class VFileSystem;
class VFolder;
class VTime;
class VURL;

// A file object names no folder: given a folder path (a text ending with
// its separator), its questions answer false and its operations fail with
// VE_INVALID_PARAMETER as their cause, touching nothing.
class VFile : public VObject, public IFile {
 public:
  VFile(const VFile& inOther);
  explicit VFile(const VString& inFullPath, FilePathStyle inStyle = NativePathStyle);
  explicit VFile(const VFilePath& inPath, VFileSystem* inFileSystem = nullptr);
  // The name (or relative path) in the folder; the folder's file system
  // is kept when the file lies inside its root.
  VFile(const VFolder& inFolder, const VString& inName, FilePathStyle inStyle = NativePathStyle);
  VFile(const VFilePath& inFolderPath, const VString& inRelativePath, FilePathStyle inStyle);
  // A file whose POSIX path (bytes) is already known.
  VFile(const char* inPosixPath, const VFilePath& inPath, VFileSystem* inFileSystem);
  // The file of a "file" URL (or of one without scheme); for any other
  // URL the path is invalid.
  explicit VFile(const VURL& inURL);
  VFile& operator=(const VFile&) = delete;
  ~VFile() override;

  static bool Init() { return true; }
  static void DeInit() {}

  // ------------------------------------------------------------ paths
  VFilePath GetPath() const override { return fPath; }
  const VFilePath& GetPathRef() const { return fPath; }
  // POSIX (1) or native (0); empty for any other style.
  void GetPlatformPath(VString& outPath, FilePathStyle inStyle) const override;
  // "/" + the file system's name + "/" + the path inside its root; the
  // POSIX path without a file system or outside its root.
  VString GetPathWithFileSystem() const override;
  VFileSystem* GetFileSystem() const override { return fFileSystem; }
  IFolder* RetainParentFolder(bool inCheckAccess) const override;
  VFolder* RetainParentVFolder(bool inCheckAccess) const;
  // "file://" and the POSIX path, percent-encoded with inEncoded (a name's
  // bytes that are not UTF-8 as their escapes); empty for an invalid path.
  // Always 0.
  VError GetURL(VString& outURL, bool inEncoded) const;
  // The URL less the base folder's URL when it begins with it; 0.
  VError GetRelativeURL(const VFolder* inBase, VString& outURL, bool inEncoded) const;

  // ------------------------------------------------------------ questions
  bool Exists() const override;
  // The two native texts are equal, exactly; false for null.
  bool IsSameFile(const VFile* inOther) const;
  bool IsAliasFile() const { return fPath.IsValid() && fMac.IsAliasFile(); }
  // The file is of the kind (XMacFile::ConformsTo); false on any failure.
  bool ConformsTo(const VFileKind& inKind) const;
  // The same with the kind of the identifier in the process's file-kind
  // manager; false when it knows none.
  bool ConformsTo(const VString& inKindID) const;
  bool HasResourceFork() const { return false; }
  bool MAC_IsSymbolicLink() const { return fPath.IsValid() && fMac.IsSymbolicLink(); }
  bool MAC_IsWritableByAll() const { return fPath.IsValid() && fMac.IsWritableByAll(); }
  // Whether the file may be opened for writing now (errors silenced).
  bool IsWritable() const override;

  // ------------------------------------------------------------ attributes
  // Sizes are 0 on failure. 608 unless said.
  VError GetSize(int64_t* outSize) const override;
  VError GetResourceForkSize(int64_t* outSize) const;
  VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const override;
  VError SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const;
  VError GetFileAttributes(uint32_t& outAttributes) const;
  VError SetFileAttributes(uint32_t inAttributes) const;
  VError MAC_GetKind(uint32_t* outKind) const;
  VError MAC_SetKind(uint32_t inKind) const;  // 609
  VError MAC_GetCreator(uint32_t* outCreator) const;
  VError MAC_SetCreator(uint32_t inCreator) const { return fMac.SetCreator(inCreator); }
  VError MAC_SetExtensionVisible(bool inVisible) const { return fMac.SetExtensionVisible(inVisible); }
  VError Mac_GetOwner(uint32_t& outUser, uint32_t& outGroup) const;
  VError MAC_GetPermissions(uint16_t* outMode) const;
  VError MAC_SetPermissions(uint16_t inMode) const;  // 609
  VError MAC_MakeWritableByAll() const;              // 609
  VError Unlock() const { return fMac.Unlock(); }
  // Raised as it is (no file error).
  VError MAC_CreateSymbolicLink(const VFilePath& inTarget, bool inAbsolute) const;

  // ------------------------------------------------------------ opening and creating
  // 602 with "access" and "options".
  VError Open(FileAccess inAccess, VFileDesc** outDesc, uint32_t inOptions = FO_Default) const;
  // 607 with "options".
  VError Create(uint32_t inOptions = FCR_Default) const;

  // ------------------------------------------------------------ changing place
  // 605 with "destination" (its native text) and "options"; FCP_Overwrite
  // replaces an existing destination.
  VError CopyTo(const VFilePath& inDestination, VFile** outFile, uint32_t inOptions = FCP_Default) const;
  VError CopyTo(const VFile& inDestination, uint32_t inOptions = FCP_Default) const override;
  // Keeps the file's name inside the folder.
  VError CopyTo(const VFolder& inFolder, VFile** outFile, uint32_t inOptions = FCP_Default) const override;
  // The source is copied onto this file's path.
  VError CopyFrom(const VFile& inSource, uint32_t inOptions = FCP_Default) const;
  // 606 with "destination" and "options".
  VError Move(const VFilePath& inDestination, VFile** outFile, uint32_t inOptions = FCP_Default) const;
  VError Move(const VFile& inDestination, uint32_t inOptions = FCP_Default) const;
  VError Move(const VFolder& inFolder, VFile** outFile, uint32_t inOptions = FCP_Default) const;
  // Never replaces an entry of the new name. 601 with "newname".
  VError Rename(const VString& inName, VFile** outFile) const;
  // A missing file is no failure. 604.
  VError Delete() const override;
  // A missing file, or a path through a file, is nothing to trash. 604.
  VError MoveToTrash() const;

  // ------------------------------------------------------------ aliases (symbolic links)
  // The link's target; on failure the target is cleared. 611.
  VError ResolveAlias(VFilePath& outTarget) const;
  // 610.
  VError CreateAlias(const VFilePath& inTarget, const VFilePath* inRelativeTo) const;
  // Replaces the file in *ioFile by its alias's target (a new file without
  // file system); a broken alias, or one whose target is not a file (617),
  // is deleted with inDeleteIfBroken.
  static VError ResolveAliasFile(VFile** ioFile, bool inDeleteIfBroken);
  static VError ResolveAliasFile(VRefPtr<VFile>& ioFile, bool inDeleteIfBroken);
  // The file of the name in the folder, resolved; null when that fails.
  static VFile* CreateAndResolveAlias(const VFolder& inFolder, const VString& inName,
                                      FilePathStyle inStyle = NativePathStyle);
  // True when shown; 612.
  bool RevealInFinder() const;

  // ------------------------------------------------------------ content
  VError GetContent(VMemoryBuffer<1024, 2, 1048576>& outContent) const override;
  VError GetData(void* outBuffer, size_t inCount, size_t* outRead) const override;
  // Missing parent folders are created first.
  VError SetContent(const void* inData, size_t inSize) const override;
  VError AppendContent(const void* inData, size_t inSize) const override;

  // ------------------------------------------------------------ the rest
  // Free and total bytes of the file's volume (with quotas: those available
  // to the user). With inMaxAgeMs, an answer younger than that with the
  // same inWithQuotas comes from the cache. Both 0 on failure; 608.
  VError GetVolumeFreeSpace(int64_t* outFree, int64_t* outTotal, bool inWithQuotas, uint32_t inMaxAgeMs = 0,
                            const VFileDesc* inOpenFile = nullptr) const;
  // A new empty file "qrv_" + a new UUID in the temporary folder, or null.
  static VFile* CreateTemporaryFile();

  const XMacFile& GetMacFile() const { return fMac; }

 private:
  struct VolumeInfo;

  // The file system that goes along to the destination.
  VFileSystem* _FileSystemFor(const VFilePath& inDestination) const;
  // Opens for reading and writing, missing parent folders made first.
  VError _OpenForContent(uint32_t inOptions, VFileDesc** outDesc) const;
  VError _Move(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile, uint32_t inOptions) const;
  VError _Throw(VError inResult, VError inCode, const FileErrorParameters& inParameters = nullptr) const {
    return ThrowFileError(fPath, inResult, inCode, inParameters);
  }

  XMacFile fMac;
  VFilePath fPath;
  VFileSystem* fFileSystem = nullptr;
  mutable std::atomic<VolumeInfo*> fVolumeInfo{nullptr};
};

}  // namespace qorv
QORV_API_END
