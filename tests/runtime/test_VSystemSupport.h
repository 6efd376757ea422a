#pragma once
// Helpers of the system services' tests.

#include <pthread.h>
#include <signal.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/TempFolder.h"
#include "tests/WaitSupport.h"

namespace qorv::testing {

// Runs inWork on a thread of its own and, once that thread sleeps in the
// kernel (in the call the work makes), sends it a signal whose handler does
// nothing and does not restart the system call it cuts short.
template <class Work>
void RunInterrupted(Work inWork) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGUSR2, &action, &previous);
  std::atomic<pid_t> id{0};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    id.store(ThreadID());
    inWork();
    done.store(true);
  });
  Eventually([&] { return done.load() || (id.load() != 0 && IsAsleep(id.load())); });
  if (!done.load()) pthread_kill(worker.native_handle(), SIGUSR2);
  worker.join();
  sigaction(SIGUSR2, &previous, nullptr);
}

// Sets an environment variable (or unsets it, with nullopt) for the life of
// the scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* inName, const std::optional<std::string>& inValue) : fName(inName) {
    if (const char* old = std::getenv(inName)) fOld = old;
    Set(inValue);
  }
  ~ScopedEnvironment() { Set(fOld); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Set(const std::optional<std::string>& inValue) {
    if (inValue)
      setenv(fName.c_str(), inValue->c_str(), 1);
    else
      unsetenv(fName.c_str());
  }

  std::string fName;
  std::optional<std::string> fOld;
};

}  // namespace qorv::testing
