// The parser over whole argument lists: which variables it sets, its result,
// and the exact line it prints for each refusal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/VCommandLineParser.h"
#include "files/VFile.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "json/VJSONValue.h"
#include "tests/app/CommandLineTestSupport.h"

namespace qorv {
namespace {

using Extension::CommandLineParser::Argument;
using qorv::testing::ConsoleCapture;
using qorv::testing::MakeArgs;
using qorv::testing::UTF8;

// A command line like the updater's, with short names beside.
struct Variables {
  // No accepted case below sets the pid to -1, so `pid=-1` in the text of Describe() means that
  // the parse left it alone.
  int fPid = -1;
  bool fSilent = false;
  VString fLogDir;
  VString fOutput;
  bool fVerbose = false;
  std::vector<VString> fFiles;

  // The parser writes straight into these members, which the tests read after Parse(), so this
  // object must stay where it is until the parse is over. With inWithFiles false the parser has no
  // place for free arguments, and the first one it meets is refused.
  void Register(VCommandLineParser& ioParser, bool inWithFiles = true) {
    ioParser.AddParagraph(VString("Tool\n"));
    ioParser.AddOption('p', VString("pid"), VString("Wait for the caller's pid"), fPid);
    // A blank as the short name means there is none: a missing value for `log-dir` is reported as
    // `--log-dir`, while `pid` is reported as `-p, --pid`.
    ioParser.AddOption(' ', VString("silent"), VString("Show nothing"), fSilent);
    ioParser.AddOption(' ', VString("log-dir"), VString("Log folder"), fLogDir);
    // The empty long name makes this an option with a short name only, reported as `-o`.
    ioParser.AddOption('o', VString(), VString("Output"), fOutput);
    ioParser.AddOption('v', VString("verbose"), VString("Say more"), fVerbose);
    if (inWithFiles) ioParser.SetFileArguments(fFiles);
  }

  // Puts the six variables into one line, so that a single comparison also catches a variable that
  // a case should not have touched.
  std::string Describe() const {
    std::string text = "pid=" + std::to_string(fPid) + " silent=" + (fSilent ? "1" : "0") +
                       " log-dir=" + UTF8(fLogDir) + " o=" + UTF8(fOutput) + " v=" + (fVerbose ? "1" : "0") +
                       " files=[";
    // Files are joined by bare commas: `a` and `b c` give `[a,b c]`. A test file with a comma in
    // its name could not be told from two files.
    for (size_t i = 0; i < fFiles.size(); ++i) text += (i > 0 ? "," : "") + UTF8(fFiles[i]);
    return text + "]";
  }
};

struct ParseCase {
  const char* fName;
  // The test puts the program's path in front of these before it builds the parser.
  std::vector<std::string> fArgs;  // after the program
  int fResult;
  // An empty string is a check too: the parse must then print no error at all.
  const char* fError;      // standard error, whole
  const char* fVariables;  // Variables::Describe() afterwards
};

// What Describe() gives for fresh variables. It has to follow any change to the defaults in
// Variables or to the wording of Describe().
const char* const kUntouched = "pid=-1 silent=0 log-dir= o= v=0 files=[]";

TEST(VCommandLineParser, ParsesArgumentListsAndRefusesWithOneLine) {
  // A separate value is the first later argument that is free and has no leading dash. In
  // `--log-dir --pid d 5` the first option passes over `--pid` and takes `d`, which leaves `5` for
  // the pid. In `--log-dir -v -- -x f` the search goes past `--`, where a dash no longer matters,
  // and takes `-x`; `-v` is still read as an option and `f` remains as the file. In `--log-dir -v`
  // nothing is left to take, and the refusal comes before `-v` is applied, so `v` stays 0.
  const ParseCase cases[] = {
      {"long value joined", {"--pid=12"}, 0, "", "pid=12 silent=0 log-dir= o= v=0 files=[]"},
      {"long value apart", {"--pid", "12"}, 0, "", "pid=12 silent=0 log-dir= o= v=0 files=[]"},
      {"short value apart", {"-p", "12"}, 0, "", "pid=12 silent=0 log-dir= o= v=0 files=[]"},
      {"flag", {"--silent"}, 0, "", "pid=-1 silent=1 log-dir= o= v=0 files=[]"},
      {"files", {"a", "b c"}, 0, "", "pid=-1 silent=0 log-dir= o= v=0 files=[a,b c]"},
      {"values skip options on the way", {"--log-dir", "--pid", "d", "5"}, 0, "",
       "pid=5 silent=0 log-dir=d o= v=0 files=[]"},
      {"a dashed argument is never a separate value", {"--log-dir", "-v", "dir"}, 0, "",
       "pid=-1 silent=0 log-dir=dir o= v=1 files=[]"},
      {"after -- a dashed text is a value", {"--log-dir", "--", "-x"}, 0, "",
       "pid=-1 silent=0 log-dir=-x o= v=0 files=[]"},
      {"an option before a -- met by the value search stays an option", {"--log-dir", "-v", "--", "-x", "f"}, 0, "",
       "pid=-1 silent=0 log-dir=-x o= v=1 files=[f]"},
      {"after -- everything is a file", {"--", "-v", "--pid"}, 0, "", "pid=-1 silent=0 log-dir= o= v=0 files=[-v,--pid]"},
      {"grouped short flags and a value", {"-vo", "out"}, 0, "", "pid=-1 silent=0 log-dir= o=out v=1 files=[]"},
      {"the last of a string option wins", {"--log-dir", "a", "--log-dir=b"}, 0, "",
       "pid=-1 silent=0 log-dir=b o= v=0 files=[]"},
      {"an integer with blanks around", {"--pid", " 12 "}, 0, "", "pid=12 silent=0 log-dir= o= v=0 files=[]"},
      {"a launcher's own argument and its value", {"-ApplePersistenceIgnoreState", "YES", "f"}, 0, "",
       "pid=-1 silent=0 log-dir= o= v=0 files=[f]"},
      {"a value after '=' may begin with a dash", {"--log-dir=-d"}, 0, "", "pid=-1 silent=0 log-dir=-d o= v=0 files=[]"},

      {"value for a flag", {"--silent=1"}, 1, "error: a value for option `silent` is not required\n", kUntouched},
      {"unknown long", {"--nope"}, 1, "error: unknown option `nope`\n", kUntouched},
      {"unknown long with value", {"--nope=1"}, 1, "error: unknown option `nope`\n", kUntouched},
      {"empty long name", {"--=1"}, 1, "error: unknown option ``\n", kUntouched},
      {"help with a value", {"--help=1"}, 1, "error: invalid value for option  `help`\n", kUntouched},
      {"unknown short", {"-z"}, 1, "error: unknown option `z`\n", kUntouched},
      {"lone dash", {"-"}, 1, "error: missing short option `-`\n", kUntouched},
      {"missing long value", {"--pid"}, 1, "error: missing value for option -p, --pid\n", kUntouched},
      {"missing short-only value", {"-o"}, 1, "error: missing value for option -o\n", kUntouched},
      {"a value is never taken from the same argument", {"-ofile"}, 1, "error: missing value for option -o\n",
       kUntouched},
      {"only options follow", {"--log-dir", "-v"}, 1, "error: missing value for option --log-dir\n",
       "pid=-1 silent=0 log-dir= o= v=0 files=[]"},
      {"trailing garbage", {"--pid", "12x"}, 1,
       "error: invalid value for argument '-p, --pid' got \"12x\" expected a signed integral\n", kUntouched},
      {"above 32 bits", {"--pid", "99999999999"}, 1,
       "error: invalid value for argument '-p, --pid' got \"99999999999\" expected a signed integral\n", kUntouched},
      {"empty integer", {"--pid="}, 1,
       "error: invalid value for argument '-p, --pid' got empty value expected a signed integral\n", kUntouched},
      {"a refusal stops the parse, earlier values stay", {"--pid", "5", "--nope", "--log-dir", "x"}, 1,
       "error: unknown option `nope`\n", "pid=5 silent=0 log-dir= o= v=0 files=[]"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.fName);
    // The first argument is taken as the program and not parsed, so a case needs one in front of
    // its own.
    std::vector<std::string> texts = {"/usr/bin/tool"};
    texts.insert(texts.end(), c.fArgs.begin(), c.fArgs.end());
    const std::vector<VString> args = MakeArgs(texts);
    // Variables, parser and capture are new for each case, so a value or a message of one case
    // can't reach the next.
    Variables variables;
    VCommandLineParser parser(args);
    variables.Register(parser);
    // Has to be in place before Parse() runs, as the two texts compared below are what it caught.
    ConsoleCapture console;
    EXPECT_EQ(parser.Parse(), c.fResult);
    EXPECT_EQ(console.Error(), c.fError);
    // Standard output stays empty for refusals too; in this parser only the help is written there
    // by Parse().
    EXPECT_EQ(console.Output(), "");
    EXPECT_EQ(variables.Describe(), c.fVariables);
  }
}

// Uses a parser that was never given SetFileArguments(). The stray word has no dash, yet it is
// refused with the same line as an unknown option.
TEST(VCommandLineParser, FreeArgumentsWithoutAPlaceAreRefused) {
  const std::vector<VString> args = MakeArgs({"tool", "--silent", "stray"});
  Variables variables;
  VCommandLineParser parser(args);
  variables.Register(parser, false);
  ConsoleCapture console;
  EXPECT_EQ(parser.Parse(), 1);
  EXPECT_EQ(console.Error(), "error: unknown option `stray`\n");
  // Arguments are applied as they are met, so the flag in front of the refused word keeps its new
  // value.
  EXPECT_TRUE(variables.fSilent);
}

// Parse() has a third result beside 0 and 1: 2 says that the help was asked for and printed, which
// is no error, so standard error stays empty.
TEST(VCommandLineParser, AskingForHelpPrintsItUnlessTheNameIsTaken) {
  struct Case {
    const char* fArgument;
    bool fTakeNames;  // register 'h', '?' and "help" as options
    int fResult;
  };
  // `-vh` reaches the help from inside a group of short flags. Once the names are registered as
  // options, the same arguments are plain flags and the parse ends with 0.
  const Case cases[] = {
      {"--help", false, 2}, {"-h", false, 2}, {"-?", false, 2}, {"-vh", false, 2},
      {"--help", true, 0},  {"-h", true, 0},  {"-?", true, 0},
  };
  for (const Case& c : cases) {
    // The same argument stands in the table twice, so the trace adds whether the names were taken.
    SCOPED_TRACE(std::string(c.fArgument) + (c.fTakeNames ? " taken" : ""));
    const std::vector<VString> args = MakeArgs({"/opt/tool", c.fArgument});
    Variables variables;
    bool help = false;
    bool hold = false;
    bool question = false;
    VCommandLineParser parser(args);
    variables.Register(parser);
    // These go in before Parse(), since the parser looks at registered names first and falls back
    // to its own help only when it finds none.
    if (c.fTakeNames) {
      parser.AddOption(' ', VString("help"), VString("Mine"), help);
      parser.AddOption('h', VString(), VString("Hold"), hold);
      parser.AddOption('?', VString(), VString("Ask"), question);
    }
    ConsoleCapture console;
    EXPECT_EQ(parser.Parse(), c.fResult);
    EXPECT_EQ(console.Error(), "");
    // rfind() with position 0 can match at the very start only, so this compares the beginning of
    // the output and leaves the text after the line of use unchecked.
    if (c.fResult == 2) {
      // The program name as it was started.
      EXPECT_EQ(console.Output().rfind("Usage: /opt/tool [OPTION]... [FILE]...\n", 0), 0u) << console.Output();
    } else {
      EXPECT_EQ(console.Output(), "");
      // A case passes one argument, so one flag set is enough to show that it reached a registered
      // option and not the built-in help.
      EXPECT_TRUE(help || hold || question);
    }
  }
}

TEST(VCommandLineParser, RegistersNothingForAProgramAlone) {
  const std::vector<VString> args = MakeArgs({"tool"});
  Variables variables;
  VCommandLineParser parser(args);
  variables.Register(parser);
  ConsoleCapture console;
  // A program started without arguments is no error, even though options and files are registered.
  EXPECT_EQ(parser.Parse(), 0);
  VString json;
  parser.ExportAsJSON(&json);
  // The paragraph only.
  EXPECT_NE(UTF8(json).find("\"count\": 1,"), std::string::npos) << UTF8(json);
  EXPECT_EQ(console.Error(), "");
}

// A caller may tell more of a refused value: the parser names the option,
// as it was given, and forgets it at the next parse.
TEST(VCommandLineParser, TellsWhichOptionsValueItRefused) {
  struct Case {
    const char* fName;
    std::vector<std::string> fArgs;
    // The name carries no dashes and follows the spelling used: the same option gives `pid` for
    // `--pid` and `p` for `-p`. It is empty unless a value was read and could not be converted; a
    // flag that is given a word is refused before any conversion.
    const char* fRefused;
  };
  const Case cases[] = {
      {"long, apart", {"--pid", "abc"}, "pid"},
      {"long, joined", {"--pid=abc"}, "pid"},
      {"short", {"-p", "abc"}, "p"},
      {"flag given a word", {"--verbose=maybe"}, ""},
      {"unknown option", {"--bogus"}, ""},
      {"accepted", {"--pid", "12", "a"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    std::vector<std::string> texts = {"tool"};
    texts.insert(texts.end(), c.fArgs.begin(), c.fArgs.end());
    const std::vector<VString> args = MakeArgs(texts);
    // Keeps the refusal lines out of the test's own output; their wording is not checked here.
    ConsoleCapture console;
    VCommandLineParser parser(args);
    Variables variables;
    variables.Register(parser);
    // The result is left aside because the table mixes accepted and refused lists and only the
    // remembered name matters.
    parser.Parse();
    EXPECT_EQ(UTF8(parser.GetRefusedOption()), c.fRefused);
  }
}

// The free arguments the program needs, named in the line of use.
TEST(VCommandLineParser, TheLineOfUseNamesTheFreeArgumentsAsTheProgramSays) {
  const std::vector<VString> args = MakeArgs({"/opt/tool", "--help"});
  // An empty text keeps the default `[FILE]...`; other text takes its place as it stands.
  for (const char* usage : {"", "SOURCE DESTINATION"}) {
    SCOPED_TRACE(usage);
    ConsoleCapture console;
    VCommandLineParser parser(args);
    std::vector<VString> files;
    parser.SetFileArguments(files, VString(usage));
    EXPECT_EQ(parser.Parse(), 2);
    // `[OPTION]...` is part of the line even though this parser has no option registered.
    const std::string expected = std::string("Usage: /opt/tool [OPTION]... ") + (*usage ? usage : "[FILE]...") + "\n";
    EXPECT_EQ(console.Output().rfind(expected, 0), 0u) << console.Output();
  }
}

// Calls the option directly instead of going through Parse(), because a flag written as
// `--flag=yes` is turned down earlier as needing no value and would never reach this message.
TEST(VCommandLineParser, InvalidValueMessageShowsNamesAndCutsLongValues) {
  struct Case {
    const char* fName;
    UniChar fShort;
    const char* fLong;
    std::string fValue;
    const char* fExpected;
  };
  // Eighty characters is the longest value that is shown whole; this one must come out without the
  // dots.
  const std::string eighty(80, 'x');
  // The change of letter marks the border: after the cut all 80 `y` must be there and not a single
  // `z`.
  const std::string hundred = std::string(80, 'y') + std::string(20, 'z');
  // Kept in a named string because the table below holds only a pointer to its characters.
  const std::string expectedCut = "error: invalid value for argument '--flag' got \"" + std::string(80, 'y') +
                                  "...\" expected 0, 1, true or false\n";
  const std::string expectedWhole =
      "error: invalid value for argument '--flag' got \"" + eighty + "\" expected 0, 1, true or false\n";
  const Case cases[] = {
      {"both names", 'f', "flag", "yes", "error: invalid value for argument '-f, --flag' got \"yes\" expected 0, 1, true or false\n"},
      {"short only", 'f', "", "2", "error: invalid value for argument '-f' got \"2\" expected 0, 1, true or false\n"},
      {"no name", ' ', "", "", "error: invalid value for argument '<anonymous>' got empty value expected 0, 1, true or false\n"},
      {"80 characters whole", ' ', "flag", eighty, expectedWhole.c_str()},
      {"100 characters cut", ' ', "flag", hundred, expectedCut.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    bool flag = false;
    // A blank short name with an empty long one leaves nothing to show, and the message then says
    // `<anonymous>`.
    Private::CommandLineParser::VArgOption<bool> option(c.fShort, VString(c.fLong), VString(), flag, false);
    const std::vector<VString> args = MakeArgs({"tool"});
    VCommandLineParser parser(args);
    ConsoleCapture console;
    // The option is handed the parser but was never added to it. The 1 is the same result that
    // Parse() gives for a refusal.
    EXPECT_EQ(option.AppendArgument(parser, VString(c.fValue.c_str())), 1);
    EXPECT_EQ(console.Error(), c.fExpected);
    EXPECT_FALSE(flag);
  }
}

// ---------------------------------------------------------------- conversions

TEST(CommandLineArguments, IntegersAreReadWholeAndMustFit) {
  struct Case {
    const char* fText;
    bool fAccepted;
    // Wide enough to hold the largest unsigned 32-bit value as well, since the second table uses
    // this type too.
    long long fValue;  // when accepted
  };
  // Blanks around the number are dropped, but none may stand inside it. A leading zero means
  // octal, so `010` is 8 and `09` is refused because 9 is no octal digit; hexadecimal is not
  // taken. The limits of the type are accepted and one step beyond is refused. Text length counts
  // as well: 30 characters pass and 31 do not, even when both spell 1.
  const Case intCases[] = {
      {"12", true, 12},           {" 12 ", true, 12},        {"\t-7\n", true, -7},
      {"+7", true, 7},            {"010", true, 8},          {"0", true, 0},
      {"-2147483648", true, -2147483648LL},                  {"2147483647", true, 2147483647},
      {"2147483648", false, 0},   {"-2147483649", false, 0}, {"99999999999", false, 0},
      {"12x", false, 0},          {"1.5", false, 0},         {"0x10", false, 0},
      {"09", false, 0},           {"", false, 0},            {"   ", false, 0},
      {"--1", false, 0},          {"1-2", false, 0},         {"1 2", false, 0},
      {"0000000000000000000000000000001", false, 0},  // 31 characters
      {"000000000000000000000000000001", true, 1},    // 30
  };
  const std::vector<VString> args = MakeArgs({"tool"});
  VCommandLineParser parser(args);
  for (const Case& c : intCases) {
    SCOPED_TRACE(std::string("int '") + c.fText + "'");
    // No accepted text in the table gives 42, so finding it afterwards proves that the variable
    // was not written.
    int value = 42;
    EXPECT_EQ(Argument<int>::Append(parser, value, VString(c.fText)), c.fAccepted);
    // A refused text leaves the variable as it was.
    EXPECT_EQ(value, c.fAccepted ? c.fValue : 42);
  }

  // `-1` matters here: the C conversion functions for unsigned numbers accept a minus sign and
  // wrap the result round to a huge value, so the sign has to be refused separately.
  const Case unsignedCases[] = {
      {"4294967295", true, 4294967295LL}, {"4294967296", false, 0}, {"-1", false, 0}, {"+3", true, 3},
  };
  for (const Case& c : unsignedCases) {
    SCOPED_TRACE(std::string("unsigned '") + c.fText + "'");
    unsigned int value = 42;
    EXPECT_EQ(Argument<unsigned int>::Append(parser, value, VString(c.fText)), c.fAccepted);
    EXPECT_EQ(value, c.fAccepted ? static_cast<unsigned int>(c.fValue) : 42u);
  }

  // The 64-bit types have no wider type to be checked against, so their limits depend on overflow
  // being noticed during the conversion itself.
  long long big = 0;
  EXPECT_TRUE(Argument<long long>::Append(parser, big, VString("-9223372036854775808")));
  EXPECT_EQ(big, std::numeric_limits<long long>::min());
  EXPECT_FALSE(Argument<long long>::Append(parser, big, VString("9223372036854775808")));
  unsigned long long huge = 0;
  EXPECT_TRUE(Argument<unsigned long long>::Append(parser, huge, VString("18446744073709551615")));
  EXPECT_FALSE(Argument<unsigned long long>::Append(parser, huge, VString("18446744073709551616")));
  // Must not wrap round to 18446744073709551615, which was accepted above as a value of its own.
  EXPECT_FALSE(Argument<unsigned long long>::Append(parser, huge, VString("-1")));

  // A range error left over from an earlier call refuses nothing.
  int value = 0;
  // The C conversion functions set errno on overflow but don't reset it on success. An old ERANGE
  // must therefore not be mistaken for an overflow of `5`.
  errno = ERANGE;
  EXPECT_TRUE(Argument<int>::Append(parser, value, VString("5")));
  EXPECT_EQ(value, 5);
}

TEST(CommandLineArguments, BooleansAndJSONValuesTakeTheirWords) {
  const std::vector<VString> args = MakeArgs({"tool"});
  VCommandLineParser parser(args);
  struct BoolCase {
    const char* fText;
    int fResult;  // 1 true, 0 false, -1 refused
  };
  // Case is ignored, but blanks are not: `true ` is refused although an integer may have blanks
  // around it. `on` is refused here and accepted for a JSON boolean further down.
  const BoolCase boolCases[] = {{"1", 1},  {"true", 1},  {"TRUE", 1}, {"0", 0},     {"false", 0},
                                {"no", -1}, {"on", -1}, {"2", -1},   {"", -1},     {"true ", -1}};
  for (const BoolCase& c : boolCases) {
    SCOPED_TRACE(std::string("bool '") + c.fText + "'");
    // Starts from the opposite of the expected value, so an accepted text has to change the
    // variable: `1` starts from false and `0` from true. A refused text starts from true and must
    // leave it so.
    bool value = c.fResult != 1;
    const bool before = value;
    EXPECT_EQ(Argument<bool>::Append(parser, value, VString(c.fText)), c.fResult >= 0);
    EXPECT_EQ(value, c.fResult >= 0 ? c.fResult == 1 : before);
  }

  struct JSONCase {
    const char* fName;
    // The type that the value has before the call decides how the text is read.
    JSONType fKind;
    const char* fText;
    bool fAccepted;
    JSONType fKindAfter;
  };
  // A string value takes the text unparsed, so broken JSON is fine there. An object or an
  // undefined value is parsed, and an undefined one takes on whatever type results, here an array.
  // True and false are two separate types, so `on` turns JSON_false into JSON_true. A number
  // refuses even `3`. After a refusal the type is the old one.
  const JSONCase jsonCases[] = {
      {"a string takes the text", JSON_string, "{not json", true, JSON_string},
      {"an object parses", JSON_object, "{\"a\": 1}", true, JSON_object},
      {"undefined parses", JSON_undefined, "[1, 2]", true, JSON_array},
      {"bad JSON is refused", JSON_object, "{\"a\": ", false, JSON_object},
      {"a boolean takes on", JSON_false, "on", true, JSON_true},
      {"a boolean takes OFF", JSON_true, "OFF", true, JSON_false},
      {"a boolean refuses yes", JSON_true, "yes", false, JSON_true},
      {"a number refuses", JSON_number, "3", false, JSON_number},
  };
  for (const JSONCase& c : jsonCases) {
    SCOPED_TRACE(c.fName);
    VJSONValue value(c.fKind);
    EXPECT_EQ(Argument<VJSONValue>::Append(parser, value, VString(c.fText)), c.fAccepted);
    EXPECT_EQ(value.GetType(), c.fKindAfter);
    // Only a string keeps the text itself, so its content can be compared directly.
    if (c.fKind == JSON_string) {
      EXPECT_EQ(UTF8(value.GetStringRef()), c.fText);
    }
  }
}

TEST(CommandLineArguments, PathsResolveToRealPathsAndNameFilesOrFolders) {
  // mkdtemp() overwrites the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char folder[] = "/tmp/qorv_cmdline_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string root = folder;
  const std::string file = root + "/a file";
  // Only the file's existence matters, so it is closed again at once and stays empty.
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  const std::string link = root + "/link";
  ASSERT_EQ(symlink(folder, link.c_str()), 0);
  const std::string fileLink = root + "/file link";
  ASSERT_EQ(symlink(file.c_str(), fileLink.c_str()), 0);
  const std::string broken = root + "/broken";
  // The target is never created, which makes this a link that can't be followed.
  ASSERT_EQ(symlink((root + "/nowhere").c_str(), broken.c_str()), 0);
  // A name whose bytes are no UTF-8 keeps them.
  const std::string latin1 = root + "/caf\xE9";
  close(open(latin1.c_str(), O_CREAT | O_WRONLY, 0600));

  struct Case {
    std::string fText;
    // False when the path could not be followed to something that exists; the path is then still
    // filled in from the text.
    bool fResolved;
    std::string fPath;  // the POSIX form of the resolved path
    bool fFile;         // taken by a file reference
    bool fFolder;       // taken by a folder reference
  };
  // A resolved folder ends with a slash, so the link gives root plus `/`. In the fourth case
  // `folder + 5` skips `/tmp/`. The link is followed before `..` is applied, which leads to the
  // folder above root and from there back down to the file; dropping `link/..` as mere text would
  // look for the folder inside itself. For a path that does not exist, a slash at the end makes it
  // acceptable as a folder, and without one neither kind of reference takes it.
  const Case cases[] = {
      {file, true, file, true, false},
      {fileLink, true, file, true, false},
      {link, true, root + "/", false, true},
      {link + "/../" + (folder + 5) + "/a file", true, file, true, false},
      {latin1, true, latin1, true, false},
      {root + "/missing", false, root + "/missing", false, false},
      {root + "/missing/", false, root + "/missing/", false, true},
      // A link that leads nowhere stands for itself.
      {broken, false, broken, true, false},
      {"", false, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fText);
    VString text;
    // Goes through the conversion for file names because the text may hold bytes that are not
    // UTF-8. GetPosixBytesFromFilePath() below must give the same bytes back.
    XMacFile::GetTextFromPosixBytes(c.fText.data(), c.fText.size(), text);
    // Starts with an old path, so that an argument which yields no path must also clear what was
    // there.
    VFilePath path(VString("stale:"));
    EXPECT_EQ(Extension::CommandLineParser::ResolvePathArgument(text, path), c.fResolved);
    std::string bytes;
    // An invalid path has no POSIX form; the bytes then stay empty, which is what the case with
    // the empty text expects.
    if (path.IsValid()) XMacFile::GetPosixBytesFromFilePath(path, bytes);
    EXPECT_EQ(bytes, c.fPath);

    VFilePath taken(VString("stale:"));
    // A plain path is accepted even when nothing exists there, so the result is true for the whole
    // table, including the empty text.
    EXPECT_TRUE(Argument<VFilePath>::Append(taken, text));
    EXPECT_EQ(UTF8(taken.GetPath()), UTF8(path.GetPath()));

    // Starts out non-null because a refusal has to reset the reference, unlike the integers above,
    // which keep their old value when a text is refused.
    VRefPtr<VFile> fileReference = AdoptRef(new VFile(VFilePath(VString("stale"))));
    EXPECT_EQ(Argument<VRefPtr<VFile>>::Append(fileReference, text), c.fFile);
    EXPECT_EQ(static_cast<bool>(fileReference), c.fFile);
    if (fileReference) {
      EXPECT_EQ(UTF8(fileReference->GetPath().GetPath()), UTF8(path.GetPath()));
    }

    // Same check for folders. No case is taken by both kinds, and the empty text and the missing
    // name without a slash are taken by neither.
    VRefPtr<VFolder> folderReference = AdoptRef(new VFolder(VFilePath(VString("stale:"))));
    EXPECT_EQ(Argument<VRefPtr<VFolder>>::Append(folderReference, text), c.fFolder);
    EXPECT_EQ(static_cast<bool>(folderReference), c.fFolder);
    if (folderReference) {
      EXPECT_EQ(UTF8(folderReference->GetPath().GetPath()), UTF8(path.GetPath()));
    }
  }
  // Removes the links themselves and does not follow them, so the link that points back to the
  // folder does no harm.
  std::filesystem::remove_all(root);
}

// ---------------------------------------------------------------- stdin

TEST(VCommandLineParser, ADashCanStandForStandardInput) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Holds a line break in the middle, one at the end and two-byte characters; all of them must
  // arrive unchanged.
  const std::string text = "line one\nd\xC3\xA9j\xC3\xA0\n";
  // Can be written before anyone reads, because the few bytes fit into the pipe's buffer.
  ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The reader finds the end of the input only once the writing end is closed; left open, Parse()
  // would wait for ever.
  close(ends[1]);

  // A separate "-" is an option; the dash comes after '=' or after "--".
  const std::vector<VString> args = MakeArgs({"tool", "--log-dir=-", "-o", "--", "-", "-"});
  // `--log-dir` has its dash joined on, `-o` looks past `--` and takes the first one there, and
  // the last dash is left over as a file.
  Variables variables;
  VCommandLineParser parser(args);
  variables.Register(parser);
  parser.SetDashReadsStandardInput(true);
  // The capture takes the descriptor that stands in for standard input. A pipe hands out its bytes
  // once, so three equal texts below are possible only if the parser keeps what it read.
  ConsoleCapture console(ends[0]);
  EXPECT_EQ(parser.Parse(), 0);
  close(ends[0]);
  // Read once, given to every "-".
  EXPECT_EQ(UTF8(variables.fLogDir), text);
  EXPECT_EQ(UTF8(variables.fOutput), text);
  // Has to stop the test on failure, because the next line reads the first element.
  ASSERT_EQ(variables.fFiles.size(), 1u);
  EXPECT_EQ(UTF8(variables.fFiles[0]), text);
  EXPECT_EQ(console.Error(), "");
}

TEST(VCommandLineParser, UnreadableStandardInputIsRefusedNamingTheOption) {
  struct Case {
    std::vector<std::string> fArgs;
    const char* fError;
  };
  // The option is named as it was typed and without dashes, whether the dash is joined on or
  // separate. A dash among the free arguments belongs to no option, so the name between the quotes
  // is empty.
  const Case cases[] = {
      {{"tool", "--log-dir", "--", "-"}, "error: failed to read from stdin for option `log-dir`\n"},
      {{"tool", "--log-dir=-"}, "error: failed to read from stdin for option `log-dir`\n"},
      {{"tool", "-o", "--", "-"}, "error: failed to read from stdin for option `o`\n"},
      {{"tool", "--", "-"}, "error: failed to read from stdin for option ``\n"},
  };
  // A folder opened for reading: every read fails.
  const int unreadable = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(unreadable, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fArgs.back());
    const std::vector<VString> args = MakeArgs(c.fArgs);
    Variables variables;
    VCommandLineParser parser(args);
    variables.Register(parser);
    parser.SetDashReadsStandardInput(true);
    // The same descriptor serves all the cases and is closed only after the loop.
    ConsoleCapture console(unreadable);
    EXPECT_EQ(parser.Parse(), 1);
    EXPECT_EQ(console.Error(), c.fError);
  }
  close(unreadable);

  // Without the setting a dash is a value like any other.
  const std::vector<VString> args = MakeArgs({"tool", "--log-dir=-"});
  Variables variables;
  VCommandLineParser parser(args);
  variables.Register(parser);
  // There is no usable input behind -1, so the parse can succeed only if the dash is not taken as
  // a request to read.
  ConsoleCapture console(-1);
  EXPECT_EQ(parser.Parse(), 0);
  EXPECT_EQ(UTF8(variables.fLogDir), "-");
}

// ---------------------------------------------------------------- names and printing

TEST(VCommandLineParser, ValidatesOptionNames) {
  struct LongCase {
    const char* fName;
    bool fValid;
  };
  // An empty name is valid because it means that the option has no long one. Otherwise a name
  // needs two characters or more. Lower-case letters, digits and inner dashes pass, while a dash
  // at either end, capitals, underscores, blanks and accented letters do not.
  const LongCase longCases[] = {{"", true},       {"log-dir", true}, {"v2", true},    {"a", false},
                                {"-ab", false},   {"ab-", false},    {"Ab", false},   {"a_b", false},
                                {"a b", false},   {"caf\xC3\xA9", false}};
  for (const LongCase& c : longCases) {
    SCOPED_TRACE(c.fName);
    EXPECT_EQ(VCommandLineParser::ValidateLongOptionName(VString(c.fName)), c.fValid);
  }
  // Zero and the blank are valid because they stand for no short name.
  for (UniChar c : {UniChar(0), UniChar(' '), UniChar('a'), UniChar('Z'), UniChar('7')})
    EXPECT_TRUE(VCommandLineParser::ValidateShortOptionName(c)) << c;
  // A dash would make `-` followed by the name look like `--`, and `-?` is one of the ways to ask
  // for the help.
  for (UniChar c : {UniChar('-'), UniChar('?'), UniChar(0xE9), UniChar('\t')})
    EXPECT_FALSE(VCommandLineParser::ValidateShortOptionName(c)) << c;
}

TEST(VCommandLineParser, PrintsLinesInUTF8) {
  ConsoleCapture console;
  // The length counts bytes, not characters: three letters, two bytes, a blank and three bytes
  // make 9.
  VCommandLineParser::Print(VString("caf\xC3\xA9 \xE2\x82\xAC", 9, VTC_UTF_8));
  // The last character needs four bytes in UTF-8 and two units in UTF-16, and must come out as one
  // sequence. The 1 is the result of a refused parse, so a caller can return it directly. Both
  // functions add the line break themselves.
  EXPECT_EQ(VCommandLineParser::PrintArgumentError(VString("bad \xF0\x9F\x98\x80", 8, VTC_UTF_8)), 1);
  EXPECT_EQ(console.Output(), "caf\xC3\xA9 \xE2\x82\xAC\n");
  EXPECT_EQ(console.Error(), "bad \xF0\x9F\x98\x80\n");
}

TEST(VCommandLineParser, ClearForgetsEveryEntry) {
  const std::vector<VString> args = MakeArgs({"tool", "--pid", "3"});
  Variables variables;
  VCommandLineParser parser(args);
  variables.Register(parser);
  // Comes after Register(), so `--pid` is unknown again when the parse begins and its variable is
  // not written.
  parser.Clear();
  ConsoleCapture console;
  EXPECT_EQ(parser.Parse(), 1);
  EXPECT_EQ(console.Error(), "error: unknown option `pid`\n");
  EXPECT_EQ(variables.fPid, -1);
}

}  // namespace
}  // namespace qorv
