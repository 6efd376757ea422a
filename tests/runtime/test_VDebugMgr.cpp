/*
 * Checks what the process-wide debug manager does with assertions, thrown errors and debug
 * messages: which of them reach standard error, the logger, the log beside the bundle and the
 * installed handler, and how the handler's answer steers breaking, ignoring and quitting. The
 * manager is one shared object, so the fixture empties its state before and after its tests
 * through a friend-like tester that writes private fields. Errors enter by being pushed on the
 * calling task, assertions and messages by direct calls, and scripted handlers and a test logger
 * record what arrives. Tests of the log first set up a temporary bundle, then switch file writing
 * on after the manager is initialised. The last tests cover the debugger check and a break in a
 * traced child process.
 */
#include "runtime/VDebugMgr.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ILogger.h"
#include "app/VProcess.h"
#include "platform/PlatformBundle.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"
#include "tests/memory_strings/TempBundle.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "tests/runtime/TestProcess.h"
#include "tests/runtime/TaskTestSupport.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

namespace qorv {

// Sets the manager back to its start values and reaches what has no setter.
class VDebugMgrTester {
 public:
  // Shuts the manager down first, then restores the fields under its lock. The file-writing flag
  // and the messages switch are not assigned here, so a test that needs the log turns it on after
  // Init.
  static void Reset() {
    VDebugMgr& mgr = VDebugMgr::Get();
    mgr.DeInit();
    StLocker<VCriticalSection> lock(&mgr.fLock);
    mgr.fDebuggingAllowed = true;
    mgr.fBreakOnAssert = false;
    mgr.fBreakOnDebugMsg = false;
    mgr.fBreakOnError = false;
    mgr.fLogInDebugger = false;
    mgr.fIgnoredAsserts.clear();
    mgr.fIgnoreAllAsserts = false;
    mgr.fIgnoredErrors.clear();
    mgr.fIgnoreAllErrors = false;
    // Makes the next log entry count as the first of the process again, which starts the file anew
    // instead of appending. Together with the counter below, moved logs are numbered from 0 again.
    mgr.fAssertFileOpened = false;
    mgr.fRollCounter = 0;
  }
  static void SetWriteAssertFile(bool inWrite) { VDebugMgr::Get().fWriteAssertFile = inWrite; }
  static void SetDebuggingAllowed(bool inAllowed) { VDebugMgr::Get().fDebuggingAllowed = inAllowed; }
  static void SetBreakOnError(bool inBreak) { VDebugMgr::Get().fBreakOnError = inBreak; }
  static size_t CountIgnoredAsserts() {
    StLocker<VCriticalSection> lock(&VDebugMgr::Get().fLock);
    return VDebugMgr::Get().fIgnoredAsserts.size();
  }
  static size_t CountIgnoredErrors() {
    StLocker<VCriticalSection> lock(&VDebugMgr::Get().fLock);
    return VDebugMgr::Get().fIgnoredErrors.size();
  }
  static std::string PathForBundle(std::string_view inBundle) { return VDebugMgr::_AssertFilePathForBundle(inBundle); }
  static bool TracerPidIsSet(std::string_view inStatus) { return VDebugMgr::_TracerPidIsSet(inStatus); }
};

namespace {

using testing::Show;
using testing::TestLogger;
using testing::TestProcess;

// Both codes share a tag and differ only in the number, so ignoring one shows that the whole code
// is compared and not just the tag.
constexpr VError kCodeA = MakeVError(Tag("TsDM"), 1);
constexpr VError kCodeB = MakeVError(Tag("TsDM"), 2);

// Answers as told and counts what it was asked, from any task; may act
// during a call.
class ScriptedHandler : public IDebugMessageHandler {
 public:
  // A new handler carries one reference, which belongs to the test. The manager takes its own when
  // the handler is installed, so a test ends with Release on its share.
  explicit ScriptedHandler(uint32_t inAnswer) : fAnswer(inAnswer) {}
  // The hook runs before the mutex is taken: std::mutex is not recursive, and a hook that came
  // back here on the same thread would block itself. The mutex guards the text. inFile must not be
  // null, since it is appended to a std::string, so this also relies on the manager replacing null
  // texts.
  uint32_t AssertFailed(VDebugContext&, const char* inMessage, const char* inFile, int inLine) override {
    RunHook();
    std::lock_guard<std::mutex> lock(fLock);
    fLastAssert = std::string(inMessage) + "|" + inFile + "|" + std::to_string(inLine);
    ++fAsserts;
    return fAnswer;
  }
  // Needs no mutex, because the code and the count are atomics; the hook still comes first, as for
  // assertions.
  uint32_t ErrorThrown(VDebugContext&, VErrorBase* inError) override {
    RunHook();
    fLastError = inError->GetError();
    ++fErrors;
    return fAnswer;
  }

  // A copy runs: the hook may replace itself.
  void RunHook() {
    // An empty hook tests false and is skipped. Without the copy, a hook that sets fDuringCall to
    // null would destroy its own captures while still using them.
    if (std::function<void()> hook = fDuringCall) hook();
  }

  std::atomic<uint32_t> fAnswer;
  // Not guarded by the mutex, so the tests set it before they install the handler.
  std::function<void()> fDuringCall;
  std::atomic<int> fAsserts{0};
  std::atomic<int> fErrors{0};
  std::mutex fLock;
  std::string fLastAssert;
  std::atomic<VError> fLastError{VE_OK};
};

// The reference made by new is handed over with the push, and nothing here releases it. The push
// is what triggers the manager's report, and the error stays with the calling task until its
// errors are flushed.
void RaiseError(VError inError, const char* inMessage = "boom") {
  VTask::PushRetainedError(new VErrorUserGenerated(inError, VString(inMessage)));
}

// A file that cannot be opened gives an empty string, just like an empty file, so a search for
// expected text then fails instead of throwing.
std::string ReadFile(const std::filesystem::path& inPath) {
  std::ifstream in(inPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class VDebugMgrTest : public ::testing::Test {
 protected:
  // The order matters: state left by an earlier test is cleared before Init, and errors still on
  // this task are dropped so that they do not mix with those of the new test.
  void SetUp() override {
    VDebugMgrTester::Reset();
    VTask::FlushErrors();
    ASSERT_TRUE(VDebugMgr::Get().Init());
  }
  void TearDown() override {
    VTask::FlushErrors();
    VDebugMgrTester::Reset();
  }

  VDebugMgr& fMgr = VDebugMgr::Get();
};

TEST(VDebugMgrLogPath, CutsOnlyTheExtensionOfTheBundleName) {
  // The path is 5009 characters long, beyond the 4096 of Linux's PATH_MAX. The expected log name
  // is empty, so nothing may be written under a shortened name.
  const std::string tooLong = "/tmp/" + std::string(5000, 'x') + ".app";
  const struct {
    std::string bundle;
    std::string log;
  } cases[] = {
      {"/tmp/a.b/App", "/tmp/a.b/App_asserts.txt"},
      {"/tmp/x/App.app", "/tmp/x/App_asserts.txt"},
      {"/Applications/App.app", "/Applications/App_asserts.txt"},
      {"/tmp/x/App.v2.app", "/tmp/x/App.v2_asserts.txt"},
      {"/tmp/x/App.app/", "/tmp/x/App_asserts.txt"},
      {"/tmp/x/.hidden", "/tmp/x/.hidden_asserts.txt"},
      {"App.app", "App_asserts.txt"},
      // No bundle: nothing beside it.
      {"", ""},
      // Cut to fit, it would name another file.
      {tooLong, ""},
  };
  // Only a dot inside the last path component counts, and not one that starts it. So "App.v2.app"
  // loses ".app" alone, "a.b/App" loses nothing, and a slash at the end is dropped before the cut.
  for (const auto& c : cases) EXPECT_EQ(VDebugMgrTester::PathForBundle(c.bundle), c.log) << c.bundle;
}

TEST_F(VDebugMgrTest, DisabledReportsOnlyAnswerTheBreakSwitch) {
  testing::TempBundle bundle(std::nullopt, "App.app");
  VDebugMgrTester::SetWriteAssertFile(true);
  // The answer to break would make AssertFailed return true. With the break switch off the
  // expected result is false, so the first round of the loop below would expose a handler that was
  // asked after all.
  ScriptedHandler* handler = new ScriptedHandler(IDebugMessageHandler::kBreak);
  fMgr.SetDebugMessageHandler(handler);
  fMgr.SetLogInDebugger(true);
  EXPECT_TRUE(fMgr.SetMessagesEnabled(false));
  EXPECT_FALSE(fMgr.GetMessagesEnabled());

  ::testing::internal::CaptureStderr();
  for (bool breakOnAssert : {false, true}) {
    fMgr.SetBreakOnAssert(breakOnAssert);
    EXPECT_EQ(fMgr.AssertFailed("m", "f.cpp", 1), breakOnAssert);
  }
  RaiseError(kCodeA);
  fMgr.DebugMsg(VString("quiet\n"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(handler->fAsserts, 0);
  EXPECT_EQ(handler->fErrors, 0);
  EXPECT_FALSE(std::filesystem::exists(bundle.GetFolder() / "App_asserts.txt"));
  handler->Release();
}

TEST_F(VDebugMgrTest, SwitchSettersReturnThePreviousValue) {
  VDebugMgr& mgr = fMgr;
  const struct {
    std::function<bool(bool)> set;
    std::function<bool()> get;
  } switches[] = {
      {[&](bool b) { return mgr.SetBreakOnAssert(b); }, [&] { return mgr.GetBreakOnAssert(); }},
      {[&](bool b) { return mgr.SetBreakOnDebugMsg(b); }, [&] { return mgr.GetBreakOnDebugMsg(); }},
      {[&](bool b) { return mgr.SetLogInDebugger(b); }, [&] { return mgr.GetLogInDebugger(); }},
      {[&](bool b) { return mgr.SetMessagesEnabled(b); }, [&] { return mgr.GetMessagesEnabled(); }},
  };
  // Starts from whatever value the switch holds, so no default is assumed. From false: setting
  // true returns false, reading gives true, and setting false returns true and restores the start.
  for (const auto& s : switches) {
    const bool start = s.get();
    EXPECT_EQ(s.set(!start), start);
    EXPECT_EQ(s.get(), !start);
    EXPECT_EQ(s.set(start), !start);
  }
}

TEST_F(VDebugMgrTest, AssertAnswersDecideTheResultAndTheIgnoredAssertions) {
  // Without a handler the break switch decides.
  for (bool breakOnAssert : {false, true}) {
    fMgr.SetBreakOnAssert(breakOnAssert);
    EXPECT_EQ(fMgr.AssertFailed("m", "f.cpp", 1), breakOnAssert);
  }
  fMgr.SetBreakOnAssert(true);

  // Only answer 1 breaks. Answers 3 and 4 also silence later reports, and 9, which has no special
  // effect here, behaves like 0.
  const struct {
    uint32_t answer;
    bool result;
  } answers[] = {{0, false}, {1, true}, {3, false}, {4, false}, {9, false}};
  for (const auto& a : answers) {
    // Each answer needs empty ignore lists, or what was silenced after 3 would still be silent for
    // 4 and 9. The reset also turns the break switch off, so it is set again: a false result then
    // comes from the answer overruling the switch.
    VDebugMgrTester::Reset();
    fMgr.Init();
    fMgr.SetBreakOnAssert(true);
    ScriptedHandler* handler = new ScriptedHandler(a.answer);
    fMgr.SetDebugMessageHandler(handler);
    EXPECT_EQ(fMgr.AssertFailed("cond", "f.cpp", 10), a.result) << a.answer;
    EXPECT_EQ(handler->fLastAssert, "cond|f.cpp|10");
    // The same assertion again, then one from another line.
    fMgr.AssertFailed("cond", "f.cpp", 10);
    fMgr.AssertFailed("cond", "f.cpp", 11);
    const int expected = a.answer == 3 ? 2 : a.answer == 4 ? 1 : 3;
    EXPECT_EQ(handler->fAsserts, expected) << a.answer;
    if (a.answer == 3 || a.answer == 4) {
      // An ignored assertion returns false even though the break switch is on and no handler is
      // asked.
      EXPECT_FALSE(fMgr.AssertFailed("cond", "f.cpp", 10));
    }
    handler->Release();
  }
}

TEST_F(VDebugMgrTest, NullAssertionTextsAreReportedEmpty) {
  TestLogger logger;
  TestProcess process(&logger);
  ScriptedHandler* handler = new ScriptedHandler(IDebugMessageHandler::kIgnoreThis);
  fMgr.SetDebugMessageHandler(handler);
  fMgr.SetLogInDebugger(true);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(fMgr.AssertFailed(nullptr, nullptr, 5));
  // The separators stay, so the missing condition and file show as empty fields before the line
  // number.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Assert Failed: , , 5\n");
  EXPECT_EQ(handler->fLastAssert, "||5");
  ASSERT_EQ(logger.fAsserts.size(), 1u);
  EXPECT_EQ(logger.fAsserts[0], "||5");
  handler->Release();
}

// The logger is the witness here. Comparing its whole list catches a doubled report as well as a
// missing one.
TEST_F(VDebugMgrTest, AnErrorWithoutHandlerIsLoggedOnceAndDoesNotBreak) {
  TestLogger logger;
  TestProcess process(&logger);
  RaiseError(kCodeA);
  EXPECT_EQ(logger.fErrors, std::vector<VError>{kCodeA});
  // An error silenced by its scope is not reported.
  {
    StErrorContextInstaller silent(false, true);
    RaiseError(kCodeB);
  }
  EXPECT_EQ(logger.fErrors, std::vector<VError>{kCodeA});
}

TEST_F(VDebugMgrTest, ErrorAnswersIgnoreOneCodeOrAll) {
  testing::TempBundle bundle(std::nullopt, "App.app");
  VDebugMgrTester::SetWriteAssertFile(true);
  const std::filesystem::path log = bundle.GetFolder() / "App_asserts.txt";
  TestLogger logger;
  TestProcess process(&logger);

  ScriptedHandler* handler = new ScriptedHandler(IDebugMessageHandler::kIgnoreThis);
  fMgr.SetDebugMessageHandler(handler);
  // The first report of a code is still delivered in full, because the answer to ignore it only
  // exists afterwards. So "first" reaches file, logger and handler, "second" with the same code
  // reaches none of them, and "third" passes because its code is new: 2 calls and 2 ignored codes.
  RaiseError(kCodeA, "first");
  RaiseError(kCodeA, "second");
  RaiseError(kCodeB, "third");
  EXPECT_EQ(handler->fErrors, 2);
  EXPECT_EQ(handler->fLastError, kCodeB);
  EXPECT_EQ(logger.fErrors, (std::vector<VError>{kCodeA, kCodeB}));
  EXPECT_EQ(VDebugMgrTester::CountIgnoredErrors(), 2u);
  std::string text = ReadFile(log);
  EXPECT_NE(text.find("Error: first\n"), std::string::npos);
  EXPECT_EQ(text.find("Error: second\n"), std::string::npos);

  // Ignoring all: nothing reaches the file, the logger or the handler.
  VDebugMgrTester::Reset();
  fMgr.Init();
  VDebugMgrTester::SetWriteAssertFile(true);
  // The reset touches only the manager, so the logger's list and the handler's count are cleared
  // by hand before the second half counts again.
  logger.fErrors.clear();
  handler->fAnswer = IDebugMessageHandler::kIgnoreAll;
  handler->fErrors = 0;
  fMgr.SetDebugMessageHandler(handler);
  RaiseError(kCodeA, "fourth");
  RaiseError(kCodeB, "fifth");
  EXPECT_EQ(handler->fErrors, 1);
  EXPECT_EQ(logger.fErrors, std::vector<VError>{kCodeA});
  text = ReadFile(log);
  EXPECT_NE(text.find("Error: fourth\n"), std::string::npos);
  EXPECT_EQ(text.find("fifth"), std::string::npos);
  handler->Release();
}

TEST_F(VDebugMgrTest, AnswersThatQuitEndTheProcessWithAFailureCode) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // In this style the death test starts the test program afresh for the child instead of going on
  // in a bare fork, which matters once threads exist. The old style is put back after the loop
  // because the flag is global.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    uint32_t answer;
    bool debuggingAllowed;
    bool byError;
  } cases[] = {
      {IDebugMessageHandler::kQuit, true, false},
      {IDebugMessageHandler::kBreak, false, false},
      {IDebugMessageHandler::kQuit, true, true},
      {IDebugMessageHandler::kBreak, false, true},
  };
  for (const auto& c : cases) {
    // The child leaves with 0 if the report returns, which fails the expected failure code. A
    // break answer ends the process too when debugging is not allowed, for assertions and errors
    // alike.
    EXPECT_EXIT(
        {
          VDebugMgrTester::SetDebuggingAllowed(c.debuggingAllowed);
          fMgr.SetDebugMessageHandler(new ScriptedHandler(c.answer));
          if (c.byError) {
            RaiseError(kCodeA);
          } else {
            fMgr.AssertFailed("m", "f.cpp", 1);
          }
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), "")
        << c.answer << " " << c.byError;
  }
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(VDebugMgrTest, AReportRaisedWhileHandlingOneIsNotHandledAgain) {
  fMgr.SetBreakOnAssert(true);
  ScriptedHandler* handler = new ScriptedHandler(IDebugMessageHandler::kContinue);
  bool innerResult = false;
  handler->fDuringCall = [&] {
    // The hook clears itself first, so the later report at the end of the test does not run it
    // again. The inner assertion and error are then raised while the report of kCodeA is still in
    // progress on this task.
    handler->fDuringCall = nullptr;
    innerResult = fMgr.AssertFailed("inner", "g.cpp", 2);
    RaiseError(kCodeB);
  };
  fMgr.SetDebugMessageHandler(handler);
  RaiseError(kCodeA);
  EXPECT_EQ(handler->fErrors, 1);
  EXPECT_EQ(handler->fAsserts, 0);
  // Only the break decision applies to the inner report.
  EXPECT_TRUE(innerResult);
  // The mark is gone once the report ends.
  EXPECT_FALSE(VDebugContext::GetCurrent()->IsReportInProgress());
  // The break switch is still on, so false can only come from the handler's answer to continue: it
  // is being asked again.
  EXPECT_FALSE(fMgr.AssertFailed("next", "g.cpp", 3));
  EXPECT_EQ(handler->fAsserts, 1);
  handler->Release();
}

TEST_F(VDebugMgrTest, AHandlerReplacedDuringItsCallLivesUntilItAnswers) {
  ScriptedHandler* handler = new ScriptedHandler(IDebugMessageHandler::kContinue);
  // The handler is uninstalled while its own AssertFailed is running. After the hook it still
  // locks its mutex, writes its text and reads its answer, so the manager must keep a reference of
  // its own across the call.
  handler->fDuringCall = [this] { fMgr.SetDebugMessageHandler(nullptr); };
  fMgr.SetDebugMessageHandler(handler);
  // The manager's reference is the last one.
  handler->Release();
  EXPECT_FALSE(fMgr.AssertFailed("m", "f.cpp", 1));
  // The handler is gone; the next report has none.
  fMgr.SetBreakOnAssert(true);
  EXPECT_TRUE(fMgr.AssertFailed("m", "f.cpp", 1));
}

TEST_F(VDebugMgrTest, LowLevelModeSkipsTheLoggerTheFileAndTheHandler) {
  testing::TempBundle bundle(std::nullopt, "App.app");
  VDebugMgrTester::SetWriteAssertFile(true);
  TestLogger logger;
  TestProcess process(&logger);
  ScriptedHandler* handler = new ScriptedHandler(IDebugMessageHandler::kContinue);
  fMgr.SetDebugMessageHandler(handler);
  fMgr.SetLogInDebugger(true);

  // The mode belongs to the calling task's context, so it must be stopped again before the test
  // ends or it would stay on for whatever this task runs next.
  VDebugMgr::StartLowLevelMode();
  EXPECT_TRUE(VDebugContext::GetCurrent()->IsLowLevelMode());
  ::testing::internal::CaptureStderr();
  fMgr.AssertFailed("m", "f.cpp", 1);
  RaiseError(kCodeA);
  fMgr.DebugMsg(VString("low\n"));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  VDebugMgr::StopLowLevelMode();
  EXPECT_FALSE(VDebugContext::GetCurrent()->IsLowLevelMode());

  // Standard error still gets the assertion line and the message.
  EXPECT_EQ(printed, "Assert Failed: m, f.cpp, 1\nlow\n");
  EXPECT_EQ(handler->fAsserts + handler->fErrors, 0);
  EXPECT_TRUE(logger.fAsserts.empty());
  EXPECT_TRUE(logger.fErrors.empty());
  EXPECT_TRUE(logger.fRecords.empty());
  EXPECT_FALSE(std::filesystem::exists(bundle.GetFolder() / "App_asserts.txt"));
  handler->Release();
}

TEST_F(VDebugMgrTest, DebugMessagesGoToTheLoggerWithoutTheirLineEnd) {
  TestLogger logger;
  TestProcess process(&logger);
  fMgr.SetLogInDebugger(true);
  ::testing::internal::CaptureStderr();
  fMgr.DebugMsg(VString("hello\n"));
  // An empty message has no line end to cut. It prints nothing but still makes a record, which is
  // why two are expected below.
  fMgr.DebugMsg(VString(""));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "hello\n");
  ASSERT_EQ(logger.fRecords.size(), 2u);
  const VValueBag* record = logger.fRecords[0];
  VString message;
  VLong level;
  ASSERT_TRUE(record->GetAttribute(ILoggerBagKeys::message, message));
  ASSERT_TRUE(record->GetAttribute(ILoggerBagKeys::level, level));
  EXPECT_EQ(Show(message), "hello");
  EXPECT_EQ(level.Get(), 3);
  ASSERT_TRUE(logger.fRecords[1]->GetAttribute(ILoggerBagKeys::message, message));
  EXPECT_EQ(Show(message), "");

  // A logger that leaves out DEBUG gets nothing.
  logger.fDebugEnabled = false;
  fMgr.SetLogInDebugger(false);
  fMgr.DebugMsg(VString("dropped\n"));
  EXPECT_EQ(logger.fRecords.size(), 2u);
}

// The manager takes a va_list, so this builds one from ordinary arguments. The compiler does not
// check them against the format: %S expects the address of a VString.
void FormattedDebugMsg(const char* inFormat, ...) {
  va_list args;
  va_start(args, inFormat);
  VDebugMgr::Get().DebugMsg(inFormat, args);
  va_end(args);
}

TEST_F(VDebugMgrTest, FormattedDebugMessagesTakeTheToolboxConversionsInEveryMode) {
  TestLogger logger;
  TestProcess process(&logger);
  fMgr.SetLogInDebugger(true);
  // The literal is split because a hex escape takes in as many hex digits as follow, and the
  // letter e is one: unsplit, it would be read as part of the escape.
  const VString name("n\xC3\xA9" "e");
  for (bool lowLevel : {false, true}) {
    if (lowLevel) VDebugMgr::StartLowLevelMode();
    ::testing::internal::CaptureStderr();
    FormattedDebugMsg("%S=%d\n", &name, 7);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "n\xC3\xA9" "e=7\n") << lowLevel;
    if (lowLevel) VDebugMgr::StopLowLevelMode();
  }
  // Both modes printed the same text, but only the normal round reached the logger, so there is 1
  // record and not 2.
  EXPECT_EQ(logger.fRecords.size(), 1u);
  // Disabled: not even standard error.
  fMgr.SetMessagesEnabled(false);
  ::testing::internal::CaptureStderr();
  FormattedDebugMsg("%d\n", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Answers as told and remembers the notices it was to show.
class ScriptedNotifications : public VNotificationDebugMessageHandler {
 public:
  ENotificationResponse fResponse = ENR_Retry;
  std::vector<std::pair<std::string, std::string>> fShown;

 protected:
  // Replaces only the display step. The title and text built by the base class and its translation
  // of the answer still run, so they are what the test sees.
  ENotificationResponse _DisplayNotification(const VString& inTitle, const VString& inText) override {
    fShown.emplace_back(Show(inTitle), Show(inText));
    return fResponse;
  }
};

TEST_F(VDebugMgrTest, TheNotificationHandlerAsksThroughANoticeAndTranslatesTheAnswer) {
  const struct {
    ENotificationResponse response;
    bool debuggingAllowed;
    uint32_t answer;
  } translations[] = {
      {ENR_Abort, true, IDebugMessageHandler::kBreak},    {ENR_Abort, false, IDebugMessageHandler::kQuit},
      {ENR_Retry, true, IDebugMessageHandler::kContinue}, {ENR_Retry, false, IDebugMessageHandler::kContinue},
      {ENR_Ignore, true, IDebugMessageHandler::kIgnoreThis}, {ENR_None, true, IDebugMessageHandler::kIgnoreThis},
      {ENR_Dismissed, false, IDebugMessageHandler::kIgnoreThis}, {ENR_OK, true, IDebugMessageHandler::kIgnoreThis},
  };
  for (const auto& t : translations) {
    // The translation reads this flag from the manager and not from an argument. Abort depends on
    // it: break when debugging is allowed, quit when it is not.
    VDebugMgrTester::SetDebuggingAllowed(t.debuggingAllowed);
    EXPECT_EQ(VNotificationDebugMessageHandler::_TranslateNotificationResponse(t.response), t.answer)
        << t.response << " " << t.debuggingAllowed;
  }
  // The last row of the table may leave either value behind, and the Abort answer below must
  // translate to a break.
  VDebugMgrTester::SetDebuggingAllowed(true);

  ScriptedNotifications* handler = new ScriptedNotifications;
  VDebugContext& context = *VDebugContext::GetCurrent();
  EXPECT_EQ(handler->AssertFailed(context, "x > 0", "here.cpp", 42), IDebugMessageHandler::kContinue);
  VErrorUserGenerated error(kCodeA, VString("boom"));
  handler->fResponse = ENR_Abort;
  EXPECT_EQ(handler->ErrorThrown(context, &error), IDebugMessageHandler::kBreak);
  // The doubled backslash stands for the six visible characters of an escape, as Show gives them,
  // and not for a line break. The text that the plain handler prints further down has a true line
  // break.
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"Assert Failed", "Condition: x > 0\\u000AFile: here.cpp, 42"},
      {"Error Thrown", "Error: boom\\u000A"},
  };
  EXPECT_EQ(handler->fShown, shown);

  // With the task's notifications off: go on, showing nothing.
  context.DisableNotifications();
  EXPECT_EQ(handler->AssertFailed(context, "m", "f.cpp", 1), IDebugMessageHandler::kContinue);
  EXPECT_EQ(handler->ErrorThrown(context, &error), IDebugMessageHandler::kContinue);
  // Must be undone before the installed handler is tried, since the setting sits in this task's
  // context and would suppress the notice counted there.
  context.EnableNotifications();
  EXPECT_EQ(handler->fShown.size(), 2u);

  // Installed, it is asked once about an assertion answered with Ignore.
  handler->fResponse = ENR_Ignore;
  fMgr.SetDebugMessageHandler(handler);
  EXPECT_FALSE(fMgr.AssertFailed("m", "f.cpp", 1));
  EXPECT_FALSE(fMgr.AssertFailed("m", "f.cpp", 1));
  // Two notices came from the direct calls and one from the first installed report; the repeated
  // assertion was already ignored.
  EXPECT_EQ(handler->fShown.size(), 3u);
  handler->Release();

  // With nobody to ask, the notice takes its default button, Retry: go on.
  VNotificationDebugMessageHandler plain;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(plain.AssertFailed(context, "m", "f.cpp", 1), IDebugMessageHandler::kContinue);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Assert Failed\nCondition: m"), std::string::npos);
}

// The frame that reported; kept out of line so that its return address is
// the first frame of the log's crawl.
[[gnu::noinline]] void AssertFromHere() {
  VDebugMgr::Get().AssertFailed("x > 0", "here.cpp", 42);
  // Keeps the call above from being the last action of the function. As a tail call it could
  // become a plain jump, and this frame would be missing from the crawl.
  asm volatile("");
}

// The addresses of the "  :: frame N: ... [0x...]" lines, in order, with
// their numbers.
std::vector<std::pair<unsigned, uintptr_t>> FrameLines(const std::string& inText) {
  std::vector<std::pair<unsigned, uintptr_t>> frames;
  std::istringstream lines(inText);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned number = 0;
    // Lines that do not begin like a frame are skipped. "  :: frame 3: f [0x4010]" gives 3 and
    // 0x4010.
    if (std::sscanf(line.c_str(), "  :: frame %u:", &number) != 1) continue;
    // Searches from the end, so brackets in a symbol name do not mislead it. The substring skips
    // the bracket but keeps 0x, which std::stoull accepts in base 16, stopping at the closing
    // bracket. A frame without an address gets 0.
    const size_t open = line.rfind("[0x");
    frames.emplace_back(number, open == std::string::npos ? 0 : std::stoull(line.substr(open + 1), nullptr, 16));
  }
  return frames;
}

TEST_F(VDebugMgrTest, TheFirstEntryOfAProcessStartsTheLogAndLaterOnesAppend) {
  testing::TempBundle bundle(std::nullopt, "a.b/App");
  const std::filesystem::path log = bundle.GetFolder() / "a.b" / "App_asserts.txt";
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // manager opens the file.
  std::ofstream(log) << "left by an earlier process\n";
  VDebugMgrTester::SetWriteAssertFile(true);

  AssertFromHere();
  std::string text = ReadFile(log);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("Qz log file opened on ", 0), 0u) << text;
  EXPECT_EQ(text.find("earlier"), std::string::npos);
  const size_t entry = text.find("\n\n\n");
  ASSERT_NE(entry, std::string::npos) << text;
  EXPECT_NE(text.find("\nAssert Failed: x > 0, here.cpp, 42\n"), std::string::npos) << text;

  // Up to 8 frames, numbered down to 0, the first one in the reporter.
  const auto frames = FrameLines(text);
  ASSERT_FALSE(frames.empty()) << text;
  ASSERT_LE(frames.size(), 8u);
  // With three frames the numbers run 2, 1, 0, so the reporter's frame comes first and has the
  // highest number.
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].first, frames.size() - 1 - i);
  // A function's address is where its code begins, so the return address of the call inside it
  // must be larger. The bound of 512 bytes leaves room for so short a body while still excluding
  // distant code.
  const uintptr_t reporter = reinterpret_cast<uintptr_t>(&AssertFromHere);
  EXPECT_GT(frames[0].second, reporter) << text;
  EXPECT_LT(frames[0].second, reporter + 512) << text;

  fMgr.DebugMsg(VString("second entry\n"));
  text = ReadFile(log);
  EXPECT_EQ(text.rfind("Qz log file opened on ", 0), 0u);
  EXPECT_NE(text.find("Assert Failed: x > 0"), std::string::npos);
  EXPECT_NE(text.find("second entry\n"), std::string::npos);
  // The search starts at 1 to pass over the header at 0. Finding no other shows that the second
  // entry was appended without opening the log anew.
  EXPECT_EQ(text.find("Qz log file opened on ", 1), std::string::npos);
}

TEST_F(VDebugMgrTest, ALogPastTenMebibytesIsMovedAsideWithACounter) {
  testing::TempBundle bundle(std::nullopt, "App.app");
  const std::filesystem::path log = bundle.GetFolder() / "App_asserts.txt";
  VDebugMgrTester::SetWriteAssertFile(true);
  // The file must exist before it can be resized, and this entry also uses up the fresh start that
  // the first write of a process makes.
  fMgr.WriteToAssertFile(VString("one\n"), false, false);
  constexpr uintmax_t kLimit = 10 * 1024 * 1024;

  // At the limit the log stays.
  std::filesystem::resize_file(log, kLimit);
  // The log is exactly 10485760 bytes when this write begins and grows past the limit by it. No
  // move happens, so the size counts as it was before the entry, and only a larger one triggers
  // the move.
  fMgr.WriteToAssertFile(VString("two\n"), false, false);
  EXPECT_FALSE(std::filesystem::exists(log.string() + "0"));

  const struct {
    const char* suffix;
    const char* header;
  } rolls[] = {{"0", "2 nth log opened on "}, {"1", "3 nth log opened on "}};
  for (const auto& r : rolls) {
    std::filesystem::resize_file(log, kLimit + 1);
    fMgr.WriteToAssertFile(VString("next\n"), false, false);
    // The moved file keeps its size of one byte over the limit, which shows that the new entry
    // went into the new log. The number in the header is the suffix plus 2.
    EXPECT_EQ(std::filesystem::file_size(log.string() + r.suffix), kLimit + 1) << r.suffix;
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind(r.header, 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 5), "next\n");
  }
}

TEST_F(VDebugMgrTest, ALogThatCannotBeMovedAsideKeepsGrowing) {
  testing::TempBundle bundle(std::nullopt, "App.app");
  const std::filesystem::path log = bundle.GetFolder() / "App_asserts.txt";
  VDebugMgrTester::SetWriteAssertFile(true);
  fMgr.WriteToAssertFile(VString("one\n"), false, false);
  constexpr uintmax_t kLimit = 10 * 1024 * 1024;
  std::filesystem::resize_file(log, kLimit + 1);
  // A folder in the way of the moved name makes the move fail.
  std::filesystem::create_directories(log.string() + "0/inside");
  fMgr.WriteToAssertFile(VString("two\n"), false, false);
  // One byte over the limit plus the 4 of "two\n": the entry is appended without a new header, and
  // the old content stays.
  EXPECT_EQ(std::filesystem::file_size(log), kLimit + 5);
  EXPECT_TRUE(std::filesystem::exists(log.string() + "0/inside"));
}

TEST_F(VDebugMgrTest, WithoutABundleNoLogIsWritten) {
  // An empty path stands for having no bundle. The override is global, so the checks that follow
  // are of the kind that let the test run on to the line that removes it.
  platform::SetMainBundlePathForTests(std::string());
  VDebugMgrTester::SetWriteAssertFile(true);
  // This is the name an empty bundle path would produce in the working directory. Such a file may
  // already exist, so the test compares before and after instead of expecting none.
  const bool before = std::filesystem::exists("_asserts.txt");
  EXPECT_FALSE(fMgr.AssertFailed("m", "f.cpp", 1));
  fMgr.DebugMsg(VString("msg\n"));
  EXPECT_EQ(std::filesystem::exists("_asserts.txt"), before);
  platform::SetMainBundlePathForTests(std::nullopt);
}

TEST_F(VDebugMgrTest, SwitchesAndIgnoreListsChangeSafelyFromManyTasks) {
  ScriptedHandler* ignoring = new ScriptedHandler(IDebugMessageHandler::kIgnoreThis);
  ScriptedHandler* other = new ScriptedHandler(IDebugMessageHandler::kIgnoreThis);
  constexpr int kThreads = 8;
  constexpr int kRounds = 100;
  testing::RunOnTasks(kThreads, [&](int t) {
    // A file name for each task and a line for each round make 8 * 100 = 800 different assertions.
    // Each is therefore asked about once, by whichever handler is installed at that moment.
    const std::string file = "thread" + std::to_string(t) + ".cpp";
    for (int i = 0; i < kRounds; ++i) {
      fMgr.SetBreakOnAssert(i % 2 == 0);
      fMgr.SetLogInDebugger(false);
      fMgr.SetDebugMessageHandler(i % 2 == 0 ? ignoring : other);
      fMgr.AssertFailed("m", file.c_str(), i);
      // The numbers of the tasks do not overlap, because i stays below 100: task 3 in round 7
      // gives 307. The flush that follows keeps the task's errors from piling up.
      RaiseError(MakeVError(Tag("TsDM"), t * kRounds + i));
      VTask::FlushErrors();
    }
  });
  EXPECT_EQ(VDebugMgrTester::CountIgnoredAsserts(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(VDebugMgrTester::CountIgnoredErrors(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(ignoring->fAsserts + other->fAsserts, kThreads * kRounds);
  fMgr.SetDebugMessageHandler(nullptr);
  // Only the test's own references may remain. The handlers were swapped while other tasks could
  // be calling them, so a reference kept for a call and not returned would show here.
  EXPECT_EQ(ignoring->GetRefCount(), 1u);
  EXPECT_EQ(other->GetRefCount(), 1u);
  ignoring->Release();
  other->Release();
}

TEST(VDebugMgrBreak, ReadsTheTracerFromTheProcessStatus) {
  // On Linux a tracer id of 0 means that nobody traces the process. 10 and 00 show that the whole
  // number decides and not one digit, and the odd process name shows that the field must start a
  // line. A missing field counts as not traced.
  const struct {
    const char* status;
    bool traced;
  } cases[] = {
      {"Name:\tapp\nState:\tR\nTracerPid:\t0\nUid:\t0\n", false},
      {"Name:\tapp\nTracerPid:\t4321\n", true},
      {"TracerPid:\t10", true},
      {"TracerPid:\t00", false},
      {"Name:\tTracerPid:\t7\nTracerPid:\t0\n", false},
      {"Name:\tapp\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(VDebugMgrTester::TracerPidIsSet(c.status), c.traced) << c.status;
}

TEST(VDebugMgrBreak, WithoutADebuggerNothingHappens) {
  // This test does not use the fixture, so it prepares the manager itself and resets it at the
  // end, or its break switches would carry over.
  VDebugMgrTester::Reset();
  VDebugMgr::Get().Init();
  VDebugMgrTester::SetBreakOnError(true);
  VDebugMgr::Get().SetBreakOnDebugMsg(true);
  // The traced test below shows that a break raises SIGTRAP, whose default action ends an untraced
  // process. Getting to the end of the test is thus the proof that it was held back.
  VDebugMgr::Break();
  RaiseError(kCodeA);
  VDebugMgr::Get().DebugMsg(VString("still here"));
  VTask::FlushErrors();
  VDebugMgrTester::Reset();
  SUCCEED();
}

// A child traced by this process breaks only where its breaks are on.
TEST(VDebugMgrBreak, ATracedTaskStopsAtABreakUnlessItsBreaksAreOff) {
  // The child reports its progress through the pipe: "1" once it has passed the break that was
  // turned off, "2" once it has been resumed after the other.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    // Makes the parent the tracer, so a signal stops the child and is reported there. Exit code 3
    // tells the parent that tracing was refused, which skips the test instead of failing it.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(3);
    VDebugContext* context = VDebugContext::GetCurrent();
    context->DisableBreaks();
    VDebugMgr::Break();
    context->EnableBreaks();
    if (write(pipeFds[1], "1", 1) != 1) _exit(4);
    VDebugMgr::Break();
    if (write(pipeFds[1], "2", 1) != 1) _exit(4);
    // Leaves without running exit handlers or flushing output buffers inherited from the test
    // process, which would otherwise act twice.
    _exit(0);
  }
  // The parent must give up its copy of the write end, because a reader sees the end of a pipe
  // only when no writer is left.
  close(pipeFds[1]);
  int status = 0;
  // For a traced child waitpid returns on a stop as well as on an exit, without asking for stops.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
    close(pipeFds[0]);
    GTEST_SKIP() << "tracing is not allowed here";
  }
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  EXPECT_EQ(WSTOPSIG(status), SIGTRAP);
  char seen[3] = {};
  EXPECT_EQ(read(pipeFds[0], seen, 1), 1);
  EXPECT_EQ(seen[0], '1');
  // Let it go on without the signal.
  ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Asks for up to two bytes and expects one, so that an extra byte would be noticed. The child
  // has exited by now, and its "2" is still waiting in the pipe.
  EXPECT_EQ(read(pipeFds[0], seen + 1, 2), 1);
  EXPECT_EQ(seen[1], '2');
  close(pipeFds[0]);
}

}  // namespace
}  // namespace qorv
