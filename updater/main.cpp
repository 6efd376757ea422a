// The updater program: see app/VUpdateEngine.h.
#include "app/VUpdateEngine.h"

int main(int argc, char** argv) {
  qorv::sProcessCommandLineArgc = argc;
  qorv::sProcessCommandLineArgv = argv;
  return _main();
}
