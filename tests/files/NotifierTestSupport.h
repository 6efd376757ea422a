#pragma once
// Helpers of the change-notifier tests: a child process whose watch limit
// is small (a user namespace of its own carries its own limit, so the
// machine's is left alone), and small folder trees.

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/VTaskMgr.h"

namespace qorv::testing {

// Exit code of a child that could not set its limit.
constexpr int kCannotLimitWatches = 77;

inline bool WriteProcFile(const char* inPath, const std::string& inText) {
  const int fd = open(inPath, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, inText.data(), inText.size()) == static_cast<ssize_t>(inText.size());
  close(fd);
  return written;
}

// Ends the threads of tasks that died, so that a child process forked now
// (or ending) carries none that nobody will join.
inline void JoinDeadTasks() { VTaskMgr::PurgeDeadTasks(); }

// Runs the work in a child process whose user may hold at most inLimit
// inotify watches, and answers its exit code (the work's answer),
// kCannotLimitWatches when the limit could not be set, -1 when the child
// did not end normally.
inline int RunWithWatchLimit(int inLimit, const std::function<int()>& inWork) {
  JoinDeadTasks();
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (unshare(CLONE_NEWUSER) != 0 || !WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 0 1") || !WriteProcFile("/proc/self/gid_map", "0 0 1") ||
        !WriteProcFile("/proc/sys/user/max_inotify_watches", std::to_string(inLimit)))
      _exit(kCannotLimitWatches);
    const int result = inWork();
    JoinDeadTasks();
    _exit(result);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes the folders (relative paths, parents first) under the root.
inline void MakeFolders(const std::string& inRoot, const std::vector<std::string>& inFolders) {
  for (const std::string& folder : inFolders) mkdir((inRoot + "/" + folder).c_str(), 0755);
}

inline void Touch(const std::string& inPath, const std::string& inBytes = std::string()) {
  const int fd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (!inBytes.empty() && write(fd, inBytes.data(), inBytes.size()) < 0) {
  }
  close(fd);
}

}  // namespace qorv::testing
