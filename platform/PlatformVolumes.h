#pragma once
// The mounted file systems of this process, as the kernel lists them in
// /proc/self/mountinfo: one entry per mount, in the kernel's order (a mount
// stacked on another mount point comes after it). The list is read again
// only when the kernel reports a change of the mount table, so asking often
// costs one poll(2) per question.
//
// Thread-safety: MountTableWatcher is used under its owner's lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

struct MountEntry {
  int32_t fMountID = 0;
  int32_t fParentID = 0;
  std::string fMountPoint;  // bytes, the kernel's octal escapes decoded
  std::string fType;        // the file system type, "ext4", "tmpfs"...
  std::string fSource;      // the device or the source of the mount
};

// The entries of a mountinfo text. Lines that lack the fields (a truncated
// read, a malformed line) are skipped; escapes that are not three octal
// digits stay as they are.
std::vector<MountEntry> ParseMountInfo(std::string_view inText);

class MountTableWatcher {
 public:
  MountTableWatcher() = default;
  ~MountTableWatcher();
  MountTableWatcher(const MountTableWatcher&) = delete;
  MountTableWatcher& operator=(const MountTableWatcher&) = delete;

  // True on the first call, then whenever the kernel reports that a mount
  // appeared or went since the previous call, and always when the table
  // cannot be watched.
  bool HasChanged();
  // The present entries; empty when the table cannot be read.
  std::vector<MountEntry> Read();

 private:
  int fFD = -1;
  bool fFirst = true;
};

}  // namespace qorv::platform
