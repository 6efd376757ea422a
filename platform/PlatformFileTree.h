#pragma once
// Whole trees, the work a file manager does for a folder: a faithful copy,
// a copy put in place so that no one ever sees it half made, a move, and
// the removal of a tree, forced or not.
//
// The copy keeps every entry as it is (platform/PlatformFileCopy.h for one
// entry): regular files with their bytes, holes, extended attributes, modes
// and times; symbolic links as links, never followed (only the root given
// by name is followed when it is a link); empty folders; dot names; pipes,
// sockets and device nodes made again where this process may; owners and
// groups where permitted; each folder's own attributes set once its entries
// are made. Regular files are copied several at once by a small pool of
// threads; the walk itself opens and creates them in order.
//
// What a mount took away stays away: from a file system mounted nosuid no
// file or folder keeps a set-id bit or file capabilities, and a device node
// from one mounted nodev fails the copy (kRefused, ENODEV) rather than
// become live in the copy. On request the copy refuses, in the same walk and
// on the status of the descriptor it copies from, every entry that someone
// other than root and this process's user may change, and every device.
//
// Guarantees: a copy that fails removes everything it made (unless it was
// cancelled and asked to leave it); a copy put in place is made whole under
// a hidden name beside its destination first and only then renamed (or
// exchanged) into place; a removal stops at the first entry it cannot
// remove, at a cancel, or at a folder where another file system is mounted
// (EBUSY: what is mounted is no part of the tree), and leaves the rest as
// it was; a forced removal
// gives back the mode and flags of every folder it unlocked that is still
// there, also after a failure. Paths are bytes; every call answers 0 or an
// errno value and tells what failed in *outFailure (when given). Every call
// may come from any thread; the trees themselves are not locked against
// other processes.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/PlatformPathWalk.h"

namespace qorv::platform {

// What failed, and where.
struct TreeFailure {
  enum Step : int32_t {
    kNone = 0,
    kReadFolder,      // a source folder could not be opened or listed
    kMakeFolder,      // a folder of the copy could not be made
    kCopyEntry,       // a file, a link or another entry could not be copied
    kFolderMetadata,  // a folder's owner, attributes, mode or times could not be set
    kPlace,           // the finished copy could not be renamed into place
    kRemoveEntry,     // an entry that is not a folder could not be removed
    kRemoveFolder,    // a folder could not be opened, unlocked, listed or removed
    kRefused          // a source entry another may change (EPERM) or a device (ENODEV)
  };
  int fError = 0;
  Step fStep = kNone;
  // The entry, relative to fRoot ("" for fRoot itself), and whether it lies
  // in the source tree (else in the destination or the removed tree).
  std::string fRoot;
  std::string fEntry;
  bool fInSource = false;
  // The copy is in place; what failed is the removal of the tree it
  // replaced, left under the hidden name in fRoot.
  bool fCopyInPlace = false;
  // The owner, group and mode (st_mode) of a refused entry, and who else
  // may change it.
  uid_t fOwner = static_cast<uid_t>(-1);
  gid_t fGroup = static_cast<gid_t>(-1);
  mode_t fMode = 0;
  OtherWriter fWriter = {};
  // When the entry was refused for the disk image its file system lies on:
  // that image file (fWriter tells who else may write it).
  std::string fImage = {};
};

struct TreeCopyOptions {
  // Leaves out every entry whose name begins with '.'.
  bool fSkipDotNames = false;
  // Writes every file and folder of the copy to the disk (fsync) before
  // the call answers, and the destination's folder after a rename, so that
  // a crash of the system after the answer finds the whole copy.
  bool fSync = false;
  // Starts writing the files' data to the disk while the copy runs,
  // without waiting for it, so that a later syncfs has little left to
  // write: a large file chunk by chunk as it is copied, small ones by a
  // thread that has the file system written back pass after pass (syncfs)
  // until the copy ends. Durability still rests on that later syncfs (or on
  // fSync).
  bool fStartWriteback = false;
  // Threads copying files, the walk's own included (1: the walk copies
  // every file itself); 0 for DefaultTreeCopyThreads().
  int fThreads = 0;
  // When it becomes true the copy stops, in every thread, before its next
  // entry or chunk: ECANCELED, and the copy removed as after any failure.
  const std::atomic<bool>* fCancel = nullptr;
  // A cancelled copy leaves what it made where it is, for the caller to
  // remove later: the answer never waits for a removal of any size.
  bool fLeaveOnCancel = false;
  // An open descriptor (O_PATH will do) of the source's root folder, read
  // in place of inFrom, which then only names the source in failures and
  // is never resolved.
  int fSourceFolder = -1;
  // An open folder in which the copy's root is made under the name inTo (a
  // single name then); a copy that fails is removed through it too.
  int fTargetParent = -1;
  // Refuses (kRefused, EPERM) the copy of a source in which any entry, the
  // root included, may be changed by someone other than root and this
  // process's effective user (OtherWriterOf: by owner, mode or access list;
  // for a link, its owner only), or lies on a file system whose disk image
  // file may be (DiskImagesUnder of platform/PlatformDisks.h): whoever may
  // write the image may change every entry on it, whatever owner it shows.
  bool fRefuseOthersEntries = false;
  // Refuses (kRefused, ENODEV) the copy of a source that holds a block or
  // character device; pipes and sockets are still made again.
  bool fRefuseDevices = false;
};

// The pool of a copy when none is asked for: a thread per processor this
// process may run on, at least four (they keep a disk busy while others
// wait for it, on two processors as on eight) and at most eight (see
// bench_InstallStep and bench-tree.sh).
int DefaultTreeCopyThreads();

// Copies the folder inFrom to the new path inTo, which must not exist
// (EEXIST), and stops there: no rename. With fTargetParent, inTo is a name
// without '/' (EINVAL otherwise).
int CopyTree(const char* inFrom, const char* inTo, const TreeCopyOptions& inOptions, TreeFailure* outFailure);

// The copy of inFrom at inTo, made by CopyTree under a hidden name beside
// inTo (HiddenSiblingPath), then put in place: renamed when inTo is free;
// an existing inTo (whatever it is) is refused with EEXIST before anything
// is copied, unless inReplace, which exchanges it with the finished copy
// (ExchangePaths) and then removes it (RemoveTree without forcing; a
// failure there is told with fCopyInPlace). Paths only: fTargetParent is
// refused (EINVAL); a cancelled copy is removed, fLeaveOnCancel or not.
int CopyTreeInto(const char* inFrom, const char* inTo, bool inReplace, const TreeCopyOptions& inOptions,
                 TreeFailure* outFailure);

// Renames inFrom to inTo, never replacing (RenameNoReplace); across file
// systems (EXDEV) copies it with CopyTreeInto, synced, then removes inFrom.
// When that removal fails, the whole copy stays at inTo and what could not
// be removed at inFrom: a move never loses an entry.
int MoveTree(const char* inFrom, const char* inTo, TreeFailure* outFailure);

enum : uint32_t {
  // Makes entries removable: clears the immutable and append-only flags of
  // folders and files, and gives their owner read, write and search on
  // folders of this process's user (a privileged process needs none). Modes
  // change through a descriptor of the folder itself, never its name, so
  // that a link put in its place meanwhile changes nothing.
  kRemoveForced = 1,
  // Removes what the folder holds and keeps the folder.
  kRemoveContentsOnly = 2,
  // Removes the entry only when it belongs to this process's effective
  // user, as the descriptor the walk opens on it tells (before anything in
  // it is changed); EPERM otherwise.
  kRemoveOnlyOwn = 4
};

// Removes the entry at inPath: a file or a link alone (a link is never
// followed), a folder with everything under it, in one walk with
// openat/unlinkat. ENOENT when nothing is there.
int RemoveTree(const char* inPath, uint32_t inOptions, TreeFailure* outFailure);

// The same for the entry inName of the open folder inFolder, a name without
// '/' (EINVAL otherwise), or for a path as RemoveTree takes it when
// inFolder is AT_FDCWD. When inCancel becomes true the walk stops before
// its next entry with ECANCELED and leaves the rest, as after any failure.
int RemoveTreeAt(int inFolder, const char* inName, uint32_t inOptions, TreeFailure* outFailure,
                 const std::atomic<bool>* inCancel = nullptr);

}  // namespace qorv::platform
