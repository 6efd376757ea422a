/*
 * Reads the test seams from the environment where QORV_UPDATER_TIME_SEAM is defined, afresh at
 * each call, and gives fixed neutral answers otherwise, so that callers need no condition of their
 * own.
 */
#include "updater/UpdaterTimeSeam.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

long UpdaterTimeDivisor() {
#ifdef QORV_UPDATER_TIME_SEAM
  const char* text = std::getenv("QORV_UPDATER_TIME_DIVISOR");
  const long divisor = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
  // Text without a number parses as 0, and 10001 is out of range: both fall through to 1, so
  // callers may divide by the result unchecked.
  if (divisor > 1 && divisor <= 10000) return divisor;
#endif
  return 1;
}

void UpdaterPhaseReached([[maybe_unused]] const char* inPhase) {
#ifdef QORV_UPDATER_TIME_SEAM
  const char* stopAt = std::getenv("QORV_UPDATER_STOP_AT");
  // The stop falls inside this call: the caller's next step waits for SIGCONT.
  if (stopAt != nullptr && std::strcmp(stopAt, inPhase) == 0) raise(SIGSTOP);
#endif
}

#ifdef QORV_UPDATER_TIME_SEAM
namespace {

std::string TestVariable(const char* inName) {
  const char* value = std::getenv(inName);
  return value != nullptr ? value : std::string();
}

}  // namespace

std::string UpdaterLockFolderForTests() { return TestVariable("QORV_UPDATER_LOCK_FOLDER"); }

std::string UpdaterStateFolderForTests() { return TestVariable("QORV_UPDATER_STATE_FOLDER"); }

long long UpdaterStartSecondForTests() {
  const std::string text = TestVariable("QORV_UPDATER_START_SECOND");
  char* end = nullptr;
  const long long second = std::strtoll(text.c_str(), &end, 10);
  // Empty text would pass as second 0, hence its own test; "12x" leaves end at the x and gives -1.
  return !text.empty() && *end == 0 && second >= 0 ? second : -1;
}
#else
// Not even the variables' names are in a bundle without the seams.
std::string UpdaterLockFolderForTests() { return std::string(); }

std::string UpdaterStateFolderForTests() { return std::string(); }

long long UpdaterStartSecondForTests() { return -1; }
#endif

std::span<const std::string_view> UpdaterVariablesKeptForTests() {
#ifdef QORV_UPDATER_TIME_SEAM
  // Static, since the returned span only points at it; a seam variable not listed here is lost to
  // a run as root.
  static constexpr std::string_view kKept[] = {"QORV_UPDATER_TIME_DIVISOR", "XDG_DATA_HOME", "DBUS_SYSTEM_BUS_ADDRESS",
                                               "SAMPLE_APP_LIFETIME_MS", "SAMPLE_APP_RECORD",
                                               "QORV_UPDATER_STOP_AT", "QORV_UPDATER_LOCK_FOLDER",
                                               "QORV_UPDATER_STATE_FOLDER", "QORV_UPDATER_START_SECOND"};
  return kKept;
#else
  return {};
#endif
}
