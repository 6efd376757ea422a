#include "platform/PlatformTrash.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/PlatformDescriptor.h"
#include "platform/PlatformFileNames.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPathWalk.h"
#include "platform/PlatformSystemFolders.h"
#include "platform/PlatformVolumes.h"

namespace qorv::platform {

namespace {

int Errno() { return errno != 0 ? errno : EIO; }

std::string TextOf(int inError) { return std::strerror(inError); }

// The path of inName in the folder inFolder.
std::string Within(const std::string& inFolder, const std::string& inName) {
  return (inFolder == "/" ? std::string() : inFolder) + "/" + inName;
}

// Folders are only ever the base of *at calls: descriptors that need search
// rights, not read rights, on them.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Why a folder of a trash cannot be used; empty when it can: a folder of
// this process's user, and no link.
std::string Unusable(const struct stat& inStatus) {
  if (S_ISLNK(inStatus.st_mode)) return "a link";
  if (!S_ISDIR(inStatus.st_mode)) return "not a folder";
  if (inStatus.st_uid != geteuid()) return "not this user's";
  return std::string();
}

// The folder inName of inParent, made 0700 when missing, opened without
// following a link; not open, with outWhy, unless Unusable finds nothing.
Descriptor OpenOwnFolder(int inParent, const char* inName, std::string& outWhy) {
  if (mkdirat(inParent, inName, 0700) != 0 && errno != EEXIST) {
    outWhy = TextOf(Errno());
    return Descriptor();
  }
  Descriptor folder(openat(inParent, inName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!folder.IsOpen() || fstat(folder.Get(), &status) != 0) {
    outWhy = TextOf(Errno());
    return Descriptor();
  }
  outWhy = Unusable(status);
  if (!outWhy.empty()) folder.Reset();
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

// The trash folder inName of inParent (whose path is inParentPath), with
// its "files" and "info", when each is a folder of this user (made when
// missing) on the entry's file system; otherwise false, with the refusal.
bool OpenTrash(int inParent, const std::string& inParentPath, const std::string& inName, dev_t inDevice,
               Trash& outTrash, std::vector<TrashRefusal>& ioRefusals) {
  outTrash.fPath = Within(inParentPath, inName);
  std::string why;
  Descriptor trash = OpenOwnFolder(inParent, inName.c_str(), why);
  if (trash.IsOpen()) {
    for (const char* part : {"files", "info"}) {
      Descriptor& folder = part[0] == 'f' ? outTrash.fFiles : outTrash.fInfo;
      folder = OpenOwnFolder(trash.Get(), part, why);
      if (!folder.IsOpen()) {
        why = std::string(part) + ": " + why;
        break;
      }
    }
  }
  struct stat status;
  if (why.empty() && (fstat(outTrash.fFiles.Get(), &status) != 0 || status.st_dev != inDevice))
    why = "on another file system";
  if (why.empty()) return true;
  ioRefusals.push_back({outTrash.fPath, why});
  return false;
}

std::string Describe(const WalkFailure& inFailure) {
  if (inFailure.fRefusedLink) return inFailure.fPath + ": another user's link";
  return inFailure.fPath + ": " + TextOf(inFailure.fError);
}

// The home trash, when it is on the entry's file system. Its missing folders
// are made only then, by a walk that follows no link of another user's.
bool OpenHomeTrash(dev_t inDevice, Trash& outTrash, std::vector<TrashRefusal>& ioRefusals) {
  const HomeTrashDataFolder data = GetHomeTrashDataFolder();
  if (data.fPath.empty()) return false;
  auto refuse = [&](const std::string& inWhy) {
    ioRefusals.push_back({Within(data.fPath, "Trash"), inWhy});
    return false;
  };
  // The deepest folder of the path that is there, never above the home:
  // its file system is the one the trash would be made on.
  PathWalk look;
  look.fFlags = O_PATH;
  Descriptor there;
  WalkFailure failure;
  for (std::string at = data.fPath; WalkPath(at, look, there, &failure) != 0;) {
    if (at == "/" || (!data.fHome.empty() && at.size() <= data.fHome.size())) return refuse(Describe(failure));
    const size_t slash = at.rfind('/');
    at = slash == 0 ? std::string("/") : at.substr(0, slash);
  }
  struct stat status;
  if (fstat(there.Get(), &status) != 0) return refuse(TextOf(Errno()));
  // Another file system: nothing made there for nothing.
  if (status.st_dev != inDevice) return refuse("on another file system");
  PathWalk make = look;
  make.fMakeFolders = true;
  make.fMode = 0700;
  Descriptor folder;
  if (WalkPath(data.fPath, make, folder, &failure) != 0) return refuse(Describe(failure));
  outTrash.fTop.clear();
  return OpenTrash(folder.Get(), data.fPath, "Trash", inDevice, outTrash, ioRefusals);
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

// The shared trash of the top folder, ".Trash/<uid>", when ".Trash" is
// there, a sticky folder and no link, on the entry's file system.
bool OpenSharedTopTrash(int inTop, const std::string& inTopPath, dev_t inDevice, Trash& outTrash,
                        std::vector<TrashRefusal>& ioRefusals) {
  Descriptor shared(openat(inTop, ".Trash", O_PATH | O_NOFOLLOW | O_CLOEXEC));
  // None: nothing tried.
  if (!shared.IsOpen() && errno == ENOENT) return false;
  const std::string path = Within(inTopPath, ".Trash");
  struct stat status;
  std::string why;
  if (!shared.IsOpen() || fstat(shared.Get(), &status) != 0)
    why = TextOf(Errno());
  else if (S_ISLNK(status.st_mode))
    why = "a link";
  else if (!S_ISDIR(status.st_mode))
    why = "not a folder";
  else if ((status.st_mode & S_ISVTX) == 0)
    why = "not sticky";
  else if (status.st_dev != inDevice)
    why = "on another file system";
  if (!why.empty()) {
    ioRefusals.push_back({path, why});
    return false;
  }
  outTrash.fTop = inTopPath;
  return OpenTrash(shared.Get(), path, std::to_string(geteuid()), inDevice, outTrash, ioRefusals);
}

// Renames inName of inFrom to inTo in inFolder, never replacing.
int RenameInto(int inFrom, const std::string& inName, int inFolder, const std::string& inTo) {
  if (renameat2(inFrom, inName.c_str(), inFolder, inTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = Errno();
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // Without the flag: the same folders, named through their descriptors.
  return RenameNoReplace(DescriptorLink(inFrom, inName).c_str(), DescriptorLink(inFolder, inTo).c_str());
}

// Makes the information file inName of the open folder inInfo, holding
// inText, never seen cut short: written unnamed (O_TMPFILE) and then linked
// under its name, so that a kill leaves the whole file or none. A file
// system without unnamed files gets it made under its name and written
// there. 0, EEXIST when the name is taken, or the failure.
int MakeInformation(int inInfo, const std::string& inName, const std::string& inText) {
  size_t written = 0;
  const int unnamed = openat(inInfo, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed >= 0) {
    int error = WriteFullyAt(unnamed, inText.data(), inText.size(), 0, written);
    bool linked = false;
    if (error == 0) {
      linked = linkat(AT_FDCWD, DescriptorLink(unnamed).c_str(), inInfo, inName.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!linked) error = Errno();
    }
    if (close(unnamed) != 0 && error == 0) error = Errno();
    if (error != 0 && linked) unlinkat(inInfo, inName.c_str(), 0);
    // Without /proc the link cannot be made: made under its name instead.
    if (linked || error != ENOENT) return error;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return Errno();
  }
  const int named = openat(inInfo, inName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (named < 0) return Errno();
  int error = WriteFullyAt(named, inText.data(), inText.size(), 0, written);
  if (close(named) != 0 && error == 0) error = Errno();
  if (error != 0) unlinkat(inInfo, inName.c_str(), 0);
  return error;
}

// Whether the information file inName of the open folder inInfo is the
// whole one a move of the entry recorded as inRecorded left without its
// entry (the move was killed between the two): a regular file of this user,
// with one link, naming that entry and a date.
bool IsLeftAloneFor(int inInfo, const std::string& inName, int inFiles, const std::string& inTrashName,
                    const std::string& inRecorded) {
  struct stat status;
  if (fstatat(inFiles, inTrashName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
  const Descriptor entry(openat(inInfo, inName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  Descriptor file;
  if (!entry.IsOpen() || fstat(entry.Get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != geteuid() || status.st_nlink != 1 || OpenRegularFileForReading(entry.Get(), file) != 0)
    return false;
  std::string text;
  if (ReadToEnd(file.Get(), 4 * PATH_MAX, text) != 0) return false;
  const std::string head = "[Trash Info]\nPath=" + PercentEncodePath(inRecorded) + "\nDeletionDate=";
  return text.size() > head.size() && text.compare(0, head.size(), head) == 0 && text.back() == '\n' &&
         text.find('\n', head.size()) == text.size() - 1;
}

// Moves the entry inName of inParent (whose path is inOriginal) into the
// trash, under a name of its own there (*outTrashed: where it went); with
// inExpected, only when the entry moved is that one (else it goes back,
// ESTALE).
int MoveInto(const Trash& inTrash, int inParent, const std::string& inName, const std::string& inOriginal,
             const TrashedIdentity* inExpected, std::string* outTrashed) {
  // Paths in a top folder's trash are relative to that folder.
  std::string recorded = inOriginal;
  if (inTrash.fTop == "/")
    recorded = inOriginal.substr(1);
  else if (!inTrash.fTop.empty())
    recorded = inOriginal.substr(inTrash.fTop.size() + 1);

  char date[32];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
  const std::string info = "[Trash Info]\nPath=" + PercentEncodePath(recorded) + "\nDeletionDate=" + date + "\n";

  // The name in the trash, cut on a character's boundary where its info
  // file's name (the name, a number, ".trashinfo") would pass the longest
  // name: the original name is in the info file.
  std::string base = inName;
  constexpr size_t kInfoSuffix = sizeof(".trashinfo") - 1;
  constexpr size_t kNumberSuffix = sizeof(".99999") - 1;
  if (base.size() + kInfoSuffix > NAME_MAX) {
    size_t cut = NAME_MAX - kInfoSuffix - kNumberSuffix;
    while (cut > 0 && (static_cast<unsigned char>(inName[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  const int files = inTrash.fFiles.Get();
  const int infos = inTrash.fInfo.Get();
  for (int n = 1; n < 100000; ++n) {
    const std::string trashName = n == 1 ? base : base + "." + std::to_string(n);
    const std::string infoName = trashName + ".trashinfo";
    // The info file reserves the name; the one a killed move of this very
    // entry left is completed.
    int error = MakeInformation(infos, infoName, info);
    const bool completing = error == EEXIST && IsLeftAloneFor(infos, infoName, files, trashName, recorded);
    if (error == EEXIST && !completing) continue;
    if (error != 0 && !completing) return error;
    error = RenameInto(inParent, inName, files, trashName);
    if (error == EEXIST) {
      if (!completing) unlinkat(infos, infoName.c_str(), 0);
      continue;
    }
    if (error == 0 && inExpected != nullptr) {
      // Another entry put under the name meanwhile goes back where it was.
      struct stat moved;
      if (fstatat(files, trashName.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
          moved.st_dev != inExpected->fDevice || moved.st_ino != inExpected->fInode) {
        // Kept in the trash with its information when it cannot go back.
        if (RenameInto(files, trashName, inParent, inName) != 0) return ESTALE;
        error = ESTALE;
      }
    }
    if (error != 0 && !completing) unlinkat(infos, infoName.c_str(), 0);
    if (error == 0 && outTrashed != nullptr) *outTrashed = inTrash.fPath + "/files/" + trashName;
    return error;
  }
  return EEXIST;
}

}  // namespace

int MoveToTrash(const char* inPath, std::string* outTrashed, std::vector<TrashRefusal>* outRefusals,
                const TrashedIdentity* inExpected) {
  if (outRefusals != nullptr) outRefusals->clear();
  const std::string path = WithoutTrailingSlashes(inPath);
  size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos || slash + 1 >= path.size()) return EINVAL;
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return EINVAL;
  // The entry itself (a link stays a link), in the folder a walk reached
  // (no link another user planted on the way), named by its real place.
  HeldEntry held;
  if (int error = HoldEntry(path, held)) return error;
  const Descriptor& parent = held.fFolder;
  std::string folder;
  if (int error = GetDescriptorPath(parent.Get(), folder)) return error;
  struct stat status;
  if (fstatat(parent.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return Errno();
  if (inExpected != nullptr && (status.st_dev != inExpected->fDevice || status.st_ino != inExpected->fInode))
    return ESTALE;
  const std::string original = Within(folder, name);

  std::vector<TrashRefusal> refusals;
  // No trash of the entry's file system until one is found.
  int error = EXDEV;
  // Moves the entry into an open trash: true once it went; a trash that
  // cannot take it on this mount hands it on to the next.
  auto take = [&](const Trash& inTrash) {
    error = MoveInto(inTrash, parent.Get(), name, original, inExpected, outTrashed);
    if (error == 0) return true;
    refusals.push_back({inTrash.fPath, error == EXDEV ? "on another mount" : TextOf(error)});
    return error != EXDEV;
  };
  bool done = false;
  Trash trash;
  if (OpenHomeTrash(status.st_dev, trash, refusals)) done = take(trash);
  if (!done) {
    const std::string top = TopFolderOf(folder);
    Descriptor topFolder(open(top.c_str(), kFolderFlags));
    if (!topFolder.IsOpen()) {
      error = Errno();
      refusals.push_back({top, TextOf(error)});
    } else {
      Trash shared;
      if (OpenSharedTopTrash(topFolder.Get(), top, status.st_dev, shared, refusals)) done = take(shared);
      Trash own;
      const std::string ownName = ".Trash-" + std::to_string(geteuid());
      if (!done && OpenTrash(topFolder.Get(), top, ownName, status.st_dev, own, refusals)) {
        own.fTop = top;
        take(own);
      }
    }
  }
  if (outRefusals != nullptr) outRefusals->swap(refusals);
  return error;
}

}  // namespace qorv::platform
