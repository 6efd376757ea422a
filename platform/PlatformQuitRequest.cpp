#include "platform/PlatformQuitRequest.h"

#include <string.h>

namespace qorv::platform {

namespace {

// Lock-free, so that a signal handler may write them.
std::atomic<int> sSignal{0};
std::atomic<bool> sRequested{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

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

std::string SignalName(int inSignal) {
  const char* name = sigabbrev_np(inSignal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(inSignal);
}

}  // namespace qorv::platform
