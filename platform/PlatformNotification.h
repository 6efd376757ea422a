#pragma once
// Notices to the user on Linux. With a display and zenity (or kdialog)
// installed, a dialog with the notice's buttons; else, when standard input
// and standard error are terminals, a question on the terminal; else the
// notice is written out and its default button taken at once, so that an
// unattended run never waits for an answer nobody can give.

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qorv::platform {

// What decides how a notice is shown.
struct NoticeEnvironment {
  bool fHasDisplay = false;       // DISPLAY or WAYLAND_DISPLAY is set
  std::string fDialogTool;        // path of zenity or kdialog; empty when neither is installed
  bool fInputIsTerminal = false;  // standard input, in the foreground
  bool fErrorIsTerminal = false;  // standard error, in the foreground
  // Where the terminal and the unattended modes read and write; null for
  // standard input and standard error.
  FILE* fInput = nullptr;
  FILE* fOutput = nullptr;
};

// Whether the descriptor is a terminal whose foreground this process is in:
// one in the background would be stopped by the terminal at its first read.
bool IsForegroundTerminal(int inFD);

// The process's own environment, or the one tests stood in.
NoticeEnvironment GetNoticeEnvironment();
// Tests stand in an environment of their own until nullopt is given.
void SetNoticeEnvironmentForTests(std::optional<NoticeEnvironment> inEnvironment);

enum class NoticeMode { kDialog, kTerminal, kUnattended };
NoticeMode ChooseNoticeMode(const NoticeEnvironment& inEnvironment);

// One notice, its texts in UTF-8.
struct Notice {
  std::string fHeader;
  std::string fText;  // may be empty
  // Button titles, the default one first; empty for the single default
  // button "OK".
  std::vector<std::string> fButtons;
  bool fCaution = false;
};

// Answers besides a button's index.
constexpr int kNoticeDismissed = -1;  // closed without a button
constexpr int kNoticeFailed = -2;     // the dialog could not be shown

// The arguments (program path first) that show the notice with the tool,
// zenity's or kdialog's by the tool's file name. The texts are shown as
// they are: their control characters but line feeds and tabs, and the line
// and paragraph separators, as escapes ("\u001B", "\r"; see
// platform/PlatformFileNames.h), and what the tool would take for markup
// as text.
std::vector<std::string> NoticeDialogArguments(const std::string& inTool, const Notice& inNotice);

// Shows the notice with the tool and waits for the answer: a button's
// index, kNoticeDismissed or kNoticeFailed. A quit signal
// (platform/PlatformQuitRequest.h) closes the dialog and answers the
// default button.
int RunNoticeDialog(const std::string& inTool, const Notice& inNotice);
// Shows it without waiting: the dialog's process id, or -1.
pid_t StartNoticeDialog(const std::string& inTool, const Notice& inNotice);
// Whether a started dialog has ended; it is collected then.
bool HasNoticeDialogEnded(pid_t inDialog);
// Closes a started dialog and collects it.
void CloseNoticeDialog(pid_t inDialog);

// Asks on the terminal (the texts' control characters shown as escapes,
// as in a dialog: "\u001B") until a
// button is named (its title, or the start of one title only, in any
// case); an empty line, the end of the input, a quit signal or the end of
// the time to answer take the default button. The button's index.
int AskOnTerminal(FILE* inInput, FILE* inOutput, const Notice& inNotice);

// How long a question on the terminal waits for its answer, in
// milliseconds; a minute unless a program (or a test) says otherwise.
constexpr int kTerminalAnswerTimeLimit = 60000;
void SetTerminalAnswerTimeLimit(int inMilliseconds);

// Whether the notice gives a choice: more than one button. One button
// asks nothing, and nobody's taking it is no answer.
bool NoticeAsks(const Notice& inNotice);
// The notice's lines for nobody to answer (without the last line end),
// telling that the default button was taken when inAnswered and the notice
// asks.
std::string UnattendedNoticeText(const Notice& inNotice, bool inAnswered);
// That last line alone.
std::string UnattendedAnswerLine(const Notice& inNotice);
// The line that tells it, in the program's language: a text in which
// "{button}" stands for the button's title. An empty text (as at the start)
// gives the English line, (answered "<button>": nobody to ask).
void SetUnattendedAnswerText(const std::string& inText);
// The name that line gives the button of that title, in the program's
// language; an empty name gives back the title.
void SetUnattendedButtonName(const std::string& inTitle, const std::string& inName);
// Writes such a text and a line end, its control characters shown as
// escapes.
void WriteUnattendedNotice(FILE* inOutput, const std::string& inText);

}  // namespace qorv::platform
