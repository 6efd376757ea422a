#pragma once
// Copies and moves of one entry, the work a file manager does for a file:
// the copy of a regular file keeps its bytes, its permission bits and its
// modification and access times; the copy of a symbolic link is a link with
// the same text. Neither ever replaces an existing entry (EEXIST): callers
// that replace remove the old entry first. A copy that fails removes the
// partial file it made, so that no truncated file is left looking complete.
// Paths are bytes; each call answers 0 or an errno value.

namespace qorv::platform {

int CopyFileEntry(const char* inFrom, const char* inTo);

// A rename that never replaces; across file systems (EXDEV) a copy of the
// file, then the removal of the original (a failed removal removes the copy
// again and is the answer).
int MoveFileEntry(const char* inFrom, const char* inTo);

}  // namespace qorv::platform
