#pragma once
// Too few processes, for real: a child of a test becomes a user of its own
// under a limit of processes (RLIMIT_NPROC), which counts every thread and
// process of its real user and which root ignores. The limit counts what
// any process of that user runs, and test programs run at once, from several
// clones too: each process takes a user nothing else runs as.

#include <grp.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace qorv::testing {

// A user nobody else runs as while this process lives: in a range no system
// gives out, told apart by this process's id.
inline uid_t UserOfThisProcessAlone() { return 0x40000000u + static_cast<uid_t>(getpid()); }

// Makes the calling process (a child of the test, run as root) the user,
// with room for inLimit processes and threads of that user in all; false
// when it cannot.
inline bool BecomeUserWithProcessLimit(uid_t inUser, rlim_t inLimit) {
  const rlimit limit = {inLimit, inLimit};
  return setgroups(0, nullptr) == 0 && setresgid(inUser, inUser, inUser) == 0 &&
         setresuid(inUser, inUser, inUser) == 0 && setrlimit(RLIMIT_NPROC, &limit) == 0;
}

}  // namespace qorv::testing
