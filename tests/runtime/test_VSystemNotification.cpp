/*
 * Checks how a user notification is shown and answered. A NoticeEnvironment says whether there is
 * a display, a dialog tool or a terminal, ChooseNoticeMode picks a mode from it, and
 * VSystem::DisplayNotification then runs the tool, asks on the terminal, or shows the text and
 * takes the default button. The tests replace that environment, which is shared by the whole
 * process, with temporary files and small shell scripts, so the results do not depend on the
 * desktop they run on. What was shown is read back from the output file, the tool's recorded
 * arguments or a logger.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "memory_strings/VString.h"
#include "platform/PlatformNotification.h"
#include "runtime/VSystem.h"
#include "runtime/mac/XMacSystem.h"
#include "tests/WaitSupport.h"
#include "tests/runtime/TestProcess.h"
#include "tests/runtime/test_VSystemSupport.h"
#include "tests/values/ValueTestSupport.h"

namespace qorv {
namespace {

using platform::NoticeEnvironment;
using platform::NoticeMode;

// Remembers the messages it is given.
class MessageLogger : public testing::TestLogger {
 public:
  void LogMessage(EMessageLevel inLevel, const VString& inMessage, const VString& inSource) override {
    fMessages.push_back({inLevel, testing::TextOf(inMessage), testing::TextOf(inSource)});
  }
  struct Message {
    EMessageLevel level;
    std::string text, source;
  };
  std::vector<Message> fMessages;
};

// Gives each test a folder and an output file of its own. Each Stand method replaces the whole
// environment, so the last one called decides how the next notice is shown; what it leaves out
// goes back to the defaults.
class VSystemNotification : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fFolder.empty());
    fOutput = std::tmpfile();
    ASSERT_NE(fOutput, nullptr);
  }
  void TearDown() override {
    VSystem::CancelAllPendingUserNotifications();
    // The environment is reset before the files are closed, so that it no longer points to them.
    platform::SetNoticeEnvironmentForTests(NoticeEnvironment{});
    if (fInput != nullptr) std::fclose(fInput);
    std::fclose(fOutput);
  }

  // Nobody to ask: what is shown goes to fOutput.
  void StandUnattended() {
    // With only the output set there is neither display nor terminal, so the mode is unattended.
    NoticeEnvironment environment;
    environment.fOutput = fOutput;
    platform::SetNoticeEnvironmentForTests(environment);
  }

  // A terminal typing inTyped.
  void StandTerminal(const std::string& inTyped) {
    if (fInput != nullptr) std::fclose(fInput);
    fInput = std::tmpfile();
    std::fputs(inTyped.c_str(), fInput);
    // Going back to the start is needed between writing a stream and reading it. The end of the
    // file then acts as the end of what the user typed.
    std::rewind(fInput);
    NoticeEnvironment environment;
    // Both are needed: with only one of them a terminal the mode would be unattended.
    environment.fInputIsTerminal = environment.fErrorIsTerminal = true;
    environment.fInput = fInput;
    environment.fOutput = fOutput;
    platform::SetNoticeEnvironmentForTests(environment);
  }

  // A display and a stand-in dialog tool of that name, which writes its
  // arguments one a line to "<tool>.args" and its environment to
  // "<tool>.env", prints inPrinted and inComplaint on its standard output
  // and error, and exits with inCode; while "<tool>.wait" exists it sleeps
  // instead.
  std::string StandDialog(const char* inToolName, int inCode, const std::string& inPrinted = "",
                          const std::string& inComplaint = "") {
    // The file name matters: a tool called zenity is given other arguments than one called
    // kdialog.
    const std::string tool = fFolder + "/" + inToolName;
    // The script finds its side files through $0, its own path. Arguments and environment are
    // written before the wait check, so they are there even while it sleeps, and exec puts the
    // sleep in the shell's own process, so that ending that process ends the sleep. inPrinted and
    // inComplaint stand in single quotes and must not contain one. The temporary stream closes at
    // the end of the statement, before the script can be run.
    std::ofstream(tool) << "#!/bin/sh\n"
                        << "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                        << "env > \"$0.env\"\n"
                        << "[ -f \"$0.wait\" ] && exec sleep 30\n"
                        << "printf '%s' '" << inPrinted << "'\n"
                        << "printf '%s' '" << inComplaint << "' >&2\n"
                        << "exit " << inCode << "\n";
    chmod(tool.c_str(), 0755);
    NoticeEnvironment environment;
    environment.fHasDisplay = true;
    environment.fDialogTool = tool;
    environment.fOutput = fOutput;
    platform::SetNoticeEnvironmentForTests(environment);
    return tool;
  }

  std::vector<std::string> ArgumentsOf(const std::string& inTool) {
    std::ifstream file(inTool + ".args");
    std::vector<std::string> arguments;
    // An argument holding a line feed would come back as two, so the tests compare arguments
    // without one. A tool that did not run leaves no file and gives an empty list.
    for (std::string line; std::getline(file, line);) arguments.push_back(line);
    return arguments;
  }

  // What was written to fOutput since the last call.
  std::string TakeOutput() {
    std::fflush(fOutput);
    std::rewind(fOutput);
    std::string text;
    // c is an int so that EOF stays distinct from the byte 0xFF.
    for (int c; (c = std::fgetc(fOutput)) != EOF;) text += static_cast<char>(c);
    std::fclose(fOutput);
    // A fresh file makes the next call return only newer text. The environment still points to the
    // closed one, so it is read, changed and set again, which keeps the mode the test chose.
    fOutput = std::tmpfile();
    NoticeEnvironment environment = platform::GetNoticeEnvironment();
    environment.fOutput = fOutput;
    platform::SetNoticeEnvironmentForTests(environment);
    return text;
  }

  // Passing a response makes DisplayNotification wait for an answer; tests of notices that are not
  // waited for call it directly with null.
  ENotificationResponse Ask(uint32_t inFlags, const char* inTitle = "Header", const char* inMessage = "Message") {
    ENotificationResponse response = ENR_Ignore;
    EXPECT_TRUE(VSystem::DisplayNotification(VString(inTitle), VString(inMessage), inFlags, &response));
    return response;
  }

  testing::TempFolder fTemp;
  // Refers into fTemp and so must be declared after it: members are initialized in the order of
  // their declaration.
  const std::string& fFolder = fTemp.Path();
  FILE* fOutput = nullptr;
  FILE* fInput = nullptr;
};

TEST_F(VSystemNotification, TheModeFollowsTheDisplayTheToolAndTheTerminals) {
  // A display together with a tool wins, even over a terminal. Failing that, both input and error
  // must be terminals; one alone, or a display without a tool, leaves nobody to ask.
  const struct {
    bool display;
    const char* tool;
    bool input, error;
    NoticeMode mode;
  } cases[] = {
      {true, "/usr/bin/zenity", false, false, NoticeMode::kDialog},
      {true, "/usr/bin/zenity", true, true, NoticeMode::kDialog},
      {true, "", true, true, NoticeMode::kTerminal},
      {false, "/usr/bin/zenity", true, true, NoticeMode::kTerminal},
      {false, "", true, false, NoticeMode::kUnattended},
      {false, "", false, true, NoticeMode::kUnattended},
      {true, "", false, false, NoticeMode::kUnattended},
  };
  for (const auto& c : cases) {
    NoticeEnvironment environment;
    environment.fHasDisplay = c.display;
    environment.fDialogTool = c.tool;
    environment.fInputIsTerminal = c.input;
    environment.fErrorIsTerminal = c.error;
    EXPECT_EQ(platform::ChooseNoticeMode(environment), c.mode)
        << c.display << " '" << c.tool << "' " << c.input << c.error;
  }
}

TEST_F(VSystemNotification, OnlyInTheTerminalsForegroundIsTheUserAsked) {
  // A terminal of its own for a child that leads a session on it: in the
  // foreground it may ask; a process group of it in the background would
  // be stopped by the terminal at its first read, and wait for ever.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  char terminal[256];
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  ASSERT_EQ(ptsname_r(master, terminal, sizeof(terminal)), 0);
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    // The new session starts without a terminal, which is why the next one opened becomes its own.
    setsid();
    const int fd = open(terminal, O_RDWR);  // becomes the session's terminal
    // The exit code tells which step failed: 10 the open, 11 a leader not seen as foreground, 12 a
    // background group taken for foreground, 13 a background child that did not exit normally.
    // _exit leaves out the exit handlers and buffered output copied from the test process.
    if (fd < 0) _exit(10);
    if (!platform::IsForegroundTerminal(fd)) _exit(11);
    const pid_t background = fork();
    if (background == 0) {
      // A process group of its own, which nobody has made the terminal's foreground group.
      setpgid(0, 0);
      _exit(platform::IsForegroundTerminal(fd) ? 12 : 0);
    }
    int status = 0;
    waitpid(background, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  // Closed only after the leader has ended: closing it earlier would hang up the terminal under
  // the children.
  close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  // A plain file is no terminal at all, and so is not in the foreground of one.
  EXPECT_FALSE(platform::IsForegroundTerminal(fileno(fOutput)));
}

TEST_F(VSystemNotification, UnattendedTheDefaultButtonIsTakenAtOnce) {
  // In these rows the last hex digit picks the buttons and the one before it the default: 0x11 and
  // 0x01 both offer OK and Cancel, the first with OK as default, the second with Cancel. With 4
  // the default is Yes for 0x14, No for 0x24 and Cancel for 0x04 and 0x34. With 5 it is Retry in
  // both rows, and 0x00, 0x03 and 0x1F offer OK alone.
  const struct {
    uint32_t flags;
    ENotificationResponse defaultButton, alternate, other;
  } sets[] = {
      {0x11, ENR_OK, ENR_Cancel, ENR_None},    {0x01, ENR_Cancel, ENR_OK, ENR_None},
      {0x12, ENR_Yes, ENR_No, ENR_None},       {0x02, ENR_No, ENR_Yes, ENR_None},
      {0x14, ENR_Yes, ENR_No, ENR_Cancel},     {0x24, ENR_No, ENR_Yes, ENR_Cancel},
      {0x04, ENR_Cancel, ENR_No, ENR_Yes},     {0x34, ENR_Cancel, ENR_No, ENR_Yes},
      {0x05, ENR_Retry, ENR_Ignore, ENR_Abort}, {0x215, ENR_Retry, ENR_Ignore, ENR_Abort},
      {0x00, ENR_OK, ENR_None, ENR_None},      {0x03, ENR_OK, ENR_None, ENR_None},
      {0x1F, ENR_OK, ENR_None, ENR_None},
  };
  StandUnattended();
  for (const auto& set : sets) {
    const XMacSystem::NotificationButtons buttons = XMacSystem::_GetNotificationButtons(set.flags);
    EXPECT_EQ(buttons.fDefault, set.defaultButton) << set.flags;
    EXPECT_EQ(buttons.fAlternate, set.alternate) << set.flags;
    EXPECT_EQ(buttons.fOther, set.other) << set.flags;
    EXPECT_EQ(Ask(set.flags), set.defaultButton) << set.flags;
  }
  // Drops what the loop has shown, so that the comparison below starts from an empty output.
  TakeOutput();

  // Declared before the process that is given its address, so it is destroyed after it.
  MessageLogger logger;
  testing::TestProcess process(&logger);
  EXPECT_EQ(Ask(ENF_YesNo, "Header", "Message"), ENR_No);
  // Without a title the message is the header.
  EXPECT_EQ(Ask(ENF_OKCancel | ENF_AffirmativeDefault, "", "Only\nthis"), ENR_OK);
  // Not waiting: shown, and nothing answered. Control characters reach no
  // terminal: each is shown as the log writes it, but line feeds and tabs.
  EXPECT_TRUE(VSystem::DisplayNotification(
      VString("Told\x1B[2J\r\tx\xC2\x9B" "1m\x0B\x0C\x7F\xE2\x80\xA8\xE2\x80\xA9" "end"), VString(), 0,
      nullptr));
  EXPECT_EQ(TakeOutput(),
            "Header\nMessage\n(answered \"No\": nobody to ask)\n"
            "Only\nthis\n(answered \"OK\": nobody to ask)\n"
            "Told\\u001B[2J\\r\tx\\u009B1m\\u000B\\u000C\\u007F\\u2028\\u2029end\n");
  // One message for each of the three notices, the one not waited for included; its text is what
  // was shown without the last line feed.
  ASSERT_EQ(logger.fMessages.size(), 3u);
  EXPECT_EQ(logger.fMessages[0].text, "Header\nMessage\n(answered \"No\": nobody to ask)");
  EXPECT_EQ(logger.fMessages[0].level, EML_Warning);
  EXPECT_EQ(logger.fMessages[0].source, "systemNotifications");
}

// Nobody to answer: the button taken is told only where there was a choice
// to make; a notice of one button asked nothing.
TEST_F(VSystemNotification, OnlyANoticeThatAsksIsToldAsAnswered) {
  struct Case {
    const char* fName;
    uint32_t fFlags;
    ENotificationResponse fTaken;
    const char* fShown;
  };
  const Case cases[] = {
      {"OK alone", 0x00, ENR_OK, "Header\nMessage\n"},
      {"OK alone, with a caution", 0x1F, ENR_OK, "Header\nMessage\n"},
      {"OK or Cancel", ENF_OKCancel | ENF_AffirmativeDefault, ENR_OK,
       "Header\nMessage\n(answered \"OK\": nobody to ask)\n"},
      {"Yes or No", ENF_YesNo, ENR_No, "Header\nMessage\n(answered \"No\": nobody to ask)\n"},
  };
  StandUnattended();
  MessageLogger logger;
  testing::TestProcess process(&logger);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    // Emptied each round, since exactly one message is expected for each notice.
    logger.fMessages.clear();
    EXPECT_EQ(Ask(c.fFlags), c.fTaken);
    const std::string shown = TakeOutput();
    EXPECT_EQ(shown, c.fShown);
    ASSERT_EQ(logger.fMessages.size(), 1u);
    EXPECT_EQ(logger.fMessages[0].text + "\n", shown);
  }
}

// The line that tells the default button was taken is the program's own
// text when it gives one (its translation), the button's title in place of
// "{button}"; an empty text puts the English line back.
TEST_F(VSystemNotification, TheLineForNobodyToAskIsTheProgramsText) {
  struct Case {
    const char* fText;  // given by the program; null: none
    const char* fShown;
  };
  // The order matters, because a text stays set from one case to the next: the case without one
  // must come first, while the English line is still in place, and the empty text comes last to
  // bring it back. Each "{button}" in a text is replaced.
  const Case cases[] = {
      {nullptr, "Header\nMessage\n(answered \"No\": nobody to ask)\n"},
      {"(réponse « {button} » : personne à qui demander)", "Header\nMessage\n(réponse « No » : personne à qui demander)\n"},
      {"{button}, {button}", "Header\nMessage\nNo, No\n"},
      {"", "Header\nMessage\n(answered \"No\": nobody to ask)\n"},
  };
  StandUnattended();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fText != nullptr ? c.fText : "none");
    if (c.fText != nullptr) platform::SetUnattendedAnswerText(c.fText);
    EXPECT_EQ(Ask(ENF_YesNo), ENR_No);
    EXPECT_EQ(TakeOutput(), c.fShown);
  }
  // The button named in the program's language too; an empty name gives
  // the title back.
  platform::SetUnattendedAnswerText("(réponse « {button} » : personne à qui demander)");
  // The name changes only the line shown: the answer is still ENR_No, and OK, which was given no
  // name, keeps its title.
  platform::SetUnattendedButtonName("No", "Non");
  EXPECT_EQ(Ask(ENF_YesNo), ENR_No);
  EXPECT_EQ(TakeOutput(), "Header\nMessage\n(réponse « Non » : personne à qui demander)\n");
  EXPECT_EQ(Ask(ENF_OKCancel | ENF_AffirmativeDefault), ENR_OK);
  EXPECT_EQ(TakeOutput(), "Header\nMessage\n(réponse « OK » : personne à qui demander)\n");
  platform::SetUnattendedButtonName("No", "");
  EXPECT_EQ(Ask(ENF_YesNo), ENR_No);
  EXPECT_EQ(TakeOutput(), "Header\nMessage\n(réponse « No » : personne à qui demander)\n");
  // The text belongs to the process and TearDown does not reset it, so it is put back here for the
  // tests that follow.
  platform::SetUnattendedAnswerText("");
}

TEST_F(VSystemNotification, OnATerminalTheUserIsAsked) {
  // Spaces and the carriage return around an answer are ignored, as is its case, and the first
  // letter is enough: "  Y \r\n" is Yes. Nothing typed takes the default. An answer that fits no
  // button is asked for again, and a last line without a line feed still counts.
  const struct {
    uint32_t flags;
    const char* typed;
    ENotificationResponse answer;
  } cases[] = {
      {ENF_YesNo, "", ENR_No},                  // the end of the input
      {ENF_YesNo, "\n", ENR_No},                // an empty line
      {ENF_YesNo, "yes\n", ENR_Yes},
      {ENF_YesNo, "  Y \r\n", ENR_Yes},
      {ENF_YesNo, "maybe\nn\n", ENR_No},        // asked again
      {ENF_YesNoCancel, "c\n", ENR_Cancel},
      {ENF_RetryIgnoreAbort, "ABORT", ENR_Abort},
      {0, "\n", ENR_OK},
  };
  for (const auto& c : cases) {
    StandTerminal(c.typed);
    EXPECT_EQ(Ask(c.flags), c.answer) << c.typed;
  }
  TakeOutput();
  StandTerminal("maybe\nyes\n");
  MessageLogger logger;
  testing::TestProcess process(&logger);
  // The literal is in two parts because a hex escape takes each hex digit that follows: in one
  // piece the a of "age" would become part of it.
  EXPECT_EQ(Ask(ENF_YesNo, "Header", "Mess\x1B" "age"), ENR_Yes);
  // The prompt puts the default button in brackets, before the other. It appears twice because
  // "maybe" fits neither; the typed text is missing because the input is a file and echoes
  // nothing.
  EXPECT_EQ(TakeOutput(), "\nHeader\nMess\\u001Bage\n[No] / Yes: [No] / Yes: ");
  // Seen on the terminal: not logged.
  EXPECT_TRUE(VSystem::DisplayNotification(VString("Told"), VString(), 0, nullptr));
  EXPECT_EQ(TakeOutput(), "Told\n");
  EXPECT_TRUE(logger.fMessages.empty());
}

TEST_F(VSystemNotification, ADialogShowsTheButtonsAndReportsTheOneClicked) {
  // For zenity the default button takes the cancel label, so code 1 means the default and 0 the ok
  // label. A third button also ends with 1 but prints its label: with Yes, No and Cancel, 1 and
  // "Yes" is Yes, 1 and nothing is Cancel. For kdialog the default takes the yes label and code 0;
  // code 2 is the third button, or a dismissed dialog when there are only two. A notice with OK
  // alone answers OK even for code 1.
  const struct {
    const char* tool;
    uint32_t flags;
    int code;
    const char* printed;
    ENotificationResponse answer;
    std::vector<std::string> arguments;  // after the tool's path
  } cases[] = {
      {"zenity", ENF_YesNo, 1, "", ENR_No,
       {"--question", "--default-cancel", "--cancel-label=No", "--ok-label=Yes", "--title=Header", "--text=Message",
        "--no-markup"}},
      {"zenity", ENF_YesNo, 0, "", ENR_Yes, {}},
      {"zenity", ENF_YesNoCancel, 1, "Yes\n", ENR_Yes,
       {"--question", "--default-cancel", "--cancel-label=Cancel", "--ok-label=No", "--extra-button=Yes",
        "--title=Header", "--text=Message", "--no-markup"}},
      {"zenity", ENF_YesNoCancel, 1, "", ENR_Cancel, {}},
      {"zenity", ENF_RetryIgnoreAbort | ENF_Caution, 0, "", ENR_Ignore,
       {"--question", "--default-cancel", "--cancel-label=Retry", "--ok-label=Ignore", "--extra-button=Abort",
        "--icon-name=dialog-warning", "--title=Header", "--text=Message", "--no-markup"}},
      {"zenity", 0, 0, "", ENR_OK, {"--info", "--title=Header", "--text=Message", "--no-markup"}},
      {"zenity", ENF_Caution, 1, "", ENR_OK, {"--warning", "--title=Header", "--text=Message", "--no-markup"}},
      {"kdialog", ENF_YesNoCancel, 2, "", ENR_Yes,
       {"--title=Header", "--yesnocancel=Message", "--yes-label=Cancel", "--no-label=No", "--cancel-label=Yes"}},
      {"kdialog", ENF_YesNo | ENF_Caution, 0, "", ENR_No,
       {"--title=Header", "--warningyesno=Message", "--yes-label=No", "--no-label=Yes"}},
      {"kdialog", ENF_YesNo, 2, "", ENR_Dismissed, {}},
      {"kdialog", 0, 0, "", ENR_OK, {"--title=Header", "--msgbox=Message"}},
  };
  for (const auto& c : cases) {
    const std::string tool = StandDialog(c.tool, c.code, c.printed);
    EXPECT_EQ(Ask(c.flags), c.answer) << c.tool << " " << c.flags << " " << c.code;
    // Rows without arguments check only the answer, since their command line would be that of a
    // neighbouring row.
    if (!c.arguments.empty()) {
      EXPECT_EQ(ArgumentsOf(tool), c.arguments) << c.tool << " " << c.flags;
    }
  }
  // Control characters are shown as the log writes them; what looks like
  // markup is text.
  const std::string shown = StandDialog("zenity", 0);
  EXPECT_EQ(Ask(0, "Head\x1B]0;x\x07", "a\xC2\x85<b>&amp;\xE2\x80\xA8z"), ENR_OK);
  // The escape and bell characters are written out, while <b> and &amp; pass as they are, because
  // --no-markup makes zenity show them literally.
  EXPECT_EQ(ArgumentsOf(shown), (std::vector<std::string>{"--info", "--title=Head\\u001B]0;x\\u0007",
                                                          "--text=a\\u0085<b>&amp;\\u2028z", "--no-markup"}));
  const std::string kdialog = StandDialog("kdialog", 0);
  // For kdialog a message that looks like markup is wrapped in <qt>, with its own < and & escaped
  // and its line feed turned into <br>, so that it reads as typed. The title is passed unchanged,
  // and so is a plain message, as in the table above.
  EXPECT_EQ(Ask(0, "H<i>", "a\x1B<b>&amp;\nz"), ENR_OK);
  EXPECT_EQ(ArgumentsOf(kdialog),
            (std::vector<std::string>{"--title=H<i>", "--msgbox=<qt>a\\u001B&lt;b&gt;&amp;amp;<br>z</qt>"}));
  // A title-less notice shows its message as the header.
  const std::string tool = StandDialog("zenity", 0);
  Ask(0, "", "Only this");
  EXPECT_EQ(ArgumentsOf(tool), (std::vector<std::string>{"--info", "--title=Only this", "--text=Only this",
                                                         "--no-markup"}));
  // Notices shown by a dialog write nothing to the output.
  EXPECT_EQ(TakeOutput(), "");
}

TEST_F(VSystemNotification, ADialogThatCannotShowFallsBackToNobodyToAsk) {
  // Code 1 from zenity is normally the default button; here the complaint on its standard error
  // marks it as a dialog that could not open. In each row the notice is then shown as text and the
  // default button taken.
  const struct {
    const char* tool;
    int code;
    const char* complaint;
  } failures[] = {
      {"zenity", 255, ""},
      {"zenity", 1, "(zenity:12): Gtk-WARNING **: cannot open display: :9"},
      {"kdialog", 254, ""},
  };
  for (const auto& f : failures) {
    StandDialog(f.tool, f.code, "", f.complaint);
    EXPECT_EQ(Ask(ENF_YesNo), ENR_No) << f.tool << " " << f.code;
    EXPECT_EQ(TakeOutput(), "Header\nMessage\n(answered \"No\": nobody to ask)\n") << f.tool << " " << f.code;
  }
  // No program at all.
  NoticeEnvironment environment;
  environment.fHasDisplay = true;
  // Nothing exists at that path, so starting the tool fails and Retry, the default, is answered.
  environment.fDialogTool = fFolder + "/none";
  environment.fOutput = fOutput;
  platform::SetNoticeEnvironmentForTests(environment);
  EXPECT_EQ(Ask(ENF_RetryIgnoreAbort), ENR_Retry);
}

// A dialog run as root gets the display's and the locale's variables and
// the system's PATH, nothing else: whatever else the caller's environment
// holds (modules, library paths, a browser, a home) would choose code or
// files for root. A locale that names a path is a file too.
TEST_F(VSystemNotification, AsRootADialogGetsOnlyTheDisplayTheLocaleAndTheSystemsPath) {
  if (geteuid() != 0) GTEST_SKIP() << "only root's dialogs get an environment of their own";
  // Each kind is represented: display variables, locale variables, and others that must not get
  // through. LC_ALL is a locale variable but holds a path and is dropped, while LC_MESSAGES
  // passes.
  const std::pair<const char*, std::optional<std::string>> variables[] = {
      {"DISPLAY", ":97"},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"XAUTHORITY", "/home/someone/.Xauthority"},
      {"LANG", "fr_FR.UTF-8"},
      {"LANGUAGE", "fr:en"},
      {"LC_MESSAGES", "fr_FR.UTF-8"},
      {"LC_ALL", "/home/someone/locale"},
      {"GTK_MODULES", "planted"},
      {"LD_LIBRARY_PATH", "/home/someone/lib"},
      {"BROWSER", "/home/someone/browser"},
      {"HOME", "/home/someone"},
      {"PATH", "/home/someone/bin:/usr/bin:/bin"},
  };
  // A list builds each element in place and does not move it when it grows, so each
  // ScopedEnvironment stays the one object that was built for its variable.
  std::list<testing::ScopedEnvironment> environment;
  for (const auto& [name, value] : variables) environment.emplace_back(name, value);
  const std::string tool = StandDialog("zenity", 1);
  EXPECT_EQ(Ask(ENF_YesNo), ENR_No);
  std::vector<std::string> given;
  std::ifstream dump(tool + ".env");
  for (std::string line; std::getline(dump, line);) {
    // The shell's own.
    if (line.rfind("PWD=", 0) != 0) given.push_back(line);
  }
  // env prints in no order the test can rely on, so the lines are sorted before they are compared.
  std::sort(given.begin(), given.end());
  // PATH is there with a fixed value, not the caller's, which began with a folder in a home.
  EXPECT_EQ(given, (std::vector<std::string>{"DISPLAY=:97", "LANG=fr_FR.UTF-8", "LANGUAGE=fr:en",
                                                 "LC_MESSAGES=fr_FR.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin",
                                                 "XAUTHORITY=/home/someone/.Xauthority"}));
}

TEST_F(VSystemNotification, DialogsNotWaitedForStayPendingUntilAnsweredOrCancelled) {
  const std::string tool = StandDialog("zenity", 0);
  // Made before the first notice: without it the script would exit at once and the count of two
  // below would depend on timing.
  std::ofstream(tool + ".wait") << "";
  EXPECT_TRUE(VSystem::DisplayNotification(VString("One"), VString(), 0, nullptr));
  EXPECT_TRUE(VSystem::DisplayNotification(VString("Two"), VString(), ENF_YesNo, nullptr));
  EXPECT_EQ(XMacSystem::_CountPendingUserNotifications(), 2);
  VSystem::CancelAllPendingUserNotifications();
  // Read straight after the cancel, though each tool would have slept for 30 seconds: the notices
  // must be forgotten by the time the call returns.
  EXPECT_EQ(XMacSystem::_CountPendingUserNotifications(), 0);

  // One answered is forgotten.
  std::filesystem::remove(tool + ".wait");
  EXPECT_TRUE(VSystem::DisplayNotification(VString("Three"), VString(), 0, nullptr));
  // The tool ends in its own time after the call has returned, so the count is polled instead of
  // read once.
  EXPECT_TRUE(testing::Eventually([] { return XMacSystem::_CountPendingUserNotifications() == 0; }));
  EXPECT_EQ(TakeOutput(), "");
}

}  // namespace
}  // namespace qorv
