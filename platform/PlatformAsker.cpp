#include "platform/PlatformAsker.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformDescriptor.h"
#include "platform/PlatformText.h"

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

// Whether each of the process's users (real, effective, saved, file
// system) is inUser.
bool RunsWhollyAs(const ProcessRecord& inProcess, uid_t inUser) {
  return std::all_of(std::begin(inProcess.fUsers), std::end(inProcess.fUsers),
                     [inUser](uid_t inRuns) { return inRuns == inUser; });
}

// Whether the process holds the user's own rights and no tool's: each of
// its users is inUser, each of its groups its real one.
bool IsWhollyOf(const ProcessRecord& inProcess, uid_t inUser) {
  return RunsWhollyAs(inProcess, inUser) &&
         std::all_of(std::begin(inProcess.fGroupIds), std::end(inProcess.fGroupIds),
                     [&inProcess](gid_t inGroup) { return inGroup == inProcess.fIdentity.fGroup; });
}

bool RunsAsRoot(const ProcessRecord& inProcess) { return RunsWhollyAs(inProcess, 0); }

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

// The parent of ioStep, following a parent that ended meanwhile to the one
// that took its child in.
bool ReadLivingParent(ProcessRecord& ioStep, ProcessRecord& outParent) {
  for (int tries = 0; tries < 8; ++tries) {
    if (ReadParent(ioStep, outParent)) return true;
    ProcessRecord again;
    if (!ReadProcess(ioStep.fPid, again) || again.fStartTicks != ioStep.fStartTicks) return false;
    ioStep = again;
    if (again.fParent <= 0) return false;
  }
  return false;
}

}  // namespace

bool OwnIdentityOf(const ProcessRecord& inShowing, uid_t inUser, ProcessIdentity& outIdentity) {
  // A set-user-ID tool the user executed runs with the user as its real
  // user but with root's group and groups: the user's own are those of the
  // process that executed it, found through processes that show the user
  // alone (the tool's own, as sudo's monitor).
  ProcessRecord step = inShowing;
  for (int depth = 0; depth < 64; ++depth) {
    if (IsWhollyOf(step, inUser)) {
      outIdentity = step.fIdentity;
      return true;
    }
    const std::optional<uid_t> shown = step.fExecutedBy ? UserShownBy(step) : std::nullopt;
    ProcessRecord parent;
    if (!shown || *shown != inUser || step.fPid == 1 || step.fParent <= 0 || !ReadLivingParent(step, parent)) break;
    step = parent;
  }
  if (IdentityFromDatabase(inUser, outIdentity)) return true;
  // A user the system does not list, shown only as the one that executed
  // the program: the group it did so with, no other, which is at most what
  // that user held.
  if (!inShowing.fExecutedBy || inShowing.fExecutedBy->first != inUser) return false;
  outIdentity = ProcessIdentity{inUser, inShowing.fExecutedByGroup, {}};
  return true;
}

bool ReadParent(const ProcessRecord& inChild, ProcessRecord& outParent) {
  return inChild.fParent > 0 && ReadProcess(inChild.fParent, outParent) && outParent.fPid == inChild.fParent &&
         outParent.fStartTicks <= inChild.fStartTicks;
}

namespace {

// The user of the login session the process inFrom belongs to (its audit
// login user, which only a login sets and every child keeps, sudo's
// included); 0 for none or root's.
uid_t LoginUserOf(pid_t inFrom) {
  const std::string path = "/proc/" + std::to_string(inFrom) + "/loginuid";
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char text[16] = {};
  const ssize_t size = file.IsOpen() ? read(file.Get(), text, sizeof(text) - 1) : -1;
  if (size <= 0) return 0;
  uid_t user = 0;
  // The number the kernel shows for a process no login set is (uid_t)-1.
  if (!ParseDecimal(std::string_view(text, static_cast<size_t>(size)), user) || user == static_cast<uid_t>(-1)) return 0;
  return user;
}

// Whether the password database lists the user.
bool IsListed(uid_t inUser) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  return getpwuid_r(inUser, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

// The user the tools that run a user's command as root name in the
// environment they start it with (root included); nullopt for none. False
// for a value no such tool writes (no whole number) and for two users.
bool UserNamedByTools(const std::vector<std::string>& inEnvironment, std::optional<uid_t>& outUser) {
  outUser.reset();
  for (const std::string& text : inEnvironment) {
    std::string_view value = text;
    if (value.starts_with("SUDO_UID="))
      value.remove_prefix(sizeof("SUDO_UID=") - 1);
    else if (value.starts_with("PKEXEC_UID="))
      value.remove_prefix(sizeof("PKEXEC_UID=") - 1);
    else
      continue;
    uid_t user = 0;
    if (!ParseDecimal(value, user) || user == static_cast<uid_t>(-1)) return false;
    if (outUser && *outUser != user) return false;
    outUser = user;
  }
  return true;
}

int WalkToAsker(pid_t inFrom, std::optional<Asker>& outAsker, std::optional<uid_t> inToolsUser);

// UserNamedAtStart, of the user the tools' variables name (inNamed).
int UserNamedBy(uid_t inLoginUser, std::optional<uid_t> inNamed, std::optional<uid_t>& outUser) {
  // Its processes between may have ended (a user may end a sudo of its
  // own), leaving the run to the first process. The tool's variable is what
  // the tool wrote (a rule that lets the user set it gives that user root
  // anyway). A login user is no proof alone: a process whose login user is
  // unset may set its own once, to any user, without privilege, and the
  // kernel gives it a session of its own then as at a login. It only
  // withholds root's own service, and, with a tool's user, must be that one.
  outUser.reset();
  if (inNamed && !IsListed(*inNamed)) return ESRCH;
  if (!inNamed) return inLoginUser == 0 ? 0 : ESRCH;
  if (inLoginUser != 0 && inLoginUser != *inNamed) return ESRCH;
  if (*inNamed != 0) outUser = inNamed;
  return 0;
}

}  // namespace

int FindAsker(pid_t inFrom, std::optional<Asker>& outAsker, const std::vector<std::string>& inStartEnvironment) {
  // A tool's variable no tool writes is set by whoever could set the
  // run's environment: nobody it names is to be trusted, wherever the
  // ancestry shows a user or not.
  std::optional<uid_t> user;
  if (!UserNamedByTools(inStartEnvironment, user)) return ESRCH;
  if (const int error = WalkToAsker(inFrom, outAsker, user)) return error;
  if (outAsker) return 0;
  if (const int error = UserNamedBy(LoginUserOf(inFrom), user, user)) return error;
  if (!user) return 0;
  Asker asker;
  asker.fPid = inFrom;
  if (!IdentityFromDatabase(*user, asker.fIdentity)) return ESRCH;
  outAsker = asker;
  return 0;
}

int UserNamedAtStart(uid_t inLoginUser, const std::vector<std::string>& inStartEnvironment,
                     std::optional<uid_t>& outUser) {
  outUser.reset();
  std::optional<uid_t> named;
  if (!UserNamedByTools(inStartEnvironment, named)) return ESRCH;
  return UserNamedBy(inLoginUser, named, outUser);
}

namespace {

int WalkToAsker(pid_t inFrom, std::optional<Asker>& outAsker, std::optional<uid_t> inToolsUser) {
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
      // Only a set-user-ID tool a user executed, running as root, starts a
      // run of root's under it; a process of another user than the tool
      // named that runs as no root took the run in once the tool's own
      // ended (one that reaps the orphans below it, as a user's service
      // manager).
      const bool runsAsRoot =
          std::any_of(std::begin(step.fUsers), std::end(step.fUsers), [](uid_t inRuns) { return inRuns == 0; });
      if (inToolsUser && *inToolsUser != 0 && *inToolsUser != user && !runsAsRoot) return ESRCH;
      Asker asker;
      asker.fPid = step.fPid;
      if (!OwnIdentityOf(step, user, asker.fIdentity)) return ESRCH;
      outAsker = asker;
      return 0;
    }
    // The first process, or one whose parent lies outside this process's
    // view: nobody asked.
    if (step.fPid == 1 || step.fParent <= 0) return 0;
    ProcessRecord above;
    if (!ReadLivingParent(step, above)) return step.fParent <= 0 ? 0 : ESRCH;
    step = above;
  }
  return ESRCH;
}

}  // namespace

}  // namespace qorv::platform
