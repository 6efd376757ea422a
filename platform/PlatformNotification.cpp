#include "platform/PlatformNotification.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/PlatformFileNames.h"
#include "platform/PlatformProcesses.h"
#include "platform/PlatformQuitRequest.h"
#include "platform/PlatformSpawn.h"

namespace qorv::platform {

namespace {

std::mutex sEnvironmentLock;
std::optional<NoticeEnvironment> sTestEnvironment;

bool IsSet(const char* inVariable) {
  const char* value = std::getenv(inVariable);
  return value != nullptr && value[0] != 0;
}

char LowerASCII(char inChar) { return inChar >= 'A' && inChar <= 'Z' ? static_cast<char>(inChar - 'A' + 'a') : inChar; }

// How often a wait looks whether a quit signal came.
constexpr int kQuitPollMs = 100;

// The text with its control characters but line feeds and tabs, and its
// line and paragraph separators, shown as the log writes them ("\\u001B"):
// a notice's text may come from anywhere, and a terminal would obey them.
std::string Shown(std::string_view inText) { return ShownUTF8(inText, "\n"); }

// Rich text that shows the text as it is: '&', '<' and '>' as entities, a
// line feed as a break.
std::string MarkupShowing(std::string_view inText) {
  std::string markup = "<qt>";
  for (const char c : inText) {
    switch (c) {
      case '&': markup.append("&amp;"); break;
      case '<': markup.append("&lt;"); break;
      case '>': markup.append("&gt;"); break;
      case '\n': markup.append("<br>"); break;
      default: markup.push_back(c);
    }
  }
  return markup + "</qt>";
}

bool IsKDialog(const std::string& inTool) {
  const size_t slash = inTool.rfind('/');
  return std::string_view(inTool).substr(slash == std::string::npos ? 0 : slash + 1) == "kdialog";
}

}  // namespace

bool IsForegroundTerminal(int inFD) { return isatty(inFD) == 1 && tcgetpgrp(inFD) == getpgrp(); }

NoticeEnvironment GetNoticeEnvironment() {
  {
    std::lock_guard lock(sEnvironmentLock);
    if (sTestEnvironment) return *sTestEnvironment;
  }
  NoticeEnvironment environment;
  environment.fHasDisplay = IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
  if (environment.fHasDisplay) {
    for (const char* tool : {"zenity", "kdialog"}) {
      environment.fDialogTool = FindDesktopTool(tool);
      if (!environment.fDialogTool.empty()) break;
    }
  }
  environment.fInputIsTerminal = IsForegroundTerminal(STDIN_FILENO);
  environment.fErrorIsTerminal = IsForegroundTerminal(STDERR_FILENO);
  return environment;
}

void SetNoticeEnvironmentForTests(std::optional<NoticeEnvironment> inEnvironment) {
  std::lock_guard lock(sEnvironmentLock);
  sTestEnvironment = std::move(inEnvironment);
}

NoticeMode ChooseNoticeMode(const NoticeEnvironment& inEnvironment) {
  if (inEnvironment.fHasDisplay && !inEnvironment.fDialogTool.empty()) return NoticeMode::kDialog;
  if (inEnvironment.fInputIsTerminal && inEnvironment.fErrorIsTerminal) return NoticeMode::kTerminal;
  return NoticeMode::kUnattended;
}

// ---------------------------------------------------------------- dialogs

std::vector<std::string> NoticeDialogArguments(const std::string& inTool, const Notice& inNotice) {
  const std::vector<std::string>& buttons = inNotice.fButtons;
  const std::string header = Shown(inNotice.fHeader);
  std::string body = inNotice.fText.empty() ? header : Shown(inNotice.fText);
  std::vector<std::string> arguments{inTool};
  // Values joined to their options with '=': a text starting with '-' is
  // never read as an option.
  if (IsKDialog(inTool)) {
    arguments.push_back("--title=" + header);
    // kdialog reads a text that may be markup as markup: such a text is
    // given as markup that shows it as it is.
    if (body.find_first_of("<&") != std::string::npos) body = MarkupShowing(body);
    const char* question = buttons.size() < 2    ? (inNotice.fCaution ? "--sorry=" : "--msgbox=")
                           : buttons.size() == 2 ? (inNotice.fCaution ? "--warningyesno=" : "--yesno=")
                                                 : (inNotice.fCaution ? "--warningyesnocancel=" : "--yesnocancel=");
    arguments.push_back(question + body);
    const char* labels[] = {"--yes-label=", "--no-label=", "--cancel-label="};
    if (buttons.size() >= 2) {
      for (size_t i = 0; i < std::min<size_t>(buttons.size(), 3); ++i) arguments.push_back(labels[i] + buttons[i]);
    }
    return arguments;
  }
  if (buttons.size() < 2) {
    arguments.push_back(inNotice.fCaution ? "--warning" : "--info");
    if (buttons.size() == 1) arguments.push_back("--ok-label=" + buttons[0]);
  } else {
    // The default button stands where closing the dialog answers, so that a
    // dialog closed, or one that could not reach the display, takes it.
    arguments.insert(arguments.end(), {"--question", "--default-cancel", "--cancel-label=" + buttons[0],
                                       "--ok-label=" + buttons[1]});
    if (buttons.size() > 2) arguments.push_back("--extra-button=" + buttons[2]);
    if (inNotice.fCaution) arguments.push_back("--icon-name=dialog-warning");
  }
  // Texts are shown as they are, not read as markup.
  arguments.insert(arguments.end(), {"--title=" + header, "--text=" + body, "--no-markup"});
  return arguments;
}

namespace {

// Starts the dialog with standard input from /dev/null and its standard
// output and error into pipes when its answer is read, else into
// /dev/null, in a desktop helper's environment; it stays in this process's
// group, as any helper of a program does. False when it cannot start.
bool StartDialog(const std::vector<std::string>& inArguments, bool inReadAnswer, SpawnedChild& outChild) {
  SpawnRequest request;
  request.fProgram = inArguments[0];
  request.fArguments = inArguments;
  request.fPipeInput = false;
  request.fPipeOutput = inReadAnswer;
  request.fNullUnpiped = true;
  request.fOwnProcessGroup = false;
  request.fEnvironment = DesktopHelperEnvironment();
  return Spawn(request, outChild) == 0;
}

// The child's exit status; -1 when it did not exit by itself.
int WaitForExit(pid_t inPid) {
  int status = 0;
  if (WaitForChild(inPid, std::nullopt, &status) != ChildState::kEnded) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string_view TrimLineEnds(std::string_view inText) {
  while (!inText.empty() && (inText.back() == '\n' || inText.back() == '\r')) inText.remove_suffix(1);
  return inText;
}

bool MentionsDisplay(std::string_view inText) {
  std::string lower(inText);
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerASCII);
  return lower.find("display") != std::string::npos;
}

}  // namespace

int RunNoticeDialog(const std::string& inTool, const Notice& inNotice) {
  SpawnedChild dialog;
  if (!StartDialog(NoticeDialogArguments(inTool, inNotice), true, dialog)) return kNoticeFailed;
  // Both streams read by turns until both end, so that a dialog writing
  // much to one never stalls on the other.
  std::string said;
  std::string complained;
  const ChildBytes collect = [&](int inStream, const char* inData, size_t inSize) {
    (inStream == 1 ? said : complained).append(inData, inSize);
  };
  while (!ExchangeWithChild(dialog.fInput, {}, dialog.fOutput, dialog.fError, collect, DeadlineAfter(kQuitPollMs))) {
    if (!QuitRequested().load()) continue;
    // Nobody is left to answer for: the default button.
    CloseDescriptor(dialog.fOutput);
    CloseDescriptor(dialog.fError);
    CloseNoticeDialog(dialog.fPid);
    return 0;
  }
  CloseDescriptor(dialog.fOutput);
  CloseDescriptor(dialog.fError);
  const int code = WaitForExit(dialog.fPid);
  const size_t buttons = inNotice.fButtons.size();

  if (IsKDialog(inTool)) {
    if (code >= 0 && static_cast<size_t>(code) < std::max<size_t>(buttons, 1)) return code;
    // A two-button question closed by its window's frame.
    if (code == 2 && buttons == 2) return kNoticeDismissed;
    return kNoticeFailed;
  }
  switch (code) {
    case 0:
      // OK of a single button, else the alternate button.
      return buttons < 2 ? 0 : 1;
    case 1:
      if (buttons > 2 && TrimLineEnds(said) == inNotice.fButtons[2]) return 2;
      // Closed or the default button, unless the display was never reached.
      if (said.empty() && MentionsDisplay(complained)) return kNoticeFailed;
      return 0;
    default:
      return kNoticeFailed;
  }
}

pid_t StartNoticeDialog(const std::string& inTool, const Notice& inNotice) {
  SpawnedChild dialog;
  return StartDialog(NoticeDialogArguments(inTool, inNotice), false, dialog) ? dialog.fPid : -1;
}

bool HasNoticeDialogEnded(pid_t inDialog) {
  // Collected elsewhere counts as ended too.
  return PollChild(inDialog, nullptr) != ChildState::kRunning;
}

void CloseNoticeDialog(pid_t inDialog) {
  if (inDialog <= 0 || HasNoticeDialogEnded(inDialog)) return;
  kill(inDialog, SIGTERM);
  // A dialog has nothing to save: one that does not go within half a
  // second is killed.
  if (WaitForChild(inDialog, DeadlineAfter(500), nullptr) != ChildState::kRunning) return;
  kill(inDialog, SIGKILL);
  WaitForChild(inDialog, std::nullopt, nullptr);
}

// ---------------------------------------------------------------- terminal

namespace {

std::mutex sTerminalLock;
std::atomic<int> sAnswerTimeLimit{kTerminalAnswerTimeLimit};

// What ReadAnswerByte gives when no answer will come.
constexpr int kNoAnswer = -2;

// The next byte typed; EOF at the end of the input; kNoAnswer once a quit
// signal came or the deadline passed. Read from the descriptor itself, so
// that the wait can end; a stream without one (in memory) cannot block.
int ReadAnswerByte(FILE* inInput, std::chrono::steady_clock::time_point inDeadline) {
  const int fd = fileno(inInput);
  if (fd < 0) return std::fgetc(inInput);
  for (;;) {
    if (QuitRequested().load()) return kNoAnswer;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(inDeadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return kNoAnswer;
    pollfd readable = {fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(std::min<int64_t>(left.count(), kQuitPollMs)));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return EOF;
    unsigned char byte = 0;
    const ssize_t got = read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return EOF;
  }
}

bool StartsWithIgnoringCase(std::string_view inText, std::string_view inStart) {
  if (inStart.size() > inText.size()) return false;
  for (size_t i = 0; i < inStart.size(); ++i) {
    if (LowerASCII(inText[i]) != LowerASCII(inStart[i])) return false;
  }
  return true;
}

std::vector<std::string> TitlesOf(const Notice& inNotice) {
  return inNotice.fButtons.empty() ? std::vector<std::string>{"OK"} : inNotice.fButtons;
}

void WriteNoticeTexts(FILE* inOutput, const Notice& inNotice) {
  std::fprintf(inOutput, "%s\n", Shown(inNotice.fHeader).c_str());
  if (!inNotice.fText.empty()) std::fprintf(inOutput, "%s\n", Shown(inNotice.fText).c_str());
}

}  // namespace

void SetTerminalAnswerTimeLimit(int inMilliseconds) { sAnswerTimeLimit.store(std::max(inMilliseconds, 0)); }

int AskOnTerminal(FILE* inInput, FILE* inOutput, const Notice& inNotice) {
  std::lock_guard lock(sTerminalLock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(sAnswerTimeLimit.load());
  const std::vector<std::string> titles = TitlesOf(inNotice);
  std::fputc('\n', inOutput);
  WriteNoticeTexts(inOutput, inNotice);
  for (;;) {
    for (size_t i = 0; i < titles.size(); ++i)
      std::fprintf(inOutput, i == 0 ? "[%s]" : " / %s", titles[i].c_str());
    std::fputs(": ", inOutput);
    std::fflush(inOutput);

    std::string line;
    int c;
    while ((c = ReadAnswerByte(inInput, deadline)) >= 0 && c != '\n') line += static_cast<char>(c);
    if (c == kNoAnswer) {
      std::fputc('\n', inOutput);
      return 0;
    }
    if (c == EOF && line.empty()) {
      std::fputc('\n', inOutput);
      return 0;
    }
    std::string_view answer(line);
    while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ' || answer.back() == '\t'))
      answer.remove_suffix(1);
    while (!answer.empty() && (answer.front() == ' ' || answer.front() == '\t')) answer.remove_prefix(1);
    if (answer.empty()) return 0;

    int found = -1;
    int starts = 0;
    for (size_t i = 0; i < titles.size(); ++i) {
      if (titles[i].size() == answer.size() && StartsWithIgnoringCase(titles[i], answer)) return static_cast<int>(i);
      if (StartsWithIgnoringCase(titles[i], answer)) {
        found = static_cast<int>(i);
        ++starts;
      }
    }
    if (starts == 1) return found;
    if (c == EOF) return 0;
  }
}

namespace {

std::mutex sAnswerTextLock;
std::string sAnswerText;
// Button titles by the names the line gives them.
std::vector<std::pair<std::string, std::string>> sButtonNames;

}  // namespace

void SetUnattendedAnswerText(const std::string& inText) {
  std::lock_guard lock(sAnswerTextLock);
  sAnswerText = inText;
}

void SetUnattendedButtonName(const std::string& inTitle, const std::string& inName) {
  std::lock_guard lock(sAnswerTextLock);
  std::erase_if(sButtonNames, [&](const auto& inNamed) { return inNamed.first == inTitle; });
  if (!inName.empty()) sButtonNames.emplace_back(inTitle, inName);
}

bool NoticeAsks(const Notice& inNotice) { return TitlesOf(inNotice).size() > 1; }

std::string UnattendedNoticeText(const Notice& inNotice, bool inAnswered) {
  std::string text = inNotice.fHeader;
  if (!inNotice.fText.empty()) text += '\n' + inNotice.fText;
  if (!inAnswered || !NoticeAsks(inNotice)) return text;
  return text + '\n' + UnattendedAnswerLine(inNotice);
}

std::string UnattendedAnswerLine(const Notice& inNotice) {
  std::string answer;
  std::string title = TitlesOf(inNotice)[0];
  {
    std::lock_guard lock(sAnswerTextLock);
    answer = sAnswerText.empty() ? "(answered \"{button}\": nobody to ask)" : sAnswerText;
    for (const auto& [named, name] : sButtonNames) {
      if (named == title) title = name;
    }
  }
  constexpr std::string_view kButton = "{button}";
  for (size_t at = answer.find(kButton); at != std::string::npos; at = answer.find(kButton, at + title.size()))
    answer.replace(at, kButton.size(), title);
  return answer;
}

void WriteUnattendedNotice(FILE* inOutput, const std::string& inText) {
  std::lock_guard lock(sTerminalLock);
  std::fprintf(inOutput, "%s\n", Shown(inText).c_str());
  std::fflush(inOutput);
}

}  // namespace qorv::platform
