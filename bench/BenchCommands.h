#pragma once
// What the benchmarks that time whole programs share: their settings from
// the environment, and the programs they run as peers.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench_commands {

// The variable's value; empty when unset.
inline std::string Environment(const char* inName) {
  const char* value = getenv(inName);
  return value != nullptr ? value : "";
}

// Runs a command (looked up along PATH); false when it fails.
inline bool Run(std::vector<std::string> inArguments) {
  std::vector<char*> argv;
  for (std::string& argument : inArguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace bench_commands
