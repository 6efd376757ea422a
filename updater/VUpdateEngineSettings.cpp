/*
 * Turns the updater's arguments into a VUpdaterSettings, or into refusals printed as error lines.
 * ParseUpdaterCommandLine calls ParseCommandLine, which registers the options, scans the raw
 * arguments for value options left without a value, and only then lets the parser fill the
 * variables bound to them. The two bundles may come as options, as two positional arguments or as
 * both, and are reconciled as typed text before any path is built. Path settings are written only
 * once every check has passed. A result of 1 makes the outer function add a closing hint, while
 * other results go back unchanged.
 */
#include "updater/VUpdateEngineSettings.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/VCommandLineParser.h"
#include "updater/UpdaterErrorLine.h"
#include "updater/VUpdateEngineTools.h"

using namespace qorv;

namespace {

// A refusal's line, begun as every error line of the updater's programs.
int PrintRefusal(const VString& inText) {
  // The prefix is added only when the text lacks it, so a message that already begins with it does
  // not get it twice. Positions in VString count from 1, hence the insert at 1.
  VString line(inText);
  const VString prefix(std::string(kUpdaterErrorPrefix).c_str());
  if (!line.BeginsWithRawString(prefix)) line.Insert(prefix, 1);
  return VCommandLineParser::PrintArgumentError(line);
}

// Takes the positional argument into the option's text, or checks that the
// option named the same bundle. False after the mismatch message.
bool MatchPositional(VString& ioOption, const VString& inPositional, const char* inMessage) {
  // An option given with an empty value counts as not given, so the positional argument fills it.
  if (ioOption.IsEmpty()) {
    ioOption = inPositional;
    return true;
  }
  // The texts are compared before FixFolderPathSpec appends a '/', so "/Apps/Qz.app" and
  // "/Apps/Qz.app/" are a mismatch although they would become the same folder path.
  if (ioOption.EqualToStringRaw(inPositional)) return true;
  PrintRefusal(VString(inMessage));
  return false;
}

constexpr const char* kOutdatedMismatch = "mismatched value for option --outdated-app\n";
constexpr const char* kUpToDateMismatch = "mismatched value for option --uptodate-app\n";

// What is missing, in the words of the help's usage line, after the
// refusal's own message. Answers 1.
int PrintMissingBundles(bool inOutdated, bool inUpToDate) {
  // Callers pass at least one true flag; with both false the last text would be chosen.
  const char* missing = inOutdated && inUpToDate
                            ? "OUTDATED-APP and UPTODATE-APP are missing: give the application to update, then the "
                              "up-to-date one"
                        : inOutdated ? "OUTDATED-APP is missing: give the application to update"
                                     : "UPTODATE-APP is missing: give the up-to-date application after OUTDATED-APP";
  return PrintRefusal(VString(missing));
}

// The options that take a value.
constexpr const char* kValueOptions[] = {"pid",        "install-path", "restart-params", "caller-log",
                                         "log-dir",    "client-info",  "outdated-app",   "uptodate-app"};

// A value option given alone, before an argument that begins with '-' or
// at the end: the parser would give it the next argument that is no option
// (a path meant for another option, a bundle). False after the message,
// which for --pid tells how a negative number is written.
bool ValuesFollowTheirOptions(const std::vector<VString>& inArgs) {
  // Argument 0 is the program's name, so the scan starts at 1.
  for (size_t i = 1; i < inArgs.size(); ++i) {
    const VString& argument = inArgs[i];
    if (argument.EqualToUSASCIICString("--")) return true;
    // Only the bare option matches. "--pid=-5" carries its value in the same argument and passes.
    const bool valueOption = std::any_of(std::begin(kValueOptions), std::end(kValueOptions), [&](const char* inName) {
      return argument.EqualToUSASCIICString(("--" + std::string(inName)).c_str());
    });
    if (!valueOption) continue;
    const VString* next = i + 1 < inArgs.size() ? &inArgs[i + 1] : nullptr;
    // A following argument that does not begin with '-' is taken as the value. "--log-dir
    // --silent" is refused, and so is "--log-dir --".
    if (next != nullptr && next->GetUniChar(1) != '-') continue;
    VString message("error: missing value for option ");
    message.AppendString(argument);
    // A digit after the '-' marks a negative number: "-5" does, "-x" does not. For "--pid -5" the
    // message then suggests "--pid=-5".
    const bool negative =
        next != nullptr && next->GetLength() > 1 && next->GetUniChar(2) >= '0' && next->GetUniChar(2) <= '9';
    if (negative && argument.EqualToUSASCIICString("--pid")) {
      message.AppendString(" (a negative one is written ");
      message.AppendString(argument);
      message.AppendUniChar('=');
      message.AppendString(*next);
      message.AppendUniChar(')');
    }
    PrintRefusal(message);
    return false;
  }
  return true;
}

// Whether the option is among the arguments, alone or with "=value",
// before a "--". The refusals above leave no value option taking another
// option as its value.
bool IsGiven(const std::vector<VString>& inArgs, const char* inOption) {
  const std::string option = std::string("--") + inOption;
  for (size_t i = 1; i < inArgs.size(); ++i) {
    const VString& argument = inArgs[i];
    if (argument.EqualToUSASCIICString("--")) return false;
    if (argument.EqualToUSASCIICString(option.c_str())) return true;
    VString name = argument;
    // The position counts from 1 and is 0 when there is no '='. In "--pid=12" it is 6, so
    // truncating to 5 characters leaves "--pid".
    if (const int equal = argument.FindUniChar('='); equal > 0) {
      name.Truncate(equal - 1);
      if (name.EqualToUSASCIICString(option.c_str())) return true;
    }
  }
  return false;
}

}  // namespace

void FixFolderPathSpec(const VString& inText, FilePathStyle, VFilePath& outPath) {
  if (inText.IsEmpty() || inText.IsNull()) {
    outPath.Clear();
    return;
  }
  // A relative text is taken from the current folder by the path itself.
  VString text(inText);
  // The text is not empty here, so it has a last character to look at. "/Apps/Qz.app" becomes
  // "/Apps/Qz.app/", and a text that already ends in '/' stays as it is.
  if (text.GetUniChar(text.GetLength()) != '/') text.AppendUniChar('/');
  outPath.FromFullPath(text, PosixPathStyle, false);
}

namespace {

int ParseCommandLine(VCommandLineParser& ioParser, const VString& inVersion, VUpdaterSettings& outSettings) {
  ioParser.AddParagraph(
      "\nQz Updater\n\t\tUpdates an existing Qz application residing at <path of app to update> using \t\tnewer "
      "versions stored at <path of update>\n\n");
  // Defaults are set before Parse, which would otherwise have its values overwritten.
  // WaitForProcessToQuit skips the wait for a negative pid.
  outSettings.fCallerPid = -1;
  ioParser.AddOption(' ', "pid", "Wait for the caller's pid", outSettings.fCallerPid);
  outSettings.fSilent = false;
  ioParser.AddOption(' ', "silent",
                     "ensure that no message is displayed in case of error. Errors are still logged though",
                     outSettings.fSilent);
  // The options write into these locals during Parse, so they must live until it returns; they
  // become settings only after the bundle checks.
  VString installPath, restartParams, callerLog, logFolder, clientInfo, outdated, upToDate;
  ioParser.AddOption(' ', "install-path",
                     "accepted and ignored: the up-to-date application always replaces the one to update, at its "
                     "path.",
                     installPath);
  ioParser.AddOption(' ', "restart-params",
                     "indicates the full path to the RiRere \t\tfile that will be passed back to the restarted "
                     "application. This does not \t\tapply if the application is started as a service",
                     restartParams);
  ioParser.AddOption(' ', "caller-log",
                     "any value but an empty one: before the wait, write the line waitquit,-1 on standard output, "
                     "then close the standard streams.",
                     callerLog);
  ioParser.AddOption(' ', "log-dir", "specifies a folder for the updater where log file should be written",
                     logFolder);
  ioParser.AddOption(' ', "client-info",
                     "path of the client customization file. Using this \t\toption IMPLIES that application is a "
                     "Qz-based client, which incurs special processing.",
                     clientInfo);
  ioParser.AddOption(' ', "outdated-app", "Outdated application bundle path", outdated);
  ioParser.AddOption(' ', "uptodate-app", "Up-to-date application bundle path", upToDate);
  std::vector<VString> positional;
  ioParser.SetFileArguments(positional, VString("OUTDATED-APP UPTODATE-APP"));
  outSettings.fRestartHeadless = false;
  ioParser.AddOption(' ', "restart-headless", "Restart the application in headless mode.",
                     outSettings.fRestartHeadless);
  ioParser.AddParagraph("\nHelp:\n");
  bool version = false;
  ioParser.AddOption(' ', "version", "Print the version and exits", version);

  if (!ValuesFollowTheirOptions(ioParser.GetArguments())) return 1;
  const int parsed = ioParser.Parse();
  // Tested before the bundles are required, so that "--version" works alone.
  if (parsed == 0 && version) {
    VCommandLineParser::Print(inVersion);
    return 2;
  }
  if (parsed != 0) return parsed;

  // A single positional argument is refused even when options name both bundles, since positional
  // arguments count only as a pair.
  if (positional.size() == 1) {
    PrintRefusal("not enough arguments from the command line (required <dest> <src>)\n");
    return PrintMissingBundles(false, true);
  }
  if (positional.size() >= 3) return PrintRefusal("two many arguments from the command line");
  if (positional.size() == 2) {
    // The first result is kept rather than acted on at once, so that when both bundles mismatch
    // both messages are printed.
    const bool outdatedMatches = MatchPositional(outdated, positional[0], kOutdatedMismatch);
    if (!MatchPositional(upToDate, positional[1], kUpToDateMismatch)) return 1;
    if (!outdatedMatches) return 1;
  }
  // Reached without positional arguments, or with an empty one, which MatchPositional accepts for
  // an empty option. Each absent bundle gets its own message before the line that tells what to
  // give.
  if (upToDate.IsEmpty()) PrintRefusal(VString(kUpToDateMismatch));
  if (outdated.IsEmpty()) PrintRefusal(VString(kOutdatedMismatch));
  if (outdated.IsEmpty() || upToDate.IsEmpty()) return PrintMissingBundles(outdated.IsEmpty(), upToDate.IsEmpty());

  FixFolderPathSpec(outdated, PosixPathStyle, outSettings.fOutdatedPath);
  FixFolderPathSpec(upToDate, PosixPathStyle, outSettings.fUpToDatePath);
  // Taken from the finished path, not from the typed text, so that a relative argument has already
  // been resolved.
  outSettings.fOutdatedPosix = PosixBytesOf(outSettings.fOutdatedPath);
  outSettings.fUpToDatePosix = PosixBytesOf(outSettings.fUpToDatePath);
  outSettings.fInstallPath = outSettings.fOutdatedPath;
  // This names a file, so no '/' is appended as FixFolderPathSpec would do. The same holds for the
  // client customization file below.
  if (restartParams.IsEmpty())
    outSettings.fRestartParamsPath.Clear();
  else
    outSettings.fRestartParamsPath.FromFullPath(restartParams, PosixPathStyle, false);
  // fCallerPid alone cannot tell "--pid=-1" from no option at all, as both leave -1, so the raw
  // arguments are searched.
  outSettings.fPidGiven = IsGiven(ioParser.GetArguments(), "pid");
  outSettings.fCallerLog = !callerLog.IsEmpty();
  FixFolderPathSpec(logFolder, PosixPathStyle, outSettings.fLogFolderPath);
  if (clientInfo.IsEmpty())
    outSettings.fClientInfoPath.Clear();
  else
    outSettings.fClientInfoPath.FromFullPath(clientInfo, PosixPathStyle, false);
  return 0;
}

}  // namespace

int ParseUpdaterCommandLine(VCommandLineParser& ioParser, const VString& inVersion, VUpdaterSettings& outSettings) {
  const int result = ParseCommandLine(ioParser, inVersion, outSettings);
  // Only refusals go on to the hint; a run (0) and a printed version (2) return here.
  if (result != 1) return result;
  // A refusal says what to do next.
  if (ioParser.GetRefusedOption().EqualToUSASCIICString("pid"))
    PrintRefusal(
        VString("--pid takes the number of the process to wait for, such as --pid 1234."));
  VString program = ioParser.GetArguments().empty() ? VString() : ioParser.GetArguments()[0];
  // Searches backwards from the end for the last '/': in "/opt/bin/updater" it is at 9, which
  // leaves "updater".
  if (const int slash = program.FindUniChar('/', program.GetLength(), true); slash > 0) program = program.After(slash);
  // Covers an empty argument list as well as a name that is empty or ends in '/'.
  if (program.IsEmpty()) program = "updater";
  VString text("Try '");
  text.AppendString(program);
  text.AppendCString(" --help' for more information.");
  return PrintRefusal(text);
}
