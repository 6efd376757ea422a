// Uses the installed toolbox: every value kind is found by its number
// alone (none was dropped by the linker), a string is made and converted,
// and the installed updater's bundle answers its version.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "memory_strings/VString.h"
#include "values/VValue.h"

int main() {
  using namespace qorv;
  int failures = 0;
  for (ValueKind kind : {VK_BOOLEAN, VK_LONG, VK_LONG8, VK_REAL, VK_TIME, VK_DURATION, VK_STRING, VK_BLOB, VK_UUID,
                         VK_ARRAY_STRING, VK_BAG}) {
    std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(kind));
    if (value == nullptr || VValue::ValueInfoFromValueKind(kind) == nullptr) {
      std::fprintf(stderr, "value kind %d is not registered\n", static_cast<int>(kind));
      ++failures;
    }
  }
  VString text("caf\xc3\xa9");
  if (text.GetLength() != 4) {
    std::fprintf(stderr, "a UTF-8 text was not read\n");
    ++failures;
  }
  const std::string command = std::string("'") + UPDATER_APP + "/Contents/MacOS/updater' --version";
  FILE* pipe = popen(command.c_str(), "r");
  char line[64] = {};
  if (pipe == nullptr || std::fgets(line, sizeof(line), pipe) == nullptr || std::strlen(line) < 2) {
    std::fprintf(stderr, "the installed updater answers no version\n");
    ++failures;
  }
  if (pipe != nullptr && pclose(pipe) != 0) {
    std::fprintf(stderr, "the installed updater's --version failed\n");
    ++failures;
  }
  if (failures == 0) std::printf("consumer: ok, updater version %s", line);
  return failures == 0 ? 0 : 1;
}
