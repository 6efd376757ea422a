// A program on the installed toolbox, written from its headers alone as a
// newcomer writes one. It makes no memory manager and has no process
// object until its last checks: the first user makes the manager (the
// library's own static strings, as it is loaded), threads asking at once
// all get their blocks from that one, and files, JSON, an error's JSON
// form, a system report, a bag as XML and the command line work without a
// process object. Then a process object brings the logger up and a log
// file is written. Every value kind is found by its number (none dropped
// by the linker), inline functions of the installed headers that call into
// the private layer link and work, and the installed updater's bundle
// answers its version.
//
// Usage: consumer SCRATCH_FOLDER (UPDATER_APP is defined by the build when
// the package has the updater).
// Prints one line per failed check and exits 1 when any failed.
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/VCommandLineParser.h"
#include "app/VLog4jMsgFileLogger.h"
#include "app/VProcess.h"
#include "files/VFile.h"
#include "files/VFolder.h"
#include "json/VJSONArray.h"
#include "json/VJSONImporter.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VMemory.h"
#include "memory_strings/VString.h"
#include "memory_strings/mac/XMacStringCompare.h"
#include "runtime/VErrorBase.h"
#include "runtime/VSystem.h"
#include "values/VLong.h"
#include "values/VValue.h"
#include "values/VValueBag.h"
#include "xml_localization/mac/XMacLibrary.h"

using namespace qorv;

namespace {

std::string UTF8(const VString& inText) { return to_string(inText); }

std::string ReadFile(const std::string& inPath) {
  std::ifstream file(inPath, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each check answers what went wrong, or "" when nothing did.
using Check = std::function<std::string()>;

std::string OneManagerWithoutAnEntryPoint() {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<VCppMemMgr*> managers(kThreads);
  std::vector<void*> blocks(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      blocks[i] = VMemory::NewPtr(64, 0);
      managers[i] = VObject::GetMainMemMgr();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    if (blocks[i] == nullptr) return "a thread got no block";
    if (managers[i] == nullptr || managers[i] != VObject::sCppMemMgr) return "threads saw different managers";
    VMemory::DisposePtr(blocks[i]);
  }
  // Made as the entry point makes it: from the bundle's choice, which
  // outside a bundle is the system allocator.
  if (VObject::sCppMemMgr->GetAllocatorKind() != VCppMemMgr::eAllocatorSystem) return "not the system allocator";
  return "";
}

std::string FileContent(const std::string& inFolder) {
  std::string content;
  for (int i = 0; i < 267; ++i) content += static_cast<char>('a' + i % 26);
  const std::string path = inFolder + "/notes.txt";
  std::ofstream(path, std::ios::binary) << content;
  VFile file(VString(path.c_str()), PosixPathStyle);
  VString text;
  VError error = file.GetContentAsString(text, VTC_UTF_8, eCRM_NONE);
  if (error != VE_OK || UTF8(text) != content)
    return "a 267-byte file read as " + std::to_string(text.GetLength()) + " characters";
  VFile copy(VString((inFolder + "/copy.txt").c_str()), PosixPathStyle);
  if (copy.SetContentAsString(VString("caf\xc3\xa9\n"), VTC_UTF_8, eCRM_LF, false) != VE_OK ||
      ReadFile(inFolder + "/copy.txt") != "caf\xc3\xa9\n")
    return "a text written to a file did not read back";
  return "";
}

std::string JSONText() {
  const char* text = R"({"name":"qorv","list":[1,2.5,{"ok":true}],"none":null})";
  VJSONValue parsed;
  if (VJSONImporter::ParseString(VString(text), parsed) != VE_OK || !parsed.IsObject()) return "JSON did not parse";
  VString back;
  if (parsed.Stringify(back) != VE_OK || UTF8(back) != text) return "parsed JSON wrote back as " + UTF8(back);
  VJSONValue made(JSON_object);
  made.GetObject()->SetProperty(VString("greeting"), VJSONValue(VString("a text longer than a string holds inline")));
  made.GetObject()->SetProperty(VString("count"), VJSONValue(3.0));
  back.Clear();
  if (made.Stringify(back) != VE_OK ||
      UTF8(back) != R"({"greeting":"a text longer than a string holds inline","count":3})")
    return "a JSON object built in code wrote as " + UTF8(back);
  return "";
}

std::string ErrorAsJSON() {
  VRefPtr<VErrorBase> error = AdoptRef(new VErrorBase(MakeVError(kCOMPONENT_QORV, 42)));
  VJSONValue value(error->CreateJSONObject());
  if (value.GetObject() != nullptr) value.GetObject()->Release();
  VString text;
  value.Stringify(text);
  if (UTF8(text).find(R"("errCode":42)") == std::string::npos) return "an error's JSON form was " + UTF8(text);
  return "";
}

std::string SystemReport() {
  VRefPtr<VJSONArray> partitions = AdoptRef(new VJSONArray);
  VSystem::GetDiskPartitionsInfos(*partitions);
  VJSONValue value(partitions.Get());
  VString text;
  value.Stringify(text);
  if (UTF8(text).find(R"("mountPoint":"/")") == std::string::npos) return "the disk report was " + UTF8(text);
  return "";
}

std::string BagAsXML() {
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  bag->SetAttribute(VString("name"), VString("qorv"));
  bag->SetAttribute(VString("size"), VLong(267));
  VRefPtr<VValueBag> child = AdoptRef(new VValueBag);
  child->SetAttribute(VString("kind"), VString("leaf"));
  bag->AddElement(VString("item"), child.Get());
  VString xml;
  bag->DumpXML(xml, VString("root"), false);
  const std::string text = UTF8(xml);
  for (const char* part : {"<root", "name=\"qorv\"", "size=\"267\"", "<item", "kind=\"leaf\"", "</root>"})
    if (text.find(part) == std::string::npos) return "a bag as XML lacks " + std::string(part) + ": " + text;
  return "";
}

std::string CommandLine() {
  std::vector<VString> args{VString("consumer"), VString("--count=3"), VString("-v"), VString("--name=qorv"),
                            VString("in.json"), VString("out.xml")};
  VCommandLineParser parser(args);
  bool verbose = false;
  int count = 0;
  VString name;
  std::vector<VString> files;
  parser.AddOption('v', VString("verbose"), VString("Say more"), verbose);
  parser.AddOption(' ', VString("count"), VString("How many"), count);
  parser.AddOption(' ', VString("name"), VString("Whose"), name);
  parser.SetFileArguments(files);
  if (parser.Parse() != 0 || !verbose || count != 3 || UTF8(name) != "qorv" || files.size() != 2 ||
      UTF8(files[1]) != "out.xml")
    return "the command line was not read";
  return "";
}

std::string ValueKinds() {
  for (ValueKind kind : {VK_BOOLEAN, VK_LONG, VK_LONG8, VK_REAL, VK_TIME, VK_DURATION, VK_STRING, VK_BLOB, VK_UUID,
                         VK_ARRAY_STRING, VK_BAG}) {
    std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(kind));
    if (value == nullptr || VValue::ValueInfoFromValueKind(kind) == nullptr)
      return "value kind " + std::to_string(static_cast<int>(kind)) + " is not registered";
  }
  return "";
}

// The platform halves compare inline through the collator, and destroy a
// library's bundle inline: both classes of the private layer are exported.
std::string InlineCalls() {
  XMacStringCompare compare("fr_FR");
  const UniChar accented[] = {0xE9};
  const UniChar plain[] = {'e'};
  if (!compare.IsValid()) return "no collator for fr_FR";
  if (!compare.EqualString(accented, 1, plain, 1, false) || compare.EqualString(accented, 1, plain, 1, true))
    return "the collator did not tell the accent apart only when asked";
  XMacLibrary library;
  if (library.GetBundle() != nullptr) return "a library not loaded has a bundle";
  return "";
}

// With a process object: its logger hands a record to a log file.
std::string LogFile(const std::string& inFolder) {
  VProcess process;
  if (!process.Init(VProcess::kInitWithLogger) || process.GetLogger() == nullptr) return "the process did not start";
  const std::string logs = inFolder + "/logs/";
  std::string lines;
  {
    VLog4jMsgFileLogger writer(VFolder(VString(logs.c_str()), PosixPathStyle), VString("consumer"));
    writer.Start();
    if (!writer.IsStarted()) return "the log file writer did not start";
    process.GetLogger()->LogMessage(EML_Information, VString("written by the consumer"), VString("consumer"));
    // The toolbox's errors are logged in words, with the file they are
    // about, with no text of its own given to it.
    std::ofstream(inFolder + "/bad.json") << R"({"list":[1,2,]})";
    for (const char* name : {"/bad.json", "/missing.json"}) {
      VFile file(VString((inFolder + name).c_str()), PosixPathStyle);
      VJSONValue value;
      value.LoadFromFile(&file);
    }
    process.GetLogger()->Flush();
    writer.Stop();
    lines = ReadFile(logs + "consumer_1.txt");
  }
  if (lines.find("INFO - written by the consumer") == std::string::npos) return "the log file holds: " + lines;
  for (const std::string& told : {std::string("The JSON text has a comma right before a closing bracket"),
                                  "The JSON text is not valid (" + inFolder + "/bad.json, line 1, position ",
                                  "The file " + inFolder + "/missing.json was not found."}) {
    if (lines.find(told) == std::string::npos) return "the log file does not say \"" + told + "\": " + lines;
  }
  return "";
}

[[maybe_unused]] std::string UpdaterVersion(const std::string& inUpdaterApp) {
  const std::string command = "'" + inUpdaterApp + "/Contents/MacOS/updater' --version";
  FILE* pipe = popen(command.c_str(), "r");
  char line[64] = {};
  bool read = pipe != nullptr && std::fgets(line, sizeof(line), pipe) != nullptr && std::strlen(line) >= 2;
  bool ended = pipe != nullptr && pclose(pipe) == 0;
  if (!read) return "the installed updater answers no version";
  if (!ended) return "the installed updater's --version failed";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer SCRATCH_FOLDER\n");
    return 2;
  }
  const std::string folder = argv[1];
  const struct {
    const char* name;
    Check check;
  } checks[] = {
      {"memory manager", OneManagerWithoutAnEntryPoint},
      {"file", [&] { return FileContent(folder); }},
      {"JSON", JSONText},
      {"error JSON", ErrorAsJSON},
      {"system report", SystemReport},
      {"bag XML", BagAsXML},
      {"command line", CommandLine},
      {"value kinds", ValueKinds},
      {"inline calls", InlineCalls},
      {"log file", [&] { return LogFile(folder); }},
#ifdef UPDATER_APP
      {"updater", [] { return UpdaterVersion(UPDATER_APP); }},
#endif
  };
  int failures = 0;
  for (const auto& c : checks) {
    const std::string failure = c.check();
    if (failure.empty()) continue;
    std::fprintf(stderr, "consumer: %s: %s\n", c.name, failure.c_str());
    ++failures;
  }
  if (failures == 0) std::printf("consumer: ok\n");
  return failures == 0 ? 0 : 1;
}
