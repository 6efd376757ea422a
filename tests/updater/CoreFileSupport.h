#pragma once
// Core files, for the tests that a program run as root leaves none: where
// the kernel writes them, and a sanitizer that lets a fault end the program
// by its default action (a core file where the limit allows), as in a build
// without one.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qorv::testing {

// The value of a sanitizer's options variable (ASAN_OPTIONS, TSAN_OPTIONS)
// as this process has it, with core files, and with no handler of its own
// for the faults that write one.
inline std::string WithCoreFiles(const char* inOptions) {
  const char* given = std::getenv(inOptions);
  return std::string(given != nullptr ? given : "") + ":disable_coredump=0:handle_segv=0:handle_abort=0";
}

// Whether the kernel writes a core file in the program's current folder:
// its pattern names neither another folder nor a program to pipe it to.
inline bool CoreFilesGoToTheCurrentFolder() {
  std::ifstream in("/proc/sys/kernel/core_pattern");
  std::string pattern;
  std::getline(in, pattern);
  return !pattern.empty() && pattern.front() != '|' && pattern.find('/') == std::string::npos;
}

// The names in the folder that a core file takes ("core", "core.<pid>"...).
inline std::vector<std::string> CoreFilesIn(const std::string& inFolder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(inFolder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("core", 0) == 0) found.push_back(name);
  }
  return found;
}

}  // namespace qorv::testing
