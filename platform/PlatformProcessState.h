#pragma once
// The part of a process's state that what it starts inherits and that
// rights bound: resource limits, nice value, OOM score adjustment and
// processors. A run as root reads it from the process of the user who
// asked (PlatformProcesses.h, ReadProcessStart), hands it as a text to
// what starts that user's application, which takes it while it is still
// root: a user's application gets what that user's process had, neither
// less (a limit raised by root's rule) nor more (the system's own, which
// may be a nice value below 0).

#include <sched.h>
#include <sys/resource.h>

#include <optional>
#include <string>
#include <string_view>

namespace qorv::platform {

struct ProcessState {
  rlimit fLimits[RLIM_NLIMITS] = {};  // by resource number
  int fNice = 0;
  int fOomScoreAdjustment = 0;
  cpu_set_t fProcessors = {};
};

// The limits of a /proc/<pid>/limits text, a line a resource in the order
// of their numbers after the heading; false unless it holds each of them.
bool ParseLimitsText(std::string_view inText, rlimit (&outLimits)[RLIM_NLIMITS]);

// The state as one word, and back: "nice=5;oom=500;processors=0-3,6;
// limits=SOFT:HARD,..." (a limit "unlimited" for none, every resource in
// the order of their numbers). nullopt for any other text, as a whole.
std::string ProcessStateText(const ProcessState& inState);
std::optional<ProcessState> ParseProcessState(std::string_view inText);

// Takes the state: each limit, the nice value, the OOM score adjustment
// (taken as root, its user may not lower it again) and the processors. A
// root that may not (without CAP_SYS_RESOURCE or CAP_SYS_NICE, in a
// container) raise a hard limit, or lower the nice value or the OOM score
// adjustment, keeps the one it has, the soft limit at most that: never
// more than the state given; processors none of which its control group
// allows leave it on those it has. Allocates nothing. 0, or the errno
// value of the step that failed, named in *outWhat.
int TakeProcessState(const ProcessState& inState, const char** outWhat);

// What a user's process gets where nothing raised it, for one whose own
// state is unknown: the kernel's own limits at boot (those it sizes from
// the memory as this process has them), each at most this process's; a
// nice value and OOM score adjustment this process's, but at least 0; this
// process's processors.
ProcessState UsersDefaultProcessState();

// The limits the kernel gives the first process (core files off), for one
// that cannot read them; those it sizes from the memory (processes,
// pending signals) as this process has them.
void KernelDefaultLimits(rlimit (&outLimits)[RLIM_NLIMITS]);

// The number a small file of /proc holds (one line, as oom_score_adj);
// inDefault when it cannot be read. Allocates nothing.
long NumberInProcFile(const char* inPath, long inDefault);

}  // namespace qorv::platform
