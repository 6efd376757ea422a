/*
 * Wraps Linux file system calls for renaming, syncing, path walking, locking, times, flags and
 * whole-range reads and writes. Functions that can fail mostly return 0 or an errno value and hand
 * results out by reference, so no caller has to look at errno itself. An entry is mostly held by
 * descriptor, often an O_PATH one, and where a call needs more than that, it is opened or changed
 * again through its /proc/self/fd link, which leads to the same entry even after a rename. Renames
 * and exchanges try the kernel's atomic flag first and fall back to several steps where it is not
 * supported. The positioned reads and writes go through two replaceable function pointers shared
 * by the whole process.
 */
#include "platform/PlatformFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <string_view>

#include "platform/PlatformDescriptor.h"

namespace qorv::platform {

namespace {

// Single calls move at most this much, as the file layer always did.
constexpr size_t kMaxChunk = 524288000;

// Atomic because a test may swap them while other threads read or write; each loop loads the
// pointer afresh for every call it makes.
std::atomic<PreadFunction> sPread{&pread};
std::atomic<PwriteFunction> sPwrite{&pwrite};

// A failed call that left errno at 0 becomes EIO, since returning 0 would tell the caller that it
// succeeded.
int Errno() { return errno != 0 ? errno : EIO; }

}  // namespace

// The link holds only inside this process and while inFD stays open: a closed number may be given
// to another file. With inFD 7 and name "x" the result is "/proc/self/fd/7/x".
std::string DescriptorLink(int inFD, const std::string& inName) {
  std::string link = "/proc/self/fd/" + std::to_string(inFD);
  if (!inName.empty()) link += "/" + inName;
  return link;
}

int GetDescriptorPath(int inFD, std::string& outPath) {
  const std::string link = DescriptorLink(inFD);
  std::string path(256, '\0');
  for (;;) {
    // readlink cuts a long target without an error, so a length equal to the buffer's size may be
    // a cut path. Only a shorter one is accepted; otherwise the buffer doubles, 256 to 512 and so
    // on, and the link is read again.
    ssize_t length = readlink(link.c_str(), path.data(), path.size());
    if (length < 0) return Errno();
    if (static_cast<size_t>(length) < path.size()) {
      path.resize(static_cast<size_t>(length));
      break;
    }
    path.resize(path.size() * 2);
  }
  // The kernel marks a removed entry's path.
  if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0) {
    // A file may really be named this way, so the suffix alone proves nothing; a link count of 0
    // confirms that the entry is gone.
    struct stat status;
    if (fstat(inFD, &status) == 0 && status.st_nlink == 0) return ENOENT;
  }
  outPath = std::move(path);
  return 0;
}

int RenameNoReplaceWithoutFlagAt(int inFromFolder, const char* inFrom, int inToFolder, const char* inTo) {
  struct stat status;
  if (fstatat(inFromFolder, inFrom, &status, AT_SYMLINK_NOFOLLOW) != 0) return Errno();
  if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
    // link(2) refuses an existing target, atomically.
    if (linkat(inFromFolder, inFrom, inToFolder, inTo, 0) != 0) return Errno();
    // The entry has both names at this point. If the old one cannot be removed, the new one is
    // taken away again, so that a failed rename leaves the entry where it was.
    if (unlinkat(inFromFolder, inFrom, 0) != 0) {
      int error = Errno();
      unlinkat(inToFolder, inTo, 0);
      return error;
    }
    return 0;
  }
  // Folders cannot be hard-linked, so the target is looked up instead. Only ENOENT lets the rename
  // go on: after an error such as EACCES it is unknown whether the target exists.
  if (fstatat(inToFolder, inTo, &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return Errno();
  return renameat(inFromFolder, inFrom, inToFolder, inTo) == 0 ? 0 : Errno();
}

int RenameNoReplaceAt(int inFromFolder, const char* inFrom, int inToFolder, const char* inTo) {
  if (renameat2(inFromFolder, inFrom, inToFolder, inTo, RENAME_NOREPLACE) == 0) return 0;
  int error = Errno();
  // These answers mean that the kernel or the file system does not know the flag. Others, EEXIST
  // above all, are real results and must not lead to a second try.
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP)
    return RenameNoReplaceWithoutFlagAt(inFromFolder, inFrom, inToFolder, inTo);
  return error;
}

int RenameNoReplaceWithoutFlag(const char* inFrom, const char* inTo) {
  return RenameNoReplaceWithoutFlagAt(AT_FDCWD, inFrom, AT_FDCWD, inTo);
}

int RenameNoReplace(const char* inFrom, const char* inTo) {
  return RenameNoReplaceAt(AT_FDCWD, inFrom, AT_FDCWD, inTo);
}

// Swaps in three renames: B to a hidden name beside it, A to B's name, the hidden one to A's name.
// A is checked first so that B is not moved when there is nothing to swap it with.
int ExchangePathsWithoutFlag(const char* inA, const char* inB) {
  struct stat status;
  if (lstat(inA, &status) != 0) return Errno();
  std::string aside;
  for (int attempt = 0;; ++attempt) {
    aside = HiddenSiblingPath(inB);
    const int error = RenameNoReplace(inB, aside.c_str());
    if (error == 0) break;
    // Only a hidden name that is already taken is worth another try, with a new random one;
    // attempts 0 to 16 make 17 tries at most.
    if (error != EEXIST || attempt == 16) return error;
  }
  if (rename(inA, inB) != 0) {
    int error = Errno();
    // B's name is free again after the failure, so the entry set aside goes back to it.
    rename(aside.c_str(), inB);
    return error;
  }
  return rename(aside.c_str(), inA) == 0 ? 0 : Errno();
}

int ExchangePaths(const char* inA, const char* inB) {
  if (renameat2(AT_FDCWD, inA, AT_FDCWD, inB, RENAME_EXCHANGE) == 0) return 0;
  int error = Errno();
  if (error == EINVAL || error == ENOSYS || error == ENOTSUP) return ExchangePathsWithoutFlag(inA, inB);
  return error;
}

int SyncFolder(const char* inPath) {
  int fd = open(inPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno();
  const int error = SyncFolderAt(fd);
  close(fd);
  return error;
}

int ForEachName(int inFolder, const std::function<bool(const char*)>& inEach) {
  // Opened anew as "." rather than duplicated: a duplicate would share its read position with the
  // caller's descriptor, and an O_PATH descriptor cannot be listed at all.
  Descriptor listed(openat(inFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = listed.IsOpen() ? fdopendir(listed.Get()) : nullptr;
  if (listing == nullptr) return Errno();
  // From here the DIR stream owns the descriptor and closedir closes it; keeping it in both would
  // close it twice.
  listed.Release();
  int result = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Cleared before each call, errno tells the two apart; the callback may have set it too.
    errno = 0;
    const dirent* entry = readdir(listing);
    if (entry == nullptr) {
      result = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    // The callback ends the listing early by returning false, which still counts as success.
    if (name != "." && name != ".." && !inEach(entry->d_name)) break;
  }
  closedir(listing);
  return result;
}

int SyncFolderAt(int inFolder) {
  while (fsync(inFolder) != 0) {
    if (errno == EINTR) continue;
    // Opened for search only: the same folder, opened again through it.
    if (errno == EBADF) return SyncFolder(DescriptorLink(inFolder).c_str());
    // A file system that syncs no folder alone: all of it. Any other
    // answer, EROFS included (gone read-only after an error), says that
    // what was changed in the folder may not be on the disk.
    if (errno == EINVAL) return syncfs(inFolder) == 0 ? 0 : Errno();
    return Errno();
  }
  return 0;
}

int MakeFolders(const std::string& inPath, mode_t inMode, WalkFailure* outFailure) {
  PathWalk how;
  how.fFlags = O_PATH;
  how.fMakeFolders = true;
  how.fMode = inMode;
  Descriptor folder;
  return WalkPath(inPath, how, folder, outFailure);
}

int OpenEntry(const std::string& inPath, bool inFollow, Descriptor& outEntry, WalkFailure* outFailure) {
  PathWalk how;
  how.fFlags = O_PATH;
  // A final '/' names a folder, as it does for the system.
  if (!inPath.empty() && inPath.back() == '/') return WalkPath(inPath, how, outEntry, outFailure);
  if (inFollow) {
    // A folder, or a link to one.
    const int error = WalkPath(inPath, how, outEntry, outFailure);
    // ENOTDIR says that the path does not end at a folder, so it is tried as a file below; any
    // other result, success included, is final.
    if (error != ENOTDIR) return error;
  }
  how.fFile = true;
  how.fFollowLastLink = false;
  int error = WalkPath(inPath, how, outEntry, outFailure);
  // The root, or a path that ends climbing: a folder, and no link.
  if (error == EISDIR) {
    how.fFile = false;
    return WalkPath(inPath, how, outEntry, outFailure);
  }
  if (error != 0 || !inFollow) return error;
  struct stat status;
  if (fstat(outEntry.Get(), &status) != 0) return Errno();
  if (!S_ISLNK(status.st_mode)) return 0;
  // A link to what is no folder, which only an open for real follows.
  how.fFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  // The descriptor that comes out of this walk is open for reading, not O_PATH. O_NONBLOCK keeps
  // the open from waiting for a writer when the link leads to a FIFO.
  how.fFollowLastLink = true;
  return WalkPath(inPath, how, outEntry, outFailure);
}

int GetEntryStatus(const std::string& inPath, bool inFollow, struct stat& outStatus) {
  Descriptor entry;
  if (const int error = OpenEntry(inPath, inFollow, entry)) return error;
  return fstat(entry.Get(), &outStatus) == 0 ? 0 : Errno();
}

int OpenParentFolder(const std::string& inPath, Descriptor& outFolder, std::string& outName,
                     WalkFailure* outFailure) {
  // Slashes go first, or the last name would be empty: "/a/b/" gives the folder "/a" and the name
  // "b". A plain "b" gives the folder ".", and "/" gives "/" with an empty name.
  const std::string path = WithoutTrailingSlashes(inPath.c_str());
  PathWalk how;
  how.fFlags = O_PATH;
  if (const int error = WalkPath(ParentPath(path), how, outFolder, outFailure)) return error;
  outName = LastName(path);
  return 0;
}

int HoldEntry(const std::string& inPath, HeldEntry& outEntry, WalkFailure* outFailure) {
  outEntry.fPath = WithoutTrailingSlashes(inPath.c_str());
  return OpenParentFolder(outEntry.fPath, outEntry.fFolder, outEntry.fName, outFailure);
}

// Turns a path built on the held folder's descriptor link back into one the user knows. With
// descriptor 7 and fPath "/home/a/b", "/proc/self/fd/7/x" becomes "/home/a/x". Paths that do not
// start with that link come back unchanged.
std::string HeldEntry::PathOf(const std::string& inLinkPath) const {
  const std::string folder = DescriptorLink(fFolder.Get());
  if (inLinkPath.compare(0, folder.size(), folder) != 0) return inLinkPath;
  const std::string rest = inLinkPath.substr(folder.size());
  // The prefix must end at a whole component: "/proc/self/fd/70/x" also starts with
  // "/proc/self/fd/7", but belongs to another descriptor.
  if (!rest.empty() && rest.front() != '/') return inLinkPath;
  const std::string parent = ParentPath(fPath);
  if (rest.empty()) return parent;
  return parent == "/" ? rest : parent + rest;
}

int ChangeMode(int inFD, mode_t inMode) {
  if (fchmod(inFD, inMode) == 0) return 0;
  // An O_PATH descriptor has no fchmod of its own.
  if (errno != EBADF) return Errno();
  return chmod(DescriptorLink(inFD).c_str(), inMode) == 0 ? 0 : Errno();
}

int OpenRegularFileForReading(int inFD, Descriptor& outFD) {
  struct stat status;
  if (fstat(inFD, &status) != 0) return Errno();
  // Checked before the open for reading, because opening a device or a FIFO can have effects of
  // its own.
  if (!S_ISREG(status.st_mode)) return S_ISDIR(status.st_mode) ? EISDIR : ENXIO;
  outFD.Reset(open(DescriptorLink(inFD).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return outFD.IsOpen() ? 0 : Errno();
}

// A lone "/" is kept, so "/a//" becomes "/a" and "///" becomes "/"; null gives an empty string.
std::string WithoutTrailingSlashes(const char* inPath) {
  std::string path(inPath != nullptr ? inPath : "");
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Expects a path without trailing slashes: "/a/" would give "/a", not "/". A name without a slash
// lies in ".", and the parent of "/a" is "/".
std::string ParentPath(const std::string& inPath) {
  const size_t slash = inPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : inPath.substr(0, slash);
}

std::string LastName(const std::string& inPath) {
  const size_t slash = inPath.rfind('/');
  return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}

// Stays in the same folder, so that a rename to it does not cross file systems. For "/a/b.txt" and
// the random value 42 the result is "/a/.b.txt.0000002a". Nothing checks that the name is free;
// the caller must use it in a way that refuses an existing entry.
std::string HiddenSiblingPath(const std::string& inPath) {
  const std::string path = WithoutTrailingSlashes(inPath.c_str());
  const size_t slash = path.rfind('/');
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  uint32_t random = 0;
  if (getrandom(&random, sizeof(random), GRND_NONBLOCK) != sizeof(random)) {
    // Without random bytes, the counter still makes names differ between calls within one process,
    // and the process id and time between processes.
    static std::atomic<uint32_t> sCounter{0};
    random = static_cast<uint32_t>(getpid()) * 2654435761u ^ sCounter.fetch_add(1) * 40503u ^
             static_cast<uint32_t>(time(nullptr));
  }
  char digits[12];
  std::snprintf(digits, sizeof(digits), ".%08x", random);
  std::string name = path.substr(nameAt);
  // Long names are cut so that the hidden one still fits in NAME_MAX.
  if (name.size() > 200) name.resize(200);
  return path.substr(0, nameAt) + "." + name + digits;
}

// Does not wait: a lock held elsewhere is reported at once as EACCES. The lock belongs to the open
// file description, so duplicates of inFD share it.
int LockDescriptor(int inFD, bool inExclusive) {
  int result;
  do {
    result = flock(inFD, (inExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  return errno == EWOULDBLOCK ? EACCES : Errno();
}

void AdviseSequential(int inFD) { posix_fadvise(inFD, 0, 0, POSIX_FADV_SEQUENTIAL); }

void AdviseNoCache(int inFD) {
  posix_fadvise(inFD, 0, 0, POSIX_FADV_NOREUSE);
  posix_fadvise(inFD, 0, 0, POSIX_FADV_DONTNEED);
}

int GetFileTimes(const char* inPath, bool inFollow, FileTimes& outTimes, int inDirFD) {
  struct statx status;
  // An empty path asks for the times of inDirFD itself.
  const int flags = AT_STATX_SYNC_AS_STAT | (inFollow ? 0 : AT_SYMLINK_NOFOLLOW) | (inPath[0] == 0 ? AT_EMPTY_PATH : 0);
  if (statx(inDirFD, inPath, flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) return Errno();
  auto convert = [](const struct statx_timestamp& inStamp) {
    return timespec{static_cast<time_t>(inStamp.tv_sec), static_cast<long>(inStamp.tv_nsec)};
  };
  outTimes.fModified = convert(status.stx_mtime);
  outTimes.fAccessed = convert(status.stx_atime);
  outTimes.fHasBirthTime = (status.stx_mask & STATX_BTIME) != 0;
  // Where the file system keeps no birth time, the status change time stands in for it;
  // fHasBirthTime tells the caller which one it got.
  outTimes.fCreated = convert(outTimes.fHasBirthTime ? status.stx_btime : status.stx_ctime);
  return 0;
}

int SetFileTimes(const char* inPath, const struct timespec* inModified, const struct timespec* inAccessed,
                 int inDirFD) {
  if (inModified == nullptr && inAccessed == nullptr) return 0;
  struct timespec times[2];
  // utimensat takes the access time first, then the modification time. UTIME_OMIT leaves a time as
  // it is, so a null pointer means unchanged.
  times[0] = inAccessed != nullptr ? *inAccessed : timespec{0, UTIME_OMIT};
  times[1] = inModified != nullptr ? *inModified : timespec{0, UTIME_OMIT};
  return utimensat(inDirFD, inPath, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : Errno();
}

namespace {

// The errors by which a file system or kernel says that it has no such flags, as opposed to
// refusing the change.
bool NoFlagsHere(int inError) {
  return inError == ENOTTY || inError == ENOTSUP || inError == EINVAL || inError == ENOSYS;
}

// The same entry opened again through /proc, where the flags can be read
// and written (the ioctl wants more than O_PATH); outFD stays closed for
// what keeps no flags.
int OpenForFlags(int inFD, Descriptor& outFD) {
  struct stat status;
  if (fstat(inFD, &status) != 0) return Errno();
  if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return 0;
  outFD.Reset(open(DescriptorLink(inFD).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  return outFD.IsOpen() ? 0 : Errno();
}

}  // namespace

int GetImmutable(int inFD, bool& outImmutable) {
  outImmutable = false;
  Descriptor fd;
  if (const int error = OpenForFlags(inFD, fd)) return error;
  if (!fd.IsOpen()) return 0;
  int flags = 0;
  if (ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return NoFlagsHere(errno) ? 0 : Errno();
  outImmutable = (flags & FS_IMMUTABLE_FL) != 0;
  return 0;
}

int SetImmutable(int inFD, bool inImmutable) {
  Descriptor fd;
  if (const int error = OpenForFlags(inFD, fd)) return error;
  // An entry that cannot carry the flag is already not immutable: clearing succeeds, while setting
  // must fail so that the caller does not count on a protection that is absent.
  if (!fd.IsOpen()) return inImmutable ? ENOTSUP : 0;
  int flags = 0;
  int error = ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) == 0 ? 0 : Errno();
  // Written only when the bit differs, since changing it takes a privilege that an unchanged entry
  // should not require. The other flags are written back as read.
  if (error == 0 && ((flags & FS_IMMUTABLE_FL) != 0) != inImmutable) {
    flags = inImmutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    error = ioctl(fd.Get(), FS_IOC_SETFLAGS, &flags) == 0 ? 0 : Errno();
  }
  if (error != 0 && NoFlagsHere(error)) return inImmutable ? ENOTSUP : 0;
  return error;
}

// Loops until all is written, as one call may write less than asked. 1,200,000,000 bytes go out in
// calls of at most 524,288,000, 524,288,000 and 151,424,000. On failure outWritten still tells how
// much was written from inOffset on.
int WriteFullyAt(int inFD, const void* inData, size_t inCount, int64_t inOffset, size_t& outWritten) {
  const char* data = static_cast<const char*>(inData);
  outWritten = 0;
  while (outWritten < inCount) {
    const size_t chunk = std::min(inCount - outWritten, kMaxChunk);
    ssize_t done =
        sPwrite.load()(inFD, data + outWritten, chunk, static_cast<off_t>(inOffset + static_cast<int64_t>(outWritten)));
    if (done < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    // No progress and no error: going on could loop forever.
    if (done == 0) return EIO;
    outWritten += static_cast<size_t>(done);
  }
  return 0;
}

int ReadFullyAt(int inFD, void* outData, size_t inCount, int64_t inOffset, size_t& outRead) {
  char* data = static_cast<char*>(outData);
  outRead = 0;
  while (outRead < inCount) {
    const size_t chunk = std::min(inCount - outRead, kMaxChunk);
    ssize_t done =
        sPread.load()(inFD, data + outRead, chunk, static_cast<off_t>(inOffset + static_cast<int64_t>(outRead)));
    if (done < 0) {
      if (errno == EINTR) continue;
      return Errno();
    }
    // The end of the file is no error: the function returns 0 and the caller must compare outRead
    // with inCount.
    if (done == 0) break;
    outRead += static_cast<size_t>(done);
  }
  return 0;
}

// Reads from the descriptor's current position and appends, so what ioBytes already held stays and
// does not count towards inMax.
int ReadToEnd(int inFD, size_t inMax, std::string& ioBytes) {
  char block[65536];
  for (size_t read = 0;;) {
    const ssize_t got = ::read(inFD, block, sizeof(block));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Errno();
    if (got == 0) return 0;
    // Exactly inMax bytes are accepted. With inMax 100,000 and 65,536 read, a further 34,465
    // exceed the remaining 34,464 and give EFBIG; the earlier block stays in ioBytes. Since read
    // never exceeds inMax, the subtraction cannot wrap.
    if (static_cast<size_t>(got) > inMax - read) return EFBIG;
    ioBytes.append(block, static_cast<size_t>(got));
    read += static_cast<size_t>(got);
  }
}

void SetReadWriteFunctionsForTests(PreadFunction inPread, PwriteFunction inPwrite) {
  // Null puts the system's own function back.
  sPread.store(inPread != nullptr ? inPread : &pread);
  sPwrite.store(inPwrite != nullptr ? inPwrite : &pwrite);
}

std::optional<EntryIdentity> IdentityOfEntry(int inFolder, const std::string& inName) {
  struct stat status;
  if (fstatat(inFolder, inName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return EntryIdentity{status.st_dev, status.st_ino};
}

std::optional<EntryIdentity> IdentityOf(int inFD) {
  struct stat status;
  if (fstat(inFD, &status) != 0) return std::nullopt;
  return EntryIdentity{status.st_dev, status.st_ino};
}

// Lists the folder first, then each parent up to the root; for the root itself that is one entry.
// An empty result means that the climb failed somewhere, never a partial chain.
std::vector<EntryIdentity> IdentityChain(int inFolder) {
  std::vector<EntryIdentity> chain;
  // A duplicate, so that the climb can replace its descriptor without closing the caller's.
  Descriptor folder(fcntl(inFolder, F_DUPFD_CLOEXEC, 0));
  while (folder.IsOpen()) {
    const std::optional<EntryIdentity> identity = IdentityOf(folder.Get());
    if (!identity) return {};
    // The root is its own parent.
    if (!chain.empty() && chain.back() == *identity) return chain;
    chain.push_back(*identity);
    folder.Reset(openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return {};
}

}  // namespace qorv::platform
