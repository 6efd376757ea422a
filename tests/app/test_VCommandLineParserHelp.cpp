// The parser's texts compared with golden ones: the help (columns, wrapping,
// paragraphs, tabs, colours), the man page and the JSON description.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/VCommandLineParser.h"
#include "json/VJSONValue.h"
#include "tests/app/CommandLineTestSupport.h"

namespace qorv {
namespace {

using qorv::testing::ConsoleCapture;
using qorv::testing::MakeArgs;
using qorv::testing::UTF8;

// Takes the text straight from the parser, with colours chosen by the caller, so no console is
// involved.
std::string HelpOf(const VCommandLineParser& inParser, bool inColours) {
  VString text;
  inParser.GetHelpText(text, inColours);
  return UTF8(text);
}

// The updater's own command line.
struct UpdaterOptions {
  int fPid = -1;
  bool fSilent = false;
  VString fInstallPath, fRestartParams, fCallerLog, fLogDir, fClientInfo, fOutdated, fUpToDate;
  std::vector<VString> fFiles;
  bool fHeadless = false;
  bool fVersion = false;

  // The help prints entries in the order in which they are added here, so moving a call changes
  // the golden text.
  void Register(VCommandLineParser& ioParser) {
    // Tabs are dropped and the lines are wrapped afresh, so the two tabs before `newer` leave no
    // gap. The line breaks in the text are kept and one more is added at the end, which is why the
    // closing two give two empty lines. The empty line below the line of use comes from the first
    // break.
    ioParser.AddParagraph(VString(
        "\nQz Updater\n\t\tUpdates an existing Qz application residing at <path of app to update> using "
        "\t\tnewer versions tored <path of update>\n\n"));
    ioParser.AddOption(' ', VString("pid"), VString("Wait for the caller's pid"), fPid);
    ioParser.AddOption(' ', VString("silent"),
                       VString("ensure that no message is displayed in case of error. Errors are still logged though"),
                       fSilent);
    ioParser.AddOption(
        ' ', VString("install-path"),
        VString("indicates where the updated app should be installed instead of <path of app to update>."),
        fInstallPath);
    // Tabs inside a description disappear as well, and the blank in front of them is what keeps
    // `RiRere` and `file` apart.
    ioParser.AddOption(' ', VString("restart-params"),
                       VString("indicates the full path to the RiRere \t\tfile that will be passed back to the "
                               "restarted application. This does not \t\tapply if the application is started as a "
                               "service"),
                       fRestartParams);
    ioParser.AddOption(' ', VString("caller-log"), VString("Restart params"), fCallerLog);
    ioParser.AddOption(' ', VString("log-dir"),
                       VString("specifies a folder for the updater where log file should be written"), fLogDir);
    ioParser.AddOption(' ', VString("client-info"),
                       VString("path of the client customization file. Using this \t\toption IMPLIES that "
                               "application is a Qz-based client, which incurs special processing."),
                       fClientInfo);
    ioParser.AddOption(' ', VString("outdated-app"), VString("Outdated application bundle path"), fOutdated);
    ioParser.AddOption(' ', VString("uptodate-app"), VString("Up-to-date application bundle path"), fUpToDate);
    // Adds no entry between its neighbours; in the help it shows only as `[FILE]...` in the line
    // of use.
    ioParser.SetFileArguments(fFiles);
    ioParser.AddOption(' ', VString("restart-headless"), VString("Restart the application in headless mode."),
                       fHeadless);
    // Acts as a heading for the options added after it. The parser's own help entry is put at the
    // very end and so falls under it too.
    ioParser.AddParagraph(VString("\nHelp:\n"));
    ioParser.AddOption(' ', VString("version"), VString("Print the version and exits"), fVersion);
  }
};

TEST(VCommandLineParserHelp, UpdaterHelpMatchesItsGoldenText) {
  const std::vector<VString> args = MakeArgs({"updater", "--help"});
  UpdaterOptions options;
  VCommandLineParser parser(args);
  options.Register(parser);
  // Descriptions start after 29 columns. `--restart-params=VALUE` takes 22 and the indent 6, which
  // makes 28, so its description still fits on the same line after one blank.
  const char* const golden =
      "Usage: updater [OPTION]... [FILE]...\n"
      "\n"
      "Qz Updater\n"
      "Updates an existing Qz application residing at <path of app to update> using\n"
      "newer versions tored <path of update>\n"
      "\n"
      "\n"
      "      --pid=VALUE            Wait for the caller's pid\n"
      "      --silent               ensure that no message is displayed in case of\n"
      "                             error. Errors are still logged though\n"
      "      --install-path=VALUE   indicates where the updated app should be\n"
      "                             installed instead of <path of app to update>.\n"
      "      --restart-params=VALUE indicates the full path to the RiRere file that\n"
      "                             will be passed back to the restarted application.\n"
      "                             This does not apply if the application is started\n"
      "                             as a service\n"
      "      --caller-log=VALUE     Restart params\n"
      "      --log-dir=VALUE        specifies a folder for the updater where log file\n"
      "                             should be written\n"
      "      --client-info=VALUE    path of the client customization file. Using this\n"
      "                             option IMPLIES that application is a Qz-based\n"
      "                             client, which incurs special processing.\n"
      "      --outdated-app=VALUE   Outdated application bundle path\n"
      "      --uptodate-app=VALUE   Up-to-date application bundle path\n"
      "      --restart-headless     Restart the application in headless mode.\n"
      "\n"
      "Help:\n"
      "\n"
      "      --version              Print the version and exits\n"
      "  -h, --help                 Display the help and exit\n";
  EXPECT_EQ(HelpOf(parser, false), golden);

  // --help prints the same, without colours into a file.
  ConsoleCapture console;
  // Asks for the same text through the command line; the 2 says that help was printed.
  EXPECT_EQ(parser.Parse(), 2);
  EXPECT_EQ(console.Output(), golden);
  EXPECT_EQ(console.Error(), "");
}

// An option with a short name only has its description after 24 columns, one with a long name
// after 29. Names that don't fit push the description to a line of its own:
// `--a-very-long-option-name=VALUE` takes 37 columns with its indent.
TEST(VCommandLineParserHelp, ColumnsWrappingAndHiddenEntriesMatchTheGoldenText) {
  const std::vector<VString> args = MakeArgs({"tool", "x"});
  bool verbose = false, quiet = false, secret = false, hold = false, word = false;
  int count = 0;
  VString longValue, multi;
  VCommandLineParser parser(args);
  parser.AddOption('v', VString("verbose"), VString("Say more"), verbose);
  parser.AddOption('n', VString(), VString("Count of runs"), count);
  parser.AddOption('q', VString(), VString("Quiet"), quiet);
  parser.AddOption(' ', VString("a-very-long-option-name"), VString("Long name"), longValue);
  // The last argument hides the option: it is left out of the help.
  parser.AddOption('s', VString("secret"), VString("Never shown"), secret, true);
  // Takes `-h` away from the built-in help, whose own line at the end then shows only `--help`.
  parser.AddOption('h', VString(), VString("Hold"), hold);
  // With the next paragraph this fixes the width: 79 characters stay on one line, and with 80 the
  // last word moves down.
  parser.AddParagraph(VString("This paragraph is exactly seventy-nine characters long, so it stays on one line"));
  parser.AddParagraph(VString("This paragraph holds eighty characters, one more than any line of the help holds"));
  // A line break in a description is kept, and the text after it starts again at the description's
  // column.
  parser.AddOption(' ', VString("multi"), VString("First line\nsecond line of a description that is long"), multi);
  // The first word has 54 characters, more than the 50 that a line of 79 leaves after the indent.
  // It is not split, even at its dashes, and runs over the edge; only `here` moves down.
  parser.AddOption(' ', VString("word"), VString("Supercalifragilisticexpialidocious-and-much-more-words here"), word);
  // The tab between the words is removed and not turned into a blank, so they run together.
  parser.AddParagraph(VString("\tIndented\ttext"));
  // Nothing is left once the tab is gone, and such a paragraph prints not even an empty line.
  parser.AddParagraph(VString("\t"));
  const std::string indent(29, ' ');
  const std::string golden =
      "Usage: tool [OPTION]...\n"
      "\n"
      "  -v, --verbose              Say more\n"
      "  -n VALUE              Count of runs\n"
      "  -q                    Quiet\n"
      "      --a-very-long-option-name=VALUE\n" +
      indent + "Long name\n" +
      "  -h                    Hold\n"
      "This paragraph is exactly seventy-nine characters long, so it stays on one line\n"
      "This paragraph holds eighty characters, one more than any line of the help\n"
      "holds\n"
      "      --multi=VALUE          First line\n" +
      indent + "second line of a description that is long\n" +
      "      --word                 Supercalifragilisticexpialidocious-and-much-more-words\n" + indent + "here\n" +
      "Indentedtext\n"
      "      --help                 Display the help and exit\n";
  EXPECT_EQ(HelpOf(parser, false), golden);
}

// The first entry that is shown decides: an option gets an empty line above it, a paragraph does
// not. Hidden entries are passed over when looking for it.
TEST(VCommandLineParserHelp, BlankLineAfterUsageOnlyBeforeAnOption) {
  struct Case {
    const char* fName;
    bool fHiddenFirst;
    bool fParagraphNext;
    const char* fGolden;
  };
  const Case cases[] = {
      {"shown option first", false, false,
       "Usage: tool [OPTION]...\n\n  -a                    A\nNotes\n  -h, --help                 Display the help and exit\n"},
      {"hidden option, then an option", true, false,
       "Usage: tool [OPTION]...\n\n  -a                    A\nNotes\n  -h, --help                 Display the help and exit\n"},
      {"hidden option, then a paragraph", true, true,
       "Usage: tool [OPTION]...\nNotes\n  -a                    A\n  -h, --help                 Display the help and exit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    const std::vector<VString> args = MakeArgs({"tool", "x"});
    bool hidden = false, a = false;
    VCommandLineParser parser(args);
    // The flags only change the order: an optional hidden entry in front, then the paragraph
    // either before or after the shown option.
    if (c.fHiddenFirst) parser.AddOption('z', VString(), VString("Z"), hidden, true);
    if (c.fParagraphNext) parser.AddParagraph(VString("Notes"));
    parser.AddOption('a', VString(), VString("A"), a);
    if (!c.fParagraphNext) parser.AddParagraph(VString("Notes"));
    EXPECT_EQ(HelpOf(parser, false), c.fGolden);
  }
  // Nothing registered: the help line alone.
  const std::vector<VString> args = MakeArgs({"tool"});
  VCommandLineParser parser(args);
  // The built-in help line doesn't count as an option here, so no empty line comes before it.
  EXPECT_EQ(HelpOf(parser, false), "Usage: tool [OPTION]...\n  -h, --help                 Display the help and exit\n");
}

// Green begins before the indent and ends after the padding, right before the description; a
// paragraph is yellow up to its line break. The escape sequences take no room in the columns: the
// name is still padded to 29 visible characters.
TEST(VCommandLineParserHelp, ColoursMarkNamesAndParagraphs) {
  const std::vector<VString> args = MakeArgs({"tool", "x"});
  bool verbose = false;
  VCommandLineParser parser(args);
  parser.AddOption('v', VString("verbose"), VString("Say more"), verbose);
  parser.AddParagraph(VString("Notes"));
  EXPECT_EQ(HelpOf(parser, true),
            "Usage: tool [OPTION]...\n\n"
            "\x1b[0;32m  -v, --verbose              \x1b[0mSay more\n"
            "\x1b[0;33mNotes\x1b[0m\n"
            "\x1b[0;32m  -h, --help                 \x1b[0mDisplay the help and exit\n");
}

// The parser chooses colours by itself when its output is a terminal, so the test needs a real one
// and reads from the other side what was shown.
TEST(VCommandLineParserHelp, HelpOnATerminalIsInColour) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal here";
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // The stream takes over the descriptor, so closing the stream at the end closes this side of the
  // terminal as well.
  FILE* terminal = fdopen(slave, "w");
  FILE* error = std::tmpfile();
  // This console is shared by the whole class and not bound to one parser, so it has to be reset
  // before another test prints.
  VCommandLineParser::SetConsoleForTests(CommandLineConsole{terminal, error, 0});
  const std::vector<VString> args = MakeArgs({"tool", "-h"});
  VCommandLineParser parser(args);
  EXPECT_EQ(parser.Parse(), 2);
  VCommandLineParser::SetConsoleForTests(std::nullopt);

  std::string shown;
  pollfd ready = {master, POLLIN, 0};
  char block[1024];
  // This side of the terminal is still open for writing, so a plain read would block once the text
  // is used up. Waiting is limited to a second, and the loop ends early at `exit`, the last word
  // of the help.
  while (poll(&ready, 1, 1000) == 1) {
    const ssize_t got = read(master, block, sizeof(block));
    if (got <= 0) break;
    shown.append(block, static_cast<size_t>(got));
    if (shown.find("exit") != std::string::npos) break;
  }
  // Looks for a piece within one line, since a terminal may turn each line break into two
  // characters and a comparison of the whole text would fail.
  EXPECT_NE(shown.find("\x1b[0;32m  -h, --help"), std::string::npos) << shown;
  std::fclose(terminal);
  std::fclose(error);
  close(master);
}

TEST(VCommandLineParserHelp, ManPageListsShownOptionsAfterTheDescription) {
  const std::vector<VString> args = MakeArgs({"tool", "x"});
  int pid = 0;
  bool silent = false, quiet = false, hidden = false, dot = false;
  VString output, path;
  VCommandLineParser parser(args);
  // The paragraph that opens the list leaves no trace in the exported text, which starts with the
  // options section.
  parser.AddParagraph(VString("Program description"));
  parser.AddOption('p', VString("pid"), VString("Wait for the caller's pid"), pid);
  parser.AddOption(' ', VString("silent"), VString("Show \"nothing\"\tat all"), silent);
  parser.AddOption('o', VString(), VString("Output file"), output);
  parser.AddOption('q', VString(), VString("Quiet"), quiet);
  // A later paragraph becomes a subheading. Its line break at the end is dropped, and since the
  // heading is put in quotes, each quote inside is doubled.
  parser.AddParagraph(VString("More \"options\":\n"));
  // A backslash starts an escape in a man page, so it is written as `\\e`.
  parser.AddOption(' ', VString("path"), VString("A path like C:\\dir"), path);
  parser.AddOption('x', VString("hidden"), VString("Hidden"), hidden, true);
  // A line that starts with a dot would be read as a request; the `\\&` in front, which prints
  // nothing, prevents that.
  parser.AddOption(' ', VString("dot"), VString(".starts with a dot"), dot);
  // The page is added after the text already in the string, whereas ExportAsJSON() replaces what
  // it finds.
  VString page("existing\n");
  parser.ExportAsManPage(&page);
  EXPECT_EQ(UTF8(page),
            "existing\n"
            ".SH OPTIONS\n"
            ".TP\n.BR \\-p \", \" \\-\\-pid=\\fIVALUE\\fR\nWait for the caller's pid\n"
            ".TP\n.BR \\-\\-silent\nShow \"nothing\"at all\n"
            ".TP\n.BR \\-o \\fIVALUE\\fR\nOutput file\n"
            ".TP\n.BR \\-q\nQuiet\n"
            ".SS \"More \"\"options\"\":\"\n"
            ".TP\n.BR \\-\\-path=\\fIVALUE\\fR\nA path like C:\\edir\n"
            ".TP\n.BR \\-\\-dot\n\\&.starts with a dot\n");
}

// The count of arguments includes the program. An option lists only what it has: no `shortName`
// for a blank one, no `longName` for an empty one, and `requiresValue` only when it is true.
TEST(VCommandLineParserHelp, JSONDescribesArgumentsAndEveryEntry) {
  const std::vector<VString> args = MakeArgs({"tool", "--pid", "say \"hi\""});
  int pid = 0;
  bool silent = false;
  VString output;
  VCommandLineParser parser(args);
  parser.AddParagraph(VString("Intro\tline"));
  parser.AddOption('p', VString("pid"), VString("Caller's pid"), pid);
  // Hidden from the help, yet listed in the JSON like any other option and with no mark of being
  // hidden.
  parser.AddOption(' ', VString("silent"), VString("Quiet \\ mode"), silent, true);
  parser.AddOption('o', VString(), VString("Out"), output);
  const char* const golden =
      "{\n"
      "\t\"arguments\": {\n"
      "\t\t\"count\": 3,\n"
      "\t\t\"values\": [\n"
      "\t\t\t\"tool\",\n"
      "\t\t\t\"--pid\",\n"
      "\t\t\t\"say \\\"hi\\\"\"\n"
      "\t\t]\n"
      "\t},\n"
      "\t\"options\": {\n"
      "\t\t\"count\": 4,\n"
      "\t\t\"values\": [\n"
      "\t\t\t{\n"
      "\t\t\t\t\"paragraph\": \"Intro\\tline\"\n"
      "\t\t\t},\n"
      "\t\t\t{\n"
      "\t\t\t\t\"shortName\": \"p\",\n"
      "\t\t\t\t\"longName\": \"pid\",\n"
      "\t\t\t\t\"requiresValue\": true,\n"
      "\t\t\t\t\"description\": \"Caller's pid\"\n"
      "\t\t\t},\n"
      "\t\t\t{\n"
      "\t\t\t\t\"longName\": \"silent\",\n"
      "\t\t\t\t\"description\": \"Quiet \\\\ mode\"\n"
      "\t\t\t},\n"
      "\t\t\t{\n"
      "\t\t\t\t\"shortName\": \"o\",\n"
      "\t\t\t\t\"requiresValue\": true,\n"
      "\t\t\t\t\"description\": \"Out\"\n"
      "\t\t\t}\n"
      "\t\t]\n"
      "\t}\n"
      "}\n";
  // The old content must be gone afterwards, as the golden text begins with the opening brace.
  VString json("replaced");
  parser.ExportAsJSON(&json);
  EXPECT_EQ(UTF8(json), golden);

  // It reads back as JSON.
  VJSONValue value;
  EXPECT_EQ(value.ParseFromString(json), VE_OK);
  EXPECT_TRUE(value.IsObject());

  ConsoleCapture console;
  // True sends the text to standard error and false to standard output. Both add a line break to
  // the one that already ends the JSON.
  parser.PrintAllArguments(true);
  parser.PrintAllArguments(false);
  EXPECT_EQ(console.Error(), std::string(golden) + "\n");
  EXPECT_EQ(console.Output(), std::string(golden) + "\n");
}

}  // namespace
}  // namespace qorv
