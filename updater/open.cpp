// The updater's restart helper:
//   open [--user UID:GID:GROUPS] [--environment-from-input] [--process-state STATE] -a APP [--args ARG...]
// starts the bundle APP's program with the arguments, detached (a session
// of its own, standard streams on /dev/null), and exits 0 as soon as the
// program runs, or 1 with one line on standard error that says what failed
// and why. The updater runs this one, from its own bundle, never a program
// of that name found elsewhere.
//
// A run as root tells it the user to start the application as: it takes
// that identity for good before it reads anything of the bundle, which
// whoever may write the install folder chose. The application then gets
// the environment written on standard input ("NAME=value" texts, each
// ended by a NUL byte), or else the helper's own, and the process state
// given (platform/PlatformProcessState.h, taken while the helper is still
// root, so that a limit above the system's is that user's again), or else
// the helper's own. An application started as root gets nothing of
// whoever started the helper, which may be a rule that lets anyone start it
// as root: the helper's own environment and the system's process state,
// settled before any library it links has loaded, never an environment
// from its input nor a process state it is told; "/" and umask 022.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/PlatformFiles.h"
#include "platform/PlatformOpenApplication.h"
#include "platform/PlatformProcessState.h"
#include "platform/PlatformRootEnvironment.h"
#include "updater/UpdaterErrorLine.h"
#include "updater/UpdaterTimeSeam.h"

namespace {

void SettleTheStart(int, char**, char** ioEnvironment) {
  const char* what = "";
  if (const int error = qorv::platform::SettleEnvironmentAtStart(ioEnvironment, UpdaterVariablesKeptForTests(), &what)) {
    TellError(std::string("a run as root cannot leave its starter's state (") + what + "): " + std::strerror(error));
    _exit(1);
  }
}
QORV_BEFORE_ANY_LIBRARY(SettleTheStart);

// Far above any environment the kernel passes to a program.
constexpr size_t kMaxEnvironmentBytes = 16u << 20;

int Usage(const char* inProgram) {
  TellError(std::string("usage: ") + inProgram +
            " [--user UID:GID:GROUPS] [--environment-from-input] [--process-state STATE] -a APP [--args ARG...]");
  return 1;
}

int Refuse(const std::string& inText) {
  TellError(inText);
  return 1;
}

// The texts of standard input, each ended by a NUL byte.
std::optional<std::vector<std::string>> ReadEnvironment(int& outError) {
  std::string bytes;
  if ((outError = qorv::platform::ReadToEnd(STDIN_FILENO, kMaxEnvironmentBytes, bytes)) != 0) return std::nullopt;
  std::vector<std::string> texts;
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find('\0', at);
    std::string text = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (text.find('=') != std::string::npos && text.front() != '=') texts.push_back(std::move(text));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "open";
  std::optional<qorv::platform::ProcessIdentity> identity;
  bool environmentFromInput = false;
  std::optional<qorv::platform::ProcessState> state;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "-a") != 0; ++at) {
    if (std::strcmp(argv[at], "--user") == 0 && at + 1 < argc && !identity) {
      identity = qorv::platform::ParseIdentity(argv[++at]);
      if (!identity) return Usage(program);
    } else if (std::strcmp(argv[at], "--process-state") == 0 && at + 1 < argc && !state) {
      state = qorv::platform::ParseProcessState(argv[++at]);
      if (!state) return Usage(program);
    } else if (std::strcmp(argv[at], "--environment-from-input") == 0) {
      environmentFromInput = true;
    } else {
      return Usage(program);
    }
  }
  if (at + 1 >= argc || argv[at + 1][0] == 0) return Usage(program);
  const std::string bundle = argv[at + 1];
  std::vector<std::string> arguments;
  if (at + 2 < argc) {
    if (std::strcmp(argv[at + 2], "--args") != 0) return Usage(program);
    for (int i = at + 3; i < argc; ++i) arguments.emplace_back(argv[i]);
  }

  const bool asRoot = identity ? identity->fUser == 0 : geteuid() == 0;
  if (environmentFromInput && asRoot)
    return Refuse("the environment on the input is handed only to a user other than root");
  if (state && (asRoot || !identity)) return Refuse("a process state is handed only to a user other than root");
  // Else this process's own: as root, the settled one, not the one it was given.
  std::optional<std::vector<std::string>> environment;
  if (environmentFromInput) {
    int error = 0;
    environment = ReadEnvironment(error);
    if (!environment) return Refuse(std::string("the environment on the input cannot be read: ") + std::strerror(error));
  }
  if (state) {
    const char* what = "";
    if (const int error = qorv::platform::TakeProcessState(*state, &what))
      return Refuse(std::string("cannot take the process state given: ") + what + ": " + std::strerror(error));
  }
  if (identity) {
    std::string what;
    if (const int error = qorv::platform::TakeIdentity(*identity, &what))
      return Refuse("cannot take the identity " + qorv::platform::IdentityForMessages(*identity) + ": " + what + ": " +
                    std::strerror(error));
  }
  // Root's application starts where nothing of the caller's lies.
  if (asRoot) {
    umask(022);
    if (chdir("/") != 0) return Refuse(std::string("cannot change to /: ") + std::strerror(errno));
  }
  std::string what;
  if (qorv::platform::OpenApplicationBundle(bundle, arguments, &what, environment) != 0) return Refuse(what);
  return 0;
}
