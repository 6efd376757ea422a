#pragma once
// VFileSystem: a named file system, a folder on disk given a name, so that
// files and folders can be named "/" + name + "/" + a path inside it, and
// so that those reached through it know their root and stay inside it
// (IsAuthorized compares the exact bytes of native paths). It carries a
// writable flag and an optional quota of bytes that callers Request and
// Relinquish; the arithmetic never wraps: a request above what is left is
// refused, and giving back never counts past what 64 bits hold.
//
// Named file systems are registered in a namespace (VFileSystemNamespace).
// Reference counted; name, root and flags never change. The quota is not
// guarded: one task at a time requests and gives back on one file system.

#include <cstddef>
#include <cstdint>

#include "files/VFilePath.h"
#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class IFolder;

class VFileSystem : public VObject, public IRefCountable {
 public:
  enum : uint32_t { kWritable = 1, kDeleteRootWhenDestroyed = 4, kHidden = 16 };

  // Retains the root. More used than allowed leaves nothing available.
  VFileSystem(const VString& inName, IFolder* inRoot, uint32_t inFlags, size_t inQuota, size_t inUsed);
  // With kDeleteRootWhenDestroyed, the root folder goes with everything in
  // it (its errors dropped).
  ~VFileSystem() override;
  VFileSystem(const VFileSystem&) = delete;
  VFileSystem& operator=(const VFileSystem&) = delete;

  // A new file system (one reference for the caller), or null with
  // ('qorv', 686) and "name" raised (and in *outError) for a name that is
  // empty or holds '/'.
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
  // A new folder object for the root that belongs to this file system.
  IFolder* RetainRootFolder() const;
  // The path is the root or lies inside it.
  bool IsAuthorized(const VFilePath& inPath) const { return inPath.IsSameOrChildOf(GetRoot()); }

  // Takes inSize bytes from what is available: ('qorv', 684) when the file
  // system is not writable, 0 without a quota (nothing counted), ('qorv',
  // 685) when less is available. Returned, not raised.
  VError Request(size_t inSize);
  // Gives inSize bytes back: 684 when not writable, 0 otherwise.
  VError Relinquish(size_t inSize);

 private:
  VString fName;
  IFolder* fRoot;
  uint64_t fQuota;
  uint32_t fFlags;
  uint64_t fAvailable;
};

}  // namespace qorv
QORV_API_END
