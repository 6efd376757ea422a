// The parser's texts: the help, the man page and the JSON description.
#include <algorithm>

#include "app/VCommandLineParser.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONWriter.h"
#include "memory_strings/StStringConverter.h"

namespace qorv {

namespace {

constexpr UniChar kEscape = 27;
constexpr UniChar kLineFeed = '\n';
constexpr UniChar kReturn = '\r';
constexpr UniChar kTab = '\t';

// Help columns: paragraphs and descriptions wrap at these widths, and
// descriptions start (and go on after a break) at the last column.
constexpr int kParagraphWidth = 79;
constexpr int kDescriptionMax = 50;
constexpr int kDescriptionWidth = 49;
constexpr int kNameColumns = 29;
constexpr int kShortOnlyColumns = 24;

VString WithoutUnits(const VString& inText, std::initializer_list<UniChar> inUnits) {
  VString result;
  const int length = inText.GetLength();
  const UniChar* units = inText.GetCPointer();
  for (int i = 0; i < length; ++i) {
    if (std::find(inUnits.begin(), inUnits.end(), units[i]) == inUnits.end()) result.AppendUniChar(units[i]);
  }
  return result;
}

void AppendSpaces(VString& ioText, int inCount) {
  for (int i = 0; i < inCount; ++i) ioText.AppendUniChar(' ');
}

void AppendColour(VString& ioText, bool inColours, const char* inCode) {
  if (!inColours) return;
  ioText.AppendUniChar(kEscape);
  ioText.AppendCString(inCode);
}

// Appends the text in lines of at most inWidth characters, each line after
// the first preceded by inIndent spaces. Lines break at a space, a tab or a
// carriage return, which is dropped, or after a period, which stays; a line
// feed ends its line at once. A word longer than the width is not cut: it
// stands alone on a longer line.
void AppendWrapped(VString& ioText, const VString& inText, int inWidth, int inIndent) {
  const UniChar* units = inText.GetCPointer();
  const int length = inText.GetLength();
  int lineStart = 0;
  int breakEnd = -1;  // where the line may end, -1 when nowhere yet
  int breakNext = 0;  // where the next line then starts
  auto endLine = [&](int inEnd, int inNext) {
    ioText.AppendUniChars(units + lineStart, inEnd - lineStart);
    ioText.AppendUniChar(kLineFeed);
    AppendSpaces(ioText, inIndent);
    lineStart = inNext;
    breakEnd = -1;
  };
  for (int at = 0; at < length; ++at) {
    const UniChar c = units[at];
    if (c == kLineFeed) {
      endLine(at, at + 1);
    } else if (c == ' ' || c == kTab || c == kReturn) {
      if (at - lineStart <= inWidth) {
        breakEnd = at;
        breakNext = at + 1;
      } else {
        // The line so far is a single word longer than the width.
        endLine(at, at + 1);
      }
    } else {
      if (at + 1 - lineStart > inWidth && breakEnd >= 0) endLine(breakEnd, breakNext);
      if (c == '.' && at + 1 - lineStart <= inWidth) {
        breakEnd = at + 1;
        breakNext = at + 1;
      }
    }
  }
  ioText.AppendUniChars(units + lineStart, length - lineStart);
}

// Text for a man page: backslashes written as troff's escape, no control
// characters, and a line that would begin with a request made plain.
VString ManPageText(const VString& inText, bool inQuoted) {
  VString result;
  const int length = inText.GetLength();
  const UniChar* units = inText.GetCPointer();
  for (int i = 0; i < length; ++i) {
    const UniChar c = units[i];
    if (c < ' ' || c == 0x7F) continue;
    if (result.IsEmpty() && !inQuoted && (c == '.' || c == '\'')) result.AppendCString("\\&");
    if (c == '\\') {
      result.AppendCString("\\e");
    } else if (c == '"' && inQuoted) {
      result.AppendCString("\"\"");
    } else {
      result.AppendUniChar(c);
    }
  }
  return result;
}


}  // namespace

namespace Private::CommandLineParser {

void StOptionsInfos::_AppendOptionLine(VString& ioText, UniChar inShortName, const VString& inLongName,
                                       bool inRequiresValue, const VString& inDescription, bool inColours) const {
  const bool hasShort = inShortName != 0 && inShortName != ' ';
  const bool hasLong = !inLongName.IsEmpty();
  VString name;
  if (hasShort) {
    name.AppendCString("  -");
    name.AppendUniChar(inShortName);
    if (hasLong) name.AppendCString(", ");
  } else {
    AppendSpaces(name, 6);
  }
  if (hasLong || !hasShort) {
    name.AppendCString("--");
    name.AppendString(inLongName);
    if (inRequiresValue) name.AppendCString("=VALUE");
  }
  if (hasShort && !hasLong) {
    if (inRequiresValue) name.AppendCString(" VALUE");
    AppendSpaces(name, kShortOnlyColumns - name.GetLength());
  } else if (name.GetLength() < kNameColumns) {
    AppendSpaces(name, kNameColumns - name.GetLength());
  } else {
    name.AppendUniChar(kLineFeed);
    AppendSpaces(name, kNameColumns);
  }
  AppendColour(ioText, inColours, "[0;32m");
  ioText.AppendString(name);
  AppendColour(ioText, inColours, "[0m");
  if (inDescription.GetLength() <= kDescriptionMax)
    ioText.AppendString(inDescription);
  else
    AppendWrapped(ioText, inDescription, kDescriptionWidth, kNameColumns);
  ioText.AppendUniChar(kLineFeed);
}

void StOptionsInfos::HelpUsage(const VString& inProgramName, bool inColours, VString& outText) const {
  outText.AppendCString("Usage: ");
  outText.AppendString(inProgramName);
  outText.AppendCString(" [OPTION]...");
  if (fFileArguments != nullptr) {
    outText.AppendUniChar(' ');
    if (fFileArgumentsUsage.IsEmpty())
      outText.AppendCString("[FILE]...");
    else
      outText.AppendString(fFileArgumentsUsage);
  }
  outText.AppendUniChar(kLineFeed);

  // Options open with a blank line; a paragraph brings its own lines.
  auto firstShown = std::find_if(fEntries.begin(), fEntries.end(), [](const auto& inEntry) { return !inEntry->fHidden; });
  if (firstShown != fEntries.end() && !(*firstShown)->IsParagraph()) outText.AppendUniChar(kLineFeed);

  for (const auto& entry : fEntries) {
    if (entry->fHidden) continue;
    const VString description = WithoutUnits(entry->fDescription, {kTab});
    if (!entry->IsParagraph()) {
      _AppendOptionLine(outText, entry->fShortName, entry->fLongName, entry->fRequiresValue, description, inColours);
      continue;
    }
    if (description.IsEmpty()) continue;
    AppendColour(outText, inColours, "[0;33m");
    if (description.GetLength() <= kParagraphWidth)
      outText.AppendString(description);
    else
      AppendWrapped(outText, description, kParagraphWidth, 0);
    AppendColour(outText, inColours, "[0m");
    outText.AppendUniChar(kLineFeed);
  }

  if (_FindLong(VString("help")) == nullptr) {
    const UniChar shortName = _FindShort('h') == nullptr ? 'h' : ' ';
    _AppendOptionLine(outText, shortName, VString("help"), false, VString("Display the help and exit"), inColours);
  }
}

void StOptionsInfos::ExportAsManPage(VString& ioText) const {
  ioText.AppendCString(".SH OPTIONS\n");
  // A paragraph before the first option describes the program, which the
  // page says elsewhere.
  bool wroteOption = false;
  for (const auto& entry : fEntries) {
    if (entry->fHidden) continue;
    if (entry->IsParagraph()) {
      if (!wroteOption) continue;
      ioText.AppendCString(".SS \"");
      ioText.AppendString(ManPageText(entry->fDescription, true));
      ioText.AppendCString("\"\n");
      continue;
    }
    wroteOption = true;
    ioText.AppendCString(".TP\n.BR ");
    if (entry->HasShortName()) {
      ioText.AppendCString("\\-");
      ioText.AppendUniChar(entry->fShortName);
      if (entry->HasLongName()) ioText.AppendCString(" \", \" ");
      else if (entry->fRequiresValue) ioText.AppendCString(" \\fIVALUE\\fR");
    }
    if (entry->HasLongName()) {
      ioText.AppendCString("\\-\\-");
      ioText.AppendString(entry->fLongName);
      if (entry->fRequiresValue) ioText.AppendCString("=\\fIVALUE\\fR");
    }
    ioText.AppendUniChar(kLineFeed);
    ioText.AppendString(ManPageText(entry->fDescription, false));
    ioText.AppendUniChar(kLineFeed);
  }
}

void StOptionsInfos::ExportAsJSON(VString& outText) const {
  // Strings, names and dates quoted; one member a line, a tab per level.
  constexpr uint32_t kQuotedAndIndented = 0x1 | 0x8;
  auto section = [](size_t inCount, VJSONArray* inValues) {
    VRefPtr<VJSONObject> object = AdoptRef(new VJSONObject);
    object->SetProperty(VString("count"), VJSONValue(static_cast<double>(inCount)));
    object->SetProperty(VString("values"), VJSONValue(inValues));
    return object;
  };

  VRefPtr<VJSONArray> arguments = AdoptRef(new VJSONArray);
  for (const VString& argument : fArgs) arguments->Push(VJSONValue(argument));
  VRefPtr<VJSONArray> entries = AdoptRef(new VJSONArray);
  for (const auto& entry : fEntries) {
    VRefPtr<VJSONObject> object = AdoptRef(new VJSONObject);
    if (entry->HasShortName()) object->SetProperty(VString("shortName"), VJSONValue(VString(entry->fShortName)));
    if (entry->IsParagraph()) {
      object->SetProperty(VString("paragraph"), VJSONValue(entry->fDescription));
    } else {
      if (entry->HasLongName()) object->SetProperty(VString("longName"), VJSONValue(entry->fLongName));
      if (entry->fRequiresValue) object->SetProperty(VString("requiresValue"), VJSONValue(true));
      object->SetProperty(VString("description"), VJSONValue(entry->fDescription));
    }
    entries->Push(VJSONValue(object.Get()));
  }
  VRefPtr<VJSONObject> description = AdoptRef(new VJSONObject);
  description->SetProperty(VString("arguments"), VJSONValue(section(fArgs.size(), arguments.Get()).Get()));
  description->SetProperty(VString("options"), VJSONValue(section(fEntries.size(), entries.Get()).Get()));

  outText.Clear();
  VJSONWriter writer(kQuotedAndIndented);
  if (writer.StringifyObject(description.Get(), outText) == VE_OK) outText.AppendUniChar(kLineFeed);
}

}  // namespace Private::CommandLineParser

void VCommandLineParser::ExportAsJSON(VString* outText) const {
  if (outText != nullptr) fInfos.ExportAsJSON(*outText);
}

void VCommandLineParser::ExportAsManPage(VString* ioText) const {
  if (ioText != nullptr) fInfos.ExportAsManPage(*ioText);
}

void VCommandLineParser::PrintAllArguments(bool inToStandardError) const {
  VString text;
  fInfos.ExportAsJSON(text);
  const CommandLineConsole console = GetConsole();
  FILE* stream = inToStandardError ? console.fError : console.fOutput;
  StStringConverter<char> converter(text, VTC_UTF_8, eCRM_NATIVE);
  if (converter.IsOK()) std::fwrite(converter.GetCPointer(), 1, converter.GetSize(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace qorv
