#pragma once
// Processes on Linux: the list of running processes, their command names
// and executable paths from /proc, and the search for a program along a
// PATH text.

#include <sys/types.h>

#include <cstdint>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorv::platform {

struct ProcessState;

// Appends the id of every process (the numeric entries of /proc); false,
// appending nothing, when /proc cannot be read.
bool ListProcessIDs(std::vector<int>& ioPids);

// The command name of a /proc/<pid>/stat text: "pid (name) state ...". The
// name may hold any byte, parentheses and spaces included, so it ends at
// the last ')'. Nullopt for a text not of that form.
std::optional<std::string_view> CommandNameOfStat(std::string_view inStat);

// Who a process runs as: its real user and group and its supplementary
// groups.
struct ProcessIdentity {
  uid_t fUser = 0;
  gid_t fGroup = 0;
  std::vector<gid_t> fGroups;
};

// The groups in order, each once, so that two lists of the same groups
// compare equal however the kernel or a caller ordered them.
std::vector<gid_t> GroupSet(std::vector<gid_t> inGroups);

// The real identity of a /proc/<pid>/status text ("Uid:", "Gid:" and
// "Groups:" lines); nullopt for a text without them.
std::optional<ProcessIdentity> IdentityOfStatus(std::string_view inStatus);

// How many threads of this process (/proc/self/task) have ids (real,
// effective, saved and file-system users and groups) or supplementary
// groups other than inIdentity's; nullopt when one cannot be read.
std::optional<size_t> ThreadsNotOf(const ProcessIdentity& inIdentity);

// A process as /proc shows it.
struct ProcessRecord {
  pid_t fPid = 0;
  pid_t fParent = 0;
  // When it started, in clock ticks since boot.
  uint64_t fStartTicks = 0;
  // Its real user and group and its supplementary groups.
  ProcessIdentity fIdentity;
  // Its real, effective, saved and file-system users.
  uid_t fUsers[4] = {};
  // Its real, effective, saved and file-system groups.
  gid_t fGroupIds[4] = {};
  // The real and effective users that executed the program it runs (AT_UID
  // and AT_EUID of its auxiliary vector): who started that program, also
  // when the program then took other users, as a set-user-ID one does.
  // Nullopt when this process may not read them.
  std::optional<std::pair<uid_t, uid_t>> fExecutedBy;
  // The real group that executed it (AT_GID), read with fExecutedBy.
  gid_t fExecutedByGroup = 0;
  // Every thread of it ended: a zombie (not yet collected by its parent) or
  // dead. A process whose first thread ended runs on in its others.
  bool fEnded = false;
};

// The fields of a /proc/<pid>/status text that a record takes: the
// process's id ("Tgid:"), its parent, its four users and its identity.
// Each number whole in its type (pid_t, uid_t, gid_t) or the text is
// refused: false, outProcess as it was.
bool ParseProcessStatus(std::string_view inStatus, ProcessRecord& outProcess);

// AT_UID and AT_EUID of a /proc/<pid>/auxv text (pairs of machine words,
// the type first); nullopt without both, or when either is no uid_t. With
// outGroup, AT_GID into it too, and nullopt without it or when it is no
// gid_t.
std::optional<std::pair<uid_t, uid_t>> ExecutingUsersOfVector(std::string_view inVector, gid_t* outGroup = nullptr);

// The process inId names, every field read through one handle on
// /proc/<pid>, so that all are of that one process even when its id is
// given to another meanwhile. The id of a thread (which /proc answers to
// but does not list) names the process the thread belongs to. False when
// there is none.
bool ReadProcess(pid_t inId, ProcessRecord& outProcess);

// What a process hands on to what it starts: the environment it was
// started with ("NAME=value" texts; an entry without a name is left out)
// and its process state (PlatformProcessState.h), read through one handle
// on /proc/<pid>, and only while that is the process started at
// inStartTicks that runs, by each of its users, as inUser, and that user
// may read it (it is dumpable): another user's process, one that took
// another user since, one that took inUser's ids without executing a
// program (it holds its former user's memory), or one whose id another
// process took, is never read. Whole or not at all: 0, else the errno value
// (ESRCH for another process or none, EPERM for another user, EFBIG for an
// environment of more than inMaxBytes, EINVAL for a state that cannot be
// read).
int ReadProcessStart(pid_t inPid, uint64_t inStartTicks, uid_t inUser, size_t inMaxBytes,
                     std::vector<std::string>& outTexts, ProcessState& outState);

// The environment a process was started with ("NAME=value" texts), read
// through one handle on /proc/<pid>, only while that is the process started
// at inStartTicks and inUser executed its program (AT_UID): what it was
// started with is what that user handed it, a set-user-ID tool it executed
// included. Whole or not at all: 0, else the errno value (ESRCH for another
// process or none, EPERM for a program another user executed, EFBIG for
// more than inMaxBytes).
int ReadHandedEnvironment(pid_t inPid, uint64_t inStartTicks, uid_t inUser, size_t inMaxBytes,
                          std::vector<std::string>& outTexts);

// Whether the process (or the process of the thread) still runs: it exists
// and not every thread of it ended.
bool IsProcessAlive(pid_t inPid);

// The command name of a process (at most 15 bytes, as the kernel keeps it);
// nullopt when there is no such process.
std::optional<std::string> GetProcessCommandName(pid_t inPid);

// The path of the executable a process runs; nullopt when there is no such
// process or it may not be read.
std::optional<std::string> GetProcessExecutablePath(pid_t inPid);

// Whether the file at inPath is a regular file the process may execute.
bool IsExecutableFile(const char* inPath);

// The path of the first executable named inName along a PATH text (entries
// split at ':'); empty when there is none. Empty entries are skipped rather
// than meaning the current folder, and so are entries whose path with the
// name would be longer than the system takes.
std::string SearchExecutableAlongPath(std::string_view inName, std::string_view inPathText);

// The path to execute for a program name: a name holding a '/' stands as it
// is; a bare name is looked up along the PATH text only, never in the
// current folder. Empty when a bare name is found nowhere.
std::string FindProgram(std::string_view inName, std::string_view inPathText);

// The system's own PATH, the only one a process run as root looks along
// for the desktop's tools.
constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin";

// The path of a tool of the desktop (a dialog program, the file manager's
// opener) this process may run: looked up along $PATH, or, when the
// effective user is root, along kSystemPath only, so that a folder another
// user put on PATH never supplies a program run as root. Empty when none.
std::string FindDesktopTool(std::string_view inName);

}  // namespace qorv::platform
