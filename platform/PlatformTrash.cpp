#include "platform/PlatformTrash.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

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

// The folder inName of inParent, made 0700 when missing (with inMake),
// opened without following a link; not open, with outWhy, unless Unusable
// finds nothing.
Descriptor OpenOwnFolder(int inParent, const char* inName, std::string& outWhy, bool inMake) {
  if (inMake && mkdirat(inParent, inName, 0700) != 0 && errno != EEXIST) {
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
// missing, with inMake) on the entry's file system; otherwise false, with
// the refusal.
bool OpenTrash(int inParent, const std::string& inParentPath, const std::string& inName, dev_t inDevice, bool inMake,
               Trash& outTrash, std::vector<TrashRefusal>& ioRefusals) {
  outTrash.fPath = Within(inParentPath, inName);
  std::string why;
  Descriptor trash = OpenOwnFolder(inParent, inName.c_str(), why, inMake);
  if (trash.IsOpen()) {
    for (const char* part : {"files", "info"}) {
      Descriptor& folder = part[0] == 'f' ? outTrash.fFiles : outTrash.fInfo;
      folder = OpenOwnFolder(trash.Get(), part, why, inMake);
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
// are made only then (and with inMake), by a walk that follows no link of
// another user's.
bool OpenHomeTrash(dev_t inDevice, bool inMake, Trash& outTrash, std::vector<TrashRefusal>& ioRefusals) {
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
  make.fMakeFolders = inMake;
  make.fMode = 0700;
  Descriptor folder;
  if (WalkPath(data.fPath, make, folder, &failure) != 0) return refuse(Describe(failure));
  outTrash.fTop.clear();
  return OpenTrash(folder.Get(), data.fPath, "Trash", inDevice, inMake, outTrash, ioRefusals);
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
bool OpenSharedTopTrash(int inTop, const std::string& inTopPath, dev_t inDevice, bool inMake, Trash& outTrash,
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
  return OpenTrash(shared.Get(), path, std::to_string(geteuid()), inDevice, inMake, outTrash, ioRefusals);
}

// Hands inTake the trashes usable for an entry of the folder inFolder (a
// real path) on the device, in the order of the trash rules, until it
// answers true; with inMake, their missing folders are made. 0, or the
// failure to open the top folder (also among the refusals).
int ForEachTrash(const std::string& inFolder, dev_t inDevice, bool inMake, std::vector<TrashRefusal>& ioRefusals,
                 const std::function<bool(const Trash&)>& inTake) {
  Trash home;
  if (OpenHomeTrash(inDevice, inMake, home, ioRefusals) && inTake(home)) return 0;
  const std::string top = TopFolderOf(inFolder);
  Descriptor topFolder(open(top.c_str(), kFolderFlags));
  if (!topFolder.IsOpen()) {
    const int error = Errno();
    ioRefusals.push_back({top, TextOf(error)});
    return error;
  }
  Trash shared;
  if (OpenSharedTopTrash(topFolder.Get(), top, inDevice, inMake, shared, ioRefusals) && inTake(shared)) return 0;
  Trash own;
  if (OpenTrash(topFolder.Get(), top, ".Trash-" + std::to_string(geteuid()), inDevice, inMake, own, ioRefusals)) {
    own.fTop = top;
    inTake(own);
  }
  return 0;
}

// Renames inName of inFrom to inTo in inFolder, never replacing.
int RenameInto(int inFrom, const std::string& inName, int inFolder, const std::string& inTo) {
  if (renameat2(inFrom, inName.c_str(), inFolder, inTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = Errno();
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // Without the flag: the same folders, named through their descriptors.
  return RenameNoReplace(DescriptorLink(inFrom, inName).c_str(), DescriptorLink(inFolder, inTo).c_str());
}

// The whole text into the open file inFile, on the disk: 0 or why not.
int WriteDurably(int inFile, const std::string& inText) {
  size_t written = 0;
  const int error = WriteFullyAt(inFile, inText.data(), inText.size(), 0, written);
  if (error != 0) return error;
  return fsync(inFile) == 0 ? 0 : Errno();
}

// An information file to be named in the open folder inInfo, never seen
// cut short: written unnamed (O_TMPFILE) and on the disk once, then linked
// under each name tried until one is free, so that neither a kill nor a
// power cut leaves a name without the whole file, and a name taken costs
// no write. A file system without unnamed files (or a system without
// /proc, through which the link is made) gets it made under the name tried
// (O_EXCL: a name taken costs nothing either), written there, then synced.
class Information {
 public:
  Information(int inInfo, std::string inText) : fInfo(inInfo), fText(std::move(inText)) {}

  // 0 once inName holds the whole information and the name is on the disk
  // too; EEXIST when the name is taken, or the failure.
  int NameAs(const std::string& inName) {
    if (!fTried) {
      fTried = true;
      fUnnamed.Reset(openat(fInfo, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      if (fUnnamed.IsOpen()) {
        if (const int error = WriteDurably(fUnnamed.Get(), fText)) return Forget(error);
      } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return Forget(Errno());
      }
    }
    if (fUnnamed.IsOpen()) {
      if (linkat(AT_FDCWD, DescriptorLink(fUnnamed.Get()).c_str(), fInfo, inName.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        fLinked = true;
        // Named for good: the file is not named again.
        if (close(fUnnamed.Release()) != 0) {
          const int error = Errno();
          Unname(inName);
          return error;
        }
        return Durable(inName);
      }
      if (errno != ENOENT || fLinked) return Errno();
      // Without /proc the link cannot be made: made under each name instead.
      fUnnamed.Reset();
    }
    const int named = openat(fInfo, inName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (named < 0) return Errno();
    int error = WriteDurably(named, fText);
    if (close(named) != 0 && error == 0) error = Errno();
    if (error != 0) {
      unlinkat(fInfo, inName.c_str(), 0);
      return error;
    }
    return Durable(inName);
  }

  // The name NameAs made taken back. A file once named cannot be named
  // again when its name goes: the next name gets a new one.
  void Unname(const std::string& inName) {
    unlinkat(fInfo, inName.c_str(), 0);
    Forget(0);
  }

 private:
  int Durable(const std::string& inName) {
    const int error = SyncFolderAt(fInfo);
    if (error != 0) Unname(inName);
    return error;
  }

  int Forget(int inError) {
    fUnnamed.Reset();
    fTried = false;
    return inError;
  }

  int fInfo;
  std::string fText;
  Descriptor fUnnamed;
  bool fTried = false;   // an unnamed file made, or found not to be had
  bool fLinked = false;  // one linked: /proc is there
};

// Whether inText is a whole information, exactly as InformationText writes
// one: the head, a path (percent-encoded, not empty), a date
// "YYYY-MM-DDTHH:MM:SS", each line ended, nothing else. outPath: the path
// as written.
bool ReadWholeInformation(std::string_view inText, std::string_view& outPath) {
  constexpr std::string_view kHead = "[Trash Info]\nPath=";
  constexpr std::string_view kDate = "\nDeletionDate=";
  constexpr std::string_view kDateForm = "0000-00-00T00:00:00";
  if (!inText.starts_with(kHead) || !inText.ends_with('\n')) return false;
  const size_t date = inText.find(kDate, kHead.size());
  if (date == std::string_view::npos || date == kHead.size()) return false;
  outPath = inText.substr(kHead.size(), date - kHead.size());
  if (outPath.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.!~*'()/%") !=
      std::string_view::npos)
    return false;
  const std::string_view value = inText.substr(date + kDate.size(), inText.size() - date - kDate.size() - 1);
  if (value.size() != kDateForm.size()) return false;
  for (size_t i = 0; i < value.size(); ++i) {
    const bool digit = value[i] >= '0' && value[i] <= '9';
    if (kDateForm[i] == '0' ? !digit : value[i] != kDateForm[i]) return false;
  }
  return true;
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
  std::string_view path;
  return ReadToEnd(file.Get(), 4 * PATH_MAX, text) == 0 && ReadWholeInformation(text, path) &&
         path == PercentEncodePath(inRecorded);
}

// The path the trash records for the entry at inOriginal: relative to the
// top folder in a top folder's trash.
std::string RecordedPath(const Trash& inTrash, const std::string& inOriginal) {
  if (inTrash.fTop == "/") return inOriginal.substr(1);
  if (!inTrash.fTop.empty()) return inOriginal.substr(inTrash.fTop.size() + 1);
  return inOriginal;
}

// The information of an entry recorded as inRecorded, moved at inWhen.
std::string InformationText(const std::string& inRecorded, time_t inWhen) {
  char date[32];
  struct tm local;
  localtime_r(&inWhen, &local);
  strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + PercentEncodePath(inRecorded) + "\nDeletionDate=" + date + "\n";
}

// Whether the name ends in a number, ".<digits>" after something: the
// number the trash gives a name, or one of the name's own.
bool EndsInNumber(std::string_view inName) {
  const size_t dot = inName.rfind('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < inName.size() &&
         inName.find_first_not_of("0123456789", dot + 1) == std::string_view::npos;
}

// The inTry-th name (from 1) the trash tries for an entry named inName. A
// name taken gets a number (".2", ".3"...), and so does a name that ends in
// a number of its own (".1" first: "v1.0" is "v1.0.1"), so that NameBeforeTrash
// always tells the trash's number from the name. A name is cut on a
// character's boundary where its information's name (the name, a number,
// ".trashinfo") would pass the longest name: the whole name is in the
// information.
std::string TrashNameOf(const std::string& inName, int inTry) {
  constexpr size_t kInfoSuffix = sizeof(".trashinfo") - 1;
  constexpr size_t kNumberSuffix = sizeof(".99999") - 1;
  // Cut before a character that does not fit, never inside one. Only a
  // UTF-8 character's first byte (at most 3 bytes back, of a length that
  // reaches past the cut) moves the cut: bytes that are no character are
  // cut where they stand, so that the name keeps its length.
  const auto cut = [](std::string& ioName) {
    const size_t size = NAME_MAX - kInfoSuffix - kNumberSuffix;
    const auto byte = [&](size_t inAt) { return static_cast<unsigned char>(ioName[inAt]); };
    size_t first = size;
    while (first > 0 && size - first < 3 && (byte(first) & 0xC0) == 0x80) --first;
    const size_t length = byte(first) >= 0xF0 ? 4 : byte(first) >= 0xE0 ? 3 : byte(first) >= 0xC0 ? 2 : 1;
    ioName.resize(byte(first) >= 0xC0 && byte(first) < 0xF8 && first + length > size ? first : size);
  };
  std::string name = inName;
  if (name.size() + kInfoSuffix > NAME_MAX) cut(name);
  if (inTry == 1 && !EndsInNumber(name)) return name;
  const std::string number = "." + std::to_string(inTry);
  if (name.size() + number.size() + kInfoSuffix > NAME_MAX) {
    cut(name);
    // The cut may have taken the name's own number: then it needs none.
    if (inTry == 1 && !EndsInNumber(name)) return name;
  }
  return name + number;
}

// Moves the entry inName of inParent (whose path is inOriginal) into the
// trash, under a name of its own there (*outTrashed: where it went); with
// inExpected, only when the entry moved is that one (else it goes back,
// ESTALE).
int MoveInto(const Trash& inTrash, int inParent, const std::string& inName, const std::string& inOriginal,
             const TrashedIdentity* inExpected, std::string* outTrashed) {
  const std::string recorded = RecordedPath(inTrash, inOriginal);
  const int files = inTrash.fFiles.Get();
  const int infos = inTrash.fInfo.Get();
  Information information(infos, InformationText(recorded, time(nullptr)));
  for (int n = 1; n < 100000; ++n) {
    const std::string trashName = TrashNameOf(inName, n);
    const std::string infoName = trashName + ".trashinfo";
    // A name an entry holds is passed at once. The info file reserves the
    // name; the one a killed move of this very entry left is completed.
    struct stat taken;
    if (fstatat(files, trashName.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
    int error = information.NameAs(infoName);
    const bool completing = error == EEXIST && IsLeftAloneFor(infos, infoName, files, trashName, recorded);
    if (error == EEXIST && !completing) continue;
    if (error != 0 && !completing) return error;
    error = RenameInto(inParent, inName, files, trashName);
    if (error == EEXIST) {
      if (!completing) information.Unname(infoName);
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
    if (error != 0 && !completing) information.Unname(infoName);
    if (error != 0) return error;
    if (outTrashed != nullptr) *outTrashed = inTrash.fPath + "/files/" + trashName;
    // The entry's new name on the disk too; where it is not, the entry is
    // in the trash all the same (*outTrashed).
    return SyncFolderAt(files);
  }
  return EEXIST;
}

// The name an entry had before MoveInto named it inTrashName: without the
// number the trash gave it (see TrashNameOf). A number no move gives (".0",
// a leading zero, ".1" after a name that ends in no number) is the name's
// own, as a move of an earlier version, which numbered only taken names,
// left it.
std::string NameBeforeTrash(const std::string& inTrashName) {
  if (!EndsInNumber(inTrashName)) return inTrashName;
  const size_t dot = inTrashName.rfind('.');
  const std::string_view number = std::string_view(inTrashName).substr(dot + 1);
  const std::string before = inTrashName.substr(0, dot);
  if (number[0] == '0' || (number == "1" && !EndsInNumber(before))) return inTrashName;
  return before;
}

// In the open trash, the information of the entry inTrashed made again when
// it is missing or not whole (an information of this user's own, a regular
// file with one link, or none). ENOENT when the trash does not hold the
// entry; EEXIST when something else than such a file stands at its name.
int CompleteIn(const Trash& inTrash, const std::string& inFolder, const TrashedIdentity& inTrashed,
               std::string& outTrashName, bool& outMade) {
  Descriptor listed(openat(inTrash.fFiles.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = listed.IsOpen() ? fdopendir(listed.Get()) : nullptr;
  if (listing == nullptr) return Errno();
  listed.Release();
  struct stat status;
  outTrashName.clear();
  while (const dirent* entry = readdir(listing)) {
    if (fstatat(inTrash.fFiles.Get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_dev == inTrashed.fDevice && status.st_ino == inTrashed.fInode) {
      outTrashName = entry->d_name;
      break;
    }
  }
  closedir(listing);
  if (outTrashName.empty()) return ENOENT;
  const time_t moved = status.st_ctime;
  const int infos = inTrash.fInfo.Get();
  const std::string infoName = outTrashName + ".trashinfo";
  const Descriptor left(openat(infos, infoName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (left.IsOpen()) {
    Descriptor file;
    std::string text;
    if (fstat(left.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        status.st_nlink != 1)
      return EEXIST;
    // What its user may not read (the user's own as it is), or what is too
    // long to be one, is no information either; one that the disk failed to
    // give back is kept, and the failure told.
    const int opened = OpenRegularFileForReading(left.Get(), file);
    if (opened != 0 && opened != EACCES) return opened;
    std::string_view path;
    if (opened == 0) {
      const int read = ReadToEnd(file.Get(), 4 * PATH_MAX, text);
      if (read != 0 && read != EFBIG) return read;
      if (read == 0 && ReadWholeInformation(text, path)) return 0;
    }
    // The trash folders are this user's alone: the name still holds that file.
    if (unlinkat(infos, infoName.c_str(), 0) != 0) return Errno();
  } else if (errno != ENOENT) {
    return Errno();
  }
  const std::string original = Within(inFolder, NameBeforeTrash(outTrashName));
  Information information(infos, InformationText(RecordedPath(inTrash, original), moved));
  if (const int error = information.NameAs(infoName)) return error;
  outMade = true;
  return 0;
}

}  // namespace

int CompleteTrashInformation(const char* inFolder, const TrashedIdentity& inTrashed, std::string* outTrashed,
                             bool* outMade) {
  if (outMade != nullptr) *outMade = false;
  PathWalk how;
  how.fFlags = O_PATH;
  Descriptor held;
  if (const int error = WalkPath(WithoutTrailingSlashes(inFolder), how, held)) return error;
  std::string folder;
  if (const int error = GetDescriptorPath(held.Get(), folder)) return error;
  std::vector<TrashRefusal> refusals;
  int error = ENOENT;
  bool made = false;
  std::string trashName;
  ForEachTrash(folder, inTrashed.fDevice, false, refusals, [&](const Trash& inTrash) {
    error = CompleteIn(inTrash, folder, inTrashed, trashName, made);
    if (error != ENOENT && outTrashed != nullptr) *outTrashed = inTrash.fPath + "/files/" + trashName;
    return error != ENOENT;
  });
  if (outMade != nullptr) *outMade = made;
  return error;
}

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
  if (const int topRefused = ForEachTrash(folder, status.st_dev, true, refusals, take)) error = topRefused;
  if (outRefusals != nullptr) outRefusals->swap(refusals);
  return error;
}

}  // namespace qorv::platform
