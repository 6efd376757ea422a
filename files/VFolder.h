#pragma once
// VFolder: a folder named by a path. For now what files need of it: its
// path and file system, whether it exists, its creation (one level or with
// its missing parents), its parent and relative folders and files, the
// listing of its entries, and the temporary folder. Renames, copies,
// deletion, the trash and the other well-known folders come later.
//
// Failures follow the file error rule (files/VFileError.h) with the
// folder's codes (652 create, 654 information). Reference counted; its
// path and file system never change, so it may be shared between tasks.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/IFileSystemObject.h"
#include "files/VFilePath.h"
#include "memory_strings/VObject.h"

namespace qorv {

class VFile;
class VFileSystem;

// Well-known folders.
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

  VFilePath GetPath() const override { return fPath; }
  VFileSystem* GetFileSystem() const override { return fFileSystem; }
  void GetPlatformPath(VString& outPath, FilePathStyle inStyle) const override;
  VString GetPathWithFileSystem() const override;
  // The POSIX path's bytes, ending with '/'; empty when it has none.
  const std::string& GetPosixPathBytes() const { return fPosixPath; }

  // A folder (links followed) is at the path.
  bool Exists() const override;
  // 0 when it exists already; else one level, mode 0755 (652).
  VError Create() const;
  // The missing parents first; only folders made here get mode 0777 with
  // inMakeWritableByAll.
  VError CreateRecursive(bool inMakeWritableByAll = false) const;
  VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const override;

  VFolder* RetainParentFolder(bool inCheckAccess) const override;
  VFolder* RetainRelativeFolder(const VString& inRelativePath, FilePathStyle inStyle,
                                VFileSystem* inFileSystem = nullptr) const override;
  VFile* RetainRelativeFile(const VString& inRelativePath, FilePathStyle inStyle) const;
  IFile* _RetainRelativeIFile(const VString& inRelativePath, FilePathStyle inStyle) const override;

  void GetContents(std::vector<VRefPtr<VFile>>* outFiles, std::vector<VRefPtr<VFolder>>* outFolders) const;
  void GetElements(std::vector<VRefPtr<IFile>>* outFiles, std::vector<VRefPtr<IFolder>>* outFolders) const override;
  void Iterate(std::function<bool(IFileAttributeAccessor*)>&& inVisitor, uint32_t inOptions) const override;

  // A new folder, or null. Only the temporary folder is known yet.
  static VFolder* RetainSystemFolder(ESystemFolderKind inKind, bool inCreate);

 private:
  void _Init();

  VFilePath fPath;
  VFileSystem* fFileSystem = nullptr;
  std::string fPosixPath;
};

}  // namespace qorv
