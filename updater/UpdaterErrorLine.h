#pragma once
// One line on standard error, as every program of the updater's bundle
// writes its refusals and failures: "error: " and the text, as its command
// line's refusals begin, so that whoever reads them, or a script, finds
// them all by one beginning. What the run goes on after is a warning, told
// apart by its own beginning: an error before an exit code of 0 reads as a
// failure nobody meets. On its own, for the programs that link nothing but
// the platform layer.
#include <cstdio>
#include <string>
#include <string_view>

inline constexpr std::string_view kUpdaterErrorPrefix = "error: ";
inline constexpr std::string_view kUpdaterWarningPrefix = "warning: ";
inline constexpr std::string_view kUpdaterGoesOn = " (the update goes on)";

// The text (without its line end) with the prefix, unless it has it.
inline std::string UpdaterErrorLine(std::string_view inText) {
  if (inText.substr(0, kUpdaterErrorPrefix.size()) == kUpdaterErrorPrefix) return std::string(inText);
  return std::string(kUpdaterErrorPrefix) + std::string(inText);
}

// Writes the line, its line end, and flushes.
inline void TellLine(const std::string& inLine) {
  std::fprintf(stderr, "%s\n", inLine.c_str());
  std::fflush(stderr);
}

inline void TellError(std::string_view inText) { TellLine(UpdaterErrorLine(inText)); }

// What the run goes on after: "warning: ", the text, and that it goes on.
inline void TellWarning(std::string_view inText) {
  TellLine(std::string(kUpdaterWarningPrefix) + std::string(inText) + std::string(kUpdaterGoesOn));
}
