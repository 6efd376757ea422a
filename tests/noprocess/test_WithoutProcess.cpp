// A program of one's own needs no set-up: no process object, no task. Each
// call here answers the same error code in such a program as it does once a
// process object exists, and that code is the one the task's error stack
// then tells in words, with the path the error is about. This program makes
// no process object before the first half of the test (it has no main of
// its own that would).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/VLog4jMsgFileLogger.h"
#include "app/VProcess.h"
#include "files/FileSystemDefs.h"
#include "files/VFSObjectIterator.h"
#include "files/VFile.h"
#include "files/VFolder.h"
#include "json/VJSONErrors.h"
#include "json/VJSONImporter.h"
#include "json/VJSONValue.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "values/VValueBag.h"
#include "xml_localization/VXMLBagHandler.h"
#include "xml_localization/VXMLParser.h"
#include "tests/TempFolder.h"

namespace qorv {
namespace {

// The code and the library's text for it, as a program with no error stack
// could tell it.
std::string Describe(VError inError) {
  if (inError == VE_OK) return "0";
  VRefPtr<VErrorBase> error = AdoptRef(new VErrorBase(inError));
  VString text;
  error->GetErrorDescription(text);
  const uint32_t component = ComponentOfVError(inError);
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8) name += static_cast<char>((component >> shift) & 0xFF);
  return "('" + name + "', " + std::to_string(NumberOfVError(inError)) + ") " + to_string(text);
}

VFile FileAt(const std::string& inPath) { return VFile(VString(inPath.c_str()), PosixPathStyle); }

// Runs first, while no process object exists: the texts the library has
// for its errors need no set-up, and what needs the process says so.
TEST(WithoutProcess, ErrorsAreToldInTheLibrarysWordsAndAWriterSaysWhyItCannotStart) {
  ASSERT_EQ(VProcess::sInstance, nullptr);
  struct Case {
    const char* fName;
    VError fError;
    const char* fPath;  // the error's "pathPosix", if any
    const char* fText;
  };
  const Case cases[] = {
      {"a missing file", VE_FILE_NOT_FOUND, "/x/settings.json", "The file /x/settings.json was not found."},
      // No path to name: the code stands rather than a text with a hole.
      {"a missing file, no path", VE_FILE_NOT_FOUND, nullptr, "Error code: 600 (qorv)"},
      {"a system error", MakePosixVError(ENOENT), nullptr, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    VErrorBase error(c.fError);
    if (c.fPath != nullptr) error.GetBag()->SetAttribute(StPackedDictionaryKey("pathPosix"), VString(c.fPath));
    VString text;
    error.GetErrorDescription(text);
    EXPECT_EQ(to_string(text), c.fText);
  }

  // A program with no process object has no error stack: a scope of its
  // own stays empty, and the code answered is what tells the failure.
  qorv::testing::TempFolder folder;
  {
    StErrorContextInstaller scope;
    VFile file = FileAt(folder / "missing.json");
    VJSONValue value;
    EXPECT_EQ(value.LoadFromFile(&file), VE_FILE_NOT_FOUND);
    ASSERT_NE(scope.GetContext(), nullptr);
    EXPECT_TRUE(scope.GetContext()->IsEmpty());
  }

  // The log file writer hands its lines over from the process's logger:
  // without one it starts nothing, makes no file, and keeps why.
  VLog4jMsgFileLogger writer(VFolder(VString((folder / "logs/").c_str()), PosixPathStyle), VString("app"));
  std::vector<VLogFileFailure> told;
  writer.SetFailureHandler([&told](const VLogFileFailure& inFailure) { told.push_back(inFailure); });
  writer.Start();
  EXPECT_FALSE(writer.IsStarted());
  EXPECT_FALSE(std::filesystem::exists(folder / "logs"));
  VLogFileFailure failure;
  ASSERT_TRUE(writer.GetFailure(failure));
  EXPECT_EQ(failure.fError, VLog4jMsgFileLogger::kNoProcessLogger) << std::strerror(failure.fError);
  EXPECT_EQ(failure.fPath, folder / "logs");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].fError, failure.fError);
  writer.Start(1);
  EXPECT_FALSE(writer.IsStarted());
  EXPECT_EQ(told.size(), 1u);
}

TEST(WithoutProcess, CallsAnswerTheErrorTheyAnswerWithOne) {
  ASSERT_EQ(VProcess::sInstance, nullptr);
  ASSERT_EQ(VTask::GetCurrent(), nullptr);
  qorv::testing::TempFolder folder;
  std::ofstream(folder / "bad.json") << R"({"list":[1,2,]})";
  const std::string missing = folder / "missing";
  const std::string missingFile = folder / "missing.json";
  // A file where a folder should be: no write gets through it.
  const std::string underAFile = folder / "bad.json/settings.txt";

  struct Case {
    const char* fName;
    VError fExpected;
    std::string fPath;  // what the error on the stack names
    std::function<VError()> fCall;
  };
  const std::vector<Case> cases = {
      {"JSON value from a missing file", VE_FILE_NOT_FOUND, missingFile,
       [&] {
         VFile file = FileAt(missingFile);
         VJSONValue value;
         return value.LoadFromFile(&file);
       }},
      {"JSON import of a missing file", VE_FILE_NOT_FOUND, missingFile,
       [&] {
         VFile file = FileAt(missingFile);
         VJSONValue value;
         return VJSONImporter::ParseFile(&file, value);
       }},
      {"JSON value from a bad file", VE_JSON_IMPORT_FAILED, folder / "bad.json",
       [&] {
         VFile file = FileAt(folder / "bad.json");
         VJSONValue value;
         return value.LoadFromFile(&file);
       }},
      {"listing of a missing folder", MakePosixVError(ENOENT), missing,
       [&] {
         VFolder gone(VString((missing + "/").c_str()), PosixPathStyle);
         VFileIterator it(&gone, FI_WANT_FILES);
         return it.GetError();
       }},
      {"text of a missing file", VE_FILE_NOT_FOUND, missingFile,
       [&] {
         VFile file = FileAt(missingFile);
         VString text;
         return file.GetContentAsString(text, VTC_UTF_8, eCRM_NATIVE);
       }},
      {"text into a path under a file", MakeVError(kCOMPONENT_QORV, 602), underAFile,
       [&] { return FileAt(underAFile).SetContentAsString(VString("x"), VTC_UTF_8, eCRM_NATIVE, false); }},
      {"bag from a missing XML file", VE_XML_FATAL_ERROR, folder / "missing.xml",
       [&] {
         VFile file = FileAt(folder / "missing.xml");
         VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
         return LoadBagFromXML(&file, VString("bag"), *bag, 0);
       }},
      {"bag from a bad XML text", VE_XML_FATAL_ERROR, "",
       [&] {
         VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
         return LoadBagFromXML(VString("<bag a='1'><item></bag>"), VString("bag"), *bag, 0);
       }},
  };

  std::vector<VError> without;
  for (const Case& c : cases) without.push_back(c.fCall());

  VProcess process;
  ASSERT_TRUE(process.Init(0));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.fName);
    VTask::FlushErrors();
    const VError with = c.fCall();
    EXPECT_EQ(with, c.fExpected) << "with a process object: " << Describe(with);
    EXPECT_EQ(without[i], with) << "without a process object: " << Describe(without[i]) << ", with one "
                                << Describe(with);
    // With a task, the same failure is told in words on its error stack.
    VErrorTaskContext* stack = VTask::GetErrorContext(false);
    ASSERT_NE(stack, nullptr);
    VErrorContext all;
    stack->GetErrors(all);
    ASSERT_FALSE(all.IsEmpty());
    bool told = false;
    std::string texts;
    for (VErrorBase* error : all.GetErrors()) {
      VString text;
      error->GetErrorDescription(text);
      texts += to_string(text) + "\n";
      if (error->GetError() == with) told = true;
    }
    EXPECT_TRUE(told) << texts;
    if (!c.fPath.empty()) {
      EXPECT_NE(texts.find(c.fPath), std::string::npos) << texts;
    }
  }
  VTask::FlushErrors();
}

}  // namespace
}  // namespace qorv
