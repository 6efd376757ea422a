#pragma once
// Helpers of the folder tests: a tree holding every kind of entry a copy
// must keep, and a description of a tree entry by entry (kind, bytes,
// holes, mode, owner, link text, extended attributes, modification time)
// to compare two trees, or one tree before and after.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "files/VFolder.h"
#include "tests/files/FileTestSupport.h"

namespace qorv::testing {

// Sets environment variables (a null value unsets one) for the scope, and
// puts back what they were.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> inValues) {
    for (const auto& [name, value] : inValues) {
      const char* old = getenv(name);
      fSaved.push_back({name, old != nullptr, old != nullptr ? old : ""});
      if (value != nullptr)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it) {
      if (it->fWasSet)
        setenv(it->fName.c_str(), it->fValue.c_str(), 1);
      else
        unsetenv(it->fName.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  struct Saved {
    std::string fName;
    bool fWasSet;
    std::string fValue;
  };
  std::vector<Saved> fSaved;
};

inline bool Exists(const std::string& inPath) {
  struct stat status;
  return lstat(inPath.c_str(), &status) == 0;
}

// An entry's permission bits (set-id and sticky included); 0 when missing.
inline mode_t ModeOf(const std::string& inPath) {
  struct stat status;
  return lstat(inPath.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Lets the user (or, with inGroup, the group) change the entry through its
// access list (a POSIX ACL written as the kernel stores it), whatever its
// owner and mode say; the mode's group bits, the list's mask, gain write.
// False where the file system keeps no access lists.
inline bool GrantByAccessList(const std::string& inPath, uint32_t inId, bool inGroup = false) {
  struct stat status;
  if (lstat(inPath.c_str(), &status) != 0) return false;
  const uint16_t owner = (status.st_mode >> 6) & 7;
  const uint16_t group = (status.st_mode >> 3) & 7;
  const uint16_t others = status.st_mode & 7;
  // In the kernel's order of tags: owner, named user, owning group, named
  // group, mask, others; every field little-endian.
  const struct {
    uint16_t fTag;
    uint16_t fPermissions;
    uint32_t fId;
  } entries[] = {{0x01, owner, UINT32_MAX},          {inGroup ? uint16_t{0} : uint16_t{0x02}, 7, inId},
                 {0x04, group, UINT32_MAX},          {inGroup ? uint16_t{0x08} : uint16_t{0}, 7, inId},
                 {0x10, uint16_t(group | 2), UINT32_MAX}, {0x20, others, UINT32_MAX}};
  std::string list;
  const auto append = [&list](uint64_t inValue, int inBytes) {
    for (int i = 0; i < inBytes; ++i) list.push_back(static_cast<char>((inValue >> (8 * i)) & 0xff));
  };
  append(2, 4);  // the format's version
  for (const auto& entry : entries) {
    if (entry.fTag == 0) continue;
    append(entry.fTag, 2);
    append(entry.fPermissions, 2);
    append(entry.fId, 4);
  }
  return setxattr(inPath.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
}

// The names in a folder, hidden ones included.
inline std::set<std::string> Names(const std::string& inFolder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(inFolder, error))
    names.insert(entry.path().filename().string());
  return names;
}

// Sets or clears the immutable flag; false where the file system keeps no
// flags or the process may not set them.
inline bool SetImmutable(const std::string& inPath, bool inOn) {
  int fd = open(inPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = inOn ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

inline bool IsImmutable(const std::string& inPath) {
  int fd = open(inPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  int flags = 0;
  bool on = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
  close(fd);
  return on;
}

// A folder object on a folder of the temporary folder.
inline VRefPtr<VFolder> FolderAt(const TempFolder& inTemp, const std::string& inRelative = "") {
  return AdoptRef(new VFolder(inTemp.FolderPath(inRelative)));
}

// The description of one entry.
struct EntryState {
  std::string fKind;  // "folder", "file", "link", "fifo", "other"
  mode_t fMode = 0;
  uid_t fUser = 0;
  gid_t fGroup = 0;
  std::string fContent;  // a file's bytes, a link's text
  bool fSparse = false;  // a file with fewer blocks than bytes
  std::map<std::string, std::string> fAttributes;
  int64_t fModified = 0;  // nanoseconds

  bool operator==(const EntryState&) const = default;
};

inline std::string Describe(const EntryState& inState) {
  std::string text = inState.fKind + " mode " + std::to_string(inState.fMode) + " owner " +
                     std::to_string(inState.fUser) + ":" + std::to_string(inState.fGroup) + " size " +
                     std::to_string(inState.fContent.size()) + (inState.fSparse ? " sparse" : "") + " mtime " +
                     std::to_string(inState.fModified) + " xattrs";
  for (const auto& [name, value] : inState.fAttributes) text += " " + name + "=" + value;
  return text;
}

// Every entry under the root (its relative path, bytes as they are) and
// the root itself ("").
inline std::map<std::string, EntryState> DescribeTree(const std::string& inRoot) {
  std::map<std::string, EntryState> tree;
  std::function<void(const std::string&)> visit = [&](const std::string& inRelative) {
    const std::string path = inRelative.empty() ? inRoot : inRoot + "/" + inRelative;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return;
    EntryState state;
    state.fMode = status.st_mode & 07777;
    state.fUser = status.st_uid;
    state.fGroup = status.st_gid;
    state.fModified = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    if (S_ISDIR(status.st_mode)) {
      state.fKind = "folder";
    } else if (S_ISREG(status.st_mode)) {
      state.fKind = "file";
      state.fContent = TempFolder::Read(path);
      state.fSparse = status.st_blocks * 512 < status.st_size;
    } else if (S_ISLNK(status.st_mode)) {
      state.fKind = "link";
      std::vector<char> text(4096);
      ssize_t length = readlink(path.c_str(), text.data(), text.size());
      if (length > 0) state.fContent.assign(text.data(), static_cast<size_t>(length));
    } else {
      state.fKind = S_ISFIFO(status.st_mode) ? "fifo" : "other";
    }
    std::vector<char> names(4096);
    ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < length;) {
      const char* name = names.data() + at;
      at += static_cast<ssize_t>(std::strlen(name)) + 1;
      std::vector<char> value(4096);
      ssize_t size = lgetxattr(path.c_str(), name, value.data(), value.size());
      if (size >= 0) state.fAttributes[name] = std::string(value.data(), static_cast<size_t>(size));
    }
    tree[inRelative] = state;
    if (!S_ISDIR(status.st_mode)) return;
    // Folders the test closed are opened for the look and closed again.
    const bool closed = (status.st_mode & 0500) != 0500;
    if (closed) chmod(path.c_str(), status.st_mode | 0500);
    std::vector<std::string> names2;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error))
      names2.push_back(entry.path().filename().string());
    if (closed) {
      chmod(path.c_str(), status.st_mode & 07777);
      struct timespec times[2] = {status.st_atim, status.st_mtim};
      utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    for (const std::string& name : names2) visit(inRelative.empty() ? name : inRelative + "/" + name);
  };
  visit("");
  return tree;
}

// The entries that differ between two descriptions, each named.
inline std::vector<std::string> TreeDifferences(const std::map<std::string, EntryState>& inExpected,
                                                const std::map<std::string, EntryState>& inActual) {
  std::vector<std::string> differences;
  for (const auto& [name, state] : inExpected) {
    auto found = inActual.find(name);
    if (found == inActual.end())
      differences.push_back("missing " + ShowBytes(name));
    else if (!(found->second == state))
      differences.push_back(ShowBytes(name) + ": " + Describe(state) + " became " + Describe(found->second));
  }
  for (const auto& [name, state] : inActual)
    if (inExpected.find(name) == inExpected.end()) differences.push_back("extra " + ShowBytes(name));
  return differences;
}

// Sets an entry's modification time (not following a link).
inline void SetModified(const std::string& inPath, time_t inSeconds, long inNanoseconds = 0) {
  struct timespec times[2] = {{inSeconds, 0}, {inSeconds, inNanoseconds}};
  utimensat(AT_FDCWD, inPath.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A tree at inRoot (made) holding every kind of entry: nested and empty
// folders, dot names, links to a file, a folder, nowhere and an absolute
// path, odd modes (none, set-id, sticky, a folder the owner may only read),
// names that are not UTF-8 or hold line ends and colons, extended
// attributes on a file and a folder, a sparse file, a bigger file, a pipe,
// and (as root) entries of another owner. Times are set last, deepest
// first, so that they are what the test expects.
inline void MakeEveryKindTree(const std::string& inRoot) {
  auto write = [&](const std::string& inRelative, const std::string& inBytes) {
    std::ofstream(inRoot + "/" + inRelative, std::ios::binary) << inBytes;
  };
  mkdir(inRoot.c_str(), 0755);
  mkdir((inRoot + "/Contents").c_str(), 0755);
  mkdir((inRoot + "/Contents/MacOS").c_str(), 0755);
  mkdir((inRoot + "/Contents/Resources").c_str(), 0750);
  mkdir((inRoot + "/Contents/Resources/empty").c_str(), 0700);
  mkdir((inRoot + "/Contents/Resources/empty/deeper").c_str(), 0755);
  mkdir((inRoot + "/.hidden folder").c_str(), 0755);
  mkdir((inRoot + "/sticky").c_str(), 01777);
  mkdir((inRoot + "/read only").c_str(), 0755);
  write("Contents/Info.plist", "<plist/>\n");
  write("Contents/MacOS/program", "#!/bin/sh\necho hi\n");
  chmod((inRoot + "/Contents/MacOS/program").c_str(), 04755);
  write(".dotfile", "dot");
  write(".hidden folder/inside", "in");
  write("read only/kept", "k");
  write("no access", "secret");
  chmod((inRoot + "/no access").c_str(), 0);
  write("empty file", "");
  write("bytes\xFF\xFE name", "not utf-8");
  write("line\nend:colon", "odd");
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 5);
  write("Contents/Resources/big", big);
  // Data at both ends of 8 MiB, a hole between.
  int fd = open((inRoot + "/sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    pwrite(fd, "head", 4, 0);
    pwrite(fd, "tail", 4, 8 * 1024 * 1024 - 4);
    close(fd);
  }
  symlink("Contents/Info.plist", (inRoot + "/link to file").c_str());
  symlink("Contents", (inRoot + "/link to folder").c_str());
  symlink("nowhere/at/all", (inRoot + "/dangling").c_str());
  symlink("/etc/hostname", (inRoot + "/absolute").c_str());
  mkfifo((inRoot + "/pipe").c_str(), 0640);
  setxattr((inRoot + "/Contents/Info.plist").c_str(), "user.kind", "plist", 5, 0);
  setxattr((inRoot + "/Contents").c_str(), "user.folder", "yes", 3, 0);
  if (geteuid() == 0) {
    lchown((inRoot + "/Contents/Resources/big").c_str(), 65534, 65534);
    lchown((inRoot + "/link to file").c_str(), 65534, 65534);
    lchown((inRoot + "/.hidden folder").c_str(), 65534, 65534);
  }
  // Times deepest first, then the folder that may only be read is closed.
  const char* entries[] = {"Contents/Resources/empty/deeper", "Contents/Resources/empty", "Contents/Resources/big",
                           "Contents/Info.plist", "Contents/MacOS/program", "link to file", "dangling", "sparse",
                           "read only/kept", ".hidden folder/inside", "pipe", "no access"};
  time_t seconds = 1300000000;
  for (const char* entry : entries) SetModified(inRoot + "/" + entry, seconds += 1000, 123456789);
  chmod((inRoot + "/read only").c_str(), 0555);
  const char* folders[] = {"Contents/Resources", "Contents/MacOS", "Contents", ".hidden folder", "sticky",
                           "read only", ""};
  for (const char* folder : folders) SetModified(inRoot + "/" + folder, seconds += 1000, 5);
}

}  // namespace qorv::testing
