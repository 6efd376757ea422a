#pragma once
// Users and sudoers rules for tests that run the real sudo: copies of the
// system's passwd, group, shadow and sudoers files with the test's users
// added, bound over the system's in a mount namespace of the test's own
// (so that the users vanish with it), and a command run there as one of
// those users, with exactly that user's ids and groups.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/updater/UpdaterRunSupport.h"

namespace qorv::testing {

// A user the test adds: its group has its id; its other groups, their ids
// and names.
struct StagedUser {
  std::string fName;
  uid_t fUser = 0;
  std::string fHome;
  std::vector<std::pair<std::string, gid_t>> fOtherGroups = {};
};

inline bool SudoIsHere() {
  return access("/usr/bin/sudo", X_OK) == 0 && access("/usr/bin/setpriv", X_OK) == 0;
}

// The copies in inEtc: the system's files with the users added (sudo's
// account check asks only for an entry in shadow, with no password), and a
// sudoers of root's rule and inRules ("Defaults ..." and user lines), as
// Debian's with its use_pty.
inline void StageUsers(const std::string& inEtc, const std::vector<StagedUser>& inUsers, const std::string& inRules) {
  std::filesystem::create_directories(inEtc);
  const auto write = [](const std::string& inPath, const std::string& inText, mode_t inMode) {
    std::ofstream(inPath, std::ios::trunc) << inText;
    chmod(inPath.c_str(), inMode);
  };
  std::string passwd = ReadFile("/etc/passwd"), group = ReadFile("/etc/group");
  std::string shadow = "root:*:19000:0:99999:7:::\n";
  for (const StagedUser& user : inUsers) {
    const std::string id = std::to_string(user.fUser);
    passwd += user.fName + ":x:" + id + ":" + id + ":Staged:" + user.fHome + ":/bin/sh\n";
    group += user.fName + ":x:" + id + ":\n";
    for (const auto& [name, gid] : user.fOtherGroups) group += name + ":x:" + std::to_string(gid) + ":" + user.fName + "\n";
    shadow += user.fName + ":*:19000:0:99999:7:::\n";
  }
  write(inEtc + "/passwd", passwd, 0644);
  write(inEtc + "/group", group, 0644);
  write(inEtc + "/shadow", shadow, 0640);
  write(inEtc + "/sudoers", "Defaults env_reset\nDefaults use_pty\nroot ALL=(ALL:ALL) ALL\n" + inRules + "\n", 0440);
}

// The shell text, run as root in a mount namespace of the test's own with
// the copies' folder as $1, that binds the copies over the system's files.
inline constexpr const char* kBindStagedFiles =
    "for f in passwd group shadow sudoers; do mount --bind \"$1/$f\" /etc/$f || exit 1; done\nshift\n";

// The words, to be run as root in a mount namespace of the test's own,
// that bind the copies in inEtc over the system's files and run the shell
// text inScript as inUser (with its groups from the copies) in exactly
// inEnvironment ("NAME=value"), inArgs its $0, $1...
inline std::vector<std::string> AsStagedUser(const std::string& inEtc, const StagedUser& inUser,
                                             const std::vector<std::string>& inEnvironment,
                                             const std::string& inScript, const std::vector<std::string>& inArgs) {
  const std::string id = std::to_string(inUser.fUser);
  std::vector<std::string> words = {
      "/bin/sh", "-c",
      std::string(kBindStagedFiles) + "exec setpriv --reuid=" + id + " --regid=" + id + " --init-groups -- env -i \"$@\"\n",
      "sh", inEtc};
  words.insert(words.end(), inEnvironment.begin(), inEnvironment.end());
  words.insert(words.end(), {"/bin/sh", "-c", inScript});
  words.insert(words.end(), inArgs.begin(), inArgs.end());
  return words;
}

// The same as root, where the system lists the staged users.
inline std::vector<std::string> AsRootWithStagedUsers(const std::string& inEtc, const std::string& inScript,
                                                      const std::vector<std::string>& inArgs) {
  std::vector<std::string> words = {"/bin/sh", "-c", std::string(kBindStagedFiles) + "exec /bin/sh -c \"$@\"\n",
                                    "sh", inEtc, inScript};
  words.insert(words.end(), inArgs.begin(), inArgs.end());
  return words;
}

}  // namespace qorv::testing
