// The updater program, Contents/MacOS/updater-engine, which its launcher
// Contents/MacOS/updater executes: see updater/VUpdateEngine.h.
// Its start, before any library it links has loaded: UpdaterStart.cpp.
#include "updater/VUpdateEngine.h"

int main(int argc, char** argv) {
  qorv::sProcessCommandLineArgc = argc;
  qorv::sProcessCommandLineArgv = argv;
  return _main();
}
