#include "platform/PlatformQuitRequest.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/WaitSupport.h"

using namespace qorv;

namespace {

// What a child that handles ending signals as a quit did.
struct Ending {
  bool fExited = false;  // else ended by a signal, or cut after the patience
  int fCode = -1;        // its exit code, or the signal that ended it
  bool fCut = false;     // still running after the patience
};

// Child exit codes.
constexpr int kNotedAsQuit = 0;
constexpr int kNotNoted = 3;
constexpr int kSurvivedItsFault = 4;
// The exit code of a program the thread sanitizer ended with its report
// (the others' is 1).
constexpr int kThreadSanitizerReport = 66;

// Forks a child that handles ending signals as a quit and then runs
// inInChild (which answers its exit code); when inSignal is not 0, the
// parent sends it once the child is ready. Waits for it within the
// patience.
template <typename F>
Ending RunChild(int inSignal, F inInChild) {
  int ready[2];
  if (pipe(ready) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    platform::ForgetQuitSignal();
    if (!platform::HandleEndingSignalsAsQuit(0)) _exit(10);
    const char byte = 'r';
    if (write(ready[1], &byte, 1) != 1) _exit(11);
    _exit(inInChild());
  }
  close(ready[1]);
  char byte = 0;
  const bool started = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (started && inSignal != 0) kill(child, inSignal);
  Ending ending;
  int status = 0;
  const bool ended = qorv::testing::Eventually([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ending.fCut = true;
    return ending;
  }
  ending.fExited = WIFEXITED(status);
  ending.fCode = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
  return ending;
}

// Waits in the child for the quit the signal should note.
int WaitForQuit(int inSignal) {
  if (!qorv::testing::Eventually([] { return platform::QuitRequested().load(); })) return kNotNoted;
  return platform::GetQuitSignal() == inSignal ? kNotedAsQuit : kNotNoted;
}

// Faults made for real: the undefined behaviour sanitizer would end the
// program before the fault.
__attribute__((no_sanitize("undefined"))) int ReadThroughNull() {
  volatile int* volatile nowhere = nullptr;
  return *nowhere == 0 ? kSurvivedItsFault : kSurvivedItsFault + 1;
}

__attribute__((no_sanitize("undefined"))) int DivideByZero() {
  volatile int zero = 0;
  volatile int one = 1;
  return one / zero == 0 ? kSurvivedItsFault : kSurvivedItsFault + 1;
}

int Abort() {
  std::abort();
}

int RaiseTrap() {
  raise(SIGTRAP);
  return kSurvivedItsFault;
}

}  // namespace

TEST(PlatformQuitRequest, EverySignalAnotherProcessSendsToEndTheProgramIsAQuit) {
  // The signals whose default also ends a program that faults: sent by
  // another process with kill, they report no fault of this one.
  for (const int signal : {SIGUSR1, SIGALRM, SIGRTMIN, SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGSYS, SIGTRAP, SIGABRT}) {
    SCOPED_TRACE(platform::SignalName(signal));
    const Ending ending = RunChild(signal, [signal] { return WaitForQuit(signal); });
    EXPECT_FALSE(ending.fCut);
    EXPECT_TRUE(ending.fExited) << "ended by " << platform::SignalName(ending.fCode);
    EXPECT_EQ(ending.fCode, kNotedAsQuit);
  }
}

TEST(PlatformQuitRequest, AFaultOfTheProgramItselfStillEndsIt) {
  // A real fault is never taken for a quit: the program ends as it would
  // have without the handlers (the sanitizers' report included), never
  // lives on after it, and never loops on the faulting instruction.
  struct Case {
    const char* fName;
    int (*fFault)();
  };
  const Case cases[] = {
      {"a read through a null pointer", &ReadThroughNull},
      {"an integer division by zero", &DivideByZero},
      {"abort", &Abort},
      {"a trap it raises", &RaiseTrap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    const Ending ending = RunChild(0, [&c] {
      const int answer = c.fFault();
      return platform::QuitRequested().load() ? kNotedAsQuit : answer;
    });
    EXPECT_FALSE(ending.fCut);
    // Ended by its signal, or by a sanitizer's report (a non-zero exit).
    if (ending.fExited) {
      EXPECT_NE(ending.fCode, kNotedAsQuit);
      EXPECT_TRUE(ending.fCode < kSurvivedItsFault || ending.fCode == kThreadSanitizerReport) << ending.fCode;
    }
  }
}
