#pragma once
// The system's notices that the computer is about to sleep or has woken up:
// systemd-logind's PrepareForSleep signal on the system bus, heard on a
// thread of the watcher's own. While it listens, the watcher holds a delay
// lock on sleep, so that the handler runs before the computer sleeps; the
// lock is let go once the handler has returned and taken anew on waking.

#include <atomic>
#include <functional>
#include <thread>

struct sd_bus;
struct sd_bus_slot;

namespace qorv::platform {

class SleepWatcher {
 public:
  // Called on the watcher's thread: true before sleeping, false on waking.
  using Handler = std::function<void(bool inGoingToSleep)>;

  SleepWatcher() = default;
  ~SleepWatcher() { Stop(); }
  SleepWatcher(const SleepWatcher&) = delete;
  SleepWatcher& operator=(const SleepWatcher&) = delete;

  // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard
  // socket) and starts listening. False, with nothing started, when there is
  // no system bus or it refuses the subscription, or when the thread cannot
  // be started: then *outThreadError (when given) tells the system's reason,
  // else it is 0. Nothing is reported.
  bool Start(Handler inHandler, int* outThreadError = nullptr);
  // Stops listening and waits for the watcher's thread; a handler running
  // ends first. Not from within the handler.
  void Stop();
  bool IsListening() const { return fThread.joinable(); }
  // The delay lock is held (logind granted it).
  bool HoldsSleepDelay() const { return fDelayFD.load() >= 0; }

 private:
  friend struct SleepWatcherAccess;

  // Called with the signal's argument.
  void _Notice(bool inGoingToSleep);
  void _Run();
  void _TakeSleepDelay();
  void _ReleaseSleepDelay();

  Handler fHandler;
  sd_bus* fBus = nullptr;
  sd_bus_slot* fSlot = nullptr;
  // The logind delay lock, or -1.
  std::atomic<int> fDelayFD{-1};
  bool fRetakeDelay = false;
  // Written to stop the thread.
  int fStopFD = -1;
  std::thread fThread;
};

}  // namespace qorv::platform
