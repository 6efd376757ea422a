#pragma once
// Folder listings in a fixed order: the visible entries of one folder,
// files or sub-folders (symbolic links followed), sorted by the bytes of
// their names, so that whatever depends on the order entries are read
// comes out the same on every file system. Entries whose names begin with
// '.' are invisible and left out.

#include <string>
#include <vector>

namespace qorv::platform {

enum class EFolderEntries { kFiles, kFolders };

// Empty when the folder cannot be read.
std::vector<std::string> ListFolderSorted(const std::string& inFolderPath, EFolderEntries inKind);

}  // namespace qorv::platform
