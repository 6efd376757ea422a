// Hostile command lines through the launcher's splitter. The input is read
// as UTF-16 units, lone surrogates and all. Every list of arguments it gives
// must come back whole when quoted into a command line and split again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/VProcessLauncher.h"
#include "memory_strings/VCppMemMgr.h"
#include "runtime/VTaskMgr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (qorv::VObject::sCppMemMgr == nullptr) {
    qorv::VObject::sCppMemMgr = new qorv::VCppMemMgr(qorv::VCppMemMgr::eAllocatorSystem);
    qorv::VTaskMgr::Init(nullptr);
  }
  std::vector<qorv::UniChar> units(inSize / 2);
  if (!units.empty()) std::memcpy(units.data(), inData, units.size() * 2);
  qorv::VString line;
  line.FromUniString(units.data(), static_cast<int>(units.size()));

  std::vector<qorv::VString> arguments;
  qorv::VProcessLauncher::SplitCommandLine(line, arguments);
  qorv::VString rebuilt;
  for (const qorv::VString& argument : arguments) qorv::VProcessLauncher::AppendQuotedArgument(rebuilt, argument);
  std::vector<qorv::VString> again;
  qorv::VProcessLauncher::SplitCommandLine(rebuilt, again);
  if (again.size() != arguments.size()) __builtin_trap();
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (!again[i].EqualToStringRaw(arguments[i]) || again[i].GetLength() != arguments[i].GetLength()) __builtin_trap();
  }
  return 0;
}
