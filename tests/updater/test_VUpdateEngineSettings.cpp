// The updater's command line: what each form of it sets, and the exact
// messages and results of the forms it refuses.
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/VCommandLineParser.h"
#include "app/VProcessIPC.h"
#include "files/mac/XMacFile.h"
#include "tests/app/CommandLineTestSupport.h"
#include "updater/VUpdateEngineSettings.h"

namespace qorv {
namespace {

using qorv::testing::ConsoleCapture;
using qorv::testing::MakeArgs;
using qorv::testing::UTF8;

// Runs argument lists through ParseUpdaterCommandLine and compares the result code, the captured
// console text and the settings with what each case expects. A test builds the arguments, has a
// ConsoleCapture in place before the parse, and hands over a VCommandLineParser with fresh
// VUpdaterSettings. Describe turns the settings into one line, using Posix for the paths, so that
// a whole outcome is compared at once. The results met here are 0 for a usable command line, 1 for
// a refusal and 2 for a stop after --help or --version. The last test holds the help text against
// the parser's own JSON description.
std::string Posix(const VFilePath& inPath) {
  // An empty path becomes "-", so a setting that was not given still shows in the compared line:
  // log=- means that no log folder was set.
  if (inPath.IsEmpty()) return "-";
  std::string bytes;
  XMacFile::GetPosixBytesFromFilePath(inPath, bytes);
  return bytes;
}

// One string covers the settings, so a single comparison checks them and a failure prints both
// lines in full. fPidGiven is not part of it and has a test of its own. A setting added to
// VUpdaterSettings goes unnoticed by the table below until it is added here and to the expected
// lines.
std::string Describe(const VUpdaterSettings& inSettings) {
  return "old=" + Posix(inSettings.fOutdatedPath) + " new=" + Posix(inSettings.fUpToDatePath) +
         " install=" + Posix(inSettings.fInstallPath) + " pid=" + std::to_string(inSettings.fCallerPid) +
         " log=" + Posix(inSettings.fLogFolderPath) + " client=" + Posix(inSettings.fClientInfoPath) +
         " params=" + Posix(inSettings.fRestartParamsPath) + " caller=" + (inSettings.fCallerLog ? "1" : "0") +
         " silent=" + (inSettings.fSilent ? "1" : "0") + " headless=" + (inSettings.fRestartHeadless ? "1" : "0");
}

// What two bundles and nothing else give: the install path equals the outdated path, the pid is -1
// and the optional paths are unset. Folder paths end in a slash even when the argument has none,
// so /a/Old.app is expected as /a/Old.app/.
constexpr const char* kPlainRun =
    "old=/a/Old.app/ new=/b/New.app/ install=/a/Old.app/ pid=-1 log=- client=- params=- caller=0 silent=0 headless=0";
// Every refusal ends with the way to the help.
#define TRY_HELP "error: Try 'updater --help' for more information.\n"
// What is missing, in the words of the help's usage line.
#define kUpToDateMissing "error: UPTODATE-APP is missing: give the up-to-date application after OUTDATED-APP\n"
// TRY_HELP is a macro because adjacent string literals are joined at compile time, which a
// constexpr pointer would not allow. The mismatch text ends with two newlines, so an empty line
// stands between it and whatever follows.
constexpr const char* kOutdatedMismatch = "error: mismatched value for option --outdated-app\n\n" TRY_HELP;
constexpr const char* kUpToDateMismatch = "error: mismatched value for option --uptodate-app\n\n" TRY_HELP;

// One command line and its whole outcome. fSettings is null for the refusals, whose settings are
// not looked at.
struct Case {
  const char* fName;
  std::vector<std::string> fArgs;  // after the program
  int fResult;
  const char* fError;     // standard error, whole
  const char* fSettings;  // Describe() when the result is 0
};

// The order of the messages is part of what is expected. When both named bundles differ from the
// positional ones, --outdated-app is told first; when no bundle is given at all, --uptodate-app
// is. Standard error is compared whole, so an extra warning fails a case as surely as a missing
// line.
TEST(UpdaterCommandLine, FormsAndRefusals) {
  const std::vector<Case> cases = {
      {"positional bundles", {"/a/Old.app", "/b/New.app"}, 0, "", kPlainRun},
      {"named bundles", {"--outdated-app", "/a/Old.app", "--uptodate-app=/b/New.app"}, 0, "", kPlainRun},
      {"named and positional alike", {"--outdated-app=/a/Old.app", "--uptodate-app=/b/New.app", "/a/Old.app", "/b/New.app"},
       0, "", kPlainRun},
      {"trailing slashes kept once", {"/a/Old.app/", "/b/New.app/"}, 0, "", kPlainRun},
      {"install path has no effect", {"--install-path", "/elsewhere/X.app", "/a/Old.app", "/b/New.app"}, 0, "",
       kPlainRun},
      {"every setting",
       {"--pid", "12", "--silent", "--log-dir", "/l", "--caller-log", "yes", "--restart-params", "/p/r.RiRere",
        "--restart-headless", "--client-info", "/c/i.json", "/a/Old.app", "/b/New.app"},
       0, "",
       "old=/a/Old.app/ new=/b/New.app/ install=/a/Old.app/ pid=12 log=/l/ client=/c/i.json params=/p/r.RiRere "
       "caller=1 silent=1 headless=1"},
      {"negative pid", {"--pid=-7", "/a/Old.app", "/b/New.app"}, 0, "",
       "old=/a/Old.app/ new=/b/New.app/ install=/a/Old.app/ pid=-7 log=- client=- params=- caller=0 silent=0 "
       "headless=0"},
      {"empty caller log is off", {"--caller-log=", "/a/Old.app", "/b/New.app"}, 0, "", kPlainRun},
      {"paths compared byte for byte", {"--outdated-app=/a/old.app", "/a/Old.app", "/b/New.app"}, 1,
       kOutdatedMismatch, nullptr},
      {"other up-to-date bundle", {"--uptodate-app=/c/New.app", "/a/Old.app", "/b/New.app"}, 1, kUpToDateMismatch,
       nullptr},
      {"both others, both told", {"--outdated-app=/x", "--uptodate-app=/y", "/a/Old.app", "/b/New.app"}, 1,
       "error: mismatched value for option --outdated-app\n\nerror: mismatched value for option --uptodate-app\n\n" TRY_HELP, nullptr},
      {"one bundle", {"/a/Old.app"}, 1,
       "error: not enough arguments from the command line (required <dest> <src>)\n\n" kUpToDateMissing TRY_HELP, nullptr},
      {"three bundles", {"/a", "/b", "/c"}, 1, "error: two many arguments from the command line\n" TRY_HELP, nullptr},
      {"nothing", {}, 1,
       "error: mismatched value for option --uptodate-app\n\nerror: mismatched value for option --outdated-app\n\n"
       "error: OUTDATED-APP and UPTODATE-APP are missing: give the application to update, then the up-to-date one\n" TRY_HELP,
       nullptr},
      {"only the up-to-date bundle", {"--uptodate-app=/b/New.app"}, 1,
       "error: mismatched value for option --outdated-app\n\nerror: OUTDATED-APP is missing: give the application to update\n" TRY_HELP,
       nullptr},
      {"only the outdated bundle", {"--outdated-app=/a/Old.app"}, 1,
       "error: mismatched value for option --uptodate-app\n\n" kUpToDateMissing TRY_HELP, nullptr},
      {"flag given a value", {"--silent=1", "/a/Old.app", "/b/New.app"}, 1,
       "error: a value for option `silent` is not required\n" TRY_HELP, nullptr},
      {"pid not a number", {"--pid=twelve", "/a/Old.app", "/b/New.app"}, 1,
       "error: invalid value for argument '--pid' got \"twelve\" expected a signed integral\n"
       "error: --pid takes the number of the process to wait for, such as --pid 1234.\n" TRY_HELP,
       nullptr},
      {"pid not a number apart", {"--pid", "abc", "/a/Old.app", "/b/New.app"}, 1,
       "error: invalid value for argument '--pid' got \"abc\" expected a signed integral\n"
       "error: --pid takes the number of the process to wait for, such as --pid 1234.\n" TRY_HELP,
       nullptr},
      // The parser would take the next argument that is no option as the
      // value: the log folder, or a bundle.
      {"negative pid apart", {"--pid", "-1", "--log-dir", "/l", "/a/Old.app", "/b/New.app"}, 1,
       "error: missing value for option --pid (a negative one is written --pid=-1)\n" TRY_HELP, nullptr},
      {"negative pid apart, last", {"/a/Old.app", "/b/New.app", "--pid", "-42"}, 1,
       "error: missing value for option --pid (a negative one is written --pid=-42)\n" TRY_HELP, nullptr},
      {"an option where a value goes", {"--log-dir", "--silent", "/a/Old.app", "/b/New.app"}, 1,
       "error: missing value for option --log-dir\n" TRY_HELP, nullptr},
      {"a value option last", {"/a/Old.app", "/b/New.app", "--restart-params"}, 1,
       "error: missing value for option --restart-params\n" TRY_HELP, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    // The first argument is the program's own path, so the case's arguments have to come after it
    // to be read as options and bundles.
    std::vector<std::string> texts = {"/opt/Updater.app/Contents/MacOS/updater"};
    texts.insert(texts.end(), c.fArgs.begin(), c.fArgs.end());
    const std::vector<VString> args = MakeArgs(texts);
    // Made inside the loop and before the parse, so each case starts with an empty capture and no
    // message of an earlier case is compared again.
    ConsoleCapture console;
    VCommandLineParser parser(args);
    VUpdaterSettings settings;
    EXPECT_EQ(ParseUpdaterCommandLine(parser, VString("3.2.1"), settings), c.fResult);
    EXPECT_EQ(console.Error(), c.fError);
    // Neither a success nor a refusal writes to standard output in these cases; refusals belong to
    // standard error alone.
    EXPECT_EQ(console.Output(), "");
    // A null fSettings marks a refusal; streaming or comparing it as text would not be valid, so
    // the check is skipped.
    if (c.fSettings != nullptr) {
      EXPECT_EQ(Describe(settings), c.fSettings);
    }
  }
}

// No --pid and --pid=-1 both leave -1; the run tells them apart.
TEST(UpdaterCommandLine, WhetherAPidWasGivenIsNoted) {
  // Hides the Case at namespace level for this test, because what counts here is the flag and not
  // the messages.
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;  // after the program
    bool fGiven;
  };
  // The last two cases guard against a plain search for text. After "--" the argument --pid=3 is a
  // bundle's name, and --pidfile=1 merely begins like the option, so neither counts as a pid
  // given.
  const Case cases[] = {
      {"none", {"/a/Old.app", "/b/New.app"}, false},
      {"negative", {"--pid=-1", "/a/Old.app", "/b/New.app"}, true},
      {"apart", {"/a/Old.app", "--pid", "12", "/b/New.app"}, true},
      {"a bundle named like it after --", {"--", "--pid=3", "/b/New.app"}, false},
      {"another option of its beginning", {"--pidfile=1", "/a/Old.app", "/b/New.app"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::vector<std::string> texts = {"updater"};
    texts.insert(texts.end(), c.fArgs.begin(), c.fArgs.end());
    const std::vector<VString> args = MakeArgs(texts);
    ConsoleCapture console;
    VCommandLineParser parser(args);
    VUpdaterSettings settings;
    // The result is not compared here, since the flag alone is under test. A failure of the check
    // below prints the captured errors, which tell whether the line was refused.
    ParseUpdaterCommandLine(parser, VString("1"), settings);
    EXPECT_EQ(settings.fPidGiven, c.fGiven) << console.Error();
  }
}

TEST(UpdaterCommandLine, RelativePathsAreTakenFromTheCurrentFolder) {
  char folder[4096];
  ASSERT_NE(getcwd(folder, sizeof(folder)), nullptr);
  // In the root folder getcwd gives "/", and adding "/Old.app/" to that would expect "//Old.app/".
  // An empty prefix gives "/Old.app/" instead.
  const std::string here = std::string(folder) == "/" ? "" : folder;
  const std::vector<VString> args = MakeArgs({"updater", "--log-dir", "logs", "--restart-params", "p/r.RiRere",
                                              "Old.app", "sub/New.app"});
  ConsoleCapture console;
  VCommandLineParser parser(args);
  VUpdaterSettings settings;
  ASSERT_EQ(ParseUpdaterCommandLine(parser, VString("1"), settings), 0) << console.Error();
  // With /work as the current folder, "sub/New.app" is expected as /work/sub/New.app/. The bundles
  // and the log folder gain the closing slash of a folder, while the restart parameters are a file
  // and gain none.
  EXPECT_EQ(Posix(settings.fOutdatedPath), here + "/Old.app/");
  EXPECT_EQ(Posix(settings.fUpToDatePath), here + "/sub/New.app/");
  EXPECT_EQ(Posix(settings.fLogFolderPath), here + "/logs/");
  EXPECT_EQ(Posix(settings.fRestartParamsPath), here + "/p/r.RiRere");
}

TEST(UpdaterCommandLine, PathsKeepTheBytesGiven) {
  // As the program receives them: bytes, some of them not UTF-8.
  const char* argv[] = {"updater",
                        "--outdated-app=/opt/Caf\xE9",
                        "--uptodate-app=/d/Caf\xE9.app",
                        "--log-dir",
                        "/l\xE9gs",
                        "--restart-params",
                        "/p\xE9.RiRere",
                        "--client-info",
                        "/c/\xE9.json"};
  // The count must match the nine entries of argv. The lone byte E9 is not valid UTF-8, as nothing
  // that follows it continues a sequence, so any lossy conversion on the way to a path would show
  // in the comparison below.
  const std::vector<VString> args = VProcessIPC::BuildArguments(9, argv);
  ConsoleCapture console;
  VCommandLineParser parser(args);
  VUpdaterSettings settings;
  ASSERT_EQ(ParseUpdaterCommandLine(parser, VString("1"), settings), 0) << console.Error();
  // A hex escape swallows all the hex digits that follow it. Each \xE9 here is followed by a
  // slash, a dot or a g; a letter from a to f in that place would become part of the escape.
  EXPECT_EQ(Describe(settings),
            "old=/opt/Caf\xE9/ new=/d/Caf\xE9.app/ install=/opt/Caf\xE9/ pid=-1 log=/l\xE9gs/ client=/c/\xE9.json "
            "params=/p\xE9.RiRere caller=0 silent=0 headless=0");
}

// Result 2 lets the caller tell "nothing more to do" from 0, which means run the update, and from
// 1, a refusal. Each block has its own capture, which ends before the next one begins.
TEST(UpdaterCommandLine, VersionAndHelpStopWithoutFailure) {
  {
    ConsoleCapture console;
    const std::vector<VString> args = MakeArgs({"updater", "--version"});
    VCommandLineParser parser(args);
    VUpdaterSettings settings;
    EXPECT_EQ(ParseUpdaterCommandLine(parser, VString("3.2.1"), settings), 2);
    // The version printed is the string handed to the parse, with a newline added.
    EXPECT_EQ(console.Output(), "3.2.1\n");
    EXPECT_EQ(console.Error(), "");
  }
  {
    // The parser's refusal wins over the version.
    ConsoleCapture console;
    const std::vector<VString> args = MakeArgs({"updater", "--version", "--bogus"});
    VCommandLineParser parser(args);
    VUpdaterSettings settings;
    EXPECT_EQ(ParseUpdaterCommandLine(parser, VString("3.2.1"), settings), 1);
    EXPECT_EQ(console.Output(), "");
    EXPECT_EQ(console.Error(), "error: unknown option `bogus`\n" TRY_HELP);
  }
  {
    ConsoleCapture console;
    const std::vector<VString> args = MakeArgs({"updater", "--help"});
    VCommandLineParser parser(args);
    VUpdaterSettings settings;
    EXPECT_EQ(ParseUpdaterCommandLine(parser, VString("3.2.1"), settings), 2);
    const std::string help = console.Output();
    // The parts are searched for rather than the whole text compared, so descriptions may be
    // reworded without touching this test.
    for (const char* part : {"Usage: updater [OPTION]... OUTDATED-APP UPTODATE-APP\n", "Qz Updater\n", "--pid=VALUE",
                             "--restart-headless", "Help:\n", "--version"})
      EXPECT_NE(help.find(part), std::string::npos) << part << " in\n" << help;
    // Tabs would also upset the next test, which ends an option's name at the first space.
    EXPECT_EQ(help.find('\t'), std::string::npos);
  }
}

// The help names what the parser takes, and the parser takes what the help
// names: the options the updater registers (as the parser describes them)
// are the options of the help, and each is taken on a command line.
TEST(UpdaterCommandLine, TheHelpNamesEveryOptionTakenAndNoOther) {
  ConsoleCapture console;
  const std::vector<VString> helpArgs = MakeArgs({"updater", "--help"});
  // This parser is kept after the parse because its description is exported further down, and it
  // holds the updater's options only once ParseUpdaterCommandLine has registered them.
  VCommandLineParser helpParser(helpArgs);
  VUpdaterSettings ignored;
  ASSERT_EQ(ParseUpdaterCommandLine(helpParser, VString("1"), ignored), 2);
  const std::string help = console.Output();

  // "  -h, --name=VALUE  ..." or "      --name  ...": the name, "=VALUE" kept.
  std::set<std::string> inHelp;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const size_t text = line.find_first_not_of(' ');
    // Skips empty lines, headings and the usage line, which start in the first column, and wrapped
    // descriptions, whose first character is not a dash.
    if (text == std::string::npos || text == 0 || line[text] != '-') continue;
    const size_t name = line.find("--", text);
    if (name == std::string::npos) continue;
    // In "  -h, --name=VALUE  ..." the dashes stand at 6 and the next space at 18, so ten
    // characters from 8 are taken: "name=VALUE". When no space follows, the count becomes very
    // large and substr stops at the end of the line.
    inHelp.insert(line.substr(name + 2, line.find(' ', name) - name - 2));
  }
  // What the parser was given, from its own description.
  VString json;
  helpParser.ExportAsJSON(&json);
  // "help" is put in by hand. As this is a set, finding it in the description as well would change
  // nothing.
  std::set<std::string> registered = {"help"};
  const std::string described = UTF8(json);
  // The JSON is searched as text, without a JSON reader. From each "longName" key the name is what
  // stands between the next two quotes after the colon, and the next closing brace is taken as the
  // end of that option.
  for (size_t at = described.find("\"longName\""); at != std::string::npos;
       at = described.find("\"longName\"", at + 1)) {
    const size_t open = described.find('"', described.find(':', at)) + 1;
    const std::string name = described.substr(open, described.find('"', open) - open);
    const size_t next = described.find('}', open);
    // The presence of the key decides, not its value, and it is looked for after the name. The
    // export must therefore write "requiresValue" behind "longName", and leave it out for plain
    // flags.
    const bool withValue = described.substr(open, next - open).find("\"requiresValue\"") != std::string::npos;
    registered.insert(name + (withValue ? "=VALUE" : ""));
  }
  EXPECT_EQ(inHelp, registered) << help << described;

  for (const std::string& option : inHelp) {
    SCOPED_TRACE(option);
    if (option == "help") continue;
    const bool withValue = option.ends_with("=VALUE");
    // Six is the length of "=VALUE", so "pid=VALUE" gives "pid".
    const std::string name = withValue ? option.substr(0, option.size() - 6) : option;
    // A value must be one the parse accepts: a number for the pid, and for the named bundles the
    // same paths as the positional ones, since a mismatch is refused. The joined form is used
    // because "--pid -1" in two arguments is refused.
    const std::string value = name == "pid"            ? "=-1"
                              : name == "outdated-app" ? "=/a/Old.app"
                              : name == "uptodate-app" ? "=/b/New.app"
                                                       : "=/v";
    const std::string given = "--" + name + (withValue ? value : "");
    ConsoleCapture taken;
    const std::vector<VString> args = MakeArgs(std::vector<std::string>{"updater", given, "/a/Old.app", "/b/New.app"});
    VCommandLineParser parser(args);
    VUpdaterSettings settings;
    const int result = ParseUpdaterCommandLine(parser, VString("1"), settings);
    // --version is the one option in this loop that may stop the parse with 2; anything else must
    // leave a usable command line.
    EXPECT_TRUE(result == 0 || (name == "version" && result == 2)) << taken.Error();
  }

  // The line of use names the two bundles, the only free arguments taken;
  // what the help says of an option is what it does.
  EXPECT_EQ(help.rfind("Usage: updater [OPTION]... OUTDATED-APP UPTODATE-APP\n", 0), 0u) << help;
  struct Said {
    const char* fOption;
    const char* fText;  // a part of its description, on one line
  };
  const Said said[] = {
      {"--install-path=VALUE", "ignored"},
      {"--caller-log=VALUE", "waitquit,-1"},
  };
  for (const Said& s : said) {
    const size_t at = help.find(s.fOption);
    ASSERT_NE(at, std::string::npos) << s.fOption;
    // A description reaches to the next line that starts with six spaces and two dashes. For the
    // last such option nothing is found, and substr then runs to the end of the help.
    const size_t next = help.find("\n      --", at);
    EXPECT_NE(help.substr(at, next - at).find(s.fText), std::string::npos) << s.fOption << " in\n" << help;
  }
}

}  // namespace
}  // namespace qorv
