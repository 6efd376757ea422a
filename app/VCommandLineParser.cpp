/*
 * Parses a command line against registered options and converts the texts into the caller's
 * variables. The parser object hands the work to StOptionsInfos, which owns the options and walks
 * the arguments from left to right. An option that needs a value looks ahead for it, and
 * fNextValue marks how far values have been taken, so that the walk does not read them again as
 * files. Bool, int and list options convert through the Argument specialisations. A result of 0
 * goes on, 1 means refused with a message, 2 means help was printed; the first nonzero result ends
 * the parse.
 */
#include "app/VCommandLineParser.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <sys/stat.h>

#include "files/VFile.h"
#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "json/VJSONValue.h"
#include "memory_strings/StStringConverter.h"
#include "runtime/VErrorContext.h"

namespace qorv {

namespace {

std::optional<CommandLineConsole> sTestConsole;

std::u16string_view UnitsOf(const VString& inText) {
  return {reinterpret_cast<const char16_t*>(inText.GetCPointer()), static_cast<size_t>(inText.GetLength())};
}

bool IsText(const VString& inText, std::u16string_view inLiteral) { return UnitsOf(inText) == inLiteral; }

// The length is tested first because an empty argument has no first character; it counts as a
// value or a file, not as an option.
bool BeginsWithDash(const VString& inText) { return inText.GetLength() > 0 && inText.GetUniChar(1) == '-'; }

// The text in UTF-8, then a newline, flushed; nothing when it cannot be
// converted.
void WriteLine(FILE* inStream, const VString& inText) {
  StStringConverter<char> converter(inText, VTC_UTF_8, eCRM_NATIVE);
  if (!converter.IsOK()) return;
  std::fwrite(converter.GetCPointer(), 1, converter.GetSize(), inStream);
  std::fputc('\n', inStream);
  std::fflush(inStream);
}

VString Backquoted(const VString& inText) {
  VString text("`");
  text.AppendString(inText);
  text.AppendUniChar('`');
  return text;
}

int PrintError(const char* inMessage, const VString& inQuoted) {
  VString text(inMessage);
  text.AppendString(Backquoted(inQuoted));
  return VCommandLineParser::PrintArgumentError(text);
}

}  // namespace

namespace Private::CommandLineParser {

// ---------------------------------------------------------------- entries

VOptionBase::VOptionBase(UniChar inShortName, const VString& inLongName, const VString& inDescription,
                         bool inRequiresValue, bool inHidden)
    : fShortName(inShortName),
      fLongName(inLongName),
      fDescription(inDescription),
      fRequiresValue(inRequiresValue),
      fHidden(inHidden) {}

// Refuses by default; an option that takes values overrides this and answers 0 for a value it
// took.
int VOptionBase::AppendArgument(VCommandLineParser&, const VString&) { return 1; }

bool VOptionBase::AppendFullName(VString& ioText) const {
  if (!HasShortName() && !HasLongName()) return false;
  if (HasShortName()) {
    ioText.AppendUniChar('-');
    ioText.AppendUniChar(fShortName);
    if (HasLongName()) ioText.AppendCString(", ");
  }
  if (HasLongName()) {
    ioText.AppendCString("--");
    ioText.AppendString(fLongName);
  }
  return true;
}

// inValue is a copy because a long one is cut here. For an int option the line reads: error:
// invalid value for argument '-n, --count' got "x" expected a signed integral.
void VOptionBase::PrintErrorWhenAppendingInvalidValue(const VString& inReason, VString inValue) const {
  // Values longer than this are shown cut, so that the line stays readable.
  constexpr int kShownValue = 80;
  // Begun as every other refusal of a command line.
  VString text("error: invalid value for argument '");
  if (!AppendFullName(text)) text.AppendCString("<anonymous>");
  text.AppendCString("' got ");
  if (inValue.IsEmpty()) {
    text.AppendCString("empty value ");
  } else {
    text.AppendUniChar('"');
    if (inValue.GetLength() <= kShownValue) {
      text.AppendString(inValue);
    } else {
      inValue.Truncate(kShownValue);
      text.AppendString(inValue);
      text.AppendCString("...");
    }
    text.AppendCString("\" ");
  }
  text.AppendString(inReason);
  VCommandLineParser::PrintArgumentError(text);
}

// Keeps the address of the caller's variable, which must outlive the parse.
template <class T>
VArgOption<T>::VArgOption(UniChar inShortName, const VString& inLongName, const VString& inDescription,
                          T& ioVariable, bool inHidden)
    : VOptionBase(inShortName, inLongName, inDescription, !std::is_same_v<T, bool>, inHidden),
      fVariable(&ioVariable) {}

namespace {

// Converts the value into the variable, or prints why it is refused.
template <class T>
int AppendConverted(const VOptionBase& inOption, VCommandLineParser& ioParser, T& ioVariable, const VString& inValue,
                    const char* inReason) {
  // Turns Append's true into the 0 that lets the parse go on; a refused bool or int leaves the
  // variable as it was.
  if (Extension::CommandLineParser::Argument<T>::Append(ioParser, ioVariable, inValue)) return 0;
  inOption.PrintErrorWhenAppendingInvalidValue(VString(inReason), inValue);
  return 1;
}

}  // namespace

template <>
int VArgOption<bool>::AppendArgument(VCommandLineParser& ioParser, const VString& inValue) {
  return AppendConverted(*this, ioParser, *fVariable, inValue, "expected 0, 1, true or false");
}

template <>
void VArgOption<bool>::SetFlag() {
  *fVariable = true;
}

template <>
int VArgOption<int>::AppendArgument(VCommandLineParser& ioParser, const VString& inValue) {
  return AppendConverted(*this, ioParser, *fVariable, inValue, "expected a signed integral");
}

// Sets rather than counts: the option given three times still leaves 1.
template <>
void VArgOption<int>::SetFlag() {
  *fVariable = 1;
}

// Takes any text as it is, even the empty one of "--name=", so it cannot refuse.
template <>
int VArgOption<VString>::AppendArgument(VCommandLineParser&, const VString& inValue) {
  *fVariable = inValue;
  return 0;
}

template <>
void VArgOption<VString>::SetFlag() {
  fVariable->FromCString("1");
}

// Adds to what the variable holds: "--dir a --dir b" appends a and b after any values that were
// there before. Append for a list always answers true, so its result is not needed.
template <>
int VArgOption<std::vector<VString>>::AppendArgument(VCommandLineParser& ioParser, const VString& inValue) {
  Extension::CommandLineParser::Argument<std::vector<VString>>::Append(ioParser, *fVariable, inValue);
  return 0;
}

// Unlike a given value, this replaces the whole list with one empty text.
template <>
void VArgOption<std::vector<VString>>::SetFlag() {
  fVariable->assign(1, VString());
}

// The template's members are defined in this source file, so other files link against these
// instantiations. A further type needs its own AppendArgument and SetFlag specialisations, placed
// before its line here.
template class VArgOption<bool>;
template class VArgOption<int>;
template class VArgOption<VString>;
template class VArgOption<std::vector<VString>>;

// ---------------------------------------------------------------- registry

StOptionsInfos::StOptionsInfos(const std::vector<VString>& inArgs)
    : fArgs(inArgs), fHasArguments(inArgs.size() >= 2) {}

StOptionsInfos::~StOptionsInfos() { Clear(); }

// Takes ownership of inOption. The maps hold plain pointers to objects that fEntries owns, and
// those stay put when the unique_ptr moves. A name registered twice finds the later option, while
// the earlier one remains in fEntries. Parsing goes by the inRequiresValue passed here, not by the
// option's own field.
void StOptionsInfos::RegisterOption(bool inRequiresValue, VOptionBase* inOption) {
  std::unique_ptr<VOptionBase> option(inOption);
  if (option->HasShortName()) fShortNames[option->fShortName] = Named{option.get(), inRequiresValue};
  if (option->HasLongName()) fLongNames[UnitText(UnitsOf(option->fLongName))] = Named{option.get(), inRequiresValue};
  fEntries.push_back(std::move(option));
}

void StOptionsInfos::SetFileArguments(VOptionBase* inOption, const VString& inUsage) {
  fFileArguments.reset(inOption);
  fFileArgumentsUsage = inUsage;
}

// Paragraphs and options share fEntries, so the order of the calls is kept.
void StOptionsInfos::AddParagraph(const VString& inText) { fEntries.push_back(std::make_unique<VParagraph>(inText)); }

// The name maps go before fEntries, since their pointers lead to its objects. The arguments stay,
// but no option is known until registered anew.
void StOptionsInfos::Clear() {
  fShortNames.clear();
  fLongNames.clear();
  fFileArguments.reset();
  fFileArgumentsUsage.Clear();
  fEntries.clear();
}

const StOptionsInfos::Named* StOptionsInfos::_FindLong(const VString& inName) const {
  auto found = fLongNames.find(UnitText(UnitsOf(inName)));
  return found == fLongNames.end() ? nullptr : &found->second;
}

const StOptionsInfos::Named* StOptionsInfos::_FindShort(UniChar inName) const {
  auto found = fShortNames.find(inName);
  return found == fShortNames.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------- parse

int StOptionsInfos::Parse(VCommandLineParser& ioParser) {
  if (fArgs.size() < 2) return 0;
  // Reset so that Parse can run again; list variables still keep what an earlier run added.
  fEndOfOptions = SIZE_MAX;
  fNextValue = 1;
  fStdinText.reset();
  fRefusedOption.Clear();
  for (size_t i = 1; i < fArgs.size(); ++i) {
    const VString& argument = fArgs[i];
    int result;
    if (_PastEndOfOptions(i) || !BeginsWithDash(argument)) {
      result = _ParseFile(ioParser, i);
    } else if (IsText(argument, u"--")) {
      fEndOfOptions = std::min(fEndOfOptions, i);
      result = 0;
    } else if (argument.GetUniChar(2) == '-') {
      result = _ParseLong(ioParser, i);
    } else {
      result = _ParseShort(ioParser, i);
    }
    if (result != 0) return result;
  }
  return 0;
}

// The value of an option is the next argument not yet taken that is no
// option; options met on the way are left for their own turn. Past a "--"
// any argument is a value.
std::optional<size_t> StOptionsInfos::_FindValue() {
  for (size_t j = fNextValue; j < fArgs.size(); ++j) {
    const VString& argument = fArgs[j];
    std::optional<size_t> value;
    // A leading dash is enough to be passed over, so "-5" is not taken as a value here;
    // "--count=-5" or an argument past "--" can carry it.
    if (_PastEndOfOptions(j) || !BeginsWithDash(argument)) {
      value = j;
    } else if (IsText(argument, u"--")) {
      fEndOfOptions = std::min(fEndOfOptions, j);
      if (j + 1 >= fArgs.size()) return std::nullopt;
      value = j + 1;
    }
    if (value) {
      // Moves on so that the next option gets the next value: in "-a -b x y", where both need one,
      // a takes x at index 3 and b takes y at index 4.
      fNextValue = *value + 1;
      return value;
    }
  }
  return std::nullopt;
}

int StOptionsInfos::_ParseLong(VCommandLineParser& ioParser, size_t inIndex) {
  // Never moves back, as an earlier option may have taken values further right; otherwise the
  // search starts just behind this option.
  fNextValue = std::max(fNextValue, inIndex + 1);
  const VString name = fArgs[inIndex].After(2);
  const int equal = name.FindUniChar('=');
  // For "--out=a=b" the first '=' is at 4 in "out=a=b", so the key is "out" and the value is
  // "a=b".
  if (equal > 0) {
    const VString key = name.Before(equal);
    VString value = name.After(equal);
    const Named* named = _FindLong(key);
    if (named == nullptr) {
      if (IsText(key, u"help")) return PrintError("error: invalid value for option  ", key);
      return PrintError("error: unknown option ", key);
    }
    if (!named->fRequiresValue) {
      VString text("error: a value for option ");
      text.AppendString(Backquoted(key));
      text.AppendCString(" is not required");
      return VCommandLineParser::PrintArgumentError(text);
    }
    if (_CheckStdin(value, key) != 0) return 1;
    if (named->fOption->AppendArgument(ioParser, value) == 0) return 0;
    fRefusedOption = key;
    return 1;
  }

  const Named* named = _FindLong(name);
  if (named == nullptr) {
    // Compared only after the lookup has failed, so a registered option named help wins over the
    // built-in one.
    if (IsText(name, u"help")) return _PrintHelp();
    return PrintError("error: unknown option ", name);
  }
  return _GiveOption(ioParser, *named, name);
}

int StOptionsInfos::_GiveOption(VCommandLineParser& ioParser, const Named& inNamed, const VString& inName) {
  if (!inNamed.fRequiresValue) {
    inNamed.fOption->SetFlag();
    return 0;
  }
  std::optional<size_t> at = _FindValue();
  if (!at) {
    VString text("error: missing value for option ");
    inNamed.fOption->AppendFullName(text);
    return VCommandLineParser::PrintArgumentError(text);
  }
  // A copy, since _CheckStdin may put the text of stdin in its place.
  VString value = fArgs[*at];
  if (_CheckStdin(value, inName) != 0) return 1;
  if (inNamed.fOption->AppendArgument(ioParser, value) == 0) return 0;
  fRefusedOption = inName;
  return 1;
}

int StOptionsInfos::_ParseShort(VCommandLineParser& ioParser, size_t inIndex) {
  fNextValue = std::max(fNextValue, inIndex + 1);
  const VString& argument = fArgs[inIndex];
  // What the system's application launcher adds, with its value.
  if (IsText(argument, u"-ApplePersistenceIgnoreState") || IsText(argument, u"-NSDocumentRevisionsDebugMode")) {
    // Called only to take the value, which would otherwise be read as a file.
    _FindValue();
    return 0;
  }
  if (argument.GetLength() == 1) return PrintError("error: missing short option ", argument);

  const int length = argument.GetLength();
  // Each letter may take a value: with x and y behind it, "-ab" gives x to a and y to b. A letter
  // is served before the next is looked up, so an unknown one stops the parse after the earlier
  // ones have been set.
  for (int position = 2; position <= length; ++position) {
    const UniChar name = argument.GetUniChar(position);
    const Named* named = _FindShort(name);
    if (named == nullptr) {
      if (name == '?' || name == 'h') return _PrintHelp();
      // A character beyond the basic plane is shown whole.
      VString shown(name);
      if (name >= 0xD800 && name < 0xDC00 && position < length) shown.AppendUniChar(argument.GetUniChar(position + 1));
      return PrintError("error: unknown option ", shown);
    }
    if (_GiveOption(ioParser, *named, VString(name)) != 0) return 1;
  }
  return 0;
}

int StOptionsInfos::_ParseFile(VCommandLineParser& ioParser, size_t inIndex) {
  // Taken already as an option's value.
  if (inIndex < fNextValue) return 0;
  if (fFileArguments == nullptr) return PrintError("error: unknown option ", fArgs[inIndex]);
  VString value = fArgs[inIndex];
  if (_CheckStdin(value, VString()) != 0) return 1;
  return fFileArguments->AppendArgument(ioParser, value) == 0 ? 0 : 1;
}

// Replaces a value of "-" with all of stdin when fDashReadsStdin is set. The input is read to its
// end once, and the text is kept so that a second "-" in the same parse gets it again. Such a
// value arrives through "--in=-" or from past a "--", since elsewhere _FindValue passes over a
// lone dash.
int StOptionsInfos::_CheckStdin(VString& ioValue, const VString& inName) {
  if (!fDashReadsStdin || !IsText(ioValue, u"-")) return 0;
  if (!fStdinText) {
    const int input = VCommandLineParser::GetConsole().fInput;
    std::string bytes;
    char block[1024];
    for (;;) {
      const ssize_t got = read(input, block, sizeof(block));
      if (got > 0) {
        bytes.append(block, static_cast<size_t>(got));
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        return PrintError("error: failed to read from stdin for option ", inName);
      }
    }
    // Converted only when complete, because a UTF-8 character may lie across two blocks.
    fStdinText.emplace(bytes.data(), bytes.size(), VTC_UTF_8);
  }
  ioValue = *fStdinText;
  return 0;
}

// Answers 2, so that the parse stops after the help and the caller can tell this from the 1 of an
// error. Colours are asked for only when the output is a terminal.
int StOptionsInfos::_PrintHelp() const {
  const CommandLineConsole console = VCommandLineParser::GetConsole();
  VString text;
  HelpUsage(GetProgramName(), isatty(fileno(console.fOutput)) == 1, text);
  StStringConverter<char> converter(text, VTC_UTF_8, eCRM_NATIVE);
  if (converter.IsOK()) {
    std::fwrite(converter.GetCPointer(), 1, converter.GetSize(), console.fOutput);
    std::fflush(console.fOutput);
  }
  return 2;
}

}  // namespace Private::CommandLineParser

// ---------------------------------------------------------------- conversions

namespace Extension::CommandLineParser {

namespace {

// Reads an integer of type T as the parser takes them; false for a text
// that is not wholly one or does not fit.
template <class T>
bool ReadInteger(const VString& inText, T& ioValue) {
  std::string text = to_string(inText);
  // The cast matters: isspace is undefined for a negative char, which a byte of non-ASCII text can
  // be.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t first = 0;
  size_t last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  const std::string_view digits(text.data() + first, last - first);
  // Long enough for any 64-bit number in any base with its sign.
  constexpr size_t kMaxDigits = 30;
  if (digits.empty() || digits.size() > kMaxDigits) return false;
  for (char c : digits) {
    // A minus is refused for unsigned types because strtoull would accept "-1" and wrap it to the
    // largest number.
    const bool sign = c == '+' || (c == '-' && std::numeric_limits<T>::is_signed);
    if (!sign && (c < '0' || c > '9')) return false;
  }
  const std::string number(digits);
  char* end = nullptr;
  // The conversions set errno on overflow but do not clear it on success.
  errno = 0;
  if constexpr (std::numeric_limits<T>::is_signed) {
    // Base 0 reads a leading 0 as octal: "010" gives 8, and "08" stops at the 8, which the end
    // test refuses. That test also refuses "1+2" and a lone sign; the x of "0x10" was refused
    // above.
    const long long read = std::strtoll(number.c_str(), &end, 0);
    if (end != number.c_str() + number.size() || errno == ERANGE) return false;
    if (read < std::numeric_limits<T>::min() || read > std::numeric_limits<T>::max()) return false;
    ioValue = static_cast<T>(read);
  } else {
    const unsigned long long read = std::strtoull(number.c_str(), &end, 0);
    if (end != number.c_str() + number.size() || errno == ERANGE) return false;
    if (read > std::numeric_limits<T>::max()) return false;
    ioValue = static_cast<T>(read);
  }
  return true;
}

// 1 true, 0 false, -1 neither; the words are compared without regard to
// case or accents.
int ReadWord(const VString& inText, std::initializer_list<const char*> inTrue,
             std::initializer_list<const char*> inFalse) {
  for (const char* word : inTrue) {
    if (inText.EqualToString(VString(word), false)) return 1;
  }
  for (const char* word : inFalse) {
    if (inText.EqualToString(VString(word), false)) return 0;
  }
  return -1;
}

}  // namespace

bool Argument<bool>::Append(VCommandLineParser&, bool& ioValue, const VString& inText) {
  const int word = ReadWord(inText, {"1", "true"}, {"0", "false"});
  if (word < 0) return false;
  ioValue = word == 1;
  return true;
}

bool Argument<int>::Append(VCommandLineParser&, int& ioValue, const VString& inText) {
  return ReadInteger(inText, ioValue);
}

bool Argument<unsigned int>::Append(VCommandLineParser&, unsigned int& ioValue, const VString& inText) {
  return ReadInteger(inText, ioValue);
}

bool Argument<long long>::Append(VCommandLineParser&, long long& ioValue, const VString& inText) {
  return ReadInteger(inText, ioValue);
}

bool Argument<unsigned long long>::Append(VCommandLineParser&, unsigned long long& ioValue, const VString& inText) {
  return ReadInteger(inText, ioValue);
}

bool Argument<std::vector<VString>>::Append(VCommandLineParser&, std::vector<VString>& ioValue,
                                            const VString& inText) {
  ioValue.push_back(inText);
  return true;
}

// The type the variable already holds chooses the reading: a string takes the text as it is, an
// object or undefined takes JSON, and a boolean takes a word such as "on" or "off". With a value
// of another type every text is refused.
bool Argument<VJSONValue>::Append(VCommandLineParser&, VJSONValue& ioValue, const VString& inText) {
  switch (ioValue.GetType()) {
    case JSON_string:
      ioValue.SetString(inText);
      return true;
    case JSON_object:
    case JSON_undefined: {
      // A refused text is the parser's message, not an error of the task.
      StErrorContextInstaller silent(false, true);
      // Parsed aside, so that a refused text leaves ioValue as it was.
      VJSONValue parsed;
      if (parsed.ParseFromString(inText) != VE_OK) return false;
      ioValue = parsed;
      return true;
    }
    case JSON_false:
    case JSON_true: {
      const int word = ReadWord(inText, {"1", "true", "on"}, {"0", "false", "off"});
      if (word < 0) return false;
      ioValue.SetBool(word == 1);
      return true;
    }
    default:
      return false;
  }
}

// When the text names something that exists, gives its absolute path with links followed, and
// true. Otherwise outPath is made from the text itself and the answer is false; an empty text
// leaves outPath cleared.
bool ResolvePathArgument(const VString& inText, VFilePath& outPath) {
  outPath.Clear();
  if (inText.IsEmpty()) return false;
  std::string bytes;
  char* resolved = XMacFile::GetPosixBytesFromText(inText, bytes) ? realpath(bytes.c_str(), nullptr) : nullptr;
  if (resolved == nullptr) {
    outPath.FromFullPath(inText, PosixPathStyle);
    return false;
  }
  struct stat status;
  // The path from realpath has no trailing slash to mark a folder, so the disk is asked.
  const bool folder = stat(resolved, &status) == 0 && S_ISDIR(status.st_mode);
  XMacFile::GetFilePathFromPosixPath(resolved, folder, outPath);
  std::free(resolved);
  return true;
}

// The answer of ResolvePathArgument is dropped: a path that does not exist, such as that of an
// output still to be written, is accepted.
bool Argument<VFilePath>::Append(VFilePath& ioValue, const VString& inText) {
  ResolvePathArgument(inText, ioValue);
  return true;
}

// Cleared first, so every refusal leaves a null pointer. A file that does not exist is refused.
bool Argument<VRefPtr<VFile>>::Append(VRefPtr<VFile>& ioValue, const VString& inText) {
  ioValue.Clear();
  VFilePath path;
  ResolvePathArgument(inText, path);
  if (!path.IsFile()) return false;
  VRefPtr<VFile> file = AdoptRef(new VFile(path));
  if (file->IsAliasFile()) {
    // A link that leads nowhere stands for itself.
    StErrorContextInstaller quiet(false, true);
    VRefPtr<VFile> target = file;
    if (VFile::ResolveAliasFile(target, false) == VE_OK && target) file = target;
  }
  if (!file->Exists()) return false;
  ioValue = file;
  return true;
}

// No Exists test follows here, unlike for a file; the path only has to be a folder's.
bool Argument<VRefPtr<VFolder>>::Append(VRefPtr<VFolder>& ioValue, const VString& inText) {
  ioValue.Clear();
  VFilePath path;
  ResolvePathArgument(inText, path);
  if (!path.IsFolder()) return false;
  ioValue = AdoptRef(new VFolder(path));
  return true;
}

}  // namespace Extension::CommandLineParser

// ---------------------------------------------------------------- parser

VCommandLineParser::VCommandLineParser(const std::vector<VString>& inArgs) : fInfos(inArgs) {}

VCommandLineParser::~VCommandLineParser() = default;

// With only the program's name on the line nothing is kept, inUsage included. Otherwise ioFiles is
// written during Parse and must live until then.
void VCommandLineParser::SetFileArguments(std::vector<VString>& ioFiles, const VString& inUsage) {
  if (!fInfos.HasArguments()) return;
  fInfos.SetFileArguments(
      new Private::CommandLineParser::VArgOption<std::vector<VString>>(' ', VString(), VString(), ioFiles, false),
      inUsage);
}

void VCommandLineParser::AddParagraph(const VString& inText) { fInfos.AddParagraph(inText); }

int VCommandLineParser::Parse() { return fInfos.Parse(*this); }

void VCommandLineParser::Clear() { fInfos.Clear(); }

void VCommandLineParser::GetHelpText(VString& outText, bool inColours) const {
  outText.Clear();
  fInfos.HelpUsage(fInfos.GetProgramName(), inColours, outText);
}

void VCommandLineParser::Print(const VString& inText) { WriteLine(GetConsole().fOutput, inText); }

int VCommandLineParser::PrintArgumentError(const VString& inText) {
  WriteLine(GetConsole().fError, inText);
  return 1;
}

// Empty passes, for an option without a long name. A single character is refused, and so is a dash
// at either end. '=' is outside the permitted set, which matters because _ParseLong splits there:
// "dry-run" passes, "Dry" and "run-" fail.
bool VCommandLineParser::ValidateLongOptionName(const VString& inName) {
  const int length = inName.GetLength();
  if (length == 0) return true;
  if (length == 1) return false;
  if (inName.GetUniChar(1) == '-' || inName.GetUniChar(length) == '-') return false;
  for (int i = 1; i <= length; ++i) {
    const UniChar c = inName.GetUniChar(i);
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

bool VCommandLineParser::ValidateShortOptionName(UniChar inName) {
  return inName == 0 || inName == ' ' || (inName >= 'a' && inName <= 'z') || (inName >= 'A' && inName <= 'Z') ||
         (inName >= '0' && inName <= '9');
}

CommandLineConsole VCommandLineParser::GetConsole() {
  if (sTestConsole) return *sTestConsole;
  return CommandLineConsole{stdout, stderr, STDIN_FILENO};
}

// An empty optional brings back the standard streams. The streams given are not closed here.
void VCommandLineParser::SetConsoleForTests(std::optional<CommandLineConsole> inConsole) { sTestConsole = inConsole; }

}  // namespace qorv
