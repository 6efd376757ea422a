#include "platform/PlatformQuitRequest.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace qorv::platform {

namespace {

// Lock-free, so that a signal handler may write them.
std::atomic<int> sSignal{0};
std::atomic<bool> sRequested{false};
std::atomic<int> sRelay{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Noted first, so that the request names this signal and not the relay.
void RelayAsQuit(int inSignal) {
  const int saved = errno;
  NoteQuitSignal(inSignal);
  if (const int relay = sRelay.load(); relay > 0) raise(relay);
  errno = saved;
}

// The signals that also report a fault of the program itself.
constexpr int kFaultSignals[] = {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGSYS, SIGTRAP, SIGABRT};
// What each of them did before, by number, for a fault of the program.
struct sigaction sFormerActions[NSIG];

// Whether this program made the signal itself: a fault the kernel tells
// (a code above zero, which no other process may send), or its own kill,
// raise or abort (SI_USER, SI_TKILL: for those the kernel names the sender,
// and no other process may send them as another's). Any other code
// (SI_QUEUE, SI_MESGQ...) carries whatever sender its sender chose.
bool IsOwnDoing(const siginfo_t& inInfo) {
  if (inInfo.si_code > 0) return true;
  return (inInfo.si_code == SI_USER || inInfo.si_code == SI_TKILL) && inInfo.si_pid == getpid();
}

// Another process's signal says nothing of this one: a quit. A fault of
// this program, or its own raise or abort, gets what it had before (the
// default, or a sanitizer's report): made again by the kernel once the
// faulting instruction runs again, raised again otherwise.
void RelayUnlessOwnFault(int inSignal, siginfo_t* inInfo, void*) {
  const int saved = errno;
  if (inInfo != nullptr && !IsOwnDoing(*inInfo)) {
    RelayAsQuit(inSignal);
  } else {
    sigaction(inSignal, &sFormerActions[inSignal], nullptr);
    if (inInfo == nullptr || inInfo->si_code <= 0) raise(inSignal);
  }
  errno = saved;
}

bool SetHandler(int inSignal, void (*inHandler)(int)) {
  struct sigaction action = {};
  action.sa_handler = inHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(inSignal, &action, nullptr) == 0;
}

}  // namespace

void NoteQuitSignal(int inSignal) {
  int none = 0;
  sSignal.compare_exchange_strong(none, inSignal);
  sRequested.store(true);
}

int GetQuitSignal() { return sSignal.load(); }

const std::atomic<bool>& QuitRequested() { return sRequested; }

void ForgetQuitSignal() {
  sRequested.store(false);
  sSignal.store(0);
}

bool HandleEndingSignalsAsQuit(int inRelay) {
  sRelay.store(inRelay);
  bool set = true;
  for (const int answered : {SIGXFSZ, SIGPIPE}) set = SetHandler(answered, SIG_IGN) && set;
  for (const int ending : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGSTKFLT, SIGPWR})
    set = SetHandler(ending, &RelayAsQuit) && set;
  for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime) set = SetHandler(realTime, &RelayAsQuit) && set;
  for (const int fault : kFaultSignals) {
    struct sigaction action = {};
    action.sa_sigaction = &RelayUnlessOwnFault;
    sigemptyset(&action.sa_mask);
    // On the alternate stack where there is one: a stack overflow still
    // reaches the former action.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    struct sigaction former = {};
    if (sigaction(fault, &action, &former) != 0) {
      set = false;
      continue;
    }
    // Set again (a second call), the handler's own action is not the
    // former one.
    if (former.sa_sigaction != &RelayUnlessOwnFault) sFormerActions[fault] = former;
  }
  return set;
}

std::string SignalName(int inSignal) {
  if (inSignal >= SIGRTMIN && inSignal <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(inSignal - SIGRTMIN);
  const char* name = sigabbrev_np(inSignal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(inSignal);
}

}  // namespace qorv::platform
