// Hostile argument vectors through the command-line parser, and hostile
// descriptions through its help, man page and JSON texts. The input is the
// arguments separated by zero bytes; the first is also the text of a
// paragraph and of an option's description. Whatever the parser prints goes
// to /dev/null; its JSON text must read back as JSON.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/VCommandLineParser.h"
#include "json/VJSONValue.h"
#include "memory_strings/VCppMemMgr.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTaskMgr.h"

namespace {

void SetUp() {
  static bool done = false;
  if (done) return;
  done = true;
  if (qorv::VObject::sCppMemMgr == nullptr)
    qorv::VObject::sCppMemMgr = new qorv::VCppMemMgr(qorv::VCppMemMgr::eAllocatorSystem);
  qorv::VTaskMgr::Init(nullptr);
  FILE* sink = std::fopen("/dev/null", "w");
  qorv::VCommandLineParser::SetConsoleForTests(qorv::CommandLineConsole{sink, sink, open("/dev/null", O_RDONLY)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  SetUp();
  std::vector<qorv::VString> args;
  size_t start = 0;
  for (size_t i = 0; i <= inSize; ++i) {
    if (i == inSize || inData[i] == 0) {
      args.emplace_back(inData + start, i - start, qorv::VTC_UTF_8);
      start = i + 1;
    }
  }
  if (args.size() > 64) args.resize(64);
  const qorv::VString& text = args.front();

  int pid = 0;
  bool silent = false, verbose = false, hidden = false, hold = false;
  qorv::VString logDir, output, free;
  std::vector<qorv::VString> files;
  qorv::VCommandLineParser parser(args);
  parser.AddParagraph(text);
  parser.AddOption('p', qorv::VString("pid"), qorv::VString("Wait for the caller's pid"), pid);
  parser.AddOption(' ', qorv::VString("silent"), text, silent);
  parser.AddOption(' ', qorv::VString("log-dir"), qorv::VString("A folder for the log files of the run"), logDir);
  parser.AddOption('o', qorv::VString(), text, output);
  parser.AddOption('v', qorv::VString("verbose"), qorv::VString("Say more"), verbose);
  parser.AddOption('x', qorv::VString("hidden"), text, hidden, true);
  parser.AddOption('h', text, text, hold);
  parser.AddOption(' ', qorv::VString("free-text"), qorv::VString(), free);
  parser.AddParagraph(qorv::VString("\nHelp:\n"));
  parser.SetFileArguments(files);
  parser.SetDashReadsStandardInput(inSize > 0 && (inData[0] & 1) != 0);

  const int result = parser.Parse();
  if (result < 0 || result > 2) __builtin_trap();

  qorv::VString help, page, json;
  parser.GetHelpText(help, true);
  parser.GetHelpText(help, false);
  parser.ExportAsManPage(&page);
  parser.ExportAsJSON(&json);
  qorv::StErrorContextInstaller errors(false, true);
  qorv::VJSONValue value;
  if (value.ParseFromString(json) != qorv::VE_OK) __builtin_trap();
  return 0;
}
