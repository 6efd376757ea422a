#pragma once
// One line on standard error, as every program of the updater's bundle
// writes its refusals and failures: "error: " and the text, as its command
// line's refusals begin, so that whoever reads them, or a script, finds
// them all by one beginning. On its own, for the programs that link nothing
// but the platform layer.
#include <cstdio>
#include <string>
#include <string_view>

inline constexpr std::string_view kUpdaterErrorPrefix = "error: ";

// The text (without its line end) with the prefix, unless it has it.
inline std::string UpdaterErrorLine(std::string_view inText) {
  if (inText.substr(0, kUpdaterErrorPrefix.size()) == kUpdaterErrorPrefix) return std::string(inText);
  return std::string(kUpdaterErrorPrefix) + std::string(inText);
}

// Writes it, its line end, and flushes.
inline void TellError(std::string_view inText) {
  std::fprintf(stderr, "%s\n", UpdaterErrorLine(inText).c_str());
  std::fflush(stderr);
}
