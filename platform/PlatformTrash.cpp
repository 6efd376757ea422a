#include "platform/PlatformTrash.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFileNames.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformSystemFolders.h"
#include "platform/PlatformVolumes.h"

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

// Folders are only ever the base of *at calls: descriptors that need search
// rights, not read rights, on them.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The folder inName of inParent, made 0700 when missing, opened without
// following a link; not open unless it is a folder of this process's user.
Descriptor OpenOwnFolder(int inParent, const char* inName) {
  if (mkdirat(inParent, inName, 0700) != 0 && errno != EEXIST) return Descriptor();
  Descriptor folder(openat(inParent, inName, kFolderFlags | O_NOFOLLOW));
  struct stat status;
  if (folder.IsOpen() && (fstat(folder.Get(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()))
    folder.Reset();
  return folder;
}

// A trash usable for the entry: its "files" and "info" folders, open.
struct Trash {
  Descriptor fFiles;
  Descriptor fInfo;
  // The top folder whose trash it is, "/" included; empty for the home
  // trash.
  std::string fTop;
  // Where the trash folder lies, to tell where an entry went.
  std::string fPath;
};

// The trash folder inName of inParent, with its "files" and "info", when
// each is a folder of this user (made when missing) on the entry's file
// system.
bool OpenTrash(int inParent, const std::string& inParentPath, const char* inName, dev_t inDevice, Trash& outTrash) {
  Descriptor trash = OpenOwnFolder(inParent, inName);
  if (!trash.IsOpen()) return false;
  const std::string parent = WithoutTrailingSlashes(inParentPath.c_str());
  outTrash.fPath = (parent == "/" ? std::string() : parent) + "/" + inName;
  outTrash.fFiles = OpenOwnFolder(trash.Get(), "files");
  outTrash.fInfo = OpenOwnFolder(trash.Get(), "info");
  struct stat status;
  return outTrash.fFiles.IsOpen() && outTrash.fInfo.IsOpen() && fstat(outTrash.fFiles.Get(), &status) == 0 &&
         status.st_dev == inDevice;
}

// The home trash, $XDG_DATA_HOME/Trash, when it is on the entry's file
// system.
bool OpenHomeTrash(dev_t inDevice, Trash& outTrash) {
  const std::string data = GetSystemFolder(SystemFolder::kUserData, false);
  if (data.empty() || MakeFolders(data, 0700) != 0) return false;
  Descriptor folder(open(data.c_str(), kFolderFlags));
  struct stat status;
  // Another file system: not made there for nothing.
  if (!folder.IsOpen() || fstat(folder.Get(), &status) != 0 || status.st_dev != inDevice) return false;
  outTrash.fTop.clear();
  return OpenTrash(folder.Get(), data, "Trash", inDevice, outTrash);
}

// The mount point of the file system holding the folder (a real path).
std::string TopFolderOf(const std::string& inRealFolder) {
  MountTableWatcher watcher;
  std::string best = "/";
  for (const MountEntry& entry : watcher.Read()) {
    const std::string& point = entry.fMountPoint;
    if (point.size() <= best.size()) continue;
    if (inRealFolder == point ||
        (inRealFolder.compare(0, point.size(), point) == 0 && inRealFolder[point.size()] == '/'))
      best = point;
  }
  return best;
}

// A trash of the top folder, as the trash rules order them: ".Trash/<uid>"
// when ".Trash" is a sticky folder and not a link, else ".Trash-<uid>";
// either only when it and what it holds are this user's own.
bool OpenTopTrash(const std::string& inRealFolder, dev_t inDevice, Trash& outTrash) {
  const std::string top = TopFolderOf(inRealFolder);
  Descriptor topFolder(open(top.c_str(), kFolderFlags));
  if (!topFolder.IsOpen()) return false;
  outTrash.fTop = top;
  const std::string uid = std::to_string(geteuid());
  Descriptor shared(openat(topFolder.Get(), ".Trash", kFolderFlags | O_NOFOLLOW));
  struct stat status;
  if (shared.IsOpen() && fstat(shared.Get(), &status) == 0 && S_ISDIR(status.st_mode) &&
      (status.st_mode & S_ISVTX) != 0 && status.st_dev == inDevice &&
      OpenTrash(shared.Get(), (top == "/" ? std::string() : top) + "/.Trash", uid.c_str(), inDevice, outTrash))
    return true;
  return OpenTrash(topFolder.Get(), top, (".Trash-" + uid).c_str(), inDevice, outTrash);
}

// Renames inName of inFrom to inTo in inFolder, never replacing.
int RenameInto(int inFrom, const std::string& inName, int inFolder, const std::string& inTo) {
  if (renameat2(inFrom, inName.c_str(), inFolder, inTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = Errno();
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // Without the flag: the same folders, named through their descriptors.
  return RenameNoReplace(DescriptorLink(inFrom, inName).c_str(), DescriptorLink(inFolder, inTo).c_str());
}

}  // namespace

int MoveToTrash(const char* inPath, std::string* outTrashed) {
  const std::string path = WithoutTrailingSlashes(inPath);
  size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos || slash + 1 >= path.size()) return EINVAL;
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return EINVAL;
  // The entry itself (a link stays a link), in its folder's real place.
  char real[PATH_MAX];
  if (realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), real) == nullptr) return Errno();
  const std::string folder(real);
  Descriptor parent(open(real, kFolderFlags));
  if (!parent.IsOpen()) return Errno();
  struct stat status;
  if (fstatat(parent.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Errno();
  const std::string original = (folder == "/" ? std::string() : folder) + "/" + name;

  Trash trash;
  if (!OpenHomeTrash(status.st_dev, trash) && !OpenTopTrash(folder, status.st_dev, trash)) return EXDEV;
  // Paths in a top folder's trash are relative to that folder.
  std::string recorded = original;
  if (trash.fTop == "/")
    recorded = original.substr(1);
  else if (!trash.fTop.empty())
    recorded = original.substr(trash.fTop.size() + 1);

  char date[32];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
  const std::string info = "[Trash Info]\nPath=" + PercentEncodePath(recorded) + "\nDeletionDate=" + date + "\n";

  // The name in the trash, cut on a character's boundary where its info
  // file's name (the name, a number, ".trashinfo") would pass the longest
  // name: the original name is in the info file.
  std::string base = name;
  constexpr size_t kInfoSuffix = sizeof(".trashinfo") - 1;
  constexpr size_t kNumberSuffix = sizeof(".99999") - 1;
  if (base.size() + kInfoSuffix > NAME_MAX) {
    size_t cut = NAME_MAX - kInfoSuffix - kNumberSuffix;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  for (int n = 1; n < 100000; ++n) {
    const std::string trashName = n == 1 ? base : base + "." + std::to_string(n);
    const std::string infoName = trashName + ".trashinfo";
    // The info file reserves the name.
    const int fd =
        openat(trash.fInfo.Get(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Errno();
    }
    size_t written = 0;
    int error = WriteFullyAt(fd, info.data(), info.size(), 0, written);
    if (close(fd) != 0 && error == 0) error = Errno();
    if (error == 0) {
      error = RenameInto(parent.Get(), name, trash.fFiles.Get(), trashName);
      if (error == EEXIST) {
        unlinkat(trash.fInfo.Get(), infoName.c_str(), 0);
        continue;
      }
    }
    if (error != 0) unlinkat(trash.fInfo.Get(), infoName.c_str(), 0);
    if (error == 0 && outTrashed != nullptr) *outTrashed = trash.fPath + "/files/" + trashName;
    return error;
  }
  return EEXIST;
}

}  // namespace qorv::platform
