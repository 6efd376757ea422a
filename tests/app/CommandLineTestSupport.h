#pragma once
// What the command-line tests share: argument lists from UTF-8 texts, and
// the parser's console caught in temporary files.

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/VCommandLineParser.h"

namespace qorv::testing {

inline std::vector<VString> MakeArgs(std::initializer_list<const char*> inTexts) {
  std::vector<VString> args;
  for (const char* text : inTexts) args.emplace_back(text);
  return args;
}

inline std::vector<VString> MakeArgs(const std::vector<std::string>& inTexts) {
  std::vector<VString> args;
  for (const std::string& text : inTexts) args.emplace_back(text.data(), text.size(), VTC_UTF_8);
  return args;
}

inline std::string ReadWhole(FILE* inFile) {
  std::fflush(inFile);
  std::rewind(inFile);
  std::string text;
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof(block), inFile)) > 0) text.append(block, got);
  return text;
}

// The parser writes into files of its own while the scope lives; its input
// is the descriptor given.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(int inInput = 0) : fOutput(std::tmpfile()), fError(std::tmpfile()) {
    VCommandLineParser::SetConsoleForTests(CommandLineConsole{fOutput, fError, inInput});
  }
  ~ConsoleCapture() {
    VCommandLineParser::SetConsoleForTests(std::nullopt);
    std::fclose(fOutput);
    std::fclose(fError);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string Output() const { return ReadWhole(fOutput); }
  std::string Error() const { return ReadWhole(fError); }

 private:
  FILE* fOutput;
  FILE* fError;
};

inline std::string UTF8(const VString& inText) { return to_string(inText); }

}  // namespace qorv::testing
