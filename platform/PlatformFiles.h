#pragma once
// What the file layer needs of Linux beyond plain POSIX calls: the path of
// an open descriptor, renames that never replace, lock-on-open, access
// advice, birth times, the immutable flag, and whole reads and writes that
// survive signals. Paths are bytes. Every call answers 0 or an errno value
// (and sets nothing else on failure) unless said otherwise.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformPathWalk.h"

namespace qorv::platform {

// The path the kernel gives for an open descriptor (/proc/self/fd/N).
int GetDescriptorPath(int inFD, std::string& outPath);

// The name through /proc of an open descriptor ("/proc/self/fd/N"), or of
// the entry inName of the open folder inFD: reached from the descriptor,
// never from a path another may change meanwhile.
std::string DescriptorLink(int inFD, const std::string& inName = std::string());

// Renames without ever replacing an existing entry (EEXIST when the target
// exists). Where the file system refuses renameat2's RENAME_NOREPLACE, a
// file is linked under the new name and then unlinked under the old one,
// and anything else is renamed only when lstat finds no target.
int RenameNoReplace(const char* inFrom, const char* inTo);
// The same with each name taken in an open folder (AT_FDCWD for a path).
int RenameNoReplaceAt(int inFromFolder, const char* inFrom, int inToFolder, const char* inTo);
// The fallback alone, for file systems without RENAME_NOREPLACE.
int RenameNoReplaceWithoutFlag(const char* inFrom, const char* inTo);
int RenameNoReplaceWithoutFlagAt(int inFromFolder, const char* inFrom, int inToFolder, const char* inTo);

// Exchanges the names of two existing entries (renameat2's
// RENAME_EXCHANGE): in one step each path names what the other named, so a
// reader of either path always finds a whole entry. Where the file system
// refuses the flag, three renames stand in for it (inB to a free hidden
// name, inA to inB, that name to inA); inB then names nothing for the time
// between the first two, and a failed second rename puts inB back.
int ExchangePaths(const char* inA, const char* inB);
// The fallback alone, for file systems without RENAME_EXCHANGE.
int ExchangePathsWithoutFlag(const char* inA, const char* inB);

// Writes the folder's entries to the disk (fsync; syncfs where the file
// system syncs no folder alone), so that renames and removals made in it
// survive a crash of the system; every other answer is a failure.
int SyncFolder(const char* inPath);
// The same for an open folder (a descriptor opened for search only is
// reopened through /proc to be synced).
int SyncFolderAt(int inFolder);

// Each name in the open folder inFolder ("." and ".." left out), in the
// order the system lists them, until inEach answers false; read through a
// descriptor of its own, so that inFolder's is left as it was. 0, or why
// the folder could not be listed or the listing stopped.
int ForEachName(int inFolder, const std::function<bool(const char*)>& inEach);

// Makes the folder and its missing parents, each with the mode (less the
// umask), in one walk of the path (platform/PlatformPathWalk.h): a folder
// already there is no failure, anything else there is ENOTDIR, and a link
// another user planted on the way in a folder others may write is refused
// (ELOOP); *outFailure (when given) names the entry where it stopped.
int MakeFolders(const std::string& inPath, mode_t inMode, WalkFailure* outFailure = nullptr);

// Entries held by a descriptor, so that what a call checks is what it
// changes: opened once by a walk of the path, then read and changed
// through the descriptor, never through the name again.
//
// The entry at the path, opened with O_PATH: the entry itself (a final
// link is not followed), or with inFollow (or a final '/', which names a
// folder) what a final link leads to, as the walk allows.
int OpenEntry(const std::string& inPath, bool inFollow, Descriptor& outEntry, WalkFailure* outFailure = nullptr);
// The status of the entry OpenEntry reaches: what a question about a path
// answers for.
int GetEntryStatus(const std::string& inPath, bool inFollow, struct stat& outStatus);
// The folder that holds the path's last name, opened with O_PATH by a walk,
// and that name.
int OpenParentFolder(const std::string& inPath, Descriptor& outFolder, std::string& outName,
                     WalkFailure* outFailure = nullptr);
// An entry held by its folder, reached once by a walk (OpenParentFolder):
// its name in that open folder. Link() names it through /proc for calls
// that take paths, which then resolve nothing on the way again; PathOf
// tells a path made from that link (the entry, a sibling, or one under
// either) by the entry's own path again, for failures that name it.
struct HeldEntry {
  std::string fPath;  // as given, without trailing '/'
  Descriptor fFolder;
  std::string fName;
  std::string Link() const { return DescriptorLink(fFolder.Get(), fName); }
  std::string PathOf(const std::string& inLinkPath) const;
};
int HoldEntry(const std::string& inPath, HeldEntry& outEntry, WalkFailure* outFailure = nullptr);
// The permission bits of the entry open as inFD (with O_PATH or not):
// fchmod, or chmod of the descriptor's name in /proc, which leads to the
// same entry (a process that changed its user without an exec has no
// /proc/self/fd of its own and gets EACCES).
int ChangeMode(int inFD, mode_t inMode);

// The regular file open as inFD (O_PATH will do) opened again through /proc
// for reading, without waiting; what is no regular file is never opened
// for reading, since opening some acts (a watchdog starts, a tape rewinds):
// EISDIR for a folder, ENXIO for a pipe, a device or a socket.
int OpenRegularFileForReading(int inFD, Descriptor& outFD);

// The path without its trailing '/' ("/" stays); a null path is empty.
std::string WithoutTrailingSlashes(const char* inPath);

// The folder part of a path without a trailing '/' ("." for a bare name,
// "/" for an entry of the root), and its last name.
std::string ParentPath(const std::string& inPath);
std::string LastName(const std::string& inPath);

// A name for a new entry beside inPath, hidden from listings and from no
// one else: its folder, then '.', inPath's last name, '.' and eight random
// hexadecimal digits. Free when made, not reserved: callers create it
// exclusively and try again on EEXIST.
std::string HiddenSiblingPath(const std::string& inPath);

// Takes a non-blocking flock on the descriptor; a lock held elsewhere
// answers EACCES, as an access that is refused.
int LockDescriptor(int inFD, bool inExclusive);

// Access advice: sequential reading (read-ahead), or pages not kept in the
// cache. Advice a file system ignores is no failure.
void AdviseSequential(int inFD);
void AdviseNoCache(int inFD);

// Times of an entry: modification, access and birth; the birth time is the
// status change time where the file system keeps no birth time. Without
// inFollow a final symbolic link is not followed. With inDirFD, inPath is
// taken relative to it; an empty inPath is the entry inDirFD holds.
struct FileTimes {
  struct timespec fModified = {};
  struct timespec fAccessed = {};
  struct timespec fCreated = {};
  bool fHasBirthTime = false;
};
int GetFileTimes(const char* inPath, bool inFollow, FileTimes& outTimes, int inDirFD = -100 /* AT_FDCWD */);
// Sets the times given (null ones are left), never following a final link.
// The birth time cannot be set on Linux and is not asked for. With inDirFD,
// inPath is taken relative to it.
int SetFileTimes(const char* inPath, const struct timespec* inModified, const struct timespec* inAccessed,
                 int inDirFD = -100 /* AT_FDCWD */);

// The immutable flag (chattr +i) of the entry open as inFD (with O_PATH or
// not): nothing may change or remove the entry while it is set; only a
// privileged process may set or clear it. An entry whose file system keeps
// no flags, a symbolic link, or what is neither a file nor a folder, is
// never immutable, and setting the flag there fails with ENOTSUP. The
// entry is opened again through /proc for it (see ChangeMode).
int GetImmutable(int inFD, bool& outImmutable);
int SetImmutable(int inFD, bool inImmutable);

// Writes all inCount bytes at inOffset with pwrite, going on after short
// writes and interrupted calls; outWritten tells how many were written.
// ENOSPC, EFBIG... as pwrite reports them; EIO when pwrite writes nothing
// without telling why.
int WriteFullyAt(int inFD, const void* inData, size_t inCount, int64_t inOffset, size_t& outWritten);
// Reads up to inCount bytes at inOffset with pread, going on after short
// reads and interrupted calls until the end of the file; outRead tells how
// many were read (fewer than asked only at the end of the file).
int ReadFullyAt(int inFD, void* outData, size_t inCount, int64_t inOffset, size_t& outRead);
// Appends what is read from the descriptor's place to the end of the file,
// going on after short reads and interrupted calls; EFBIG, ioBytes then
// holding what was read, when the file holds more than inMax bytes (its
// size may change after any look: the bound holds for what is read).
int ReadToEnd(int inFD, size_t inMax, std::string& ioBytes);

// The functions these loops call; tests stand in their own to make calls
// interrupted and short.
using PreadFunction = ssize_t (*)(int, void*, size_t, off_t);
using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);
void SetReadWriteFunctionsForTests(PreadFunction inPread, PwriteFunction inPwrite);

// What names an entry whatever path leads to it.
struct EntryIdentity {
  dev_t fDevice = 0;
  ino_t fInode = 0;
  bool operator==(const EntryIdentity&) const = default;
};
// The entry inName of the open folder inFolder (AT_FDCWD: a path), a link
// itself, not followed; nullopt when there is none.
std::optional<EntryIdentity> IdentityOfEntry(int inFolder, const std::string& inName);
inline std::optional<EntryIdentity> IdentityOfEntry(const std::string& inPath) {
  return IdentityOfEntry(-100 /* AT_FDCWD */, inPath);
}
// The open entry's.
std::optional<EntryIdentity> IdentityOf(int inFD);
// The identities of the open folder and of every folder above it, the
// folder's own first; empty when one of them cannot be opened.
std::vector<EntryIdentity> IdentityChain(int inFolder);

}  // namespace qorv::platform
