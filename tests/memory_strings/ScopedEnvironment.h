#pragma once
// Environment variables of one test (the user's languages, the time zone),
// put back when it ends.

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "memory_strings/VIntlMgr.h"

namespace qorv::testing {

// Sets environment variables (null unsets) for one test and puts them back;
// the time zone and the system dialect are worked out again on both sides.
using Environment = std::map<std::string, const char*>;

class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const Environment& inValues) {
    for (const auto& [name, value] : inValues) {
      const char* old = std::getenv(name.c_str());
      fOld[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
      Set(name, value);
    }
    tzset();
    VIntlMgr::ResetSystemDialectForTests();
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : fOld) Set(name, value ? value->c_str() : nullptr);
    tzset();
    VIntlMgr::ResetSystemDialectForTests();
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void Set(const std::string& inName, const char* inValue) {
    if (inValue != nullptr)
      setenv(inName.c_str(), inValue, 1);
    else
      unsetenv(inName.c_str());
  }
  std::map<std::string, std::optional<std::string>> fOld;
};

}  // namespace qorv::testing
