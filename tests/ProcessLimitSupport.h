#pragma once
// Too few processes, for real: a child of a test becomes a user of its own
// under a limit of processes (RLIMIT_NPROC), which counts every thread and
// process of its real user and which root ignores. The limit counts what
// any process of that user runs, and test programs run at once: each program
// has a user nothing else runs as.

#include <grp.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace qorv::testing {

constexpr uid_t kProcessLimitUserOfRuntime = 47491;
constexpr uid_t kProcessLimitUserOfApp = 47492;
constexpr uid_t kProcessLimitUserOfPlatform = 47493;
constexpr uid_t kProcessLimitUserOfUpdater = 47494;

// Makes the calling process (a child of the test, run as root) the user,
// with room for inLimit processes and threads of that user in all; false
// when it cannot.
inline bool BecomeUserWithProcessLimit(uid_t inUser, rlim_t inLimit) {
  const rlimit limit = {inLimit, inLimit};
  return setgroups(0, nullptr) == 0 && setresgid(inUser, inUser, inUser) == 0 &&
         setresuid(inUser, inUser, inUser) == 0 && setrlimit(RLIMIT_NPROC, &limit) == 0;
}

}  // namespace qorv::testing
