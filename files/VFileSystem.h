#pragma once
// A named file system: a folder on disk given a name, so that files and
// folders reached through it know their root and stay inside it. For now
// what files need of it: its name, its root, its flags and whether a path
// lies inside it. The quota and the namespace of names come later.

#include <cstddef>
#include <cstdint>

#include "files/VFilePath.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

namespace qorv {

class IFolder;

class VFileSystem : public VObject, public IRefCountable {
 public:
  enum : uint32_t { kWritable = 1, kDeleteRootWhenDestroyed = 4, kHidden = 16 };

  // Retains the root.
  VFileSystem(const VString& inName, IFolder* inRoot, uint32_t inFlags, size_t inQuota, size_t inUsed);
  ~VFileSystem() override;
  VFileSystem(const VFileSystem&) = delete;
  VFileSystem& operator=(const VFileSystem&) = delete;

  // A new file system (one reference for the caller), or null with
  // ('qorv', 686) raised for a name that is empty or holds '/'.
  static VFileSystem* Create(const VString& inName, IFolder* inRoot, uint32_t inFlags, size_t inQuota, size_t inUsed,
                             VError* outError);

  const VString& GetName() const { return fName; }
  uint32_t GetFlags() const { return fFlags; }
  bool IsWritable() const { return (fFlags & kWritable) != 0; }
  // Bytes allowed (0: no limit), and still free under that limit.
  uint64_t GetQuota() const { return fQuota; }
  uint64_t GetAvailable() const { return fAvailable; }
  // The root folder's path.
  VFilePath GetRoot() const;
  // The path is the root or lies inside it.
  bool IsAuthorized(const VFilePath& inPath) const { return inPath.IsSameOrChildOf(GetRoot()); }

 private:
  VString fName;
  IFolder* fRoot;
  uint64_t fQuota;
  uint32_t fFlags;
  uint64_t fAvailable;
};

}  // namespace qorv
