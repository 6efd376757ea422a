#include "runtime/mac/XMacSystem.h"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

#include "app/ILogger.h"
#include "app/VProcess.h"
#include "memory_strings/VString.h"
#include "platform/PlatformFileNames.h"
#include "platform/PlatformNotification.h"
#include "platform/PlatformSystem.h"
#include "platform/PlatformTime.h"
#include "runtime/VCriticalSection.h"
#include "runtime/mac/XBSDSystem.h"

namespace qorv {

// ---------------------------------------------------------------- time zone

namespace {

// No run loop times the renewal here: the next transition's time and the
// zone's name are kept, and each GetGMTOffset looks at them.
std::atomic<int64_t> sDstFireDate{platform::ZoneOffsets::kAlways};
std::atomic<uint64_t> sZoneKey{0};

}  // namespace

void XMacSystem::UpdateGMTOffset(int32_t* outStandard, int32_t* outWithDaylight) {
  const uint64_t key = platform::LocalZoneKey();
  const platform::ZoneOffsets offsets = platform::GetZoneOffsets(platform::CalendarSeconds());
  *outStandard = offsets.fStandard;
  *outWithDaylight = offsets.fWithDaylight;
  sZoneKey.store(key, std::memory_order_relaxed);
  sDstFireDate.store(offsets.fNextTransition, std::memory_order_release);
}

bool XMacSystem::_IsDstTransitionDue() {
  return platform::CalendarSeconds() >= sDstFireDate.load(std::memory_order_acquire) ||
         platform::LocalZoneKey() != sZoneKey.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- processes

bool XMacSystem::WaitForSubProcess(int inPid, bool inBlock, int32_t& outReason) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(inPid), &info, WEXITED | (inBlock ? 0 : WNOHANG)) != 0) {
    // A signal handler cuts the wait short: it goes on.
    if (errno == EINTR) continue;
    outReason = errno == ECHILD ? 1 : 4;
    return false;
  }
  // Without WNOHANG's child the information stays cleared.
  if (info.si_pid == inPid) return true;
  outReason = 2;
  return false;
}

// ---------------------------------------------------------------- versions and processor

std::string XMacSystem::GetMacOSXFormattedVersionString() {
  std::string version = platform::GetOSReleaseValue("PRETTY_NAME");
  if (version.empty()) {
    version = platform::GetOSReleaseValue("NAME");
    const std::string number = platform::GetOSReleaseValue("VERSION_ID");
    if (!version.empty() && !number.empty()) version += ' ';
    version += number;
  }
  if (version.empty()) {
    version = platform::GetKernelName();
    const std::string release = platform::GetKernelRelease();
    if (!version.empty() && !release.empty()) version += ' ';
    version += release;
  }
  return version;
}

int32_t XMacSystem::GetMacOSXVersionDecimal() {
  int32_t numbers[3];
  if (!platform::ParseVersionNumbers(platform::GetOSReleaseValue("VERSION_ID"), numbers)) return 0;
  // Each part has two decimal places but the first.
  const int64_t decimal =
      int64_t{numbers[0]} * 10000 + int64_t{std::min(numbers[1], 99)} * 100 + std::min(numbers[2], 99);
  return decimal > INT32_MAX ? 0 : static_cast<int32_t>(decimal);
}

std::string XMacSystem::_CompactProcessorTypeString(const std::string& inType) {
  if (inType.size() < 2) return inType;
  constexpr const char* kWhiteSpace = " \t\r\n\f\v";
  const size_t first = inType.find_first_not_of(kWhiteSpace);
  if (first == std::string::npos) return {};
  std::string compact = inType.substr(first, inType.find_last_not_of(kWhiteSpace) - first + 1);
  size_t at;
  while ((at = compact.find("  ")) != std::string::npos) compact.erase(at, 1);
  return compact;
}

int32_t XMacSystem::GetProcessorTypeString(std::string& outType, bool inCompact) {
  const std::optional<std::string> model = platform::GetProcessorModelName();
  if (!model) {
    const int32_t error = errno != 0 ? errno : -1;
    outType.assign(1, '-');  // not = "-", on which g++ 12 warns wrongly
    return error;
  }
  outType = inCompact ? _CompactProcessorTypeString(*model) : *model;
  return 0;
}

// ---------------------------------------------------------------- search

bool XMacSystem::SearchExecutablePath(const VString& inName, VString& outPath) {
  // Linux keeps no register of installed applications to ask after the
  // program search.
  return XBSDSystem::SearchExecutablePath(inName, outPath);
}

// ---------------------------------------------------------------- notices

XMacSystem::NotificationButtons XMacSystem::_GetNotificationButtons(uint32_t inFlags) {
  const bool affirmative = (inFlags & ENF_AffirmativeDefault) != 0;
  switch (inFlags & ENF_ButtonSetMask) {
    case ENF_OKCancel:
      return affirmative ? NotificationButtons{ENR_OK, ENR_Cancel, ENR_None, true}
                         : NotificationButtons{ENR_Cancel, ENR_OK, ENR_None, true};
    case ENF_YesNo:
      return affirmative ? NotificationButtons{ENR_Yes, ENR_No, ENR_None, true}
                         : NotificationButtons{ENR_No, ENR_Yes, ENR_None, true};
    case ENF_YesNoCancel:
      switch (inFlags & (ENF_AffirmativeDefault | ENF_NoDefault)) {
        case ENF_AffirmativeDefault:
          return {ENR_Yes, ENR_No, ENR_Cancel, true};
        case ENF_NoDefault:
          return {ENR_No, ENR_Yes, ENR_Cancel, true};
        default:
          return {ENR_Cancel, ENR_No, ENR_Yes, true};
      }
    case ENF_RetryIgnoreAbort:
      return {ENR_Retry, ENR_Ignore, ENR_Abort, true};
    default:
      return {};
  }
}

namespace {

const char* TitleOfButton(ENotificationResponse inResponse) {
  switch (inResponse) {
    case ENR_OK: return "OK";
    case ENR_Cancel: return "Cancel";
    case ENR_Yes: return "Yes";
    case ENR_No: return "No";
    case ENR_Abort: return "Abort";
    case ENR_Retry: return "Retry";
    case ENR_Ignore: return "Ignore";
    default: return nullptr;
  }
}

// The text as a notice shows it: valid UTF-8 whatever it holds, its line
// feeds kept. A control character and a unit that stands for a file name's
// byte that is not UTF-8 (U+DC80 to U+DCFF) are written as the log writes
// them, "\\u001B", "\\xE9"; any other lone surrogate as U+FFFD.
std::string UTF8Of(const VString& inText) {
  std::string text;
  const auto plain = [](uint32_t inUnit, std::string& ioOut) {
    if (inUnit != '\n') return false;
    ioOut.push_back('\n');
    return true;
  };
  const auto replaced = [](uint32_t, std::string& ioOut) { ioOut.append("\xEF\xBF\xBD"); };
  platform::AppendShownUTF8(inText.GetCPointer(), static_cast<size_t>(inText.GetLength()), text, plain, replaced);
  return text;
}

// The response of a button's index, or of kNoticeDismissed.
ENotificationResponse ResponseOfAnswer(const XMacSystem::NotificationButtons& inButtons, int inAnswer) {
  switch (inAnswer) {
    case 0: return inButtons.fDefault;
    case 1: return inButtons.fAlternate;
    case 2: return inButtons.fOther;
    default: return ENR_Dismissed;
  }
}

// The dialogs shown without waiting, by process id.
VCriticalSection& PendingLock() {
  static VCriticalSection sLock;
  return sLock;
}
std::vector<pid_t> sPendingUserNotifications;

// Forgets the pending dialogs that were answered; the lock is held.
void CollectAnsweredNotifications() {
  std::erase_if(sPendingUserNotifications, [](pid_t inDialog) { return platform::HasNoticeDialogEnded(inDialog); });
}

// The notice's own texts, not as shown: the log writes them its way, once.
void LogUnansweredNotice(const VString& inTitle, const VString& inMessage, const platform::Notice& inNotice,
                         bool inAnswered) {
  ILogger* logger = VProcess::sInstance != nullptr ? VProcess::sInstance->GetLogger() : nullptr;
  if (logger == nullptr) return;
  VString message = inTitle.IsEmpty() ? inMessage : inTitle;
  if (!inTitle.IsEmpty() && !inMessage.IsEmpty()) message.AppendPrintf("\n%S", &inMessage);
  if (inAnswered && platform::NoticeAsks(inNotice)) {
    const std::string line = platform::UnattendedAnswerLine(inNotice);
    VString answer;
    answer.FromBlock(line.data(), line.size(), VTC_UTF_8);
    message.AppendPrintf("\n%S", &answer);
  }
  logger->LogMessage(EML_Warning, message, VString("systemNotifications"));
}

}  // namespace

bool XMacSystem::DisplayNotification(const VString& inTitle, const VString& inMessage, uint32_t inFlags,
                                     ENotificationResponse* outResponse) {
  const NotificationButtons buttons = _GetNotificationButtons(inFlags);
  platform::Notice notice;
  // Without a title the message stands as the header.
  if (!inTitle.IsEmpty()) {
    notice.fHeader = UTF8Of(inTitle);
    notice.fText = UTF8Of(inMessage);
  } else {
    notice.fHeader = UTF8Of(inMessage);
  }
  if (buttons.fTitled) {
    for (ENotificationResponse button : {buttons.fDefault, buttons.fAlternate, buttons.fOther}) {
      if (const char* title = TitleOfButton(button)) notice.fButtons.emplace_back(title);
    }
  }
  notice.fCaution = (inFlags & ENF_Caution) != 0;
  if (outResponse != nullptr) *outResponse = ENR_None;

  platform::NoticeEnvironment environment = platform::GetNoticeEnvironment();
  if (platform::ChooseNoticeMode(environment) == platform::NoticeMode::kDialog) {
    if (outResponse != nullptr) {
      const int answer = platform::RunNoticeDialog(environment.fDialogTool, notice);
      if (answer != platform::kNoticeFailed) {
        *outResponse = ResponseOfAnswer(buttons, answer);
        return true;
      }
    } else {
      StLocker<VCriticalSection> locker(&PendingLock());
      CollectAnsweredNotifications();
      const pid_t dialog = platform::StartNoticeDialog(environment.fDialogTool, notice);
      if (dialog > 0) {
        sPendingUserNotifications.push_back(dialog);
        return true;
      }
    }
    // The dialog could not be shown: as without a display.
    environment.fHasDisplay = false;
  }

  FILE* output = environment.fOutput != nullptr ? environment.fOutput : stderr;
  const bool attended = platform::ChooseNoticeMode(environment) == platform::NoticeMode::kTerminal;
  if (attended && outResponse != nullptr) {
    FILE* input = environment.fInput != nullptr ? environment.fInput : stdin;
    *outResponse = ResponseOfAnswer(buttons, platform::AskOnTerminal(input, output, notice));
    return true;
  }
  // Nobody to answer, or no answer awaited: written out, and the default
  // button taken at once, so that an unattended run never waits.
  const std::string text = platform::UnattendedNoticeText(notice, outResponse != nullptr);
  platform::WriteUnattendedNotice(output, text);
  if (!attended) LogUnansweredNotice(inTitle, inMessage, notice, outResponse != nullptr);
  if (outResponse != nullptr) *outResponse = buttons.fDefault;
  return true;
}

void XMacSystem::CancelAllPendingUserNotifications() {
  std::vector<pid_t> pending;
  {
    StLocker<VCriticalSection> locker(&PendingLock());
    pending.swap(sPendingUserNotifications);
  }
  for (pid_t dialog : pending) platform::CloseNoticeDialog(dialog);
}

int32_t XMacSystem::_CountPendingUserNotifications() {
  StLocker<VCriticalSection> locker(&PendingLock());
  CollectAnsweredNotifications();
  return static_cast<int32_t>(sPendingUserNotifications.size());
}

}  // namespace qorv
