#pragma once
// The environment of a program that may run as root. A program whose
// effective user is root takes its environment from whoever started it
// (`sudo -E`, `su -m`, a unit's Environment=): every variable that names a
// file, a folder, a library or a socket would let that person choose what
// root reads, loads, writes or talks to. Not being set-id, such a program
// gets no help from the C library's secure mode, so it settles its
// environment itself, first thing, before any library has read it.
//
// What this guarantees, once SettleEnvironmentAtStart has run in a process
// whose effective user is root:
// - environ holds only settled variables (SettledRootEnvironment) from
//   before the initialiser of any library, and all of them once the
//   libraries have loaded: the locale's names, the Wayland display's name
//   and TERM when none of them names a path, the X display only when root
//   runs its server; HOME, USER, LOGNAME and the XDG folders of root's
//   entry in the password database and the freedesktop defaults; the
//   system's PATH and system bus; TZ only when it names no file of its own
//   choosing; and the names the program asks to keep.
// - the environment as it was given stays readable (StartEnvironment), for
//   what is handed back to the caller's own user only (the restart of its
//   application under its own identity), never used by root.
// - a signal that ends the process writes no core file: the kernel would
//   write root's memory into the current folder, the caller's, whatever
//   core limit the caller set. The process is not dumpable (which also
//   keeps other processes of root's without CAP_SYS_PTRACE from reading its
//   memory) and its core limit is 0, both before it allocates anything (a
//   start that runs out of memory ends it).
// - nothing of its starter's process state is left: resource limits,
//   scheduling, nice value, I/O priority, OOM score adjustment, processors,
//   timer slack and personality (all of it: what a set-id program keeps
//   too) are those of the system's first process (pid 1), core files off; where that process
//   cannot be read, the kernel's own defaults; a hard limit root may not
//   raise, or a nice value or OOM score adjustment it may not lower
//   (without CAP_SYS_RESOURCE or CAP_SYS_NICE, in a container), stays where
//   it is, the soft limit at most that (TakeProcessState,
//   PlatformProcessState.h). What it starts inherits them.
// A process whose effective user is not root keeps its environment, its
// process state and its core files exactly.
//
// The libraries a program links may read variables while they load
// (gnutls, p11-kit, nettle and libcrypto, which Xerces-C brings through
// libcurl, read theirs, GNUTLS_SYSTEM_PRIORITY_FILE and LOCPATH among
// them): a program settles in its own .preinit_array
// (QORV_BEFORE_ANY_LIBRARY), which glibc runs before the initialiser of
// any library, and the settling reads nothing the environment names. What
// it cannot do: the dynamic loader reads LD_* and GLIBC_TUNABLES before
// any code of the program runs. Whoever starts a program as root must not
// hand it LD_* (sudo and su drop them).
//
// There the C library has not yet taken the environment: it takes the
// array the kernel handed the program (envp) once its own initialiser runs,
// first of all. So the settled variables are written into that array, as
// many as it holds (a caller may hand none), and the others are set once
// every library has loaded, before the program's own initialisers.

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

// The system bus as the system serves it, whatever a caller names.
constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";

// "NAME=value" texts (bytes as given).
using EnvironmentTexts = std::vector<std::string>;

// The environment settled for root from inStart: see the guarantees above.
// inAlsoKept names variables kept as they are (none in a product build).
EnvironmentTexts SettledRootEnvironment(const EnvironmentTexts& inStart, std::span<const std::string_view> inAlsoKept);

// Records the environment ioEnvironment holds, the envp the program was
// handed (or the one a program that settled it before handed over:
// HandOverStartEnvironment), and, when the effective user is root, replaces
// it with SettledRootEnvironment of it, makes the process not dumpable and
// gives it the system's process state, as said above. Called once, from QORV_BEFORE_ANY_LIBRARY with its envp:
// it needs nothing initialised but what the dynamic loader did. 0, or the
// errno value of the step that failed, named in *outWhat ("taking the
// system's resource limits"): the program should not go on.
int SettleEnvironmentAtStart(char** ioEnvironment, std::span<const std::string_view> inAlsoKept,
                             const char** outWhat = nullptr);

// Runs inFunction(argc, argv, envp) before the initialiser of any library
// the program links: glibc runs a program's own .preinit_array first (after
// a sanitizer's runtime, which puts its own there before). Only in a
// program's own source: a shared library's entries there are not run.
#define QORV_BEFORE_ANY_LIBRARY(inFunction)                                       \
  [[gnu::used, gnu::section(".preinit_array")]] void (*const qorvBeforeAnyLibrary)( \
      int, char**, char**) = &inFunction

// The libraries a program links may read the environment while they load,
// before any code of the program runs. A program that settles the
// environment for another one that links such libraries (a small launcher
// that links none) hands it the start environment this way before it
// executes it: in a sealed memory file whose descriptor, left open across
// the exec, a variable of the settled environment names. 0, or the errno
// value of what failed.
int HandOverStartEnvironment();

// The environment as SettleEnvironmentAtStart found it (empty before).
const EnvironmentTexts& StartEnvironment();

// The home of the user in the password database; empty when it has none
// that is absolute.
std::string PasswordHome(uid_t inUser);

// For a process that took the user's identity for good from root: HOME,
// USER, LOGNAME and the freedesktop folders (XDG_DATA_HOME and the other
// homes, XDG_RUNTIME_DIR) become the user's, as a settled environment of
// the user's own would have them (from the password database, the others
// unset), so that what it keeps, locks and trashes is where the user's own
// runs keep, lock and trash theirs. 0, or setenv's errno value.
int TakeAccountFolders(uid_t inUser);

// ioEnvironment with HOME, USER, LOGNAME and SHELL of the user's entry in
// the password database where it sets none of them (a user with no entry,
// or no absolute home or shell, gets none of those); the names added.
std::vector<std::string> AddAccountVariables(EnvironmentTexts& ioEnvironment, uid_t inUser);

}  // namespace qorv::platform
