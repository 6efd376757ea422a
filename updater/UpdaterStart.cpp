// The start of the updater's launcher and of the updater itself: before the
// initialiser of any library they link (see PlatformRootEnvironment.h), a
// run as root takes the start environment the launcher settled and handed
// over, or settles its own (the updater started without its launcher);
// what the caller left open (its files, locks and sockets) is let go of at
// once, so that the updater neither holds the caller's locks for its whole
// run nor hands them on; a standard stream it left closed is /dev/null, so
// that no file of the run takes its number.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/PlatformRootEnvironment.h"
#include "platform/PlatformSpawn.h"
#include "updater/UpdaterErrorLine.h"
#include "updater/UpdaterTimeSeam.h"

namespace {

void TakeNothingFromTheCaller(int, char**, char** ioEnvironment) {
  if (!qorv::platform::OpenClosedStandardDescriptors()) _exit(1);
  const char* what = "";
  if (const int error = qorv::platform::SettleEnvironmentAtStart(ioEnvironment, UpdaterVariablesKeptForTests(), &what)) {
    TellError(std::string("a run as root cannot leave its starter's state (") + what + "): " + std::strerror(error));
    _exit(1);
  }
  qorv::platform::CloseInheritedDescriptors();
}
QORV_BEFORE_ANY_LIBRARY(TakeNothingFromTheCaller);

}  // namespace
