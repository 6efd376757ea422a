// The updater program: see updater/VUpdateEngine.h.
#include "platform/PlatformSpawn.h"
#include "updater/VUpdateEngine.h"

namespace {

// Before any object of the program is made: what the caller left open (its
// files, locks and sockets) is let go of at once, so that the updater
// neither holds the caller's locks for its whole run nor hands them on.
__attribute__((constructor(101))) void LetGoOfInheritedDescriptors() { qorv::platform::CloseInheritedDescriptors(); }

}  // namespace

int main(int argc, char** argv) {
  qorv::sProcessCommandLineArgc = argc;
  qorv::sProcessCommandLineArgv = argv;
  return _main();
}
