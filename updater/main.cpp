// The updater program: see updater/VUpdateEngine.h.
#include "platform/PlatformRootEnvironment.h"
#include "platform/PlatformSpawn.h"
#include "updater/UpdaterTimeSeam.h"
#include "updater/VUpdateEngine.h"

namespace {

// Before any object of the program is made: what the caller left open (its
// files, locks and sockets) is let go of at once, so that the updater
// neither holds the caller's locks for its whole run nor hands them on; and
// a run as root settles its environment before anything of the program
// reads it (the libraries it links read none while they load).
__attribute__((constructor(101))) void TakeNothingFromTheCaller() {
  qorv::platform::CloseInheritedDescriptors();
  qorv::platform::SettleEnvironmentAtStart(UpdaterVariablesKeptForTests());
}

}  // namespace

int main(int argc, char** argv) {
  qorv::sProcessCommandLineArgc = argc;
  qorv::sProcessCommandLineArgv = argv;
  return _main();
}
