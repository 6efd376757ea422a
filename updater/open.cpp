// The updater's restart helper: "open -a APP [--args ARG...]" starts the
// bundle APP's program with the arguments, detached (a session of its own,
// standard streams on /dev/null), and exits 0 as soon as the program runs,
// or 1 with a message on standard error. The updater runs this one, from
// its own bundle, never a program of that name found elsewhere.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/PlatformOpenApplication.h"

namespace {

int Usage(const char* inProgram) {
  std::fprintf(stderr, "usage: %s -a APP [--args ARG...]\n", inProgram);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "open";
  if (argc < 3 || std::strcmp(argv[1], "-a") != 0 || argv[2][0] == 0) return Usage(program);
  const std::string bundle = argv[2];
  std::vector<std::string> arguments;
  if (argc > 3) {
    if (std::strcmp(argv[3], "--args") != 0) return Usage(program);
    for (int i = 4; i < argc; ++i) arguments.emplace_back(argv[i]);
  }
  std::string what;
  const int error = qorv::platform::OpenApplicationBundle(bundle, arguments, &what);
  if (error != 0) {
    std::fprintf(stderr, "%s: cannot open %s: %s: %s\n", program, bundle.c_str(), what.c_str(), std::strerror(error));
    return 1;
  }
  return 0;
}
