#pragma once
// A path reached one name at a time through descriptors, from "/" (or from
// the current folder for a relative path), so that nobody can redirect the
// walk by renaming or linking what lies on it after a name was checked: each
// name is opened relative to the folder opened before it, without following
// a link, and what was opened is what the next step uses.
//
// A symbolic link met on the way is followed only when the folder holding it
// may be written by nobody but root and the user the walk is made as (by
// its owner, its mode and its access list: OtherWriterOf), or when the link
// itself belongs to one of those two; that user is this process's
// effective one, or the one the thread acts for
// (platform/PlatformActingUser.h): the rule the kernel's
// protected links apply in sticky folders, applied here whatever the system
// setting, in every folder that others may write. A refused link is a
// failure that names it. At most 40 links are followed in one walk.
//
// A path with no link on it is opened in one call that refuses every link
// (openat2 with RESOLVE_NO_SYMLINKS): the same walk, made by the kernel at
// once; a path it refuses is walked a name at a time.
//
// Missing folders are made on request with mkdirat on the descriptor of the
// folder above, and opened again without following a link, so that an entry
// planted in their place meanwhile meets the same rule.
//
// Paths are bytes; "." and empty names are skipped, ".." climbs from the
// folder reached so far. The end of a path is read as the system reads it,
// in the path and in a followed link's text alike: a trailing '/' asks for
// its last name as a folder, and follows it when it is a link; a last "."
// or ".." (or "/" alone) asks for the folder reached itself. A file asked
// for so is a folder or nothing: a file there answers ENOTDIR, and a folder
// there opens with the flags given, as open(2) would open it (EISDIR for
// writing). O_CREAT makes nothing there: a last name with a trailing '/'
// answers EISDIR before it is looked at; a last "." or ".." first needs
// the folder it stands in (a missing one answers ENOENT, as open(2) does
// for "missing/."), then answers EISDIR, or EEXIST with O_EXCL. Any
// thread may walk.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/PlatformDescriptor.h"

namespace qorv::platform {

// How the walk treats the last name of the path.
struct PathWalk {
  // The open flags of the last name: the access mode and flags such as
  // O_NONBLOCK, O_CREAT, O_EXCL (O_NOFOLLOW and O_CLOEXEC are always added).
  // For a folder, O_DIRECTORY is added; O_PATH gives a descriptor fit only
  // to be the base of *at calls, which needs no read right on the folder.
  // A file with no name (O_TMPFILE) is made with fMode wherever the path
  // names its folder; O_CREAT with O_DIRECTORY answers EINVAL, as open(2).
  int fFlags = 0;
  // The last name is opened as a file (with fFlags and fMode) rather than
  // as a folder, unless the path's end asks for a folder (see above).
  bool fFile = false;
  // Makes the missing folders of the path, the last one too unless fFile,
  // with fMode (less the umask).
  bool fMakeFolders = false;
  mode_t fMode = 0700;
  // A link at the last name is followed under the rule above; without it, it
  // is refused as any link is (ELOOP), but for a file opened with O_PATH,
  // which is then the link itself.
  bool fFollowLastLink = true;
};

// Why a walk failed, and where.
struct WalkFailure {
  int fError = 0;
  // The entry that failed, as the walk reached it: the path walked so far
  // and its name (a followed link's text takes the place of the link); for
  // a folder that could not be made, the folder that refused it.
  std::string fPath;
  // A link refused by the rule (fError is then ELOOP), and its owner.
  bool fRefusedLink = false;
  uid_t fLinkOwner = static_cast<uid_t>(-1);
};

// Opens the path's last name as inHow says into outFD: 0, or an errno value
// with *outFailure (when given) telling where.
int WalkPath(const std::string& inPath, const PathWalk& inHow, Descriptor& outFD, WalkFailure* outFailure = nullptr);

// Who, besides root and a given user, may change what a folder or a file
// holds: its owner, a group other than root's, everyone, or a user that its
// access list (a POSIX ACL) names; kUnknown when the access list cannot be
// read, and so may let anyone write.
struct OtherWriter {
  enum Kind { kNobody, kOwner, kGroup, kEveryone, kUser, kUnknown };
  Kind fKind = kNobody;
  // The owner, the group or the user.
  uint32_t fId = 0;
  explicit operator bool() const { return fKind != kNobody; }
};

// The first one who besides root and inUser may change the folder or file
// open as inFD (O_PATH will do), whose status is inStatus: it belongs to
// another user, a group other than root's or everyone may write it by its
// mode, or its access list lets another user or group write it. An access
// list that cannot be read answers kUnknown.
OtherWriter OtherWriterOf(int inFD, const struct stat& inStatus, uid_t inUser);
inline bool OthersMayWrite(int inFD, const struct stat& inStatus, uid_t inUser) {
  return static_cast<bool>(OtherWriterOf(inFD, inStatus, inUser));
}

}  // namespace qorv::platform
