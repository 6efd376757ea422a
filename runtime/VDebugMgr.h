#pragma once
// The process-wide debug manager. Failed assertions, errors pushed without
// being silenced and debug messages may go to the assertion log beside the
// application bundle, to the process logger and to standard error; a
// handler decides whether to go on, break, quit or ignore such reports from
// now on.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VCriticalSection.h"
#include "runtime/VError.h"
#include "runtime/VSystem.h"

QORV_API_BEGIN
namespace qorv {

class VErrorBase;

// Debug state of one task.
class VDebugContext : public VObject {
 public:
  // The calling task's context; null on a thread that is no task.
  static VDebugContext* GetCurrent();

  // While on, reports on this task skip the file, the logger and the
  // handler.
  void StartLowLevelMode() { ++fLowLevelMode; }
  void StopLowLevelMode() { --fLowLevelMode; }
  bool IsLowLevelMode() const { return fLowLevelMode != 0; }

  // While off, a notifying handler answers "continue" without asking.
  void DisableNotifications() { ++fNotificationsOff; }
  void EnableNotifications() { --fNotificationsOff; }
  bool AreNotificationsDisabled() const { return fNotificationsOff != 0; }

  // While off, nothing breaks into the debugger on this task.
  void DisableBreaks() { ++fBreaksOff; }
  void EnableBreaks() { --fBreaksOff; }
  bool AreBreaksDisabled() const { return fBreaksOff != 0; }

  // Set while the manager handles a report of this task.
  bool IsReportInProgress() const { return fReportInProgress; }

 private:
  friend class VDebugMgr;

  int32_t fLowLevelMode = 0;
  int32_t fNotificationsOff = 0;
  int32_t fBreaksOff = 0;
  bool fReportInProgress = false;
};

// Asked about each assertion and error that is not ignored.
class IDebugMessageHandler : public IRefCountable {
 public:
  // Answers.
  static constexpr uint32_t kContinue = 0;
  // Break into the debugger; quits when debugging is not allowed.
  static constexpr uint32_t kBreak = 1;
  static constexpr uint32_t kQuit = 2;
  // Go on, and ignore this assertion (file and line) or error code from now on.
  static constexpr uint32_t kIgnoreThis = 3;
  // Go on, and ignore all assertions or all errors from now on.
  static constexpr uint32_t kIgnoreAll = 4;

  virtual uint32_t AssertFailed(VDebugContext& ioContext, const char* inMessage, const char* inFile,
                                int inLine) = 0;
  virtual uint32_t ErrorThrown(VDebugContext& ioContext, VErrorBase* inError) = 0;
};

// Asks the user about each assertion and error through a system notice
// with the buttons Retry, Ignore and Abort.
class VNotificationDebugMessageHandler : public VObject, public IDebugMessageHandler {
 public:
  uint32_t AssertFailed(VDebugContext& ioContext, const char* inMessage, const char* inFile, int inLine) override;
  uint32_t ErrorThrown(VDebugContext& ioContext, VErrorBase* inError) override;

  // Abort breaks, or quits where debugging is not allowed; Retry goes on;
  // any other answer ignores the report from now on.
  static uint32_t _TranslateNotificationResponse(ENotificationResponse inResponse);

 protected:
  // Shows the notice and waits for the answer.
  virtual ENotificationResponse _DisplayNotification(const VString& inTitle, const VString& inText);

 private:
  uint32_t _Ask(const VString& inTitle, const VString& inText);
};

// Kind of debugger the manager breaks into; 2, the platform's own.
using VDebuggerType = int32_t;

class VDebugMgr {
 public:
  // Lives until the process ends, so reports made from static destructors
  // still find it.
  static VDebugMgr& Get();

  // Enables the reports; true.
  bool Init();
  // Releases the handler, disables the reports and the assertion log, and
  // forgets the log's path.
  void DeInit();

  // Whether the caller should break into the debugger.
  bool AssertFailed(const char* inMessage, const char* inFile, int inLine);
  // Report of an error pushed without being silenced; a null error is not
  // reported.
  void ErrorThrown(VErrorBase* inError);
  void DebugMsg(const VString& inMessage);
  // Formatted with the string class's printf ("%S" and the others work
  // here, also in low-level mode).
  void DebugMsg(const char* inFormat, va_list inArgs);

  // Appends the text in UTF-8 to the assertion log, after the time and the
  // caller's stack when asked; nothing when the log cannot be opened.
  void WriteToAssertFile(const VString& inText, bool inWithTime, bool inWithStackCrawl);

  // Takes one reference to the handler and releases the previous one.
  void SetDebugMessageHandler(IDebugMessageHandler* inHandler);

  // Setters return the previous value.
  bool SetBreakOnAssert(bool inBreak);
  bool GetBreakOnAssert() const;
  bool SetBreakOnDebugMsg(bool inBreak);
  bool GetBreakOnDebugMsg() const;
  bool SetMessagesEnabled(bool inEnabled);
  bool GetMessagesEnabled() const;
  bool SetLogInDebugger(bool inLog);
  bool GetLogInDebugger() const;

  // Count up or down the calling task's low-level mode; nothing on a thread
  // that is no task.
  static void StartLowLevelMode();
  static void StopLowLevelMode();

  // Breaks into the debugger unless the calling task turned breaks off.
  // Without an attached debugger a trap would kill the process: nothing.
  static void Break();
  // Ends the process at once. The code is not 0: quitting from a report is
  // not a success.
  [[noreturn]] static void Abort();

  // Stores 2 when given a place; true.
  bool _GetDebuggerType(VDebuggerType* outType) const;

  static void fprintf_console(const char* inFormat, ...) __attribute__((format(printf, 1, 2)));
  static void vfprintf_console(const char* inFormat, va_list inArgs) __attribute__((format(printf, 1, 0)));

 private:
  friend class VDebugMgrTester;
  friend class VNotificationDebugMessageHandler;  // reads whether debugging is allowed

  VDebugMgr() = default;
  VDebugMgr(const VDebugMgr&) = delete;
  VDebugMgr& operator=(const VDebugMgr&) = delete;

  // The switches a report reads, copied under the lock.
  struct Switches {
    bool fDebuggingAllowed;
    bool fMessagesEnabled;
    bool fBreakOnAssert;
    bool fBreakOnDebugMsg;
    bool fBreakOnError;
    bool fLogInDebugger;
    bool fWriteAssertFile;
  };
  Switches _GetSwitches() const;
  bool _SetSwitch(bool VDebugMgr::*inSwitch, bool inValue);
  bool _GetSwitch(bool VDebugMgr::*inSwitch) const;
  // The handler with one reference for the caller, or null.
  IDebugMessageHandler* _RetainHandler() const;

  // Called with the lock held.
  FILE* _OpenAssertFile(bool inWithTime, bool inWithStackCrawl);
  const std::string& _GetAssertFilePath();
  // "<bundle path with its name's extension cut>_asserts.txt"; empty when
  // there is no bundle or the path would not fit.
  static std::string _AssertFilePathForBundle(std::string_view inBundlePath);

  static void _WriteToConsole(const VString& inText);
  // Whether a "TracerPid:" line of a /proc status text names a tracer.
  static bool _TracerPidIsSet(std::string_view inStatus);
  static bool _IsDebuggerAttached();

  mutable VCriticalSection fLock;
  bool fDebuggingAllowed = true;
  bool fMessagesEnabled = false;
  bool fBreakOnAssert = false;
  bool fBreakOnDebugMsg = false;
  bool fBreakOnError = false;
  bool fLogInDebugger = false;
  bool fWriteAssertFile = false;
  IDebugMessageHandler* fHandler = nullptr;
  std::vector<VString> fIgnoredAsserts;
  bool fIgnoreAllAsserts = false;
  std::set<VError> fIgnoredErrors;
  bool fIgnoreAllErrors = false;
  std::string fAssertFilePath;
  bool fAssertFileOpened = false;
  int32_t fRollCounter = 0;
};

}  // namespace qorv
QORV_API_END
