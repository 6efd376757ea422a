#pragma once
// The process's volumes: the names that begin native paths, tied to the
// mount points that begin POSIX paths.
//
// On Linux every mount of /proc/self/mountinfo is a volume. The root file
// system is the volume kRootVolumeName, whatever it is mounted from. Any
// other mount point is named after its last component: its bytes read as a
// file name (see platform/PlatformFileNames.h, so bytes that are not UTF-8
// keep their escape form) with ':' written '/', as in every native name.
// When that name is taken (by the root or by another mount point), " 2",
// " 3"... is added, so that two volumes never share a name. A mount point
// keeps its name for the life of the process, even when it is unmounted and
// mounted again, and names never move from one mount point to another: a
// native path made once keeps naming the same POSIX path.
//
// The table follows the kernel's mount table: a look-up after a mount or an
// unmount sees it at once (one poll(2) per look-up, a read of the table
// only when it changed).
//
// Names compare exactly (unit by unit), as Linux file names do.
// Thread-safety: every call may come from any thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

namespace qorv::platform {
class MountTableWatcher;
}

namespace qorv {

class XMacVolumes : public VObject {
 public:
  static constexpr const char* kRootVolumeName = "Root";

  // The process's one table, made on first use.
  static XMacVolumes& Get();

  XMacVolumes();
  ~XMacVolumes() override;
  XMacVolumes(const XMacVolumes&) = delete;
  XMacVolumes& operator=(const XMacVolumes&) = delete;

  // The name of the volume mounted at the path (bytes, compared exactly)
  // into outName as file-name bytes, cut to inSize - 1 bytes and ended with
  // a zero; false when nothing is mounted there.
  bool GetVolumeNameFromMountPath(const char* inMountPath, char* outName, size_t inSize);
  // The mount point of the named volume as text; false, outPath untouched,
  // for a name no volume had.
  bool GetMountPathFromVolumeName(const VString& inName, VString& outPath);
  // Linux has no translocated mounts: false.
  bool _GetTranslocationMountPathForVolume(const VString& inName, VString& outPath);

  // The volume holding an absolute POSIX path without "." or ".." steps or
  // empty components: the mounted volume whose mount point followed by '/'
  // is the longest beginning of the path, else the root volume. outRest is
  // the position of what follows that '/' (1 for the root volume).
  void FindVolume(std::string_view inPath, VString& outName, size_t& outRest);
  // The mount point (bytes) of the named volume; false for a name no volume
  // had.
  bool GetMountPoint(const VString& inName, std::string& outMountPoint);
  // The names (bytes) of the mount points mounted now directly in the
  // folder (a path without "." or ".." steps, ending with '/'): the entries
  // of the folder that begin volumes of their own.
  std::vector<std::string> GetMountedNamesIn(std::string_view inFolder);

 private:
  void _ReloadIfChanged();
  VString _NewName(const std::string& inMountPoint) const;

  // Mount points are looked up by views of a path, without copies.
  struct BytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view inBytes) const { return std::hash<std::string_view>()(inBytes); }
  };

  std::mutex fLock;
  const std::unique_ptr<platform::MountTableWatcher> fWatcher;
  // Every mount point seen since start, with its name, and back.
  std::unordered_map<std::string, VString, BytesHash, std::equal_to<>> fNameOfMountPoint;
  std::unordered_map<VString, std::string, hash_VString::hash, hash_VString::equal_to> fMountPointOfName;
  // Mount points mounted now, the root's aside.
  std::unordered_set<std::string, BytesHash, std::equal_to<>> fMounted;
  size_t fLongestMounted = 0;
};

}  // namespace qorv
