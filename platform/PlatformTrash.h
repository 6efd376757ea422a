#pragma once
// The freedesktop.org trash, as file managers keep it: an entry (a file, a
// link, or a folder with everything in it) is moved, never copied, into the
// trash of its own file system, with an info file that lets a file manager
// put it back. Entries on the file system of the user's home trash
// ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) go there; entries on
// another file system go to its top folder's ".Trash/<uid>" (when ".Trash"
// is a sticky folder that is not a link) or ".Trash-<uid>". An entry is
// never moved across file systems, and a name already in the trash gets a
// number instead of replacing what is there.

#include <string>

namespace qorv::platform {

// 0, or the errno value of the step that failed (the entry then stays where
// it was). *outTrashed (when given) is where the entry went.
int MoveToTrash(const char* inPath, std::string* outTrashed = nullptr);

}  // namespace qorv::platform
