#include "platform/PlatformActingUser.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace qorv::platform {

namespace {

// setfsuid and setfsgid answer the id before the call, never an error: an
// id of -1 changes nothing and tells the one in force.
uid_t FileSystemUser() { return static_cast<uid_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1))); }
gid_t FileSystemGroup() { return static_cast<gid_t>(syscall(SYS_setfsgid, static_cast<gid_t>(-1))); }

// The calling thread's supplementary groups; none when they cannot be read.
std::vector<gid_t> ThreadGroups() {
  const long count = syscall(SYS_getgroups, 0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
  if (count < 0 || syscall(SYS_getgroups, groups.size(), groups.data()) != count) groups.clear();
  return groups;
}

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

// Whether the process took a user's identity for good (TakeIdentity), as
// the calling thread's own ids show: there is no root to go back to.
bool LeftRootForGood() {
  uid_t users[3];
  if (syscall(SYS_getresuid, &users[0], &users[1], &users[2]) != 0) return false;
  return std::none_of(users, users + 3, [](uid_t inUser) { return inUser == 0; });
}

// Whether the thread acts as the user already, groups and all.
bool IsAlready(const ProcessIdentity& inUser, uid_t inFileSystemUser, gid_t inFileSystemGroup,
               const std::vector<gid_t>& inGroups) {
  return inFileSystemUser == inUser.fUser && inFileSystemGroup == inUser.fGroup &&
         GroupSet(inUser.fGroups) == GroupSet(inGroups);
}

}  // namespace

uid_t ActingUser() { return FileSystemUser(); }

std::mutex& IdentityChangeLock() {
  static std::mutex lock;
  return lock;
}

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
  // A process that became the user for good acts as the user already, and
  // may change its groups no more.
  if (IsAlready(*inUser, fUser, fGroup, fGroups)) {
    errno = saved;
    return;
  }
  const std::lock_guard<std::mutex> changing(IdentityChangeLock());
  fError = Become(inUser->fUser, inUser->fGroup, inUser->fGroups);
  fActing = true;
  if (fError != 0) {
    fActing = false;
    // The process took a user for good meanwhile, on every thread: this one
    // holds that user's rights alone, and acts for the user when it is the
    // one asked for.
    if (LeftRootForGood()) {
      fError = IsAlready(*inUser, FileSystemUser(), FileSystemGroup(), ThreadGroups()) ? 0 : EPERM;
    } else if (Become(fUser, fGroup, fGroups) != 0) {
      // Half way is no way: back to the thread's own.
      std::abort();
    }
  }
  errno = saved;
}

ActingAs::~ActingAs() {
  if (!fActing) return;
  const int saved = errno;
  const std::lock_guard<std::mutex> changing(IdentityChangeLock());
  // The user first: the groups are changed with root's rights.
  syscall(SYS_setfsuid, fUser);
  if (FileSystemUser() != fUser) {
    // Taken for good meanwhile: fewer rights than the scope's, never more.
    if (LeftRootForGood()) {
      errno = saved;
      return;
    }
    std::abort();
  }
  if (Become(fUser, fGroup, fGroups) != 0) std::abort();
  errno = saved;
}

}  // namespace qorv::platform
