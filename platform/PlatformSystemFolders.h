#pragma once
// The well-known folders of Linux, as POSIX paths (bytes) ending with '/':
// the XDG base directories, the user directories of user-dirs.dirs, the
// home and temporary folders and the program's own folder. Environment
// variables that hold a relative path are ignored, as the XDG rules say.
// Every call reads the environment afresh and may come from any thread.

#include <string>

namespace qorv::platform {

enum class SystemFolder {
  kExecutable,    // the folder holding this program (/proc/self/exe)
  kTemporary,     // $TMPDIR when it names a folder, else /tmp
  kHome,          // $HOME, else the user's entry in the password database
  kDocuments,     // XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
  kDesktop,       // XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop
  kUserData,      // $XDG_DATA_HOME, else ~/.local/share
  kUserConfig,    // $XDG_CONFIG_HOME, else ~/.config
  kUserCache,     // $XDG_CACHE_HOME, else ~/.cache
  kSharedData,    // the first folder of $XDG_DATA_DIRS, else /usr/local/share
  kSharedCache,   // /var/cache
  kApplications,  // /opt, where self-contained programs are installed
};

// The folder's path; empty when it cannot be known (no home, no program
// path). With inCreate a missing folder is made with its missing parents
// (mode 0700 for the user's XDG base directories, 0755 otherwise), and
// *outError (when given) tells why that failed (the path is still given).
std::string GetSystemFolder(SystemFolder inFolder, bool inCreate, int* outError = nullptr);

// The data folder of the home trash (without a trailing '/'):
// $XDG_DATA_HOME when it is absolute, else "<home>/.local/share". The home
// is $HOME for a user, but root's own entry in the password database for a
// process whose effective user is root, whatever $HOME says: the
// environment a caller hands to a program run as root never chooses root's
// home.
struct HomeTrashDataFolder {
  std::string fPath;  // empty when there is no home
  // The home, when the folder lies in it: the folders below it may be
  // made, never the home itself. Empty under $XDG_DATA_HOME.
  std::string fHome;
};
HomeTrashDataFolder GetHomeTrashDataFolder();

}  // namespace qorv::platform
