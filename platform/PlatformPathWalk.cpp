#include "platform/PlatformPathWalk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/PlatformActingUser.h"
#include "platform/PlatformFiles.h"

namespace qorv::platform {

namespace {

constexpr int kMaxLinks = 40;

int Errno() { return errno != 0 ? errno : EIO; }

// The flags that make or empty a file: a folder opened goes without them.
constexpr int kMakingFlags = O_CREAT | O_EXCL | O_TRUNC | (O_TMPFILE & ~O_DIRECTORY);

// The access list of the open entry as the kernel stores it in its
// attribute: a version, then entries of a tag, permissions and an id, all
// little-endian.
constexpr char kAccessList[] = "system.posix_acl_access";
constexpr uint32_t kAccessListVersion = 2;
constexpr uint16_t kListedUser = 0x02;
constexpr uint16_t kListedGroup = 0x08;
constexpr uint16_t kWrite = 0x02;

uint32_t LittleEndian(const unsigned char* inBytes, int inCount) {
  uint32_t value = 0;
  for (int i = inCount - 1; i >= 0; --i) value = value << 8 | inBytes[i];
  return value;
}

// A user other than root and inUser, or a group other than root's, that
// the entry's access list lets write.
OtherWriter WriterInAccessList(int inFD, uid_t inUser) {
  std::vector<unsigned char> list(256);
  ssize_t size;
  for (;;) {
    size = fgetxattr(inFD, kAccessList, list.data(), list.size());
    // A descriptor opened with O_PATH reads no attribute itself: its entry
    // does, through /proc.
    if (size < 0 && errno == EBADF)
      size = getxattr(DescriptorLink(inFD).c_str(), kAccessList, list.data(), list.size());
    if (size >= 0 || errno != ERANGE) break;
    list.resize(list.size() * 4);
  }
  if (size < 0) {
    // No list, or a file system that keeps none: the mode tells it all.
    if (errno == ENODATA || errno == ENOTSUP) return {};
    return {OtherWriter::kUnknown, 0};
  }
  if (size < 4 || (size - 4) % 8 != 0 || LittleEndian(list.data(), 4) != kAccessListVersion)
    return {OtherWriter::kUnknown, 0};
  for (ssize_t at = 4; at < size; at += 8) {
    const uint32_t tag = LittleEndian(list.data() + at, 2);
    const uint32_t permissions = LittleEndian(list.data() + at + 2, 2);
    const uint32_t id = LittleEndian(list.data() + at + 4, 4);
    if ((permissions & kWrite) == 0) continue;
    if (tag == kListedUser && id != 0 && id != inUser) return {OtherWriter::kUser, id};
    if (tag == kListedGroup && id != 0) return {OtherWriter::kGroup, id};
  }
  return {};
}

// What a path's end asks for besides its last name, as the system reads a
// path: a trailing '/' asks for the last name as a folder (followed when a
// link, and never made as a file); a last "." (or nothing but '/') for the
// folder reached itself. Names hold no '/': these stand apart from them.
const std::string kNamedFolder = "/";
const std::string kReachedFolder = "/.";

bool IsEnding(const std::string& inName) { return !inName.empty() && inName[0] == '/'; }

// The names of a path, in order, without empty ones and "." but for an
// ending that asks for a folder, in front of the names left. An ending met
// there (a link's text ending as the path goes on) is one: "." is kept over
// '/', as in "a/" + "/.".
void PushNamesFront(std::string_view inPath, std::deque<std::string>& ioNames) {
  std::vector<std::string> names;
  std::string_view lastPiece;
  size_t at = 0;
  while (at <= inPath.size()) {
    size_t slash = inPath.find('/', at);
    if (slash == std::string_view::npos) slash = inPath.size();
    const std::string_view name = inPath.substr(at, slash - at);
    if (!name.empty()) lastPiece = name;
    if (!name.empty() && name != ".") names.emplace_back(name);
    at = slash + 1;
  }
  if (lastPiece.empty() || lastPiece == ".")
    names.push_back(kReachedFolder);
  else if (lastPiece != ".." && inPath.back() == '/')
    names.push_back(kNamedFolder);
  if (!names.empty() && IsEnding(names.back()) && !ioNames.empty() && IsEnding(ioNames.front())) {
    if (ioNames.front() == kReachedFolder) names.back() = kReachedFolder;
    ioNames.pop_front();
  }
  ioNames.insert(ioNames.begin(), names.begin(), names.end());
}

std::string Joined(const std::string& inFolder, const std::string& inName) {
  if (inFolder.empty()) return inName;
  return inFolder.back() == '/' ? inFolder + inName : inFolder + "/" + inName;
}

int ReadLinkText(int inLink, size_t inSizeHint, std::string& outText) {
  std::string text(inSizeHint + 2, '\0');
  for (;;) {
    // An empty name reads the link the O_PATH descriptor holds.
    const ssize_t length = readlinkat(inLink, "", text.data(), text.size());
    if (length < 0) return Errno();
    if (static_cast<size_t>(length) < text.size()) {
      text.resize(static_cast<size_t>(length));
      outText = std::move(text);
      return 0;
    }
    text.resize(text.size() * 2);
  }
}

class Walker {
 public:
  Walker(const PathWalk& inHow, WalkFailure* outFailure) : fHow(inHow), fFailure(outFailure), fUser(ActingUser()) {}

  int Run(const std::string& inPath, Descriptor& outFD);

 private:
  int _Fail(int inError, const std::string& inName, bool inRefusedLink = false, uid_t inOwner = static_cast<uid_t>(-1)) {
    return _FailAt(inError, Joined(fWalked, inName), inRefusedLink, inOwner);
  }
  int _FailAt(int inError, std::string inPath, bool inRefusedLink = false, uid_t inOwner = static_cast<uid_t>(-1)) {
    if (fFailure != nullptr) {
      fFailure->fError = inError;
      fFailure->fPath = std::move(inPath);
      fFailure->fRefusedLink = inRefusedLink;
      fFailure->fLinkOwner = inOwner;
    }
    return inError;
  }
  // Starts again from "/" (an absolute path or link text) or stays where
  // the walk is.
  int _Start(bool inFromRoot);
  // The link inName, open as inLink, of the current folder: its text in
  // front of the names left, when the rule lets it be followed.
  int _Follow(int inLink, const struct stat& inLinkStatus, const std::string& inName);
  // Opens the last name as the file fHow asks for.
  int _OpenFile(const std::string& inName, Descriptor& outFD, bool& outFollowed);

  const PathWalk& fHow;
  WalkFailure* fFailure;
  const uid_t fUser;
  Descriptor fFolder;
  // The folder holding fFolder and fFolder's name there, when the walk
  // entered it by name.
  Descriptor fParent;
  std::string fLastName;
  // The folder's own path as walked, for the failures' text.
  std::string fWalked;
  std::deque<std::string> fNames;
  int fLinks = 0;
};

int Walker::_Start(bool inFromRoot) {
  fParent.Reset();
  if (inFromRoot) {
    fFolder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    fWalked.assign(1, '/');  // (a plain "/" trips a false -Wrestrict of g++ 12)
  } else if (!fFolder.IsOpen()) {
    fFolder.Reset(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    fWalked.clear();
  }
  return fFolder.IsOpen() ? 0 : _Fail(Errno(), std::string());
}

int Walker::_Follow(int inLink, const struct stat& inLinkStatus, const std::string& inName) {
  struct stat folder;
  if (fstat(fFolder.Get(), &folder) != 0) return _Fail(Errno(), inName);
  const bool ownLink = inLinkStatus.st_uid == 0 || inLinkStatus.st_uid == fUser;
  if (!ownLink && OthersMayWrite(fFolder.Get(), folder, fUser))
    return _Fail(ELOOP, inName, true, inLinkStatus.st_uid);
  if (++fLinks > kMaxLinks) return _Fail(ELOOP, inName);
  std::string text;
  if (const int error = ReadLinkText(inLink, static_cast<size_t>(inLinkStatus.st_size), text))
    return _Fail(error, inName);
  if (text.empty()) return _Fail(ENOENT, inName);
  PushNamesFront(text, fNames);
  return text.front() == '/' ? _Start(true) : 0;
}

int Walker::_OpenFile(const std::string& inName, Descriptor& outFD, bool& outFollowed) {
  outFollowed = false;
  const int flags = fHow.fFlags | O_NOFOLLOW | O_CLOEXEC;
  Descriptor file(openat(fFolder.Get(), inName.c_str(), flags, fHow.fMode));
  struct stat opened;
  // O_PATH opens a link itself rather than refuse it: the link itself is
  // what was asked for only when it is not to be followed.
  const bool linkOpened = file.IsOpen() && (flags & O_PATH) != 0 && fHow.fFollowLastLink &&
                          fstat(file.Get(), &opened) == 0 && S_ISLNK(opened.st_mode);
  if (file.IsOpen() && !linkOpened) {
    outFD = std::move(file);
    return 0;
  }
  const int error = linkOpened ? ELOOP : Errno();
  // O_NOFOLLOW answers ELOOP for a link, or ENOTDIR when O_DIRECTORY (or
  // O_TMPFILE) asks for a folder; O_CREAT|O_EXCL answers EEXIST for one,
  // which is never followed then.
  const bool folderAsked = (flags & O_DIRECTORY) != 0 && error == ENOTDIR;
  if ((error != ELOOP && !folderAsked) || !fHow.fFollowLastLink) return _Fail(error, inName);
  Descriptor link(openat(fFolder.Get(), inName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!link.IsOpen() || fstat(link.Get(), &status) != 0) return _Fail(Errno(), inName);
  if (folderAsked && !S_ISLNK(status.st_mode)) return _Fail(ENOTDIR, inName);
  // Replaced meanwhile by something that is no link: open it as it is now.
  if (!S_ISLNK(status.st_mode)) {
    fNames.push_front(inName);
    outFollowed = true;
    return 0;
  }
  if (const int failed = _Follow(link.Get(), status, inName)) return failed;
  outFollowed = true;
  return 0;
}

int Walker::Run(const std::string& inPath, Descriptor& outFD) {
  if (inPath.empty()) return _Fail(ENOENT, std::string());
  // The system would read the path only up to it.
  if (inPath.find('\0') != std::string::npos) return _Fail(EINVAL, std::string());
  PushNamesFront(inPath, fNames);
  if (const int error = _Start(inPath.front() == '/')) return error;
  const int creating = fHow.fFile ? fHow.fFlags & O_CREAT : 0;
  // What the path's end asks for once no name is left: the last name
  // entered (empty), that name as a folder, or the folder reached.
  std::string ending;
  while (!fNames.empty()) {
    const std::string name = std::move(fNames.front());
    fNames.pop_front();
    if (IsEnding(name)) {
      // Only at the end: one inside a link's text on the way says nothing.
      if (fNames.empty()) ending = name;
      continue;
    }
    const bool last = fNames.empty();
    // A folder asked for by a trailing '/' or "." after the name.
    const std::string* asked = fNames.size() == 1 && IsEnding(fNames.front()) ? &fNames.front() : nullptr;
    if (name == "..") {
      Descriptor above(openat(fFolder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!above.IsOpen()) return _Fail(Errno(), name);
      fFolder = std::move(above);
      // Reached by climbing: no name of its own to open it by.
      fParent.Reset();
      const size_t slash = fWalked.find_last_of('/');
      fWalked = slash == std::string::npos ? ".." : slash == 0 ? "/" : fWalked.substr(0, slash);
      if (last || asked != nullptr) {
        ending = kReachedFolder;
        break;
      }
      continue;
    }
    // Made as a folder's name, it is no file: whatever is there, a link
    // not followed, or nothing, even above.
    if (creating != 0 && asked != nullptr && *asked == kNamedFolder) return _Fail(EISDIR, name);
    if (last && fHow.fFile) {
      bool followed = false;
      if (const int error = _OpenFile(name, outFD, followed)) return error;
      if (!followed) return 0;
      continue;
    }
    // Whatever the name holds, not followed: a folder to enter, or a link
    // to judge.
    Descriptor entry(openat(fFolder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry.IsOpen()) {
      const int error = Errno();
      // A file asked for as a folder is neither made a folder nor a file.
      if (fHow.fFile && asked != nullptr) return _Fail(error, name);
      if (error != ENOENT || !fHow.fMakeFolders) return _Fail(error, name);
      // Made by someone else meanwhile: opened as it is all the same. One
      // that cannot be made is the refusal of the folder it was to be in.
      if (mkdirat(fFolder.Get(), name.c_str(), fHow.fMode) != 0 && errno != EEXIST)
        return _FailAt(Errno(), fWalked.empty() ? "." : fWalked);
      fNames.push_front(name);
      continue;
    }
    struct stat status;
    if (fstat(entry.Get(), &status) != 0) return _Fail(Errno(), name);
    if (S_ISLNK(status.st_mode)) {
      // A trailing '/' follows a last link as the system does.
      if (last && !fHow.fFollowLastLink) return _Fail(ELOOP, name);
      if (const int error = _Follow(entry.Get(), status, name)) return error;
      continue;
    }
    if (!S_ISDIR(status.st_mode)) return _Fail(ENOTDIR, name);
    fParent = std::move(fFolder);
    fLastName = name;
    fFolder = std::move(entry);
    fWalked = Joined(fWalked, name);
  }
  // A folder where a file is made: there already, or never a file.
  if (creating != 0)
    return _Fail((fHow.fFlags & O_EXCL) != 0 && ending == kReachedFolder ? EEXIST : EISDIR, std::string());
  // The folder reached, opened again as asked: the same folder, not its name.
  if ((fHow.fFlags & O_PATH) != 0) {
    outFD = std::move(fFolder);
    return 0;
  }
  // A file asked for opens the folder as the system would, with the flags
  // given (which refuse writing it: EISDIR).
  const int flags = (fHow.fFile ? fHow.fFlags : fHow.fFlags & ~kMakingFlags) | O_DIRECTORY | O_CLOEXEC;
  // By its name in the folder above where it has one, as the system opens a
  // path: reading a folder needs no right to search it, but its "." does.
  // Replaced meanwhile, it is opened as "." (as is a folder a file with no
  // name is made in, which is no folder to compare).
  Descriptor folder;
  if (fParent.IsOpen() && ending != kReachedFolder && (flags & O_TMPFILE) != O_TMPFILE) {
    folder.Reset(openat(fParent.Get(), fLastName.c_str(), flags | O_NOFOLLOW, fHow.fMode));
    struct stat named, reached;
    if (folder.IsOpen() && (fstat(folder.Get(), &named) != 0 || fstat(fFolder.Get(), &reached) != 0 ||
                            named.st_dev != reached.st_dev || named.st_ino != reached.st_ino))
      folder.Reset();
  }
  // The mode is a file's with no name made in the folder (O_TMPFILE).
  if (!folder.IsOpen()) folder.Reset(openat(fFolder.Get(), ".", flags, fHow.fMode));
  if (!folder.IsOpen()) return _Fail(Errno(), std::string());
  outFD = std::move(folder);
  return 0;
}

// Kernels and sandboxes without openat2 answer so once.
std::atomic<bool> gNoWholePaths{false};
constexpr int kWalkIt = -1;

// Most paths hold no link: the kernel then resolves them in one call as the
// walk would, name by name, refusing any link on the way. 0 when it opened
// the path; kWalkIt for a path it did not open so (a link on the way, a
// folder to make, a name too long, any failure the walk must place), which
// the walk then takes a name at a time; a missing name met before any link
// is the walk's answer too, given at once when nobody asks where.
int OpenWholePath(const std::string& inPath, const PathWalk& inHow, Descriptor& outFD, bool inPlaceFailures) {
  if (inPath.empty() || inPath.find('\0') != std::string::npos || gNoWholePaths.load(std::memory_order_relaxed))
    return kWalkIt;
  open_how how{};
  how.resolve = RESOLVE_NO_SYMLINKS;
  if (inHow.fFile) {
    // A file named with a trailing '/', "." or ".." asks for a folder: the
    // walk's to answer.
    const std::string_view last = std::string_view(inPath).substr(inPath.find_last_of('/') + 1);
    if (last.empty() || last == "." || last == "..") return kWalkIt;
    how.flags = static_cast<uint64_t>(inHow.fFlags | O_NOFOLLOW | O_CLOEXEC);
    // openat2 takes a mode only for a file it makes, named or not.
    if ((inHow.fFlags & O_CREAT) != 0 || (inHow.fFlags & O_TMPFILE) == O_TMPFILE) how.mode = inHow.fMode;
  } else {
    const int flags = (inHow.fFlags & O_PATH) != 0 ? O_PATH : inHow.fFlags & ~kMakingFlags;
    how.flags = static_cast<uint64_t>(flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  Descriptor opened(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, inPath.c_str(), &how, sizeof(how))));
  if (!opened.IsOpen()) {
    const int error = errno;
    if (error == ENOSYS || error == E2BIG) gNoWholePaths.store(true, std::memory_order_relaxed);
    return error == ENOENT && !inHow.fMakeFolders && !inPlaceFailures ? ENOENT : kWalkIt;
  }
  // O_PATH opens a last link itself: to be followed, it is the walk's.
  struct stat status;
  if (inHow.fFile && (inHow.fFlags & O_PATH) != 0 && inHow.fFollowLastLink &&
      (fstat(opened.Get(), &status) != 0 || S_ISLNK(status.st_mode)))
    return kWalkIt;
  outFD = std::move(opened);
  return 0;
}

}  // namespace

OtherWriter OtherWriterOf(int inFD, const struct stat& inStatus, uid_t inUser) {
  if (inStatus.st_uid != 0 && inStatus.st_uid != inUser) return {OtherWriter::kOwner, inStatus.st_uid};
  if ((inStatus.st_mode & S_IWOTH) != 0) return {OtherWriter::kEveryone, 0};
  // With an access list the group's bits are its mask: without write there,
  // no user or group the list names may write.
  if ((inStatus.st_mode & S_IWGRP) == 0) return {};
  if (inStatus.st_gid != 0) return {OtherWriter::kGroup, inStatus.st_gid};
  return WriterInAccessList(inFD, inUser);
}

int WalkPath(const std::string& inPath, const PathWalk& inHow, Descriptor& outFD, WalkFailure* outFailure) {
  // A file both made and asked for as a folder is no request the system
  // takes, whatever the path names (O_TMPFILE holds O_DIRECTORY).
  if (inHow.fFile && (inHow.fFlags & (O_CREAT | O_DIRECTORY)) == (O_CREAT | O_DIRECTORY)) {
    if (outFailure != nullptr) *outFailure = WalkFailure{EINVAL, std::string()};
    return EINVAL;
  }
  const int whole = OpenWholePath(inPath, inHow, outFD, outFailure != nullptr);
  if (whole != kWalkIt) return whole;
  Walker walker(inHow, outFailure);
  return walker.Run(inPath, outFD);
}

}  // namespace qorv::platform
