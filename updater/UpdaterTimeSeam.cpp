#include "updater/UpdaterTimeSeam.h"

#include <cstdlib>

long UpdaterTimeDivisor() {
#ifdef QORV_UPDATER_TIME_SEAM
  const char* text = std::getenv("QORV_UPDATER_TIME_DIVISOR");
  const long divisor = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
  if (divisor > 1 && divisor <= 10000) return divisor;
#endif
  return 1;
}
