// The XML and JSON texts of value bags, and the typing of XML attribute
// texts.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "json/VJSONArray.h"
#include "json/VJSONImporter.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "values/VBoolean.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VUUID.h"
#include "values/VValueBag.h"

namespace qorv {

namespace {

// Writes a bag tree as XML or JSON text, hands JSON text to an importer to fill a bag, and works
// out a typed value from the text of an XML attribute. For XML, _DumpXML recurses over the child
// bags: the start tag and attributes come first, then the children, then the character data, then
// the end tag. For JSON, the _GetJSONString methods of bag and list call each other, appending to
// one string and sharing one level counter that each container raises on opening and lowers on
// closing. JSON objects and values are made and read by way of the JSON text, so they follow its
// rules. ParseXMLValue stands apart and uses no bag.
constexpr int kMaxIndentation = 100;

bool IsHighSurrogate(UniChar inUnit) { return inUnit >= 0xD800 && inUnit <= 0xDBFF; }
bool IsLowSurrogate(UniChar inUnit) { return inUnit >= 0xDC00 && inUnit <= 0xDFFF; }
bool IsLineEnd(UniChar inUnit) { return inUnit == '\t' || inUnit == '\n' || inUnit == '\r'; }

// Appends the units of the text that XML can carry: tab and line ends when
// inWithLineEnds, U+0020-U+D7FF, U+E000-U+FFFD and whole surrogate pairs.
// A lone surrogate is left out alone: the unit after it is kept.
void AppendXMLCharacters(VString& ioText, const UniChar* inUnits, int inCount, bool inWithLineEnds) {
  // Units are copied in runs, not one by one; a dropped unit ends the run. For "A", U+0001, "B",
  // flush(1) writes "A", run becomes 2, and the last flush writes "B".
  int run = 0;  // start of the run of units kept as they are
  int i = 0;
  auto flush = [&](int inEnd) {
    if (inEnd > run) ioText.AppendUniChars(inUnits + run, inEnd - run);
  };
  while (i < inCount) {
    const UniChar unit = inUnits[i];
    if ((unit >= 0x20 && unit < 0xD800) || (unit >= 0xE000 && unit <= 0xFFFD) ||
        (inWithLineEnds && IsLineEnd(unit))) {
      ++i;
      continue;
    }
    // Only a high surrogate directly followed by a low one is kept, and both are stepped over
    // together. A high one at the end of the text, or before another kind of unit, falls through
    // and is dropped.
    if (IsHighSurrogate(unit) && i + 1 < inCount && IsLowSurrogate(inUnits[i + 1])) {
      i += 2;
      continue;
    }
    flush(i);
    run = ++i;
  }
  flush(inCount);
}

// An attribute value's text: a reader turns a raw tab or line end into a
// space, a reference stays the character it names.
void AppendXMLAttributeValue(VString& ioText, const VString& inValue) {
  // Expects text whose special characters are already escaped: the references are added after that
  // step, so their "&" is not escaped again. Cutting at tabs and line ends cannot split a
  // surrogate pair.
  const UniChar* units = inValue.GetCPointer();
  const int count = inValue.GetLength();
  int run = 0;
  for (int i = 0; i < count; ++i) {
    if (!IsLineEnd(units[i])) continue;
    AppendXMLCharacters(ioText, units + run, i - run, false);
    ioText.AppendCString(units[i] == '\t' ? "&#9;" : units[i] == '\n' ? "&#10;" : "&#13;");
    run = i + 1;
  }
  AppendXMLCharacters(ioText, units + run, count - run, false);
}

// Spaces, tabs and line ends only, and at least one of them.
bool IsWhiteSpaceOnly(const VString& inText) {
  const UniChar* units = inText.GetCPointer();
  // The test for an empty text matters because all_of is true for an empty range.
  return !inText.IsEmpty() &&
         std::all_of(units, units + inText.GetLength(), [](UniChar inUnit) { return inUnit == ' ' || IsLineEnd(inUnit); });
}

// Whether the bag has a child to write as an element.
bool HasChildBags(const VValueBag& inBag) {
  // A name may stand in the bag with an empty list, so counting names is not enough; a list with
  // at least one bag is needed.
  for (int i = 1; i <= inBag.GetElementNamesCount(); ++i) {
    const VBagArray* list = inBag.GetNthElementName(i, nullptr);
    if (list != nullptr && list->GetCount() > 0) return true;
  }
  return false;
}

// The units in CDATA sections: a "]]>" ends its section after "]]", the
// ">" opening the next one; a carriage return, which a section would give
// back as a line feed, goes between sections as a reference.
void AppendCDataSections(VString& ioText, const UniChar* inUnits, int inCount) {
  bool open = false;
  auto openSection = [&] {
    if (!open) ioText.AppendCString("<![CDATA[");
    open = true;
  };
  auto closeSection = [&] {
    if (open) ioText.AppendCString("]]>");
    open = false;
  };
  // Opens the first section even when the text begins with "]]>"; that section then stays empty. A
  // text beginning with a carriage return starts with the reference instead.
  if (inCount > 0 && inUnits[0] != '\r') openSection();
  int run = 0;
  auto flush = [&](int inEnd) {
    if (inEnd > run) {
      openSection();
      ioText.AppendUniChars(inUnits + run, inEnd - run);
    }
  };
  for (int i = 0; i < inCount; ++i) {
    if (inUnits[i] == '\r') {
      flush(i);
      closeSection();
      ioText.AppendCString("&#13;");
      run = i + 1;
    } else if (inUnits[i] == ']' && i + 2 < inCount && inUnits[i + 1] == ']' && inUnits[i + 2] == '>') {
      // For "a]]>b" the first section holds "a", the "]]" follows as plain text between the
      // sections, and the second section holds ">b". The three characters thus never stand
      // together inside one section, where they would end it early.
      flush(i);
      closeSection();
      ioText.AppendCString("]]");
      // Leaves both run and i on the ">", so the next flush includes it; the loop's own step then
      // moves past it.
      run = i += 2;
    }
  }
  flush(inCount);
  closeSection();
}

// XML name characters (XML 1.0, fifth edition); a surrogate pair counts as
// a letter.
bool IsXMLNameStart(UniChar inUnit) {
  return (inUnit >= 'a' && inUnit <= 'z') || (inUnit >= 'A' && inUnit <= 'Z') || inUnit == '_' || inUnit == ':' ||
         (inUnit >= 0xC0 && inUnit <= 0xD6) || (inUnit >= 0xD8 && inUnit <= 0xF6) ||
         (inUnit >= 0xF8 && inUnit <= 0x2FF) || (inUnit >= 0x370 && inUnit <= 0x37D) ||
         (inUnit >= 0x37F && inUnit <= 0x1FFF) || (inUnit >= 0x200C && inUnit <= 0x200D) ||
         (inUnit >= 0x2070 && inUnit <= 0x218F) || (inUnit >= 0x2C00 && inUnit <= 0x2FEF) ||
         (inUnit >= 0x3001 && inUnit <= 0xD7FF) || (inUnit >= 0xF900 && inUnit <= 0xFDCF) ||
         (inUnit >= 0xFDF0 && inUnit <= 0xFFFD);
}

bool IsXMLNameChar(UniChar inUnit) {
  return IsXMLNameStart(inUnit) || (inUnit >= '0' && inUnit <= '9') || inUnit == '-' || inUnit == '.' ||
         inUnit == 0xB7 || (inUnit >= 0x300 && inUnit <= 0x36F) || (inUnit >= 0x203F && inUnit <= 0x2040);
}

// Calls inVisit(position, isNameUnit) for each unit or surrogate pair.
template <class F>
void ForEachNameUnit(const VString& inName, F inVisit) {
  const UniChar* units = inName.GetCPointer();
  const int count = inName.GetLength();
  for (int i = 0; i < count; ++i) {
    // Pairs above U+EFFFF are not allowed in names. Such a pair is not taken as one: its two
    // halves are visited singly, and both fail the name tests.
    const bool pair = IsHighSurrogate(units[i]) && i + 1 < count && IsLowSurrogate(units[i + 1]) &&
                      units[i] <= 0xDB7F;  // up to U+EFFFF
    const bool ok = pair || (i == 0 ? IsXMLNameStart(units[i]) : IsXMLNameChar(units[i]));
    // The third argument tells the visitor that the position covers two units, so that it copies
    // both.
    inVisit(i, ok, pair);
    if (pair) ++i;
  }
}

bool IsXMLName(const VString& inName) {
  bool ok = !inName.IsEmpty();
  // Visits the whole name even after a failure; ok can only go from true to false. An empty name
  // is refused from the start.
  ForEachNameUnit(inName, [&ok](int, bool inOk, bool) { ok = ok && inOk; });
  return ok;
}

// The name, or one made from it that XML accepts: every unit that cannot
// stand in a name becomes "_" ("_" put first when the first one can stand
// only further on).
void AppendXMLName(VString& ioText, const VString& inName) {
  // A name that is already valid is copied unchanged. Otherwise "1a b" becomes "_1a_b": the digit
  // may stand in a name but not begin one, so "_" goes before it, and the space is replaced.
  if (IsXMLName(inName)) {
    ioText.AppendString(inName);
    return;
  }
  const UniChar first = inName.GetUniChar(1);
  if (inName.IsEmpty() || (!IsXMLNameStart(first) && IsXMLNameChar(first))) ioText.AppendUniChar('_');
  const UniChar* units = inName.GetCPointer();
  ForEachNameUnit(inName, [&](int inAt, bool inOk, bool inPair) {
    if (inPair) {
      // A pair is copied whole; writing its halves separately through the branches below would
      // turn them into underscores.
      ioText.AppendUniChars(units + inAt, 2);
    } else if (inOk || (inAt == 0 && IsXMLNameChar(units[inAt]))) {
      // The second condition keeps a first unit such as a digit, which fails as a name start but
      // is valid now that "_" has been put before it.
      ioText.AppendUniChar(units[inAt]);
    } else {
      ioText.AppendUniChar('_');
    }
  });
}

// The JSON text of an attribute's value: "null" for none, a null value,
// or a value without JSON text of its own (a blob).
void AppendJSONValue(VString& ioJSON, const VValueSingle* inValue) {
  VString text;
  // A value that appends nothing leaves the text empty, and the fallback below then writes "null",
  // so a property name is always followed by something.
  if (inValue != nullptr && !inValue->IsNull()) inValue->GetJSONString(text, 0x201);
  if (text.IsEmpty())
    ioJSON.AppendCString("null");
  else
    ioJSON.AppendString(text);
}

}  // namespace

// ===================================================================== XML

void VValueBag::DumpXML(VString& ioText, const VString& inTagName, bool inIndent) const {
  _DumpXML(ioText, inTagName, inIndent ? 0 : -1);
}

void VValueBag::DumpXMLIndentation(VString& ioText, int inLevel) {
  // Beyond 100 levels the tabs stop growing, which keeps the layout of very deep trees from
  // dominating the text; the nesting of the elements is not affected.
  for (int i = 0; i < std::min(inLevel, kMaxIndentation); ++i) ioText.AppendUniChar('\t');
}

void VValueBag::_DumpXML(VString& ioText, const VString& inTagName, int inLevel) const {
  if (inLevel >= 1) DumpXMLIndentation(ioText, inLevel);
  // _Find returns the attribute count when the name is absent. The index is shifted to start at 1
  // so that 0 can mean that there is no character data.
  const size_t cdata = fAttributes._Find(CDataAttributeName());
  const int cdataIndex = cdata < fAttributes.GetCount() ? static_cast<int>(cdata) + 1 : 0;
  DumpXMLAttributes(ioText, inTagName, cdataIndex);
  // DumpXMLAttributes has closed the element with "/>" under this same condition. The two tests
  // must stay alike, or the text gets an end tag too many or one too few. A name with an empty
  // list counts here, giving a start tag and an end tag with nothing between.
  if (GetElementNamesCount() == 0 && cdataIndex == 0) return;

  VString name;
  for (int i = 1; i <= GetElementNamesCount(); ++i) {
    const VBagArray* list = GetNthElementName(i, &name);
    for (int j = 1; list != nullptr && j <= list->GetCount(); ++j) {
      // The line break is written even when indentation is off; inLevel governs only the tabs and
      // the break before the end tag.
      ioText.AppendUniChar('\n');
      list->GetNth(j)->_DumpXML(ioText, name, inLevel >= 0 ? inLevel + 1 : -1);
    }
  }
  // DumpXMLCData appends the text as well as reporting on it, so this call is a step of the output
  // and not just a test. It is skipped when there is no character data.
  const bool noText = cdataIndex == 0 || DumpXMLCData(ioText, cdataIndex);
  // Layout only after children: in an element without any, a reader would
  // take it for text.
  if (inLevel >= 0 && noText && HasChildBags(*this)) {
    ioText.AppendUniChar('\n');
    DumpXMLIndentation(ioText, inLevel);
  }
  ioText.AppendCString("</");
  AppendXMLName(ioText, inTagName);
  ioText.AppendUniChar('>');
}

void VValueBag::DumpXMLAttributes(VString& ioText, const VString& inTagName, int inCDataIndex, int) const {
  ioText.AppendUniChar('<');
  AppendXMLName(ioText, inTagName);
  VString name, text;
  for (size_t i = 0; i < fAttributes.GetCount(); ++i) {
    if (static_cast<int>(i) + 1 == inCDataIndex) continue;
    const StPackedDictionaryKey key = fAttributes.GetNthKey(i);
    // These two names are markers for the JSON side and are not data, so they do not appear as XML
    // attributes.
    if (key.Equals(kObjectUnic.GetKey(), kObjectUnic.GetKeyLength()) ||
        key.Equals(kPropertyNameInJSArray.GetKey(), kPropertyNameInJSArray.GetKeyLength()))
      continue;
    // An attribute XML cannot name, or named twice, would make the whole
    // text unreadable: it is left out (the first of equal names wins, as
    // in lookups).
    fAttributes.GetNthKeyName(i, name);
    // _Find gives the first position of a key, so a later attribute with the same key finds a
    // smaller index than its own and is skipped.
    if (!IsXMLName(name) || fAttributes._Find(key) != i) continue;
    text.Clear();
    if (const VValueSingle* value = fAttributes.GetNthValue(i)) {
      // String values are filtered before they are escaped. Other kinds are escaped directly, and
      // only AppendXMLAttributeValue filters what they produce.
      if (const VString* string = dynamic_cast<const VString*>(value))
        XMLCharactersOf(*string).GetXMLString(text, 1);
      else
        value->GetXMLString(text, 1);
    }
    ioText.AppendUniChar(' ');
    ioText.AppendString(name);
    ioText.AppendCString("=\"");
    AppendXMLAttributeValue(ioText, text);
    ioText.AppendUniChar('"');
  }
  // Must agree with the early return in _DumpXML, which writes no end tag in this case.
  if (GetElementNamesCount() == 0 && inCDataIndex == 0) ioText.AppendUniChar('/');
  ioText.AppendUniChar('>');
}

bool VValueBag::NeedsEscapeSequence(const VString& inText, const UniChar* inBegin, const UniChar* inEnd) {
  // The whole text counts: a U+0000 hides nothing after it.
  bool lineEnd = false, other = false;
  const UniChar* units = inText.GetCPointer();
  for (int i = 0; i < inText.GetLength(); ++i) {
    const UniChar unit = units[i];
    // A listed unit settles the answer at once. Otherwise a tab or line end must meet another
    // character: "a", tab, "b" gives true, while "a b" and a tab followed by a space give false.
    if (std::find(inBegin, inEnd, unit) != inEnd) return true;
    if (IsLineEnd(unit))
      lineEnd = true;
    else if (unit != ' ')
      other = true;
    if (lineEnd && other) return true;
  }
  return false;
}

bool VValueBag::DumpXMLCData(VString& ioText, int inCDataIndex) const {
  VString text;
  if (inCDataIndex >= 1 && static_cast<size_t>(inCDataIndex) <= fAttributes.GetCount())
    if (const VValueSingle* value = fAttributes.GetNthValue(static_cast<size_t>(inCDataIndex) - 1))
      value->GetString(text);
  // Filtered first, so that no dropped unit can hide a special character
  // or join the pieces of a "]]>".
  const VString kept = XMLCharactersOf(text);
  static const UniChar kSpecials[] = {'<', '\'', '"', '>', '&'};
  // White space alone is what a reader takes for layout beside children,
  // and a plain text would lose its tabs and line ends: both go in a
  // section too.
  const UniChar* units = kept.GetCPointer();
  // Needed besides HasChildBags: in an element without children, a text of spaces alone can be
  // written plainly, but one with a tab or line end cannot.
  const bool lineEnds = std::any_of(units, units + kept.GetLength(), IsLineEnd);
  if (NeedsEscapeSequence(kept, std::begin(kSpecials), std::end(kSpecials)) ||
      (IsWhiteSpaceOnly(kept) && (HasChildBags(*this) || lineEnds))) {
    // The text cannot be empty here, since both conditions need at least one character; returning
    // false is therefore right without measuring the output.
    AppendCDataSections(ioText, kept.GetCPointer(), kept.GetLength());
    return false;
  }
  const int before = ioText.GetLength();
  // No tab or line end is left at this point: beside other characters it made NeedsEscapeSequence
  // true, and in white space alone it set lineEnds. Passing false therefore loses nothing.
  AppendXMLCharacters(ioText, kept.GetCPointer(), kept.GetLength(), false);
  // True when the value was absent or empty, or when filtering left nothing of it; the caller may
  // then add layout before the end tag.
  return ioText.GetLength() == before;
}

// ====================================================================== JSON

void AppendJSONNewline(VString& ioJSON, bool inPretty) {
  if (inPretty) ioJSON.AppendUniChar('\n');
}

void AjustJSONTab(VString& ioJSON, int& inLevel, bool inPretty) {
  if (inPretty)
    for (int i = 0; i < inLevel; ++i) ioJSON.AppendUniChar('\t');
}

namespace {

void BeginJSONContainer(VString& ioJSON, int& ioLevel, bool inPretty, UniChar inOpen) {
  // The bracket goes on a line of its own at the current level, and the level rises only
  // afterwards, so that the contents are indented one step further. Pretty text therefore begins
  // with a line feed.
  AppendJSONNewline(ioJSON, inPretty);
  AjustJSONTab(ioJSON, ioLevel, inPretty);
  ioJSON.AppendUniChar(inOpen);
  ++ioLevel;
}

void EndJSONContainer(VString& ioJSON, int& ioLevel, bool inPretty, UniChar inClose) {
  // Lowered before the tabs are written, so that the closing bracket lines up with its opening
  // one. Each Begin call needs one matching End call, or all later indentation is off.
  --ioLevel;
  AppendJSONNewline(ioJSON, inPretty);
  AjustJSONTab(ioJSON, ioLevel, inPretty);
  ioJSON.AppendUniChar(inClose);
}

}  // namespace

void AppendBeginJSONObject(VString& ioJSON, int& ioLevel, bool inPretty) {
  BeginJSONContainer(ioJSON, ioLevel, inPretty, '{');
}

void AppendEndJSONObject(VString& ioJSON, int& ioLevel, bool inPretty) {
  EndJSONContainer(ioJSON, ioLevel, inPretty, '}');
}

void AppendBeginJSONArray(VString& ioJSON, int& ioLevel, bool inPretty) {
  BeginJSONContainer(ioJSON, ioLevel, inPretty, '[');
}

void AppendEndJSONArray(VString& ioJSON, int& ioLevel, bool inPretty) {
  EndJSONContainer(ioJSON, ioLevel, inPretty, ']');
}

void AppendJSONPropertyName(VString& ioJSON, int& ioLevel, bool inPretty, const VString& inName) {
  AppendJSONNewline(ioJSON, inPretty);
  AjustJSONTab(ioJSON, ioLevel, inPretty);
  VString quoted;
  // The name goes through the string's own JSON form, so quoting and escaping are done there and
  // not here.
  inName.GetJSONString(quoted, 1);
  ioJSON.AppendString(quoted);
  ioJSON.AppendCString(inPretty ? " : " : ":");
}

VError VValueBag::GetJSONString(VString& outJSON, uint32_t inOptions) const {
  outJSON.Clear();
  // The one counter is passed by reference through the whole recursion and is back at 0 when the
  // outermost object is closed.
  int level = 0;
  return _GetJSONString(outJSON, level, (inOptions & 8) != 0, inOptions);
}

VError VValueBag::_GetJSONString(VString& ioJSON, int& ioLevel, bool inPretty, uint32_t inOptions) const {
  const size_t fake = fAttributes._Find(kFakeArrayElement);
  // A bag with this attribute stands for a plain value: only that value is written, without
  // braces, and the bag's other attributes and elements are ignored. This is how a list of bags
  // can be written as an array of plain values.
  if (fake < fAttributes.GetCount()) {
    AppendJSONValue(ioJSON, fAttributes.GetNthValue(fake));
    return VE_OK;
  }
  AppendBeginJSONObject(ioJSON, ioLevel, inPretty);
  bool first = true;
  VString name;
  for (size_t i = 0; i < fAttributes.GetCount(); ++i) {
    const StPackedDictionaryKey key = fAttributes.GetNthKey(i);
    if (key.Equals(kObjectUnic.GetKey(), kObjectUnic.GetKeyLength()) ||
        key.Equals(kPropertyNameInJSArray.GetKey(), kPropertyNameInJSArray.GetKeyLength()))
      continue;
    // The comma is written before the name's line break, so in pretty text it ends the previous
    // line. The flag, not the index, decides, because skipped attributes must not leave a comma
    // behind.
    if (!first) ioJSON.AppendUniChar(',');
    first = false;
    // The character data is stored under "<>" but appears in JSON as "__CDATA".
    if (key.Equals(CDataAttributeName().GetKey(), CDataAttributeName().GetKeyLength()))
      name.FromCString("__CDATA");
    else
      fAttributes.GetNthKeyName(i, name);
    AppendJSONPropertyName(ioJSON, ioLevel, inPretty, name);
    AppendJSONValue(ioJSON, fAttributes.GetNthValue(i));
  }
  for (int i = 1; i <= GetElementNamesCount(); ++i) {
    const VBagArray* list = GetNthElementName(i, &name);
    // The flag carries over from the attributes, so the first element name gets a comma only when
    // an attribute was written.
    if (!first) ioJSON.AppendUniChar(',');
    first = false;
    AppendJSONPropertyName(ioJSON, ioLevel, inPretty, name);
    const VValueBag* only = list != nullptr && list->GetCount() == 1 ? list->GetNth(1) : nullptr;
    // A single child becomes an object when option 32 is set or when it carries the ____objectunic
    // marker; otherwise it is written as an array of one. The marker only chooses the shape and is
    // itself left out of the text.
    if (only != nullptr && ((inOptions & 32) != 0 || only->AttributeExists(kObjectUnic)))
      only->_GetJSONString(ioJSON, ioLevel, inPretty, inOptions);
    else if (list != nullptr)
      list->_GetJSONString(ioJSON, ioLevel, inPretty, inOptions);
    else
      ioJSON.AppendCString("[]");
  }
  AppendEndJSONObject(ioJSON, ioLevel, inPretty);
  return VE_OK;
}

VError VBagArray::_GetJSONString(VString& ioJSON, int& ioLevel, bool inPretty, uint32_t inOptions) const {
  AppendBeginJSONArray(ioJSON, ioLevel, inPretty);
  for (size_t i = 0; i < fBags.size(); ++i) {
    if (i > 0) ioJSON.AppendUniChar(',');
    fBags[i]->_GetJSONString(ioJSON, ioLevel, inPretty, inOptions);
  }
  AppendEndJSONArray(ioJSON, ioLevel, inPretty);
  return VE_OK;
}

VError VValueBag::FromJSONString(const VString& inJSON, uint32_t inOptions) {
  // Only option 0x1000 is looked at; it is passed on as the importer's own flag 0x200, and other
  // bits have no effect.
  VJSONImporter importer(inJSON, (inOptions & 0x1000) != 0 ? 0x200 : 0);
  return importer.JSONObjectToBag(*this);
}

VJSONObject* VValueBag::BuildJSONObject(VError& outError) const {
  VString text;
  // Option 0 gives compact text in which a name with a single child is an array unless that child
  // carries the marker.
  GetJSONString(text, 0);
  VJSONValue value;
  outError = value.ParseFromString(text, true, false);
  VJSONObject* object = outError == VE_OK ? value.GetObject() : nullptr;
  // The local value goes away on return, so the object is given a reference of its own, which the
  // caller must release.
  if (object != nullptr) object->Retain();
  return object;
}

VError VValueBag::GetJSONValue(VJSONValue& outJSON, uint32_t) const {
  VError error = VE_OK;
  VJSONObject* object = BuildJSONObject(error);
  if (object == nullptr) {
    outJSON.SetUndefined();
  } else {
    outJSON.SetObject(object);
    // Gives back the reference that BuildJSONObject retained for its caller, once outJSON has been
    // set.
    object->Release();
  }
  return error;
}

VError VValueBag::FromJSONValue(const VJSONValue& inJSON) {
  VString text;
  inJSON.Stringify(text, 1);
  return FromJSONString(text, 0);
}

VString XMLCharactersOf(const VString& inText) {
  VString kept;
  // Tabs and line ends are kept at this stage; the writers of attributes and character data deal
  // with them later, each in its own way.
  AppendXMLCharacters(kept, inText.GetCPointer(), inText.GetLength(), true);
  return kept;
}

// ===================================================== typed attribute texts

namespace {

bool IsDigit(UniChar inUnit) { return inUnit >= '0' && inUnit <= '9'; }
bool IsMinus(UniChar inUnit) { return inUnit == '-' || inUnit == 0x2212; }

int HexDigitValue(UniChar inUnit) {
  if (inUnit >= '0' && inUnit <= '9') return inUnit - '0';
  if (inUnit >= 'a' && inUnit <= 'f') return inUnit - 'a' + 10;
  if (inUnit >= 'A' && inUnit <= 'F') return inUnit - 'A' + 10;
  return -1;
}

// The UUID of 32 hexadecimal digits, braces around them and dashes after
// the first allowed; null when the text is none.
VValueSingle* ParseUUIDText(const UniChar* inUnits, int inCount) {
  // Fewer than 32 units cannot hold 32 digits. This also makes sure that the reads of the first
  // and last unit below are within the text.
  if (inCount < 32) return nullptr;
  // Braces are stripped only as a pair. A single one reaches the loop, where it is neither a digit
  // nor a dash, and the text is refused.
  if (inUnits[0] == '{' && inUnits[inCount - 1] == '}') {
    ++inUnits;
    inCount -= 2;
  }
  VUUIDBuffer buffer{};
  int digits = 0;
  for (int i = 0; i < inCount; ++i) {
    const int value = HexDigitValue(inUnits[i]);
    if (value < 0) {
      // A dash is accepted anywhere between the first and the last digit, in any number, but not
      // before or after them. U+2212 counts as a dash too.
      if (digits == 0 || digits == 32 || !IsMinus(inUnits[i])) return nullptr;
      continue;
    }
    // Refuses a 33rd digit before it could be written past the 16 bytes.
    if (digits == 32) return nullptr;
    // The first digit of a pair sets the high half of the byte, the second is added to the low
    // half: "3f" gives 0x30, then 0x3F.
    buffer.fBytes[digits / 2] = static_cast<uint8_t>(digits % 2 == 0 ? value << 4 : buffer.fBytes[digits / 2] | value);
    ++digits;
  }
  return digits == 32 ? new VUUID(buffer) : nullptr;
}

// The number of the text, which must be all number; null when it is none.
VValueSingle* ParseNumberText(const UniChar* inUnits, int inCount, bool inMinus) {
  // The sign has already been taken off by ParseXMLValue, which calls this only when the first
  // unit is a digit; the integer part is therefore never empty.
  int i = 0;
  const int digitsBegin = i;
  while (i < inCount && IsDigit(inUnits[i])) ++i;
  const int digitsEnd = i;
  int fractionBegin = -1, fractionEnd = -1, exponentBegin = -1;
  bool exponentMinus = false;
  if (i < inCount && inUnits[i] == '.') {
    fractionBegin = ++i;
    while (i < inCount && IsDigit(inUnits[i])) ++i;
    fractionEnd = i;
    // A point or an exponent must be followed by at least one digit: "1." and "1e" are not
    // numbers.
    if (fractionEnd == fractionBegin) return nullptr;
  }
  if (i < inCount && (inUnits[i] == 'e' || inUnits[i] == 'E')) {
    ++i;
    // The index moves past the sign in the same expression that tests it; for "+" the flag stays
    // false.
    if (i < inCount && (IsMinus(inUnits[i]) || inUnits[i] == '+')) exponentMinus = IsMinus(inUnits[i++]);
    exponentBegin = i;
    while (i < inCount && IsDigit(inUnits[i])) ++i;
    if (i == exponentBegin) return nullptr;
  }
  // Anything left over makes the text no number. "12ab" stops at "a" and is refused, which lets
  // ParseXMLValue try it as a UUID.
  if (i != inCount) return nullptr;

  if (fractionBegin >= 0 || exponentBegin >= 0) {
    std::string text;
    if (inMinus) text += '-';
    for (int k = digitsBegin; k < digitsEnd; ++k) text += static_cast<char>(inUnits[k]);
    if (fractionBegin >= 0) {
      // strtod expects the decimal point of the current C locale, while the text always uses ".",
      // so the locale's own one is put in. Rebuilding the text also turns a U+2212 minus into "-".
      text += std::localeconv()->decimal_point;
      for (int k = fractionBegin; k < fractionEnd; ++k) text += static_cast<char>(inUnits[k]);
    }
    if (exponentBegin >= 0) {
      text += exponentMinus ? "E-" : "E";
      for (int k = exponentBegin; k < inCount; ++k) text += static_cast<char>(inUnits[k]);
    }
    if (text.size() > 199) return nullptr;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // A real out of range, such as "1e999", is refused and so stays text instead of becoming
    // infinity.
    if (errno == ERANGE || end == text.c_str()) return nullptr;
    return new VReal(value);
  }

  uint64_t value = 0;
  bool overflow = false;
  for (int k = digitsBegin; k < digitsEnd; ++k) {
    const uint64_t digit = inUnits[k] - '0';
    // Tests before multiplying whether value * 10 + digit would pass the 64-bit maximum. The flag
    // stays set, so the wrapped value of later rounds is not used.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  // Below 2147483648 the result is a VLong, and leading zeros are accepted: "007" gives 7. The
  // sign is applied in 64 bits before narrowing. "-2147483648" does not pass this test and becomes
  // a VLong8.
  if (!overflow && value < (uint64_t{1} << 31)) return new VLong(static_cast<int32_t>(inMinus ? -static_cast<int64_t>(value) : value));
  // A wider integer must be written exactly as its value prints.
  const std::string exact = std::to_string(value);
  // Comparing lengths detects leading zeros: "02147483648" has 11 digits but prints as 10, so it
  // is refused.
  if (overflow || static_cast<int>(exact.size()) != digitsEnd - digitsBegin) return nullptr;
  return new VLong8(inMinus ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value));
}

bool IsExactly(const UniChar* inUnits, int inCount, const char* inWord) {
  const int length = static_cast<int>(std::strlen(inWord));
  // The lengths must match first, which also keeps the loop inside the text. Case matters: "True"
  // is not "true".
  if (inCount != length) return false;
  for (int i = 0; i < length; ++i)
    if (inUnits[i] != static_cast<UniChar>(inWord[i])) return false;
  return true;
}

}  // namespace

VValueSingle* ParseXMLValue(const VString& inText) {
  // The tests run on a trimmed copy; the original is kept for the case that no type fits.
  VString trimmed(inText);
  trimmed.RemoveWhiteSpaces(true, true, nullptr, nullptr, VTask::GetCurrentIntlManager());
  const UniChar* units = trimmed.GetCPointer();
  int count = trimmed.GetLength();
  bool plus = false, minus = false;
  if (count > 0 && units[0] == '+') {
    plus = true;
  } else if (count > 0 && IsMinus(units[0])) {
    minus = true;
  }
  const bool sign = plus || minus;
  if (sign) {
    // The remaining tests see the text without its sign. The branches then decide which signs they
    // accept: numbers take both, INF only a minus, the other forms none.
    ++units;
    --count;
  }

  VValueSingle* value = nullptr;
  const UniChar first = count > 0 ? units[0] : 0;
  if (IsDigit(first)) {
    value = ParseNumberText(units, count, minus);
    // Digits can begin a UUID as well, so it is tried once the number is refused. For 32 decimal
    // digits, the 64-bit overflow in ParseNumberText is what leads here.
    if (value == nullptr && !sign) value = ParseUUIDText(units, count);
  } else if (first == 'I') {
    if (!plus && IsExactly(units, count, "INF"))
      value = new VReal(minus ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  } else if (first == 'N') {
    if (!sign && IsExactly(units, count, "NaN")) value = new VReal(std::numeric_limits<double>::quiet_NaN());
  } else if (first == 'f') {
    // "f" begins "false" but is also a hexadecimal digit, so any other unsigned text starting with
    // it is tried as a UUID.
    if (!sign) value = IsExactly(units, count, "false") ? new VBoolean(0) : ParseUUIDText(units, count);
  } else if (first == 't') {
    if (!sign && IsExactly(units, count, "true")) value = new VBoolean(1);
  } else if (first == '{') {
    if (!sign) value = ParseUUIDText(units, count);
  }
  // The fallback copies the text as it was given, with its sign and outer white space. An empty
  // text also ends here, since its first unit is taken as 0. The caller owns the result in either
  // case.
  return value != nullptr ? value : inText.Clone();
}

}  // namespace qorv
