/*
 * Maps each well-known folder to a path by trying its sources in order: an environment variable or
 * configuration file first, then a default, often one under the home. GetSystemFolder picks the
 * source, optionally creates the folder and adds the final slash; the helpers above it return
 * paths without making anything. An empty string means "unknown" throughout and is passed up
 * unchanged, so it must be tested before anything is appended to it. GetHomeTrashDataFolder stands
 * beside this with its own rule for the home of root.
 */
#include "platform/PlatformSystemFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/PlatformFiles.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformRootEnvironment.h"

namespace qorv::platform {

namespace {

// An empty path stays empty; a slash added to it would turn "unknown" into the root folder.
std::string WithSlash(std::string inPath) {
  if (!inPath.empty() && inPath.back() != '/') inPath.push_back('/');
  return inPath;
}

// The variable's value when it is an absolute path.
std::string AbsoluteVariable(const char* inName) {
  const char* value = getenv(inName);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string Home() {
  std::string home = AbsoluteVariable("HOME");
  // The fallback looks up the real user id, not the effective one.
  return home.empty() ? PasswordHome(getuid()) : home;
}

// An XDG base directory: the variable, else the home's default.
std::string BaseDirectory(const char* inVariable, const char* inUnderHome) {
  // A relative value counts as unset: with HOME=/home/u and XDG_CONFIG_HOME=conf the result is
  // "/home/u/.config".
  std::string path = AbsoluteVariable(inVariable);
  if (!path.empty()) return path;
  std::string home = Home();
  return home.empty() ? std::string() : home + "/" + inUnderHome;
}

// The user directory of user-dirs.dirs ("XDG_DOCUMENTS_DIR" ...): a line
// KEY="$HOME/rest" or KEY="/absolute", with backslash escapes; else the
// home's default name.
std::string UserDirectory(std::string_view inKey, const char* inDefault) {
  const std::string home = Home();
  const std::string config = BaseDirectory("XDG_CONFIG_HOME", ".config");
  std::string found;
  if (!config.empty()) {
    // A file that cannot be opened yields no lines, which leads to the default name below.
    std::ifstream file(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(file, line)) {
      std::string_view text(line);
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
      // The length is checked before the characters after the key are read: there must be '=', a
      // quote and at least one more. Requiring '=' right after the key also rejects longer keys
      // that begin with it.
      if (!text.starts_with(inKey) || text.size() < inKey.size() + 3 || text[inKey.size()] != '=' ||
          text[inKey.size() + 1] != '"')
        continue;
      text.remove_prefix(inKey.size() + 2);
      std::string value;
      bool closed = false;
      for (size_t i = 0; i < text.size(); ++i) {
        // Handled before the quote test, so an escaped quote becomes part of the value instead of
        // closing it.
        if (text[i] == '\\' && i + 1 < text.size()) {
          value.push_back(text[++i]);
        } else if (text[i] == '"') {
          closed = true;
          break;
        } else {
          value.push_back(text[i]);
        }
      }
      if (!closed) continue;
      if (value.starts_with("$HOME")) {
        // Only "$HOME" itself or "$HOME/..." is expanded: with home /home/u, "$HOME/Docs" becomes
        // "/home/u/Docs", while "$HOMER/x" is skipped. A skipped line leaves an earlier valid one
        // in force.
        if (home.empty() || (value.size() > 5 && value[5] != '/')) continue;
        value = home + value.substr(5);
      } else if (value.empty() || value[0] != '/') {
        continue;
      }
      found = value;  // the last line of the key wins, as the shell reads it
    }
  }
  if (!found.empty()) return found;
  return home.empty() ? std::string() : home + "/" + inDefault;
}

std::string ExecutableFolder() {
  const std::optional<std::string> path = GetProcessExecutablePath(getpid());
  // npos stands for both a path that could not be read and one without a slash. "/opt/app/tool"
  // gives "/opt/app/", with the slash kept so that a program directly under the root gives "/".
  const size_t slash = path ? path->rfind('/') : std::string::npos;
  return slash == std::string::npos ? std::string() : path->substr(0, slash + 1);
}

}  // namespace

std::string GetSystemFolder(SystemFolder inFolder, bool inCreate, int* outError) {
  // Cleared first, so the caller reads 0 also when nothing is created, be it an unknown path or a
  // folder that is not creatable.
  if (outError != nullptr) *outError = 0;
  std::string path;
  mode_t mode = 0755;
  bool creatable = true;
  switch (inFolder) {
    case SystemFolder::kExecutable:
      path = ExecutableFolder();
      creatable = false;
      break;
    case SystemFolder::kTemporary: {
      path = "/tmp";
      std::string variable = AbsoluteVariable("TMPDIR");
      struct stat status;
      // stat follows symbolic links, so a link to a folder is accepted; a missing path or a plain
      // file leaves /tmp.
      if (!variable.empty() && stat(variable.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) path = variable;
      creatable = false;
      break;
    }
    case SystemFolder::kHome:
      path = Home();
      creatable = false;
      break;
    case SystemFolder::kDocuments:
      path = UserDirectory("XDG_DOCUMENTS_DIR", "Documents");
      break;
    case SystemFolder::kDesktop:
      path = UserDirectory("XDG_DESKTOP_DIR", "Desktop");
      break;
    case SystemFolder::kUserData:
      path = BaseDirectory("XDG_DATA_HOME", ".local/share");
      mode = 0700;
      break;
    case SystemFolder::kUserConfig:
      path = BaseDirectory("XDG_CONFIG_HOME", ".config");
      mode = 0700;
      break;
    case SystemFolder::kUserCache:
      path = BaseDirectory("XDG_CACHE_HOME", ".cache");
      mode = 0700;
      break;
    case SystemFolder::kSharedData: {
      const char* list = getenv("XDG_DATA_DIRS");
      std::string_view dirs(list != nullptr ? list : "");
      // The first absolute entry of the list.
      while (!dirs.empty() && path.empty()) {
        // "share:/usr/share:/srv" skips the relative "share" and takes "/usr/share". After the
        // last entry dirs becomes empty, which ends the loop.
        const size_t colon = dirs.find(':');
        std::string_view entry = dirs.substr(0, colon);
        if (!entry.empty() && entry[0] == '/') path = entry;
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
      }
      if (path.empty()) path = "/usr/local/share";
      break;
    }
    case SystemFolder::kSharedCache:
      path = "/var/cache";
      break;
    case SystemFolder::kApplications:
      path = "/opt";
      break;
  }
  if (path.empty()) return path;
  if (inCreate && creatable) {
    // A failure is only reported through outError; the path is returned either way, so a caller
    // that needs the folder must look at the error.
    int error = MakeFolders(path, mode);
    if (outError != nullptr) *outError = error;
  }
  return WithSlash(path);
}

HomeTrashDataFolder GetHomeTrashDataFolder() {
  HomeTrashDataFolder folder;
  const std::string data = AbsoluteVariable("XDG_DATA_HOME");
  if (!data.empty()) {
    folder.fPath = WithoutTrailingSlashes(data.c_str());
    return folder;
  }
  // Decided by the effective user id, unlike the fallback in Home(), so a program started by a
  // user but running as root gets root's home.
  const std::string home = geteuid() == 0 ? PasswordHome(0) : Home();
  if (home.empty()) return folder;
  folder.fHome = WithoutTrailingSlashes(home.c_str());
  // A home of "/" is dropped before joining, giving "/.local/share" rather than "//.local/share".
  folder.fPath = (folder.fHome == "/" ? std::string() : folder.fHome) + "/.local/share";
  return folder;
}

}  // namespace qorv::platform
