/*
 * Collects a folder's names with readdir, keeps those whose stat matches the wanted kind, and
 * sorts them last, since readdir promises no order.
 */
#include "platform/PlatformFolderListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

namespace qorv::platform {

std::vector<std::string> ListFolderSorted(const std::string& inFolderPath, EFolderEntries inKind) {
  std::vector<std::string> names;
  DIR* folder = opendir(inFolderPath.c_str());
  if (folder == nullptr) return names;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat info;
    // A dangling link, or an entry removed since readdir, fails here and is skipped without ending
    // the listing.
    if (stat((inFolderPath + "/" + name).c_str(), &info) != 0) continue;
    const bool isFolder = S_ISDIR(info.st_mode);
    if (inKind == EFolderEntries::kFolders ? isFolder : S_ISREG(info.st_mode)) names.push_back(name);
  }
  closedir(folder);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qorv::platform
