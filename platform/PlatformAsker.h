#pragma once
// Who asked for a run of root's: the user who started it, read from its
// ancestry. A process is root's while each of its users (real, effective,
// saved, file system) and the users that executed its program are root;
// the asker is the user of the nearest process, from the run's own up,
// that is not, so that every process between them is root's. A set-user-ID
// tool of root's (sudo) that a user executed shows that user, but holds
// root's group: the asker's groups are its own. Where every process up to
// the first one is root's, only what no user can set names the asker; none
// named: a run no user started (root's own service).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformProcesses.h"

namespace qorv::platform {

struct Asker {
  // The process that shows the user.
  pid_t fPid = 0;
  // The user, with its own group and groups (OwnIdentityOf), or, where
  // no process shows the user, the password database's.
  ProcessIdentity fIdentity;
};

// The user's own identity, for the process inShowing that shows the user
// (platform/PlatformProcesses.h, ProcessRecord): that of the nearest process,
// from it up through processes that show that user alone, that holds the
// user's ids and its real group in each of its users and groups; else the
// password database's; else, for a user it does not list who executed
// inShowing's program, the group it did so with. Never a set-user-ID
// tool's group or groups. False when none.
bool OwnIdentityOf(const ProcessRecord& inShowing, uid_t inUser, ProcessIdentity& outIdentity);

// The parent of inChild as it is now, checked to have started no later: a
// process given the id of a parent that ended meanwhile did not. False
// when there is none such.
bool ReadParent(const ProcessRecord& inChild, ProcessRecord& outParent);

// From the process inFrom up: 0, and the asker or nullopt for none; or
// ESRCH when who asked is unknown: a process on the way cannot be read, the
// nearest one not root's shows two users other than root, or a tool's
// variable in the environment the run was started with
// (inStartEnvironment) is no whole user id, or two differ, or one names a
// user other than root while the nearest process not root's is another
// user's that runs as no root (it took the run in). Where the
// processes name nobody, UserNamedAtStart tells: a tool that runs a user's
// command as root leaves that user's id there (sudo's SUDO_UID, pkexec's
// PKEXEC_UID), and with no process of its own left above the run (pkexec
// executes the command in its place) the user's may all have ended.
int FindAsker(pid_t inFrom, std::optional<Asker>& outAsker, const std::vector<std::string>& inStartEnvironment = {});

// Where no process above the run shows a user: whom the run's start names,
// from the login user of its session (inLoginUser, 0 for none or root's)
// and the environment it was started with. Only a tool's variable names a
// user (SUDO_UID, PKEXEC_UID: a user the password database lists, root
// included); a login user alone names nobody, for a process whose own is
// unset may set any. 0, and the user or nullopt for root's own service
// (neither a tool's variable nor a user's login user, or root named); or
// ESRCH when who asked is unknown: a variable naming no listed user, two
// users named, a login user other than the one named, or a login user
// alone.
int UserNamedAtStart(uid_t inLoginUser, const std::vector<std::string>& inStartEnvironment,
                     std::optional<uid_t>& outUser);

}  // namespace qorv::platform
