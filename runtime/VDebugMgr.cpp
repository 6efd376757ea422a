/*
 * Carries failed assertions, thrown errors and debug messages to the standard error stream, a text
 * file beside the application bundle and the process logger; assertions and errors also go to a
 * replaceable handler that may ask the user. A report takes one snapshot of the switches, then
 * consults the calling task's debug context, which limits output in low-level mode and stops a
 * report raised inside another report of the same task. The handler's answer decides whether to
 * continue, break, quit or silence later reports. One recursive lock guards the switches, the
 * handler pointer, the ignore lists and the file state, and is not held while the logger or
 * handler is called. A failed assertion returns the break decision to its caller, whereas errors
 * and debug messages break here.
 */
#include "runtime/VDebugMgr.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>

#include "app/ILogger.h"
#include "app/VProcess.h"
#include "memory_strings/StStringConverter.h"
#include "platform/PlatformBundle.h"
#include "runtime/VErrorBase.h"
#include "runtime/VTask.h"
#include "runtime/mac/XMacStackCrawl.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

// The size is tested before an entry is added and must be exceeded: a file of exactly 10485760
// bytes still grows, and the following entry moves it away.
constexpr long long kMaxAssertFileSize = 10 * 1024 * 1024;
// Counts the terminating zero: a path of 4095 characters passes, one of 4096 is refused.
constexpr size_t kMaxPathSize = 4096;
constexpr char kAssertFileSuffix[] = "_asserts.txt";
// The capture, the file opening, the file writing and the report.
constexpr int kAssertFileFramesToSkip = 4;
constexpr int kAssertFileFrames = 8;

// Marks a report of the task in progress for the life of the scope.
class StReportInProgress {
 public:
  // The mark is set and later cleared, not restored, so callers test it first: a nested scope
  // would clear it while the outer report still runs.
  explicit StReportInProgress(bool& ioMark) : fMark(ioMark) { fMark = true; }
  ~StReportInProgress() { fMark = false; }
  StReportInProgress(const StReportInProgress&) = delete;
  StReportInProgress& operator=(const StReportInProgress&) = delete;

 private:
  bool& fMark;
};

// When strftime answers 0 the buffer's content is unspecified, so it is made an empty string;
// inSize must be at least 1.
void LocalTimeText(const char* inFormat, char* outText, size_t inSize) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr || std::strftime(outText, inSize, inFormat, &local) == 0) outText[0] = 0;
}

ILogger* GetProcessLogger() { return VProcess::sInstance != nullptr ? VProcess::sInstance->GetLogger() : nullptr; }

}  // namespace

// ------------------------------------------------------------ VDebugContext

VDebugContext* VDebugContext::GetCurrent() {
  // Null when the calling thread has no current task; the reports then skip whatever needs a
  // context.
  VTask* task = VTask::GetCurrent();
  return task != nullptr ? &task->GetDebugContext() : nullptr;
}

// ------------------------------------------------------------ VDebugMgr

VDebugMgr& VDebugMgr::Get() {
  // Never destroyed: the handler and the lock must outlive every static
  // destructor that may still report.
  alignas(VDebugMgr) static unsigned char sStorage[sizeof(VDebugMgr)];
  // A local static is built by the first call, and concurrent first calls wait for it. Only the
  // pointer is static, so no destructor is registered for the object itself.
  static VDebugMgr* const sInstance = new (sStorage) VDebugMgr;
  return *sInstance;
}

// Turns on messages only: after a DeInit, the handler and the assertion file switch must be set
// again by whoever wants them.
bool VDebugMgr::Init() {
  SetMessagesEnabled(true);
  return true;
}

// The ignore lists, the break switches and the mark that the file was opened stay as they are, so
// a later entry is appended instead of starting the file anew. The cleared path is worked out
// again on next use.
void VDebugMgr::DeInit() {
  IDebugMessageHandler* handler = nullptr;
  {
    StLocker<VCriticalSection> lock(&fLock);
    handler = fHandler;
    fHandler = nullptr;
    fMessagesEnabled = false;
    fWriteAssertFile = false;
    fAssertFilePath.clear();
  }
  // Released outside the lock: its destructor may report.
  if (handler != nullptr) handler->Release();
}

// Reads every switch under a single hold of the lock, so that a report works from one consistent
// set even when another task changes them meanwhile. The values go by position: their order must
// match Switches.
VDebugMgr::Switches VDebugMgr::_GetSwitches() const {
  StLocker<VCriticalSection> lock(&fLock);
  return Switches{fDebuggingAllowed, fMessagesEnabled, fBreakOnAssert, fBreakOnDebugMsg,
                  fBreakOnError,     fLogInDebugger,   fWriteAssertFile};
}

// Reading the old value and storing the new one under the same hold lets a caller restore what it
// replaced without losing another task's change in between.
bool VDebugMgr::_SetSwitch(bool VDebugMgr::*inSwitch, bool inValue) {
  StLocker<VCriticalSection> lock(&fLock);
  const bool previous = this->*inSwitch;
  this->*inSwitch = inValue;
  return previous;
}

bool VDebugMgr::_GetSwitch(bool VDebugMgr::*inSwitch) const {
  StLocker<VCriticalSection> lock(&fLock);
  return this->*inSwitch;
}

bool VDebugMgr::SetBreakOnAssert(bool inBreak) { return _SetSwitch(&VDebugMgr::fBreakOnAssert, inBreak); }
bool VDebugMgr::GetBreakOnAssert() const { return _GetSwitch(&VDebugMgr::fBreakOnAssert); }
bool VDebugMgr::SetBreakOnDebugMsg(bool inBreak) { return _SetSwitch(&VDebugMgr::fBreakOnDebugMsg, inBreak); }
bool VDebugMgr::GetBreakOnDebugMsg() const { return _GetSwitch(&VDebugMgr::fBreakOnDebugMsg); }
bool VDebugMgr::SetMessagesEnabled(bool inEnabled) { return _SetSwitch(&VDebugMgr::fMessagesEnabled, inEnabled); }
bool VDebugMgr::GetMessagesEnabled() const { return _GetSwitch(&VDebugMgr::fMessagesEnabled); }
bool VDebugMgr::SetLogInDebugger(bool inLog) { return _SetSwitch(&VDebugMgr::fLogInDebugger, inLog); }
bool VDebugMgr::GetLogInDebugger() const { return _GetSwitch(&VDebugMgr::fLogInDebugger); }

void VDebugMgr::SetDebugMessageHandler(IDebugMessageHandler* inHandler) {
  IDebugMessageHandler* previous = nullptr;
  {
    StLocker<VCriticalSection> lock(&fLock);
    // Setting the same handler again must leave its count alone, since the manager keeps just one.
    if (inHandler == fHandler) return;
    if (inHandler != nullptr) inHandler->Retain();
    previous = fHandler;
    fHandler = inHandler;
  }
  // A report that is asking the old handler holds a count of its own, so this release cannot
  // destroy it under that report.
  if (previous != nullptr) previous->Release();
}

IDebugMessageHandler* VDebugMgr::_RetainHandler() const {
  StLocker<VCriticalSection> lock(&fLock);
  // A report asks it outside the lock; another task may replace it meanwhile.
  if (fHandler != nullptr) fHandler->Retain();
  // The caller owns the added count and must release it after asking; null means there is no
  // handler and nothing to release.
  return fHandler;
}

void VDebugMgr::StartLowLevelMode() {
  if (VDebugContext* context = VDebugContext::GetCurrent()) context->StartLowLevelMode();
}

void VDebugMgr::StopLowLevelMode() {
  if (VDebugContext* context = VDebugContext::GetCurrent()) context->StopLowLevelMode();
}

// ------------------------------------------------------------ reports

bool VDebugMgr::AssertFailed(const char* inMessage, const char* inFile, int inLine) {
  const char* message = inMessage != nullptr ? inMessage : "";
  const char* file = inFile != nullptr ? inFile : "";
  const Switches switches = _GetSwitches();
  // The switch is the answer when no handler is asked. The caller does the breaking; this method
  // only tells it to.
  bool result = switches.fBreakOnAssert;
  if (!switches.fMessagesEnabled) return result;

  // Written before the context and ignore tests, so the console also shows assertions that are
  // ignored, nested, raised in low-level mode or raised without a task.
  if (switches.fLogInDebugger && switches.fDebuggingAllowed)
    fprintf_console("Assert Failed: %s, %s, %d\n", message, file, inLine);

  VDebugContext* context = VDebugContext::GetCurrent();
  // An assertion that fails inside the logger or the handler called below ends here, which keeps
  // the report from recursing without end.
  if (context == nullptr || context->IsLowLevelMode() || context->fReportInProgress) return result;
  StReportInProgress mark(context->fReportInProgress);

  VString key;
  key.Printf("%s%d", file, inLine);
  {
    StLocker<VCriticalSection> lock(&fLock);
    // An ignored assertion answers false even when the break switch is on, and reaches neither the
    // file, the logger nor the handler.
    if (fIgnoreAllAsserts) return false;
    for (const VString& ignored : fIgnoredAsserts) {
      if (ignored.EqualToString(key, false)) return false;
    }
  }

  if (switches.fWriteAssertFile) {
    VString text;
    text.Printf("Assert Failed: %s, %s, %d\n", message, file, inLine);
    WriteToAssertFile(text, true, true);
  }

  if (ILogger* logger = GetProcessLogger()) logger->LogAssertIfNecessary(message, file, inLine);

  IDebugMessageHandler* handler = _RetainHandler();
  if (handler == nullptr) return result;
  const uint32_t answer = handler->AssertFailed(*context, message, file, inLine);
  handler->Release();

  // From here the handler's answer replaces the switch: kBreak alone yields true.
  result = false;
  switch (answer) {
    case IDebugMessageHandler::kBreak:
      // Without permission to debug, a wish to break ends the process instead.
      if (!switches.fDebuggingAllowed) Abort();
      result = true;
      break;
    case IDebugMessageHandler::kQuit:
      // Does not return, so control never runs on into the next case.
      Abort();
    case IDebugMessageHandler::kIgnoreThis: {
      StLocker<VCriticalSection> lock(&fLock);
      // The lock was free since the search above, so two tasks may add the same key; the search
      // stops at the first match and a duplicate changes nothing.
      fIgnoredAsserts.push_back(key);
      break;
    }
    case IDebugMessageHandler::kIgnoreAll: {
      StLocker<VCriticalSection> lock(&fLock);
      fIgnoreAllAsserts = true;
      break;
    }
    default:
      break;
  }
  return result;
}

void VDebugMgr::ErrorThrown(VErrorBase* inError) {
  const Switches switches = _GetSwitches();
  bool doBreak = switches.fBreakOnError;

  VDebugContext* context = VDebugContext::GetCurrent();
  // When this test fails nothing is reported, but the break switch still decides at the end.
  if (inError != nullptr && switches.fMessagesEnabled && context != nullptr && !context->IsLowLevelMode() &&
      !context->fReportInProgress) {
    StReportInProgress mark(context->fReportInProgress);
    const VError code = inError->GetError();
    {
      StLocker<VCriticalSection> lock(&fLock);
      // Errors are ignored by code, not by place: ignoring one silences that code wherever it is
      // thrown. Returning here also skips the break.
      if (fIgnoreAllErrors || fIgnoredErrors.count(code) != 0) return;
    }

    VString text("Error: ");
    VString dump;
    inError->DumpToString(dump);
    text.AppendString(dump);
    text.AppendUniChar('\n');
    if (switches.fWriteAssertFile) WriteToAssertFile(text, true, true);

    if (ILogger* logger = GetProcessLogger()) logger->LogErrorIfNecessary(inError);

    // Unlike a failed assertion, an ignored error has already left and does not show on the
    // console.
    if (switches.fLogInDebugger && switches.fDebuggingAllowed) _WriteToConsole(text);

    if (IDebugMessageHandler* handler = _RetainHandler()) {
      const uint32_t answer = handler->ErrorThrown(*context, inError);
      handler->Release();
      doBreak = false;
      switch (answer) {
        case IDebugMessageHandler::kBreak:
          if (!switches.fDebuggingAllowed) Abort();
          doBreak = true;
          break;
        case IDebugMessageHandler::kQuit:
          Abort();
        case IDebugMessageHandler::kIgnoreThis: {
          StLocker<VCriticalSection> lock(&fLock);
          fIgnoredErrors.insert(code);
          break;
        }
        case IDebugMessageHandler::kIgnoreAll: {
          StLocker<VCriticalSection> lock(&fLock);
          fIgnoreAllErrors = true;
          break;
        }
        default:
          break;
      }
    }
  }
  // The mark is cleared by now, so the task can report again once it runs on after the break.
  if (doBreak) Break();
}

void VDebugMgr::DebugMsg(const VString& inMessage) {
  const Switches switches = _GetSwitches();
  VDebugContext* context = VDebugContext::GetCurrent();
  // In low-level mode a message still reaches the console, but neither the file nor the logger. A
  // message sent while the task is reporting is dropped.
  if (switches.fMessagesEnabled && context != nullptr && !context->fReportInProgress) {
    StReportInProgress mark(context->fReportInProgress);
    if (!context->IsLowLevelMode()) {
      if (switches.fWriteAssertFile) WriteToAssertFile(inMessage, true, true);
      ILogger* logger = GetProcessLogger();
      if (logger != nullptr && logger->ShouldLog(EML_Debug)) {
        // The trailing newline is cut from a copy, because the console below needs the text as
        // given. Positions count from 1: in "abc\n" the character at 4 is the newline, and 3
        // characters remain.
        VString message(inMessage);
        if (message.GetLength() > 0 && message.GetUniChar(message.GetLength()) == '\n')
          message.Truncate(message.GetLength() - 1);
        // If memory runs out only the log record is lost; the console and the break still follow.
        VValueBag* record = new (std::nothrow) VValueBag;
        if (record != nullptr) {
          record->SetAttribute(ILoggerBagKeys::message, message);
          record->SetAttribute(ILoggerBagKeys::level, VLong(EML_Debug));
          logger->LogBag(record);
          record->Release();
        }
      }
    }
    if (switches.fLogInDebugger && switches.fDebuggingAllowed) _WriteToConsole(inMessage);
  }
  // Applies even when messages are off or the task has no context, unlike the formatting variant
  // below, which returns early in both cases.
  if (switches.fBreakOnDebugMsg) Break();
}

void VDebugMgr::DebugMsg(const char* inFormat, va_list inArgs) {
  VDebugContext* context = VDebugContext::GetCurrent();
  if (context == nullptr || !GetMessagesEnabled()) return;
  VStr<255> text;
  text.VPrintf(inFormat, inArgs);
  if (!context->IsLowLevelMode()) {
    // The call has already written to the console and broken if asked; going on would do both
    // twice.
    DebugMsg(text);
    return;
  }
  // The toolbox's conversions ("%S" and the others) are not the C
  // library's: the text is formatted by the string class here too.
  const Switches switches = _GetSwitches();
  if (switches.fLogInDebugger && switches.fDebuggingAllowed) _WriteToConsole(text);
  if (switches.fBreakOnDebugMsg) Break();
}

// ------------------------------------------------------------ assertion log

// Not inlined: the log's crawl skips a fixed number of the manager's frames.
[[gnu::noinline]] void VDebugMgr::WriteToAssertFile(const VString& inText, bool inWithTime, bool inWithStackCrawl) {
  // Converted before the lock is taken, so that other tasks wait for the file work only.
  StStringConverter<char> utf8(inText, VTC_UTF_8, eCRM_NATIVE);
  // Under the lock the file state stays consistent and entries do not
  // interleave.
  StLocker<VCriticalSection> lock(&fLock);
  FILE* file = _OpenAssertFile(inWithTime, inWithStackCrawl);
  if (file == nullptr) return;
  std::fwrite(utf8.GetCPointer(), 1, utf8.GetSize(), file);
  // The file is closed after each entry, which flushes it: an entry survives even if the process
  // ends right after.
  std::fclose(file);
}

// "/Apps/Demo.app/" loses its slash, then its extension, as the dot at 10 lies after the name's
// start at 6, and gives "/Apps/Demo_asserts.txt". In "/Apps/.demo" the dot is at 6 itself, so the
// name stays whole. An empty result means there is no usable path.
std::string VDebugMgr::_AssertFilePathForBundle(std::string_view inBundlePath) {
  std::string path(inBundlePath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return {};
  // Only the bundle's own name loses its extension; a name that begins with
  // its only dot has none.
  const size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot > nameStart) path.resize(dot);
  path += kAssertFileSuffix;
  // A path cut to fit would name another file.
  if (path.size() >= kMaxPathSize) return {};
  return path;
}

// Call it with the lock held: it fills a shared field and returns a reference to it, which DeInit
// clears. An empty result is not remembered as final but worked out again at the next call.
const std::string& VDebugMgr::_GetAssertFilePath() {
  if (fAssertFilePath.empty()) fAssertFilePath = _AssertFilePathForBundle(platform::GetMainBundlePath());
  return fAssertFilePath;
}

// Call it with the lock held. The caller owns the returned stream and closes it; null means the
// entry is dropped.
[[gnu::noinline]] FILE* VDebugMgr::_OpenAssertFile(bool inWithTime, bool inWithStackCrawl) {
  const std::string& path = _GetAssertFilePath();
  // Outside a bundle there is no place beside it.
  if (path.empty()) return nullptr;

  char date[256];
  FILE* file = nullptr;
  if (!fAssertFileOpened) {
    // Set before the attempt, so the file is emptied at most once: if this opening fails, later
    // entries append to whatever is there.
    fAssertFileOpened = true;
    file = std::fopen(path.c_str(), "we");
    if (file != nullptr) {
      LocalTimeText("%A, %B %d, %Y %I:%M:%S %p", date, sizeof(date));
      std::fprintf(file, "Qz log file opened on %s\n\n", date);
    }
  } else {
    file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) return nullptr;
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && info.st_size > kMaxAssertFileSize) {
      // Closed before the move, since an open stream would keep writing to the renamed file.
      std::fclose(file);
      // With the counter at 0 the full file becomes "..._asserts.txt0", the counter goes to 1 and
      // the new file's heading says 2. The counter advances only when the move succeeds, so a
      // failed one tries the same name again.
      const std::string rolled = path + std::to_string(fRollCounter);
      if (std::rename(path.c_str(), rolled.c_str()) == 0) {
        ++fRollCounter;
        file = std::fopen(path.c_str(), "we");
        if (file == nullptr) return nullptr;
        LocalTimeText("%A, %B %d, %Y %I:%M:%S %p", date, sizeof(date));
        std::fprintf(file, "%d nth log opened on %s\n\n", fRollCounter + 1, date);
      } else {
        // Starting anew without the move would wipe the log: keep adding.
        file = std::fopen(path.c_str(), "ae");
        if (file == nullptr) return nullptr;
      }
    }
  }
  if (file == nullptr) return nullptr;

  // The time brings its own blank line before the entry; without it a stack crawl gets one, and
  // with neither the text follows the previous entry directly.
  if (inWithTime) {
    LocalTimeText("%m/%d/%y, %X", date, sizeof(date));
    std::fprintf(file, "\n%s\n", date);
  } else if (inWithStackCrawl) {
    std::fputc('\n', file);
  }
  if (inWithStackCrawl) {
    XMacStackCrawl crawl;
    // The skip count fits this exact depth of calls. Adding or removing a function between the
    // report and this line shifts which frames appear.
    crawl.LoadFrames(kAssertFileFramesToSkip, kAssertFileFrames);
    crawl.Dump(file);
  }
  return file;
}

// ------------------------------------------------------------ notification handler

uint32_t VNotificationDebugMessageHandler::AssertFailed(VDebugContext& ioContext, const char* inMessage,
                                                        const char* inFile, int inLine) {
  // Continuing neither breaks nor adds to the ignore list, so the same report asks again once
  // notifications are back.
  if (ioContext.AreNotificationsDisabled()) return kContinue;
  VString text;
  text.Printf("Condition: %s\nFile: %s, %d", inMessage != nullptr ? inMessage : "", inFile != nullptr ? inFile : "",
              inLine);
  return _Ask(VString("Assert Failed"), text);
}

uint32_t VNotificationDebugMessageHandler::ErrorThrown(VDebugContext& ioContext, VErrorBase* inError) {
  if (ioContext.AreNotificationsDisabled()) return kContinue;
  VString text("Error: ");
  if (inError != nullptr) {
    VString dump;
    inError->DumpToString(dump);
    text.AppendString(dump);
  }
  text.AppendUniChar('\n');
  return _Ask(VString("Error Thrown"), text);
}

uint32_t VNotificationDebugMessageHandler::_Ask(const VString& inTitle, const VString& inText) {
  return _TranslateNotificationResponse(_DisplayNotification(inTitle, inText));
}

ENotificationResponse VNotificationDebugMessageHandler::_DisplayNotification(const VString& inTitle,
                                                                            const VString& inText) {
  // Stays so if the display sets no answer, which is then translated like any unlisted response:
  // ignore this one.
  ENotificationResponse response = ENR_None;
  VSystem::DisplayNotification(inTitle, inText, ENF_RetryIgnoreAbort, &response);
  return response;
}

uint32_t VNotificationDebugMessageHandler::_TranslateNotificationResponse(ENotificationResponse inResponse) {
  switch (inResponse) {
    case ENR_Abort:
      // The handler makes the choice between breaking and quitting itself, by the same switch that
      // the manager tests again when it receives kBreak.
      return VDebugMgr::Get()._GetSwitch(&VDebugMgr::fDebuggingAllowed) ? kBreak : kQuit;
    case ENR_Retry:
      return kContinue;
    default:
      return kIgnoreThis;
  }
}

// ------------------------------------------------------------ console and breaks

bool VDebugMgr::_GetDebuggerType(VDebuggerType* outType) const {
  if (outType != nullptr) *outType = 2;
  return true;
}

void VDebugMgr::_WriteToConsole(const VString& inText) {
  StStringConverter<char> utf8(inText, VTC_UTF_8, eCRM_NATIVE);
  // Written by size, not through a format, so percent signs in the text come out unchanged.
  std::fwrite(utf8.GetCPointer(), 1, utf8.GetSize(), stderr);
}

void VDebugMgr::fprintf_console(const char* inFormat, ...) {
  va_list args;
  va_start(args, inFormat);
  vfprintf_console(inFormat, args);
  va_end(args);
}

void VDebugMgr::vfprintf_console(const char* inFormat, va_list inArgs) {
  if (inFormat != nullptr) std::vfprintf(stderr, inFormat, inArgs);
}

// "TracerPid:\t1234" gives true, "TracerPid:\t0" or a missing key false.
bool VDebugMgr::_TracerPidIsSet(std::string_view inStatus) {
  constexpr std::string_view kKey = "TracerPid:";
  size_t at = 0;
  for (;;) {
    at = inStatus.find(kKey, at);
    if (at == std::string_view::npos) return false;
    // The key counts only at the start of a line; the same characters inside another field, such
    // as the process name, are passed over.
    if (at == 0 || inStatus[at - 1] == '\n') break;
    at += kKey.size();
  }
  at += kKey.size();
  while (at < inStatus.size() && (inStatus[at] == ' ' || inStatus[at] == '\t')) ++at;
  bool any = false;
  for (; at < inStatus.size() && inStatus[at] >= '0' && inStatus[at] <= '9'; ++at) {
    // One digit other than 0 is enough, so no number is built and none can overflow.
    if (inStatus[at] != '0') any = true;
  }
  return any;
}

bool VDebugMgr::_IsDebuggerAttached() {
  // Read without allocating: a break may come from anywhere.
  char status[8192];
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t size = 0;
  while (size < sizeof(status)) {
    ssize_t got = read(fd, status + size, sizeof(status) - size);
    // An interrupted read is tried again; any other failure ends the loop, and what was read so
    // far is searched.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<size_t>(got);
  }
  close(fd);
  return _TracerPidIsSet(std::string_view(status, size));
}

void VDebugMgr::Break() {
  VDebugContext* context = VDebugContext::GetCurrent();
  if (context != nullptr && context->AreBreaksDisabled()) return;
  // An unhandled SIGTRAP ends the process, so it is raised only when a tracer is there to catch
  // it.
  if (_IsDebuggerAttached()) raise(SIGTRAP);
}

void VDebugMgr::Abort() {
  // A normal exit with a failure status: exit handlers and static destructors still run and may
  // report, which the never destroyed manager allows.
  std::exit(EXIT_FAILURE);
}

}  // namespace qorv
