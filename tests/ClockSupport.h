#pragma once
// time() reads a coarse clock that may lag the system clock the code reads
// by a tick: bounds taken around a reading of the code must come from the
// clock it reads, or a second may turn between them the wrong way round.

#include <time.h>

#include <cstdint>

namespace qorv::testing {

inline int64_t SystemClockSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

}  // namespace qorv::testing
