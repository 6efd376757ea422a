#include "platform/PlatformActingUser.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qorv::platform {

namespace {

// setfsuid and setfsgid answer the id before the call, never an error: an
// id of -1 changes nothing and tells the one in force.
uid_t FileSystemUser() { return static_cast<uid_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1))); }
gid_t FileSystemGroup() { return static_cast<gid_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1))); }

int SetThreadGroups(const std::vector<gid_t>& inGroups) {
  return syscall(SYS_setgroups, inGroups.size(), inGroups.data()) == 0 ? 0 : errno;
}

// The thread's file-system ids and groups; 0 or why not.
int Become(uid_t inUser, gid_t inGroup, const std::vector<gid_t>& inGroups) {
  if (const int error = SetThreadGroups(inGroups)) return error;
  syscall(SYS_setfsgid, inGroup);
  if (FileSystemGroup() != inGroup) return EPERM;
  syscall(SYS_setfsuid, inUser);
  if (FileSystemUser() != inUser) return EPERM;
  return 0;
}

}  // namespace

uid_t ActingUser() { return FileSystemUser(); }

ActingAs::ActingAs(const ProcessIdentity* inUser) {
  if (inUser == nullptr) return;
  const int saved = errno;
  fUser = FileSystemUser();
  fGroup = FileSystemGroup();
  const long count = syscall(SYS_getgroups, 0, nullptr);
  fGroups.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (count < 0 || syscall(SYS_getgroups, fGroups.size(), fGroups.data()) != count) {
    fError = errno != 0 ? errno : EPERM;
    return;
  }
  fError = Become(inUser->fUser, inUser->fGroup, inUser->fGroups);
  fActing = true;
  if (fError != 0) {
    // Half way is no way: back to the thread's own.
    if (Become(fUser, fGroup, fGroups) != 0) std::abort();
    fActing = false;
  }
  errno = saved;
}

ActingAs::~ActingAs() {
  if (!fActing) return;
  const int saved = errno;
  // The user first: the groups are changed with root's rights.
  syscall(SYS_setfsuid, fUser);
  if (FileSystemUser() != fUser) std::abort();
  if (Become(fUser, fGroup, fGroups) != 0) std::abort();
  errno = saved;
}

}  // namespace qorv::platform
