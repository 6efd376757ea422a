// The updater program, Contents/MacOS/updater-engine, which its launcher
// Contents/MacOS/updater executes: see updater/VUpdateEngine.h.
#include <unistd.h>

#include "platform/PlatformRootEnvironment.h"
#include "platform/PlatformSpawn.h"
#include "updater/UpdaterTimeSeam.h"
#include "updater/VUpdateEngine.h"

namespace {

// Before any object of the program is made: a run as root takes the start
// environment its launcher (launch.cpp) settled and handed over, and settles
// its own again, for a run started without the launcher; what the caller
// left open (its files, locks and sockets) is let go of at once, so that
// the updater neither holds the caller's locks for its whole run nor hands
// them on; a standard stream it left closed is /dev/null, so that no file
// of the run takes its number.
__attribute__((constructor(101))) void TakeNothingFromTheCaller() {
  if (!qorv::platform::OpenClosedStandardDescriptors()) _exit(1);
  qorv::platform::SettleEnvironmentAtStart(UpdaterVariablesKeptForTests());
  qorv::platform::CloseInheritedDescriptors();
}

}  // namespace

int main(int argc, char** argv) {
  qorv::sProcessCommandLineArgc = argc;
  qorv::sProcessCommandLineArgv = argv;
  return _main();
}
