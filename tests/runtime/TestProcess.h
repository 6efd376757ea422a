#pragma once
// A process object and a logger standing in for the real ones while a test
// runs, so that reports and scopes find a logger to hand their errors to.

#include <string>
#include <vector>

#include "app/ILogger.h"
#include "app/VLogger.h"
#include "app/VProcess.h"
#include "runtime/VErrorBase.h"
#include "values/VValueBag.h"

namespace qorv::testing {

// Records what it is handed, from the task that runs the test, in place of
// the logger's queue.
class TestLogger : public VLogger {
 public:
  ~TestLogger() override {
    for (const VValueBag* record : fRecords) record->Release();
  }
  bool ShouldLog(EMessageLevel inLevel) const override { return inLevel != EML_Debug || fDebugEnabled; }
  void LogBag(const VValueBag* inRecord) override {
    inRecord->Retain();
    fRecords.push_back(inRecord);
  }
  void LogMessage(EMessageLevel, const VString&, const VString&) override {}
  void LogErrorIfNecessary(VErrorBase* inError) override { fErrors.push_back(inError->GetError()); }
  void LogAssertIfNecessary(const char* inMessage, const char* inFile, int inLine) override {
    fAsserts.push_back(std::string(inMessage) + "|" + inFile + "|" + std::to_string(inLine));
  }

  bool fDebugEnabled = true;
  std::vector<const VValueBag*> fRecords;
  std::vector<VError> fErrors;
  std::vector<std::string> fAsserts;
};

// The process singleton for the life of the scope, with an optional logger
// and the international settings a start-up makes; the one it stood in for
// comes back after it. The test programs run under one, made by their main.
class TestProcess : public VProcess {
 public:
  explicit TestProcess(ILogger* inLogger = nullptr) : fOuter(sInstance) {
    fLogger.Set(inLogger);
    sInstance = this;
    InitIntlManager();
  }
  ~TestProcess() { sInstance = fOuter; }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

 private:
  VProcess* fOuter;
};

// No process object for the life of the scope, as before start-up.
class StNoProcess {
 public:
  StNoProcess() : fSaved(VProcess::sInstance) { VProcess::sInstance = nullptr; }
  ~StNoProcess() { VProcess::sInstance = fSaved; }
  StNoProcess(const StNoProcess&) = delete;
  StNoProcess& operator=(const StNoProcess&) = delete;

 private:
  VProcess* fSaved;
};

}  // namespace qorv::testing
