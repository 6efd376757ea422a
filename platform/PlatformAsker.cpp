#include "platform/PlatformAsker.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

namespace qorv::platform {

namespace {

// The one user other than root among the process's users and those that
// executed its program: 0 for a process of root's; nullopt for one that
// shows two such users, neither of whom can be told to be the one asking.
std::optional<uid_t> UserShownBy(const ProcessRecord& inProcess) {
  const uid_t users[] = {inProcess.fUsers[0], inProcess.fUsers[1], inProcess.fUsers[2], inProcess.fUsers[3],
                         inProcess.fExecutedBy->first, inProcess.fExecutedBy->second};
  uid_t shown = 0;
  for (const uid_t user : users) {
    if (user == 0 || user == shown) continue;
    if (shown != 0) return std::nullopt;
    shown = user;
  }
  return shown;
}

bool RunsAsRoot(const ProcessRecord& inProcess) {
  return std::all_of(std::begin(inProcess.fUsers), std::end(inProcess.fUsers), [](uid_t inUser) { return inUser == 0; });
}

// The user's group and groups in the password database.
bool IdentityFromDatabase(uid_t inUser, ProcessIdentity& outIdentity) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(inUser, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) return false;
    groups.resize(static_cast<size_t>(count));
  }
  groups.resize(static_cast<size_t>(count));
  outIdentity.fUser = inUser;
  outIdentity.fGroup = entry.pw_gid;
  outIdentity.fGroups = std::move(groups);
  return true;
}

// The parent of inChild as it is now, checked to have started no later
// (a process given the id of one that ended did not); a parent that ended
// meanwhile is followed to the one that took its child in.
bool ReadParent(ProcessRecord& ioStep, ProcessRecord& outParent) {
  for (int tries = 0; tries < 8; ++tries) {
    if (ReadProcess(ioStep.fParent, outParent) && outParent.fPid == ioStep.fParent &&
        outParent.fStartTicks <= ioStep.fStartTicks)
      return true;
    ProcessRecord again;
    if (!ReadProcess(ioStep.fPid, again) || again.fStartTicks != ioStep.fStartTicks) return false;
    if (again.fParent <= 0) {
      ioStep = again;
      return false;
    }
    ioStep = again;
  }
  return false;
}

}  // namespace

int FindAsker(pid_t inFrom, std::optional<Asker>& outAsker) {
  outAsker.reset();
  ProcessRecord step;
  if (!ReadProcess(inFrom, step)) return ESRCH;
  // No chain of processes is this long; a walk that goes on is lost.
  for (int depth = 0; depth < 4096; ++depth) {
    if (!step.fExecutedBy) {
      // The first process is the kernel's start, executed by no user; it
      // may not let even root read what executed it.
      if (step.fPid == 1 && RunsAsRoot(step)) return 0;
      return ESRCH;
    }
    const std::optional<uid_t> shown = UserShownBy(step);
    if (!shown) return ESRCH;
    if (const uid_t user = *shown) {
      Asker asker;
      asker.fPid = step.fPid;
      ProcessRecord parent;
      if (step.fIdentity.fUser == user) {
        asker.fIdentity = step.fIdentity;
      } else if (step.fParent > 0 && ReadParent(step, parent) && parent.fIdentity.fUser == user) {
        asker.fIdentity = parent.fIdentity;
      } else if (!IdentityFromDatabase(user, asker.fIdentity)) {
        // Its groups cannot be told: nothing may be done in its name.
        return ESRCH;
      }
      outAsker = asker;
      return 0;
    }
    // The first process, or one whose parent lies outside this process's
    // view: nobody asked.
    if (step.fPid == 1 || step.fParent <= 0) return 0;
    ProcessRecord above;
    if (!ReadParent(step, above)) return step.fParent <= 0 ? 0 : ESRCH;
    step = above;
  }
  return ESRCH;
}

}  // namespace qorv::platform
