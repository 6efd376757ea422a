#pragma once
// Copies and moves of one entry, the work a file manager does for a file,
// and the steps the whole-tree copy (platform/PlatformFileTree.h) shares
// with them.
//
// A copy is faithful: a regular file keeps its bytes (holes stay holes where
// SEEK_DATA finds them), its extended attributes, its owner and group where
// this process may give them, its permission bits (sticky bit included, and
// set-id bits where the owner and group they were given for are kept) and
// its access and modification times; a symbolic link is a link with the
// same text, its owner, extended attributes and times, never followed. The bytes
// take the fastest road the two file systems allow: a clone (FICLONE) that
// shares the source's blocks, else copy_file_range in the kernel, else read
// and write; each step falls to the next when it is refused (EOPNOTSUPP,
// EXDEV, EINVAL...).
//
// A right that the source's mount takes away never comes back in a copy:
// from a file system mounted nosuid, a file or folder is copied without its
// set-uid and set-gid bits and without its file capabilities (the
// "security.capability" attribute).
//
// Neither copy nor move ever replaces an existing entry (EEXIST): callers
// that replace remove the old entry first. A copy that fails removes the
// partial file it made, so that no truncated file is left looking complete.
// Paths are bytes; each call answers 0 or an errno value. Every call may
// come from any thread.

#include <sys/stat.h>

#include <atomic>

namespace qorv::platform {

// Anything else (a pipe, a socket, a device, or one put at the name while
// the copy looked) is refused with ENOTSUP, never waited on.
int CopyFileEntry(const char* inFrom, const char* inTo);

// A rename that never replaces; across file systems (EXDEV) a copy of the
// file, then the removal of the original (a failed removal removes the copy
// again and is the answer).
int MoveFileEntry(const char* inFrom, const char* inTo);

// What the copies of one tree learn of the two file systems: a step refused
// once for want of support is not tried again for the other files.
struct CopyLadder {
  std::atomic<bool> fNoClone{false};
  std::atomic<bool> fNoKernelCopy{false};
};

// The bytes of the open regular file inSource (whose status is inStatus)
// into the open, empty, writable inTarget, by the road above.
int CopyFileBytes(int inSource, int inTarget, const struct stat& inStatus, CopyLadder* ioLadder = nullptr);

// A clone of the whole file (FICLONE) where the file systems share blocks:
// 0 when made; ENOTSUP (and the ladder told) where they cannot; any other
// failure as it came.
int CloneFileBytes(int inSource, int inTarget, CopyLadder* ioLadder = nullptr);

// The bytes of [inFrom, inTo) of the open regular file inSource at the same
// offsets of inTarget, without the clone, stopping early at the source's
// end. With inSparse (the source has holes) the holes in the range stay
// holes, and the copy's size is left to the caller (who sets it once every
// range is in). Ranges of one file may be copied by several threads at once.
int CopyFileRange(int inSource, int inTarget, off_t inFrom, off_t inTo, bool inSparse,
                  CopyLadder* ioLadder = nullptr);

// Whether the file, whose status is inStatus, has fewer blocks than bytes:
// holes, which a copy keeps.
bool HasHoles(const struct stat& inStatus);

// Who new entries of this process belong to: its effective user and group.
// A caller that copies many entries reads them once (MakerIdsNow) and
// hands them on; without them each call reads them itself.
struct MakerIds {
  uid_t fUser;
  gid_t fGroup;
};
MakerIds MakerIdsNow();

// What the mount an entry is read from takes away: set-id bits and file
// capabilities (nosuid), device nodes (nodev). A caller that copies many
// entries of one folder reads it once (SourceMountOf on the folder) and
// hands it on; without it each call reads it from the source itself.
struct SourceMount {
  bool fNoSetId = false;
  bool fNoDevices = false;
};
int SourceMountOf(int inFD, SourceMount& outMount);

// The rest of a regular file's (or a folder's) copy, in the order that keeps
// each: owner and group where permitted (a refusal is no failure; a change
// of owner clears set-id bits and file capabilities), extended attributes,
// permission bits (without the set-id bits whose owner or group the copy
// could not keep, see KeptMode), then times. An attribute the target's file
// system cannot hold (ENOTSUP), or one outside "user." that only a
// privileged process may set (EPERM), is left out; any other failure fails
// the copy. File capabilities and set-id bits stay out when inMount (read
// from inSource when null) took them away.
int CopyFileMetadata(int inSource, int inTarget, const struct stat& inStatus, const MakerIds* inIds = nullptr,
                     const SourceMount* inMount = nullptr);

// The whole copy of an open regular file into an open new file.
int CopyOpenFile(int inSource, int inTarget, const struct stat& inStatus, CopyLadder* ioLadder = nullptr);

// A new symbolic link inToName in the folder inToFolder (AT_FDCWD for the
// current one) with the text of the link inFromName in inFromFolder, whose
// status is inStatus, with its owner (where permitted), extended attributes
// and times.
int CopyLinkAt(int inFromFolder, const char* inFromName, int inToFolder, const char* inToName,
               const struct stat& inStatus, const MakerIds* inIds = nullptr);

// Gives the owner and group of inStatus to the entry (a link itself, not
// followed; the open inFolder itself for an empty name) where this process
// may; a refusal is no failure.
void CopyOwnerAt(int inFolder, const char* inName, const struct stat& inStatus, const MakerIds* inIds = nullptr);

// The extended attributes of the entry inFromName of inFromFolder to the
// entry inToName of inToFolder, neither followed when a link (for entries
// that cannot be opened: links, pipes, sockets, devices), under the rule of
// CopyFileMetadata.
int CopyExtendedAttributesAt(int inFromFolder, const char* inFromName, int inToFolder, const char* inToName);

// The permission bits of the entry whose status is inSource that its copy,
// whose status is inTarget, may keep: set-uid and set-gid only when the
// copy kept the owner, set-gid only when it kept the group too, and neither
// from a mount that took them away.
mode_t KeptMode(const struct stat& inSource, const struct stat& inTarget, const SourceMount& inMount);

}  // namespace qorv::platform
