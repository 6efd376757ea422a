#pragma once
// VFileSystemNamespace: a registry of named file systems (VFileSystem),
// chained to an optional parent namespace whose names it may also search.
// It resolves paths of the form "/" + name + "/" + a POSIX path inside the
// file system's root to files and folders, and never outside that root: a
// ".." step that climbs out of it is refused, and containment is checked on
// the exact bytes of the paths. Definitions are read from a JSON array
// ("fileSystems.json": objects with "name", "path", "parent" and
// "writable").
//
// Look-up options: kSkipHidden leaves out file systems flagged kHidden;
// kSearchParents goes on in the parent namespaces, nearest first.
//
// Thread-safety: each namespace guards its map with its own recursive lock;
// a look-up that climbs to the parents takes one lock at a time, and locks
// are only ever nested child before parent. Reference counted.

#include <cstdint>
#include <map>
#include <unordered_map>

#include "files/VFileSystem.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VCriticalSection.h"

QORV_API_BEGIN
namespace qorv {

class IFile;
class IFolder;
class VFile;
class VJSONArray;

// Orders names by their exact units.
struct VFileSystemNameLess {
  bool operator()(const VString& inA, const VString& inB) const { return inA.CompareToStringRaw(inB) < 0; }
};
using VFileSystemMap = std::map<VString, VRefPtr<VFileSystem>, VFileSystemNameLess>;

class VFileSystemNamespace : public VObject, public IRefCountable {
 public:
  enum : uint32_t { kSkipHidden = 1, kSearchParents = 2 };

  // Retains the parent.
  explicit VFileSystemNamespace(VFileSystemNamespace* inParent = nullptr);
  ~VFileSystemNamespace() override;
  VFileSystemNamespace(const VFileSystemNamespace&) = delete;
  VFileSystemNamespace& operator=(const VFileSystemNamespace&) = delete;

  // Enters the file system under its name (retained), replacing one of
  // that name; null does nothing.
  void RegisterFileSystem(VFileSystem* inFileSystem);
  // Creates and enters one; ('qorv', 686) for a bad name.
  VError RegisterFileSystem(const VString& inName, IFolder* inRoot, uint32_t inFlags);
  void UnregisterFileSystem(const VString& inName);

  // The file system of the name, retained for the caller, or null. A hidden
  // one found with kSkipHidden ends the search with null.
  VFileSystem* RetainFileSystem(const VString& inName, uint32_t inOptions);
  // A new folder object for the root of the named file system, or null.
  IFolder* RetainFileSystemRootFolder(const VString& inName, uint32_t inOptions);
  // Every file system seen from here into the map (nearer names win);
  // always 0.
  VError RetainMapOfFileSystems(VFileSystemMap& ioMap, uint32_t inOptions);

  // Splits "/name/relative" into its file system and the relative POSIX
  // path, "." and ".." steps resolved (empty for the root itself); false,
  // the outputs untouched, for another form, an unknown name, or a path
  // that climbs out of the root.
  bool ParsePathWithFileSystem(const VString& inPath, VRefPtr<VFileSystem>& outFileSystem, VString& outRelativePath,
                               uint32_t inOptions);

  // The file (folder) a path names: "/name/relative" inside a named file
  // system; a relative POSIX path inside inRelativeTo; with inAllowAbsolute
  // and no inRelativeTo, an absolute POSIX path. A new object for the
  // caller, or null.
  IFile* RetainFile(const VString& inPath, IFolder* inRelativeTo, uint32_t inOptions, bool inAllowAbsolute);
  IFolder* RetainFolder(const VString& inPath, IFolder* inRelativeTo, uint32_t inOptions, bool inAllowAbsolute);
  // The same through a namespace that may be null (then relative to the
  // folder, or absolute).
  static IFile* RetainFile(VFileSystemNamespace* inNamespace, const VString& inPath, IFolder* inRelativeTo,
                           uint32_t inOptions, bool inAllowAbsolute);
  static IFolder* RetainFolder(VFileSystemNamespace* inNamespace, const VString& inPath, IFolder* inRelativeTo,
                               uint32_t inOptions, bool inAllowAbsolute);

  // Reads the definitions of a JSON file. A file that does not parse pushes
  // ('qorv', 687) with "path" above the reader's error and answers the
  // reader's code; ('qorv', 1) without a file; anything but an array is
  // ignored.
  VError LoadFromDefinitionFile(VFile* inFile);
  // Registers each object of the array (others are skipped): "path" made a
  // folder path; with "parent", relative to that file system's root (an
  // unknown parent skips the element); "writable" gives kWritable. Always
  // 0; bad names push 686.
  VError LoadFromJSONArray(const VJSONArray* inArray);

 private:
  using Map = std::unordered_map<VString, VRefPtr<VFileSystem>, hash_VString::hash, hash_VString::equal_to>;

  VCriticalSection fLock;
  Map fFileSystems;
  VFileSystemNamespace* fParent;
};

}  // namespace qorv
QORV_API_END
