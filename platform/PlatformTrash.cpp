#include "platform/PlatformTrash.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/PlatformFileNames.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformSystemFolders.h"
#include "platform/PlatformVolumes.h"

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

std::string HomeTrash() {
  std::string data = GetSystemFolder(SystemFolder::kUserData, false);
  return data.empty() ? data : data + "Trash";
}

// The trash's "files" and "info" folders exist and are usable.
int PrepareTrash(const std::string& inTrash) {
  int error = MakeFolders(inTrash, 0700);
  if (error == 0) error = MakeFolders(inTrash + "/files", 0700);
  if (error == 0) error = MakeFolders(inTrash + "/info", 0700);
  return error;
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

// A trash on the entry's own file system: the home trash, else one in the
// top folder; empty when there is none.
std::string ChooseTrash(const std::string& inRealFolder, dev_t inDevice, std::string& outTop) {
  outTop.clear();
  std::string home = HomeTrash();
  if (!home.empty() && PrepareTrash(home) == 0) {
    struct stat status;
    if (stat(home.c_str(), &status) == 0 && status.st_dev == inDevice) return home;
  }
  std::string top = TopFolderOf(inRealFolder);
  const std::string uid = std::to_string(getuid());
  struct stat status;
  std::string shared = (top == "/" ? std::string() : top) + "/.Trash";
  if (lstat(shared.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0 &&
      status.st_dev == inDevice) {
    std::string mine = shared + "/" + uid;
    if (PrepareTrash(mine) == 0) {
      outTop = top;
      return mine;
    }
  }
  std::string own = (top == "/" ? std::string() : top) + "/.Trash-" + uid;
  if (PrepareTrash(own) == 0 && lstat(own.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
      status.st_dev == inDevice) {
    outTop = top;
    return own;
  }
  return std::string();
}

}  // namespace

int MoveToTrash(const char* inPath, std::string* outTrashed) {
  const std::string path = WithoutTrailingSlashes(inPath);
  size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos || slash + 1 >= path.size()) return EINVAL;
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return EINVAL;
  // The entry itself (a link stays a link), in its folder's real place.
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return Errno();
  char real[PATH_MAX];
  if (realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), real) == nullptr) return Errno();
  std::string folder(real);
  const std::string original = (folder == "/" ? std::string() : folder) + "/" + name;

  std::string top;
  std::string trash = ChooseTrash(folder, status.st_dev, top);
  if (trash.empty()) return EXDEV;
  // Paths in a top folder's trash are relative to that folder.
  std::string recorded = original;
  if (!top.empty() && top != "/")
    recorded = original.substr(top.size() + 1);
  else if (!top.empty())
    recorded = original.substr(1);

  char date[32];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
  const std::string info = "[Trash Info]\nPath=" + PercentEncodePath(recorded) + "\nDeletionDate=" + date + "\n";

  for (int n = 1; n < 100000; ++n) {
    std::string trashName = n == 1 ? name : name + "." + std::to_string(n);
    std::string infoPath = trash + "/info/" + trashName + ".trashinfo";
    // The info file reserves the name.
    int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Errno();
    }
    size_t written = 0;
    int error = WriteFullyAt(fd, info.data(), info.size(), 0, written);
    if (close(fd) != 0 && error == 0) error = Errno();
    if (error == 0) {
      error = RenameNoReplace(original.c_str(), (trash + "/files/" + trashName).c_str());
      if (error == EEXIST) {
        unlink(infoPath.c_str());
        continue;
      }
    }
    if (error != 0) unlink(infoPath.c_str());
    if (error == 0 && outTrashed != nullptr) *outTrashed = trash + "/files/" + trashName;
    return error;
  }
  return EEXIST;
}

}  // namespace qorv::platform
