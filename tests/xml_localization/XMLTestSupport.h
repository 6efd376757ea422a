#pragma once
// Helpers of the XML tests: a handler that writes down every event it
// receives, one that counts the characters it is handed, a scope that
// catches the errors a parse raises, and documents whose entities expand
// far beyond their size.

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <set>
#include <string>
#include <vector>

#include "memory_strings/VString.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "values/VValueBag.h"
#include "xml_localization/IXMLHandler.h"

namespace qorv::testing {

// Writes "<a", "@x=1", "'text", ">a" (end), "?target data", "[" and "]"
// (style sheet), "=name:value" (style-sheet pseudo-attribute) into a log
// shared by the handlers of one tree, each entry prefixed by the handler's
// label. Elements named in fSkip answer null; those named in fChild answer
// a new handler labelled with the element's name; others answer itself.
class RecordingHandler : public VObject, public IXMLHandler {
 public:
  RecordingHandler(std::vector<std::string>& ioLog, std::string inLabel = "")
      : fLog(ioLog), fLabel(std::move(inLabel)) {}

  IXMLHandler* StartElement(const VString& inName) override {
    const std::string name = to_string(inName);
    Add("<" + name);
    if (fSkip.count(name) != 0) return nullptr;
    if (fChild.count(name) != 0) {
      auto* child = new RecordingHandler(fLog, name + ":");
      child->fSkip = fSkip;
      return child;
    }
    Retain();
    return this;
  }
  void EndElement(const VString& inName) override { Add(">" + to_string(inName)); }
  void SetAttribute(const VString& inName, const VString& inValue) override {
    Add("@" + to_string(inName) + "=" + to_string(inValue));
  }
  void SetText(const VString& inText) override { Add("'" + to_string(inText)); }
  void processingInstruction(const VString& inTarget, const VString& inData) override {
    Add("?" + to_string(inTarget) + " " + to_string(inData));
    IXMLHandler::processingInstruction(inTarget, inData);
  }
  void StartStyleSheet() override { Add("["); }
  void SetStyleSheetAttribute(const VString& inName, const VString& inValue) override {
    Add("=" + to_string(inName) + ":" + to_string(inValue));
  }
  void EndStyleSheet() override { Add("]"); }

  std::set<std::string> fSkip;
  std::set<std::string> fChild;

 private:
  void Add(const std::string& inEvent) { fLog.push_back(fLabel + inEvent); }

  std::vector<std::string>& fLog;
  std::string fLabel;
};

// The log joined with spaces.
inline std::string Joined(const std::vector<std::string>& inLog) {
  std::string text;
  for (const std::string& entry : inLog) text += (text.empty() ? "" : " ") + entry;
  return text;
}

// Catches, and drops at its end, the errors raised while it lives.
class StCaughtErrors {
 public:
  StCaughtErrors() : fScope(false, true) {}

  std::vector<VError> Codes() const {
    std::vector<VError> codes;
    if (fScope.GetContext() != nullptr)
      for (const VErrorBase* error : fScope.GetContext()->GetErrors()) codes.push_back(error->GetError());
    return codes;
  }
  // The last error, or null.
  const VErrorBase* Last() const {
    return fScope.GetContext() != nullptr ? fScope.GetContext()->GetLast() : nullptr;
  }
  VError LastCode() const { return fScope.GetLastError(); }
  // A text parameter of the last error.
  std::string LastParameter(const char* inName) const {
    const VErrorBase* last = Last();
    if (last == nullptr) return "<no error>";
    VString value;
    if (!last->GetBag()->GetAttribute(StPackedDictionaryKey(VString(inName)), value)) return "<none>";
    return to_string(value);
  }

 private:
  StErrorContextInstaller fScope;
};

// Whether a strict decoder (ICU's, which refuses surrogates written as
// bytes) takes the bytes as UTF-8.
inline bool IsStrictUTF8(const std::string& inBytes) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, inBytes.data(), static_cast<int32_t>(inBytes.size()), &status);
  return status == U_ZERO_ERROR || status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING;
}

// Takes every element and counts the elements, and the characters of the
// texts and attribute values, it is handed.
class CountingHandler : public VObject, public IXMLHandler {
 public:
  IXMLHandler* StartElement(const VString&) override {
    ++fElements;
    Retain();
    return this;
  }
  void SetAttribute(const VString&, const VString& inValue) override { fCharacters += inValue.GetLength(); }
  void SetText(const VString& inText) override { fCharacters += inText.GetLength(); }

  size_t fCharacters = 0;
  size_t fElements = 0;
};

// One entity of 6,000 characters expanded 18,000 times through two levels
// of entities (18,930 expansions, fewer than the library's count allows)
// in a document of about 6 KB: 108 million characters in the text, in an
// attribute value as written, or in a value the DTD gives as an
// attribute's default. With inTimes, the entity is expanded that many
// times instead, directly.
enum class Amplified { kText, kAttribute, kDefaultAttribute };
inline constexpr size_t kAmplifiedCharacters = 108000000;

inline std::string AmplifiedDocument(Amplified inWhere, const std::string& inRoot = "r", int inTimes = 0) {
  std::string document = "<?xml version=\"1.0\"?>\n<!DOCTYPE " + inRoot + " [\n<!ENTITY a \"" + std::string(6000, 'x') +
                         "\">\n<!ENTITY b \"";
  for (int i = 0; i < 20; ++i) document += "&a;";
  document += "\">\n<!ENTITY c \"";
  for (int i = 0; i < 30; ++i) document += "&b;";
  document += "\">\n";
  std::string references;
  for (int i = 0; i < (inTimes > 0 ? inTimes : 30); ++i) references += inTimes > 0 ? "&a;" : "&c;";
  if (inWhere == Amplified::kDefaultAttribute)
    document += "<!ATTLIST " + inRoot + " v CDATA \"" + references + "\">\n";
  document += "]>\n<" + inRoot;
  switch (inWhere) {
    case Amplified::kText: document += ">" + references + "</" + inRoot + ">\n"; break;
    case Amplified::kAttribute: document += " v=\"" + references + "\"/>\n"; break;
    case Amplified::kDefaultAttribute: document += "/>\n"; break;
  }
  return document;
}

// Elements nested inDepth levels deep. The deepest is written empty with
// inEmptyLast; with inUnclosed no element is closed. With inFromEntity the
// levels below inFromEntity come from one entity referenced at that depth.
struct Nesting {
  int fDepth;
  bool fEmptyLast = false;
  bool fUnclosed = false;
  int fFromEntity = 0;
};

inline std::string NestedDocument(const Nesting& inNesting) {
  auto levels = [&](int inFrom, int inTo) {
    std::string text;
    for (int i = inFrom; i < inTo; ++i) text += (i + 1 == inNesting.fDepth && inNesting.fEmptyLast) ? "<a/>" : "<a>";
    if (!inNesting.fUnclosed)
      for (int i = inFrom; i < inTo - (inNesting.fEmptyLast && inTo == inNesting.fDepth ? 1 : 0); ++i) text += "</a>";
    return text;
  };
  if (inNesting.fFromEntity == 0) return levels(0, inNesting.fDepth);
  std::string document = "<!DOCTYPE a [<!ENTITY e \"" + levels(inNesting.fFromEntity, inNesting.fDepth) + "\">]>";
  const std::string outer = levels(0, inNesting.fFromEntity);
  // The reference goes between the outer starts and their ends.
  return document + outer.substr(0, static_cast<size_t>(inNesting.fFromEntity) * 3) + "&e;" +
         outer.substr(static_cast<size_t>(inNesting.fFromEntity) * 3);
}

// Documents nested to the depth bound of a parse (fWithin) and past it.
struct NestingCase {
  const char* fName;
  Nesting fNesting;
  bool fWithin;
};

inline std::vector<NestingCase> NestingCases(int inBound) {
  return {
      {"at the bound", {inBound}, true},
      {"at the bound, the deepest empty", {inBound, true}, true},
      {"at the bound, the inner levels from an entity", {inBound, false, false, inBound / 2}, true},
      {"one level deeper", {inBound + 1}, false},
      {"one level deeper, the deepest empty", {inBound + 1, true}, false},
      {"one level deeper, the inner levels from an entity", {inBound + 1, false, false, inBound / 2}, false},
      {"120,000 levels never closed", {120000, false, true}, false},
  };
}

inline const char* NameOf(Amplified inWhere) {
  switch (inWhere) {
    case Amplified::kText: return "text";
    case Amplified::kAttribute: return "attribute value";
    case Amplified::kDefaultAttribute: return "default attribute value";
  }
  return "";
}

}  // namespace qorv::testing
