#pragma once
// The freedesktop.org trash, as file managers keep it: an entry (a file, a
// link, or a folder with everything in it) is moved, never copied, into a
// trash of its own file system, with an info file that lets a file manager
// put it back. The trashes are tried in the order of the trash rules: the
// home trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash; root's own
// home for root: platform/PlatformSystemFolders.h) when the entry is on its
// file system, then the top folder of the entry's mount: ".Trash/<uid>"
// (when ".Trash" is a sticky folder that is not a link), then
// ".Trash-<uid>". A trash that cannot take the entry (on another mount of
// the same file system, above all) hands it on to the next. An entry is
// never moved across file systems, and a name already in the trash gets a
// number instead of replacing what is there (".2", ".3"...; a name that
// ends in a number of its own, as "v1.0", gets one at once: "v1.0.1").
//
// Only folders of this process's user that are no links are used. The home
// trash's folders are made by walking from "/" (platform/PlatformPathWalk.h:
// another user's link on the way is not followed), and only once the trash
// is known to be on the entry's file system; the home itself is never made.
// The entry's own folder is reached by the same walk, so that a link another
// user planted on its way never hands the trash an entry behind it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace qorv::platform {

// A trash that did not take the entry, and why.
struct TrashRefusal {
  std::string fTrash;  // the trash folder's path
  // A rule it breaks ("on another file system", "a link", "not a folder",
  // "not this user's", "not sticky", "on another mount"), or the system's
  // text of the step that failed.
  std::string fReason;
};

// The entry a caller means, whatever name leads to it.
struct TrashedIdentity {
  dev_t fDevice = 0;
  ino_t fInode = 0;
};

// 0, or the errno value of the step that failed (EXDEV when no trash of the
// entry's file system could be used); the entry then stays where it was.
// *outTrashed (when given) is where the entry went; *outRefusals (when
// given) every trash tried that did not take it, in the order tried. With
// inExpected, only that entry goes: another one at the path (before the
// move, or put there while it was made) stays, with ESTALE.
//
// An information file is never seen cut short, even after a power cut: it
// is written unnamed, made durable and then named, where the file system
// allows, and its name is durable before the entry moves. It is written and
// made durable once, whatever the trash holds: a name taken is passed
// without a write. A move killed between the information and the entry
// leaves the information alone: the next move of the same entry completes
// it rather than take another name.
// Once the entry moved, its new name is made durable; should the disk not
// confirm it, the failure is answered with the entry in the trash
// (*outTrashed tells where).
int MoveToTrash(const char* inPath, std::string* outTrashed = nullptr,
                std::vector<TrashRefusal>* outRefusals = nullptr, const TrashedIdentity* inExpected = nullptr);

// The entry inTrashed, which a move from the folder inFolder put into a
// trash (one MoveToTrash would use for an entry of that folder), gets its
// information made again when it has none, or one that is not whole (not
// exactly what a move writes: empty, cut short, a date missing, a line
// more) or that this user may not read, as a power cut leaves it where the
// information's bytes never reached the disk (a move of an earlier
// version, or a disk that lies): one naming the folder and the entry's name
// in the trash less the number the trash gave it, dated when the entry was
// moved (its status change). The trash numbers every name that ends in a
// number of its own (".0", ".5"), so that its number is never taken for
// the name's; a number no move gives (".0", a leading zero, ".1" after a
// name that ends in no number) is the name's own, as a move of an earlier
// version left it; a name cut to fit the trash is named cut. Only an
// information of this user's own (a regular file with one link) is
// replaced; no trash folder is made. 0 when the
// information is whole or made again (*outMade tells which, *outTrashed
// where the entry lies); ENOENT when no trash holds the entry; EEXIST when
// something else stands at its information's name; the disk's error (EIO)
// when the information cannot be read, which is then kept as it is.
int CompleteTrashInformation(const char* inFolder, const TrashedIdentity& inTrashed,
                             std::string* outTrashed = nullptr, bool* outMade = nullptr);

}  // namespace qorv::platform
