#pragma once
// Helpers of the system services' tests.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qorv::testing {

// Runs inWork on a thread of its own and, inDelayMs after it started, sends
// that thread a signal whose handler does nothing and does not restart the
// system call it cuts short.
template <class Work>
void RunInterrupted(Work inWork, int inDelayMs = 30) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGUSR2, &action, &previous);
  std::atomic<bool> started{false};
  std::thread worker([&] {
    started = true;
    inWork();
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(inDelayMs));
  pthread_kill(worker.native_handle(), SIGUSR2);
  worker.join();
  sigaction(SIGUSR2, &previous, nullptr);
}

}  // namespace qorv::testing
