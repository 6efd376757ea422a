/*
 * Turns logind's PrepareForSleep signal into calls of one handler. Start opens the bus,
 * subscribes, takes the delay lock and only then starts the thread; from there _Run alone drives
 * the bus, so the signal callback, _Notice and the handler all run on that thread. The lock is a
 * descriptor in fDelayFD, which is atomic because other threads may ask HoldsSleepDelay. Stop ends
 * the thread through an eventfd before it frees what the thread uses.
 */
#include "platform/PlatformSleepNotices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace qorv::platform {

namespace {

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kLoginPath[] = "/org/freedesktop/login1";
constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";

// A bus call never holds the caller long: logind answers at once or not at
// all.
constexpr uint64_t kCallTimeoutUs = 2 * 1000 * 1000;

// Milliseconds until the bus's absolute monotonic time-out, for poll.
int PollTimeout(sd_bus* inBus) {
  uint64_t until = UINT64_MAX;
  if (sd_bus_get_timeout(inBus, &until) < 0 || until == UINT64_MAX) return -1;
  timespec now{};
  // The time-out is a point on CLOCK_MONOTONIC, so it must be compared with that same clock.
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t nowUs = static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
  if (until <= nowUs) return 0;
  // Rounded up, so that poll does not wake just before the time-out: 500 µs left gives (500 + 999)
  // / 1000 = 1 ms, not 0.
  const uint64_t ms = (until - nowUs + 999) / 1000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

}  // namespace

// A friend of the watcher, so that a plain function pointer for sd-bus can reach the private
// _Notice.
struct SleepWatcherAccess {
  static int OnPrepareForSleep(sd_bus_message* inMessage, void* inWatcher, sd_bus_error*) {
    int goingToSleep = 0;
    if (sd_bus_message_read(inMessage, "b", &goingToSleep) >= 0)
      static_cast<SleepWatcher*>(inWatcher)->_Notice(goingToSleep != 0);
    return 0;
  }
};

bool SleepWatcher::Start(Handler inHandler, int* outThreadError) {
  if (outThreadError != nullptr) *outThreadError = 0;
  // A second call while listening keeps the first handler; inHandler is dropped.
  if (IsListening()) return true;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
  fBus = bus;
  fHandler = std::move(inHandler);
  fStopFD = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fStopFD < 0 ||
      sd_bus_match_signal(bus, &fSlot, kLogin, kLoginPath, kLoginManager, "PrepareForSleep", &SleepWatcherAccess::OnPrepareForSleep,
                          this) < 0) {
    Stop();
    return false;
  }
  // Asked for after the subscription. A refusal is no failure: fDelayFD stays -1 and the signal is
  // still heard.
  _TakeSleepDelay();
  try {
    fThread = std::thread([this] { _Run(); });
  } catch (const std::system_error& inError) {
    Stop();
    if (outThreadError != nullptr) *outThreadError = inError.code().value();
    return false;
  }
  return true;
}

// Also cleans up after a Start that failed halfway, so each step copes with a member that was
// never set.
void SleepWatcher::Stop() {
  if (fThread.joinable()) {
    const uint64_t one = 1;
    (void)!write(fStopFD, &one, sizeof(one));
    // Joined first: until the thread has ended it may still use the bus, the handler and fStopFD.
    fThread.join();
  }
  _ReleaseSleepDelay();
  fSlot = sd_bus_slot_unref(fSlot);
  if (fBus != nullptr) fBus = sd_bus_flush_close_unref(fBus);
  if (fStopFD >= 0) close(fStopFD);
  fStopFD = -1;
  fHandler = nullptr;
}

void SleepWatcher::_TakeSleepDelay() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(fBus, kLogin, kLoginPath, kLoginManager, "Inhibit", &error, &reply, "ssss", "sleep",
                         "qorvbase", "Tell the sleep handlers first", "delay") >= 0) {
    int fd = -1;
    // The reply owns its descriptor: keep a copy.
    if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) fDelayFD.store(fcntl(fd, F_DUPFD_CLOEXEC, 3));
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
}

// The exchange hands the descriptor to one caller only, so it is closed once.
void SleepWatcher::_ReleaseSleepDelay() {
  const int fd = fDelayFD.exchange(-1);
  if (fd >= 0) close(fd);
}

void SleepWatcher::_Notice(bool inGoingToSleep) {
  if (fHandler) fHandler(inGoingToSleep);
  if (inGoingToSleep) {
    // The handlers have run: the computer may sleep now.
    _ReleaseSleepDelay();
  } else {
    // Taken again outside this callback, before the next sleep.
    fRetakeDelay = true;
  }
}

void SleepWatcher::_Run() {
  for (;;) {
    int processed;
    // Emptied before polling, since messages already read into the bus's queue would not make its
    // descriptor readable.
    while ((processed = sd_bus_process(fBus, nullptr)) > 0) {
    }
    // The bus went away: nothing more will come.
    if (processed < 0) break;
    if (fRetakeDelay) {
      fRetakeDelay = false;
      if (!HoldsSleepDelay()) _TakeSleepDelay();
    }
    pollfd fds[2] = {{sd_bus_get_fd(fBus), static_cast<short>(sd_bus_get_events(fBus)), 0}, {fStopFD, POLLIN, 0}};
    // After an interrupted poll both revents are still 0, so the loop just goes round again.
    if (poll(fds, 2, PollTimeout(fBus)) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
  }
}

}  // namespace qorv::platform
