#pragma once
// The platform half of VFile: every file operation that touches the disk
// ends here, on the file's POSIX path. Its static operations convert native
// paths (a volume name, then names joined by ':') to POSIX paths and back.
//
// Native paths on Linux. POSIX -> native: "." steps and empty components
// are dropped and ".." steps taken lexically (a path that climbs above "/"
// has no native form); the volume is the mount whose mount point followed
// by '/' is the longest beginning of the path, else the root file system
// (XMacVolumes); the native path is the volume's name, ':', then the rest
// with each '/' written ':' and each ':' written '/', and a trailing ':'
// when the POSIX path ends with '/'. Native -> POSIX: the volume's mount
// point, '/', then the rest with ':' and '/' swapped back; a bare volume
// name is its mount point. Names are bytes (platform/PlatformFileNames.h):
// bytes that are not UTF-8 keep their escape form, nothing is normalised,
// and links are never resolved. So POSIX -> native -> POSIX gives back the
// exact bytes of every absolute path made of names; "." and ".." steps and
// repeated '/' come back resolved.
//
// Native failures are returned as ('POSX', errno), never raised; VFile
// wraps them into file errors. What is refused here without asking the
// system is never told as a system error: a path that names nothing (an
// invalid one, or one whose text has no byte form) and a negative offset
// are VE_INVALID_PARAMETER, what Linux cannot do (resource forks, hiding a
// name) VE_UNIMPLEMENTED; the file layer raises both as the operation's own
// failure (files/VFileError.h).
//
// Paths are walked a name at a time (platform/PlatformPathWalk.h): a link
// met on the way in a folder that others may write is followed only when it
// is root's or this user's, else the call fails with ('POSX', ELOOP). What a
// call checks is what it changes: the entry is opened once and its mode and
// flags changed through that descriptor; files are made and replaced by
// name in the folder opened once, never through a link put there meanwhile.
//
// Symbolic links stand for aliases; resource forks do not exist (size 0).

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "files/FileSystemDefs.h"
#include "files/VFilePath.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VFile;
class VFileDesc;
class VFileKind;
class VFilePath;
class VFileSystem;
class VTime;

class XMacFile : public VObject {
 public:
  XMacFile() = default;
  // The POSIX path already known (bytes); null for none.
  explicit XMacFile(const char* inPosixPath);
  XMacFile(const XMacFile&) = delete;
  XMacFile& operator=(const XMacFile&) = delete;
  ~XMacFile() override = default;

  // Binds the half to its file and, when no POSIX path is known yet,
  // computes it from the file's path.
  void Init(VFile* inOwner);

  // ------------------------------------------------------------ paths
  // Text of POSIX bytes and back (see platform/PlatformFileNames.h).
  static void GetTextFromPosixBytes(const char* inBytes, size_t inCount, VString& outText);
  static bool GetPosixBytesFromText(const VString& inText, std::string& outBytes);
  // A zero-terminated block of the memory manager holding the bytes of the
  // text; an empty string when the text has no byte form. The caller frees
  // it with VMemory::DisposePtr; null when memory fails.
  static char* AllocatePosixPathFromString(const VString& inText);
  static char* AllocatePosixPathFromFilePath(const VFilePath& inPath);
  // The bytes of a path's POSIX form; false (outBytes empty) for an invalid
  // path or a text without byte form.
  static bool GetPosixBytesFromFilePath(const VFilePath& inPath, std::string& outBytes);
  // The native path of POSIX bytes, a folder path when inIsFolder; a null
  // path clears outPath.
  static void GetFilePathFromPosixPath(const char* inPath, bool inIsFolder, VFilePath& outPath);
  static bool PosixNameBeginsWithDot(const char* inPath);
  // An errno value telling that a path names nothing: nothing there, or a
  // file where the path goes on as through a folder.
  static bool NamesNothing(int inError);
  // The path of the current folder, then the relative POSIX text; false
  // (the text left alone) when the current folder has no path.
  static bool JoinCurrentFolder(VString& ioText);
  // The conversions described above; inResolve is not needed on Linux (the
  // mapping is lexical). False when the path has no native form, or names
  // a volume no one knows (outPath is then "/" + name + "/" + rest, a '/'
  // in the name written ':' as in any other name).
  static bool PosixFullPathToHFS(const char* inPosixPath, bool inResolve, VString& outPath);
  static bool HFSFullPathToPosix(const VString& inHFSPath, VString& outPath);
  static bool GetVolumeNameFromMountPath(const char* inMountPath, char* outName, size_t inSize);

  // ------------------------------------------------------------ per file
  // FCR_Overwrite removes an existing file first; otherwise an existing one
  // fails with EEXIST. Mode 0644.
  VError Create(uint32_t inOptions) const;
  // A new VFileDesc for the owner (see FileAccess and the FO_ bits);
  // *outDesc untouched on failure. The open never waits: a pipe at the name
  // is opened at once.
  VError Open(FileAccess inAccess, uint32_t inOptions, VFileDesc** outDesc) const;
  VError Copy(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile, uint32_t inOptions) const;
  // A rename when the destination lies in the same folder (replacing a file
  // of that name), else a move that never replaces.
  VError Move(const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile, uint32_t inOptions) const;
  // Never replaces an entry of the new name; ('qorv', 614) raised for a
  // name holding ':'.
  VError Rename(const VString& inName, VFile** outFile) const;
  static VError RenamePath(const char* inFrom, const VFilePath& inTo);
  // Runs the work of a copy or a move: on a fiber task, on a thread of its
  // own while the fiber waits, so that the other fibers run meanwhile; on
  // any other caller (or when no thread can be had), in place. The work
  // must raise no error: it would land on no task. Its answer is returned.
  static int RunOffFiber(const std::function<int()>& inWork);
  VError Delete() const;
  // Nothing there, a path through a file, or what is no file nor link, is
  // nothing to trash (0).
  VError MoveToTrash() const;
  // A regular file or a symbolic link (not followed) is there.
  bool Exists() const;

  VError GetTimeAttributes(VTime* outModified, VTime* outCreated, VTime* outAccessed) const;
  static VError GetTimeAttributes(const char* inPath, bool inFollow, VTime* outModified, VTime* outCreated,
                                  VTime* outAccessed);
  // The birth time cannot be set on Linux: inCreated is not used.
  VError SetTimeAttributes(const VTime* inModified, const VTime* inCreated, const VTime* inAccessed) const;
  static VError SetTimeAttributes(const char* inPath, const VTime* inModified, const VTime* inCreated,
                                  const VTime* inAccessed);
  // FATT_LockedFile: the immutable flag; FATT_HiddenFile: a dot name.
  VError GetFileAttributes(uint32_t& outAttributes) const;
  VError SetFileAttributes(uint32_t inAttributes) const;
  static VError GetPathAttributes(const char* inPath, bool inFollow, uint32_t& outAttributes);
  // Hiding a name without a dot, or showing one with it, cannot be done
  // here: ('POSX', ENOTSUP).
  static VError SetPathAttributes(const char* inPath, bool inFollow, uint32_t inAttributes);
  // Bits 4 read, 2 write, 1 execute as the kernel grants them to this
  // process (faccessat with AT_EACCESS: every group it holds counts);
  // always 7 for root and for a link, 0 for a locked entry.
  static VError GetEffectivePermission(const char* inPath, uint32_t& outPermission);
  VError Unlock() const;
  static VError UnlockPath(const char* inPath);
  VError GetVolumeFreeSpace(int64_t* outFree, int64_t* outTotal, bool inWithQuotas, const VFileDesc* inOpenFile) const;
  static VError GetVolumeFreeSpace(const char* inPath, int64_t* outFree, int64_t* outTotal, bool inWithQuotas,
                                   const VFileDesc* inOpenFile);
  VError RevealInFinder() const;

  // ------------------------------------------------------------ links
  bool IsSymbolicLink() const;
  VError ReadSymbolicLink(VString& outTarget) const;
  // The target's path (its real path, all links resolved); ('qorv', 611)
  // pushed for a file that is not a link.
  VError ResolveAlias(VFilePath& outTarget) const;
  VError CreateSymbolicLink(const VFilePath& inTarget, bool inAbsolute) const;
  // A symbolic link to the target, relative when inRelativeTo is given.
  VError CreateAlias(const VFilePath& inTarget, const VFilePath* inRelativeTo) const;
  bool IsAliasFile() const;

  // ------------------------------------------------------------ sizes and owners
  VError GetSize(int64_t* outSize) const;
  VError GetResourceForkSize(int64_t* outSize) const;
  bool HasResourceFork() const { return false; }
  VError GetKind(uint32_t* outKind) const;
  VError GetCreator(uint32_t* outCreator) const;
  VError SetKind(uint32_t) const { return VE_OK; }
  VError SetCreator(uint32_t) const { return VE_OK; }
  // Comments of a file manager are not kept here.
  void GetFinderComment(VString& outComment) const { outComment.Clear(); }
  void SetFinderComment(const VString&) const {}
  // Names always show their extension here: hiding it is not done
  // (ENOTSUP).
  VError SetExtensionVisible(bool inVisible) const;
  VError GetOwner(uint32_t& outUser, uint32_t& outGroup) const;
  VError MakeWritableByAll() const;
  // The others-write bit (0002), for files and folders alike.
  bool IsWritableByAll() const;
  VError SetPermissions(uint16_t inMode) const;
  VError GetPermissions(uint16_t* outMode) const;
  // The same on any path (links followed only for the owner, and with
  // inFollow).
  static VError GetPathOwner(const char* inPath, uint32_t& outUser, uint32_t& outGroup);
  static bool IsPathWritableByAll(const char* inPath, bool inFollow);
  static VError GetPathPermissions(const char* inPath, bool inFollow, uint16_t* outMode);
  VError GetPosixPath(VString& outPath) const;

  // ------------------------------------------------------------ kinds
  // The file's type identifier (platform/PlatformTypeIdentifiers.h): of its
  // extension, else "public.data" (or "public.unix-executable");
  // "public.symlink" for a link. Cleared on failure.
  VError GetUTIString(VString& outIdentifier) const;
  // Whether the file is of the kind: for a public kind, its identifier
  // conforms to the kind's, or its extension is one of the kind's; for a
  // private kind, its extension is one of the kind's. *outConforms is left
  // alone when the file's identifier cannot be known.
  VError ConformsTo(const VFileKind& inKind, bool* outConforms) const;
  // Public kinds from the platform's table: by identifier, by extension;
  // by OS kind there are none. A new kind for the caller, or null.
  static VFileKind* CreatePublicFileKind(const VString& inIdentifier);
  static VFileKind* CreatePublicFileKindFromExtension(const VString& inExtension);
  static VFileKind* CreatePublicFileKindFromOsKind(const VString& inOsKind);
  // A is B, or one of A's parents (registered kinds first, then the
  // platform's table) conforms to B.
  static bool IsFileKindConformsTo(const VFileKind& inA, const VFileKind& inB);

  // The POSIX path's bytes; empty when the path has none.
  const std::string& GetPosixPathBytes() const { return fPosixPath; }

 private:
  // VE_INVALID_PARAMETER when the path names nothing the system can be
  // asked about, else 0.
  VError _PathError() const;
  // The destination, with the file's own name when it is a folder.
  VFilePath _Destination(const VFilePath& inDestination) const;
  // Gives the file (never a link put at its name) the mode made of its
  // current one; a link is left as it is.
  VError _ChangeMode(const std::function<mode_t(mode_t)>& inNewMode) const;
  VError _CopyOrMove(bool inCopy, const VFilePath& inDestination, VFileSystem* inFileSystem, VFile** outFile,
                     uint32_t inOptions) const;

  VFile* fOwner = nullptr;
  std::string fPosixPath;
  bool fHasPath = false;
};

}  // namespace qorv
QORV_API_END
