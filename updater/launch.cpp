// The updater's entry, Contents/MacOS/updater: settles the environment of a
// run as root (platform/PlatformRootEnvironment.h) and executes the updater
// itself, Contents/MacOS/updater-engine beside it, with the same arguments.
// It links nothing but the C and C++ runtimes: the libraries the updater
// links read variables of the environment while they load. Its start (the
// settling among it) is UpdaterStart.cpp's.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/PlatformRootEnvironment.h"
#include "updater/UpdaterErrorLine.h"

int main(int argc, char** argv) {
  (void)argc;
  if (geteuid() == 0) {
    if (const int error = qorv::platform::HandOverStartEnvironment()) {
      TellError(std::string("the environment cannot be handed over: ") + std::strerror(error));
      return 1;
    }
  }
  // Beside this program, in the updater's own bundle.
  std::string engine(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", engine.data(), engine.size());
  if (length <= 0 || static_cast<size_t>(length) >= engine.size()) {
    TellError(std::string("its own path cannot be read: ") + std::strerror(length < 0 ? errno : ENAMETOOLONG));
    return 1;
  }
  engine.resize(static_cast<size_t>(length));
  engine.erase(engine.rfind('/') + 1);
  engine += "updater-engine";
  execv(engine.c_str(), argv);
  TellError(engine + " cannot be run: " + std::strerror(errno));
  return 1;
}
