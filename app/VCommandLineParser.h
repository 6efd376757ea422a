#pragma once
// The command-line parser: turns the program's argument list into values of
// the caller's variables. Options have a one-character short name, a long
// name or both, and are bound to a bool, an int, a string or (for the free
// arguments) a list of strings; paragraphs of text go between them in the
// help. The parser prints its own messages: every refusal is one line on
// standard error and the result 1, the help goes to standard output with the
// result 2, and 0 means go on. It raises no errors. It also describes its
// options as JSON and as man-page source.
//
// The argument list (element 0 is the program as started) and every bound
// variable belong to the caller and must outlive the parser. One task uses a
// parser; the console seam for tests is process-wide.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class VCommandLineParser;
class VFile;
class VFilePath;
class VFolder;
class VJSONValue;

namespace Private::CommandLineParser {

// An entry of the parser: a named option, or a paragraph of help text.
class VOptionBase : public VObject {
 public:
  VOptionBase(UniChar inShortName, const VString& inLongName, const VString& inDescription, bool inRequiresValue,
              bool inHidden);
  VOptionBase(const VOptionBase&) = delete;
  VOptionBase& operator=(const VOptionBase&) = delete;

  // Takes one value: 0 accepted, 1 refused (after the message). The base
  // refuses.
  virtual int AppendArgument(VCommandLineParser& ioParser, const VString& inValue);
  // The option was given without a value. The base does nothing.
  virtual void SetFlag() {}

  // Appends "-s, --long", "-s" or "--long"; false, appending nothing, for an
  // entry with neither name.
  QORV_HIDDEN bool AppendFullName(VString& ioText) const;
  // Prints "error: invalid value for argument '<name>' got <value
  // part><reason>".
  QORV_HIDDEN void PrintErrorWhenAppendingInvalidValue(const VString& inReason, VString inValue) const;

  // 0 and ' ' stand for no short name.
  bool HasShortName() const { return fShortName != 0 && fShortName != ' '; }
  bool HasLongName() const { return !fLongName.IsEmpty(); }
  virtual bool IsParagraph() const { return false; }

  UniChar fShortName;
  VString fLongName;
  VString fDescription;
  bool fRequiresValue;
  bool fHidden;
};

// A paragraph of help text, kept among the options in their order.
class QORV_HIDDEN VParagraph : public VOptionBase {
 public:
  explicit VParagraph(const VString& inText) : VOptionBase(' ', VString(), inText, false, false) {}
  bool IsParagraph() const override { return true; }
};

// An option bound to the caller's variable of kind T: bool, int, VString,
// or std::vector<VString> for the free arguments.
template <class T>
class QORV_HIDDEN VArgOption : public VOptionBase {
 public:
  QORV_API VArgOption(UniChar inShortName, const VString& inLongName, const VString& inDescription, T& ioVariable,
             bool inHidden);
  int AppendArgument(VCommandLineParser& ioParser, const VString& inValue) override;
  void SetFlag() override;

 private:
  T* fVariable;
};

// The parser's state: the entries in the order of the help, the names that
// find them, and the argument list.
class StOptionsInfos {
 public:
  QORV_HIDDEN explicit StOptionsInfos(const std::vector<VString>& inArgs);
  QORV_HIDDEN ~StOptionsInfos();
  StOptionsInfos(const StOptionsInfos&) = delete;
  StOptionsInfos& operator=(const StOptionsInfos&) = delete;

  // Takes the option; a later option under a name already taken replaces
  // the earlier one in that name's look-up (both stay in the help).
  void RegisterOption(bool inRequiresValue, VOptionBase* inOption);
  QORV_HIDDEN void SetFileArguments(VOptionBase* inOption, const VString& inUsage);
  QORV_HIDDEN void AddParagraph(const VString& inText);
  QORV_HIDDEN void Clear();

  QORV_HIDDEN int Parse(VCommandLineParser& ioParser);
  // The help text, colours included when asked.
  QORV_HIDDEN void HelpUsage(const VString& inProgramName, bool inColours, VString& outText) const;
  QORV_HIDDEN void ExportAsJSON(VString& outText) const;
  QORV_HIDDEN void ExportAsManPage(VString& ioText) const;

  bool HasArguments() const { return fHasArguments; }
  // The name of the option whose value the last parse refused; empty when
  // none was.
  const VString& GetRefusedOption() const { return fRefusedOption; }
  // Element 0 of the list, as the program was started.
  VString GetProgramName() const { return fArgs.empty() ? VString() : fArgs[0]; }
  const std::vector<VString>& GetArguments() const { return fArgs; }
  bool fDashReadsStdin = false;

 private:
  struct Named {
    VOptionBase* fOption;
    bool fRequiresValue;
  };
  using UnitText = std::u16string;

  QORV_HIDDEN const Named* _FindLong(const VString& inName) const;
  QORV_HIDDEN const Named* _FindShort(UniChar inName) const;
  bool _PastEndOfOptions(size_t inIndex) const { return inIndex > fEndOfOptions; }
  QORV_HIDDEN std::optional<size_t> _FindValue();
  QORV_HIDDEN int _ParseLong(VCommandLineParser& ioParser, size_t inIndex);
  QORV_HIDDEN int _ParseShort(VCommandLineParser& ioParser, size_t inIndex);
  QORV_HIDDEN int _ParseFile(VCommandLineParser& ioParser, size_t inIndex);
  // Sets a flag, or gives the option its value (the next one free); inName
  // names it in the messages.
  QORV_HIDDEN int _GiveOption(VCommandLineParser& ioParser, const Named& inNamed, const VString& inName);
  // Puts standard input in place of a value "-" when asked; 1 after the
  // message when it cannot be read.
  QORV_HIDDEN int _CheckStdin(VString& ioValue, const VString& inName);
  QORV_HIDDEN int _PrintHelp() const;
  QORV_HIDDEN void _AppendOptionLine(VString& ioText, UniChar inShortName, const VString& inLongName,
                                     bool inRequiresValue, const VString& inDescription, bool inColours) const;

  std::map<UniChar, Named> fShortNames;
  std::map<UnitText, Named> fLongNames;
  std::unique_ptr<VOptionBase> fFileArguments;
  // How the help's line of use shows the free arguments.
  VString fFileArgumentsUsage;
  std::vector<std::unique_ptr<VOptionBase>> fEntries;
  const std::vector<VString>& fArgs;
  bool fHasArguments;

  // State of one parse: the index of the first "--" seen (arguments past it
  // are never options), the first argument not yet taken as a value, and
  // standard input once read.
  size_t fEndOfOptions = SIZE_MAX;
  size_t fNextValue = 1;
  std::optional<VString> fStdinText;
  VString fRefusedOption;
};

}  // namespace Private::CommandLineParser

namespace Extension::CommandLineParser {

// Converts one argument text into a T; true when the text was accepted.
template <class T>
struct Argument;

// "1" or "true", "0" or "false" (compared without regard to case or accents).
template <>
struct Argument<bool> {
  static bool Append(VCommandLineParser& ioParser, bool& ioValue, const VString& inText);
};

// Integers: white space around is ignored; the rest is 1 to 30 digits and
// signs, read in base 0 (a leading 0 is octal), and must be read whole and
// fit the type. A refused text leaves the variable as it was. The unsigned
// kinds refuse a minus sign rather than wrapping.
template <>
struct Argument<int> {
  static bool Append(VCommandLineParser& ioParser, int& ioValue, const VString& inText);
};
template <>
struct Argument<unsigned int> {
  static bool Append(VCommandLineParser& ioParser, unsigned int& ioValue, const VString& inText);
};
template <>
struct Argument<long long> {
  static bool Append(VCommandLineParser& ioParser, long long& ioValue, const VString& inText);
};
template <>
struct Argument<unsigned long long> {
  static bool Append(VCommandLineParser& ioParser, unsigned long long& ioValue, const VString& inText);
};

// Appends the text; always accepted.
template <>
struct Argument<std::vector<VString>> {
  static bool Append(VCommandLineParser& ioParser, std::vector<VString>& ioValue, const VString& inText);
};

// By the value's current kind: a string takes the text; an object or
// undefined value is parsed from it as JSON; a boolean takes "1", "true",
// "on", "0", "false" or "off". Other kinds refuse.
template <>
struct Argument<VJSONValue> {
  static bool Append(VCommandLineParser& ioParser, VJSONValue& ioValue, const VString& inText);
};

// The path resolution of the path kinds: the text's real path (a folder
// path for a folder) and true; when it has none, the text itself as a POSIX
// path and false; an empty text gives an empty path and false.
bool ResolvePathArgument(const VString& inText, VFilePath& outPath);

// The path kinds take no parser.
// The text resolved; always accepted.
template <>
struct Argument<VFilePath> {
  static bool Append(VFilePath& ioValue, const VString& inText);
};

// Accepted when the resolved text names an existing file or link (a link
// that leads to a file stands for its target): a new file. Otherwise the
// reference becomes null and the text is refused.
template <>
struct Argument<VRefPtr<VFile>> {
  static bool Append(VRefPtr<VFile>& ioValue, const VString& inText);
};

// Accepted when the resolved text names a folder, existing or not: a new
// folder. Otherwise the reference becomes null and the text is refused.
template <>
struct Argument<VRefPtr<VFolder>> {
  static bool Append(VRefPtr<VFolder>& ioValue, const VString& inText);
};

}  // namespace Extension::CommandLineParser

// Where the parser writes and reads: standard output, standard error and
// standard input unless tests stand in their own. Colours are used when the
// output is a terminal.
struct CommandLineConsole {
  FILE* fOutput = nullptr;
  FILE* fError = nullptr;
  int fInput = 0;
};

class VCommandLineParser : public VObject {
 public:
  explicit VCommandLineParser(const std::vector<VString>& inArgs);
  ~VCommandLineParser() override;
  VCommandLineParser(const VCommandLineParser&) = delete;
  VCommandLineParser& operator=(const VCommandLineParser&) = delete;

  // Registers an option bound to the variable (bool, int or VString); a
  // short name of ' ' or 0 means none. A bool takes no value, the others
  // require one. Nothing is registered when the list holds only the program.
  template <class T>
  void AddOption(UniChar inShortName, const VString& inLongName, const VString& inDescription, T& ioVariable,
                 bool inHidden = false) {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, VString>,
                  "options are bound to a bool, an int or a VString");
    if (!fInfos.HasArguments()) return;
    fInfos.RegisterOption(!std::is_same_v<T, bool>,
                          new Private::CommandLineParser::VArgOption<T>(inShortName, inLongName, inDescription,
                                                                        ioVariable, inHidden));
  }
  // The free arguments go to this list, replacing an earlier one; the
  // help's line of use shows them as inUsage ("[FILE]..." when empty).
  void SetFileArguments(std::vector<VString>& ioFiles, const VString& inUsage = VString());
  // A paragraph of help text after the entries added so far.
  void AddParagraph(const VString& inText);
  // Lets a value "-" stand for the whole of standard input (off by default).
  void SetDashReadsStandardInput(bool inReads) { fInfos.fDashReadsStdin = inReads; }

  // 0 go on; 1 a message was printed on standard error; 2 the help was
  // printed on standard output. Variables set before a refusal keep their
  // values.
  int Parse();
  // Forgets every entry.
  void Clear();

  // The name of the option whose value the last parse refused, as given
  // (long or short); empty when the parse refused no value.
  const VString& GetRefusedOption() const { return fInfos.GetRefusedOption(); }

  // The argument list, element 0 first.
  const std::vector<VString>& GetArguments() const { return fInfos.GetArguments(); }

  // The help text as --help prints it, with colours or without.
  void GetHelpText(VString& outText, bool inColours) const;
  // The arguments and the entries as JSON (replaces the text).
  void ExportAsJSON(VString* outText) const;
  // The entries as a man page's OPTIONS section (appended to the text).
  void ExportAsManPage(VString* ioText) const;
  // The JSON export and a newline, on standard error or standard output.
  void PrintAllArguments(bool inToStandardError) const;

  // The text in UTF-8 and a newline on standard output, flushed; nothing
  // when the text cannot be converted.
  static void Print(const VString& inText);
  // The same on standard error; answers 1, a parse result.
  static int PrintArgumentError(const VString& inText);

  // Digits, a-z and inner '-', two characters at least; empty means none.
  static bool ValidateLongOptionName(const VString& inName);
  // a-z, A-Z, 0-9, or 0 and ' ' for none.
  static bool ValidateShortOptionName(UniChar inName);

  static CommandLineConsole GetConsole();
  // Tests stand in their own streams until nullopt is given.
  static void SetConsoleForTests(std::optional<CommandLineConsole> inConsole);

 private:
  Private::CommandLineParser::StOptionsInfos fInfos;
};

}  // namespace qorv
QORV_API_END
