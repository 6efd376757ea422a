// The process state a run as root hands to the application it restarts as
// the user who asked: read from /proc as the kernel writes it, given on as
// one word and taken back whole or not at all, and, for a user whose own
// cannot be read, never above what a user's process gets by default.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/PlatformProcessState.h"

namespace qorv {
namespace {

std::string ReadText(const std::string& inPath) {
  std::ifstream file(inPath);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool SameLimits(const rlimit& inOne, const rlimit& inOther) {
  return inOne.rlim_cur == inOther.rlim_cur && inOne.rlim_max == inOther.rlim_max;
}

TEST(PlatformProcessState, ReadsEveryLimitAsTheKernelWritesIt) {
  rlimit limits[RLIM_NLIMITS];
  ASSERT_TRUE(platform::ParseLimitsText(ReadText("/proc/self/limits"), limits));
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    rlimit own{};
    ASSERT_EQ(getrlimit(static_cast<__rlimit_resource>(resource), &own), 0);
    EXPECT_TRUE(SameLimits(limits[resource], own)) << "resource " << resource;
  }
  // A table cut short holds not every limit.
  const std::string text = ReadText("/proc/self/limits");
  EXPECT_FALSE(platform::ParseLimitsText(text.substr(0, text.rfind("Max realtime")), limits));
}

TEST(PlatformProcessState, GivesTheStateOnAsOneWordAndTakesBackOnlyAWholeOne) {
  platform::ProcessState state;
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) state.fLimits[resource] = {RLIM_INFINITY, RLIM_INFINITY};
  state.fLimits[RLIMIT_FSIZE] = {4u << 20, RLIM_INFINITY};
  state.fLimits[RLIMIT_NOFILE] = {1024, 4096};
  state.fNice = -3;
  state.fOomScoreAdjustment = 500;
  CPU_ZERO(&state.fProcessors);
  for (int at : {0, 1, 2, 3, 6}) CPU_SET(at, &state.fProcessors);
  const std::string text = platform::ProcessStateText(state);
  EXPECT_EQ(text.find(' '), std::string::npos) << text;
  EXPECT_NE(text.find("nice=-3;oom=500;processors=0-3,6;limits="), std::string::npos) << text;
  const auto back = platform::ParseProcessState(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->fNice, -3);
  EXPECT_EQ(back->fOomScoreAdjustment, 500);
  EXPECT_TRUE(CPU_EQUAL(&back->fProcessors, &state.fProcessors));
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource)
    EXPECT_TRUE(SameLimits(back->fLimits[resource], state.fLimits[resource])) << "resource " << resource;

  const std::string limits = text.substr(text.find(";limits=") + 8);
  struct Case {
    const char* fName;
    std::string fText;
  };
  const Case cases[] = {
      {"empty", ""},
      {"no limits", "nice=0;oom=0;processors=0"},
      {"a limit too few", "nice=0;oom=0;processors=0;limits=" + limits.substr(0, limits.rfind(','))},
      {"a limit too many", "nice=0;oom=0;processors=0;limits=" + limits + ",1:1"},
      {"a soft limit above the hard one", "nice=0;oom=0;processors=0;limits=2:1" + limits.substr(limits.find(','))},
      {"a limit of no number", "nice=0;oom=0;processors=0;limits=x:1" + limits.substr(limits.find(','))},
      {"no processor", "nice=0;oom=0;processors=;limits=" + limits},
      {"processors backwards", "nice=0;oom=0;processors=3-1;limits=" + limits},
      {"a processor beyond the set", "nice=0;oom=0;processors=0-99999;limits=" + limits},
      {"a nice value of no number", "nice=low;oom=0;processors=0;limits=" + limits},
      {"a nice value below the lowest", "nice=-21;oom=0;processors=0;limits=" + limits},
      {"a nice value above the highest", "nice=20;oom=0;processors=0;limits=" + limits},
      {"a nice value with a blank", "nice= 5;oom=0;processors=0;limits=" + limits},
      {"a nice value with a plus", "nice=+5;oom=0;processors=0;limits=" + limits},
      {"a nice value with a leading zero", "nice=05;oom=0;processors=0;limits=" + limits},
      {"a nice value of minus zero", "nice=-0;oom=0;processors=0;limits=" + limits},
      {"an OOM score adjustment below the lowest", "nice=0;oom=-1001;processors=0;limits=" + limits},
      {"an OOM score adjustment above the highest", "nice=0;oom=1001;processors=0;limits=" + limits},
      {"a range of processors with no end", "nice=0;oom=0;processors=0-;limits=" + limits},
      {"a range of processors with no start", "nice=0;oom=0;processors=-3;limits=" + limits},
      {"a processor list ending in a comma", "nice=0;oom=0;processors=0,;limits=" + limits},
      {"a limit list ending in a comma", "nice=0;oom=0;processors=0;limits=" + limits + ","},
      {"a text ending in a semicolon", "nice=0;oom=0;processors=0;limits=" + limits + ";"},
      {"fields out of order", "oom=0;nice=0;processors=0;limits=" + limits},
      {"a field too many", "nice=0;oom=0;processors=0;limits=" + limits + ";more=1"},
  };
  for (const Case& c : cases) EXPECT_FALSE(platform::ParseProcessState(c.fText)) << c.fName << ": " << c.fText;
}

// A process of root's at nice -5, an OOM score adjustment of -100 and as
// many open files as it may have gives a user whose own state is unknown
// none of that: nice 0, adjustment 0, the kernel's 4096 files at most.
TEST(PlatformProcessState, AUsersDefaultStateIsNeverAboveAUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "only root lowers a nice value";
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As many open files as it may have (raising the hard limit may take
    // more than this root has, in a container).
    rlimit many{};
    if (getrlimit(RLIMIT_NOFILE, &many) != 0) _exit(2);
    many.rlim_cur = many.rlim_max;
    if (setpriority(PRIO_PROCESS, 0, -5) != 0 || setrlimit(RLIMIT_NOFILE, &many) != 0) _exit(3);
    // Below its floor only with CAP_SYS_RESOURCE, which a container may lack.
    const int file = open("/proc/self/oom_score_adj", O_WRONLY);
    const int lowered = file >= 0 && write(file, "-100", 4) == 4 ? 1 : 0;
    const platform::ProcessState state = platform::UsersDefaultProcessState();
    const int values[] = {state.fNice, state.fOomScoreAdjustment,
                          static_cast<int>(state.fLimits[RLIMIT_NOFILE].rlim_max), lowered};
    _exit(write(told[1], values, sizeof(values)) == sizeof(values) ? 0 : 4);
  }
  close(told[1]);
  int values[4] = {};
  const ssize_t got = read(told[0], values, sizeof(values));
  close(told[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof(values)));
  EXPECT_EQ(values[0], 0) << "nice";
  if (values[3] != 0)
    EXPECT_EQ(values[1], 0) << "OOM score adjustment";
  else
    EXPECT_GE(values[1], 0) << "OOM score adjustment (not lowered below 0 here)";
  rlimit held{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &held), 0);
  EXPECT_EQ(values[2], static_cast<int>(std::min<rlim_t>(held.rlim_max, 4096))) << "hard limit of open files";
}

}  // namespace
}  // namespace qorv
