#pragma once
// A thread of a process of root's acting for a user: for a scope, its
// file-system user and group and its supplementary groups become that
// user's, so that what it opens is checked, and what it makes is owned, as
// that user's own. Only the calling thread changes: the kernel keeps
// credentials per thread, and the system calls are made directly (glibc's
// setgroups would change every thread of the process).
//
// In a process that took a user's identity for good (TakeIdentity,
// platform/PlatformOpenApplication.h), a scope acting for that user changes
// nothing, and one acting for another fails; a scope that was open when the
// process took it ends with the thread as the process is: no root is left
// to go back to.

#include <sys/types.h>

#include <mutex>
#include <vector>

#include "platform/PlatformProcesses.h"

namespace qorv::platform {

// The user the calling thread's file-system checks are made as: the
// process's effective user, or the one a scope below acts for.
uid_t ActingUser();

// Held while a scope changes its thread and while the process takes a user
// for good (TakeIdentity): the C library changes the threads one call at a
// time, and a scope ending between its groups and its user would give its
// thread root's groups back for good.
std::mutex& IdentityChangeLock();

class ActingAs {
 public:
  // Acts as inUser; nullptr: nothing changes.
  explicit ActingAs(const ProcessIdentity* inUser);
  // Back to the thread's own; a thread that cannot go back ends the process.
  ~ActingAs();
  ActingAs(const ActingAs&) = delete;
  ActingAs& operator=(const ActingAs&) = delete;
  // 0, or why the thread could not become the user: it is then as it was,
  // and nothing may be done for the user.
  int Error() const { return fError; }

 private:
  bool fActing = false;
  int fError = 0;
  uid_t fUser = 0;
  gid_t fGroup = 0;
  std::vector<gid_t> fGroups;
};

}  // namespace qorv::platform
