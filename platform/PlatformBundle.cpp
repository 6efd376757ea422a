/*
 * Works out which application bundle the running program lies in and reads string values from that
 * bundle's property list. The bundle path comes from the text of the /proc/self/exe link, worked
 * out once, unless an override guarded by a mutex is set; the override is asked first on each
 * call. For a key, the list file is read whole within a size limit and parsed by an event-driven
 * XML parser. The parser's events drive a small state machine that gathers key and string pairs
 * into a map, in which the key is then looked up. Failures on the way come back as an empty path
 * or nullopt, not as exceptions from the parse.
 */
#include "platform/PlatformBundle.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/PlatformXML.h"

namespace qorv::platform {

namespace {

// The leading slash belongs to the match: a folder ending in "MyContents/MacOS" is not taken for a
// bundle's.
constexpr std::string_view kBundleExecutableFolder = "/Contents/MacOS";

// Property lists are a few kilobytes; anything far bigger is not one.
constexpr std::uintmax_t kMaxInfoPlistSize = 16 * 1024 * 1024;

// Guards sOverride, which is copied in or out under it, so no reference to the string leaves the
// lock.
std::mutex sOverrideMutex;
// Nullopt means no override, while an empty string is one: it stands for a program outside any
// bundle.
std::optional<std::string> sOverride;

// Appends one code point in one to four bytes, six bits to each continuation byte. U+20AC takes
// the three-byte branch: 0xE0 | 2, 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC.
void AppendUTF8(std::string& ioText, uint32_t inCode) {
  if (inCode < 0x80) {
    ioText += static_cast<char>(inCode);
  } else if (inCode < 0x800) {
    ioText += static_cast<char>(0xC0 | (inCode >> 6));
    ioText += static_cast<char>(0x80 | (inCode & 0x3F));
  } else if (inCode < 0x10000) {
    ioText += static_cast<char>(0xE0 | (inCode >> 12));
    ioText += static_cast<char>(0x80 | ((inCode >> 6) & 0x3F));
    ioText += static_cast<char>(0x80 | (inCode & 0x3F));
  } else {
    ioText += static_cast<char>(0xF0 | (inCode >> 18));
    ioText += static_cast<char>(0x80 | ((inCode >> 12) & 0x3F));
    ioText += static_cast<char>(0x80 | ((inCode >> 6) & 0x3F));
    ioText += static_cast<char>(0x80 | (inCode & 0x3F));
  }
}

// The library's UTF-16, which holds only characters XML allows, as UTF-8.
void AppendUTF8(std::string& ioText, const XMLCh* inUnits, size_t inCount) {
  for (size_t i = 0; i < inCount; ++i) {
    uint32_t code = inUnits[i];
    // A high and a low surrogate make one code point, and the second unit is consumed here. D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < inCount && inUnits[i + 1] >= 0xDC00 && inUnits[i + 1] <= 0xDFFF)
      code = 0x10000 + ((code - 0xD800) << 10) + (inUnits[++i] - 0xDC00);
    AppendUTF8(ioText, code);
  }
}

// The kinds of value a property list can hold. "key" and "plist" are not among them, so either of
// them in a value's place fails the parse.
bool IsValueElement(std::u16string_view inName) {
  static constexpr std::u16string_view kValueNames[] = {u"string", u"integer", u"real",  u"true", u"false",
                                                        u"date",   u"data",    u"array", u"dict"};
  for (std::u16string_view name : kValueNames) {
    if (inName == name) return true;
  }
  return false;
}

// The string pairs of the top dictionary, from the library's events: a
// "plist" element holding one value, or the value alone, at the top; in
// the top dictionary "key" elements of text, each followed by a value
// element, white space between them; other values are skipped whole.
// Anything else is not a property list.
class PropertyListEvents : public xercesc::XMLDocumentHandler,
                           public xercesc::ErrorHandler,
                           public xercesc::EntityResolver {
 public:
  // The bound is kept by reference and must outlive the handler.
  explicit PropertyListEvents(XMLParseBound& ioBound) : fBound(ioBound) {}

  // A document without any value, such as an empty "plist" element, raises no error in Start or
  // End, so the missing value is caught here.
  bool Failed() const { return fFailed || !fTopSeen; }
  std::map<std::string, std::string>& Pairs() { return fPairs; }

  void startElement(const xercesc::XMLElementDecl& inDecl, const unsigned int, const XMLCh* const,
                    const xercesc::RefVectorOf<xercesc::XMLAttr>& inAttributes, const XMLSize_t inCount,
                    const bool inIsEmpty, const bool) override {
    // Attribute values are not used, but their length counts against the bound like text does.
    for (XMLSize_t i = 0; i < inCount; ++i) Take(xercesc::XMLString::stringLen(inAttributes.elementAt(i)->getValue()));
    Start(std::u16string_view(inDecl.getFullName()));
    // For an element flagged as empty no end event follows, so it is closed here; otherwise its
    // state would stay open.
    if (inIsEmpty) End();
  }
  void endElement(const xercesc::XMLElementDecl&, const unsigned int, const bool, const XMLCh* const) override {
    End();
  }
  void docCharacters(const XMLCh* const inChars, const XMLSize_t inLength, const bool) override {
    // Counted before the checks below, so that text in skipped values and after a failure uses up
    // the bound too.
    Take(inLength);
    if (fFailed || fSkipped > 0) return;
    switch (fOpen.empty() ? In::kTop : fOpen.back()) {
      case In::kKey:
      // Text can arrive in several pieces, for instance around an entity, so it is appended; Start
      // clears fText when the element opens.
      case In::kString: AppendUTF8(fText, inChars, inLength); break;
      default:
        for (XMLSize_t i = 0; i < inLength; ++i)
          if (inChars[i] != ' ' && inChars[i] != '\t' && inChars[i] != '\n' && inChars[i] != '\r') fFailed = true;
        break;
    }
  }
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t, const bool) override {}
  void docComment(const XMLCh* const) override {}
  void docPI(const XMLCh* const, const XMLCh* const) override {}
  void endDocument() override {}
  void endEntityReference(const xercesc::XMLEntityDecl&) override {}
  void resetDocument() override {}
  void startDocument() override {}
  void startEntityReference(const xercesc::XMLEntityDecl&) override {}
  void XMLDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const, const XMLCh* const) override {}

  // Nothing outside the list is read: external entities and DTDs are empty.
  xercesc::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const inSystemID) override {
    // The parser takes ownership of the returned source. The final false keeps the source from
    // freeing its buffer, which is a literal.
    return new xercesc::MemBufInputSource(reinterpret_cast<const XMLByte*>(""), 0,
                                          inSystemID != nullptr ? inSystemID : u"", false);
  }

  void warning(const xercesc::SAXParseException&) override {}
  // Errors are noted, not thrown: the parse may run on, while Start and End ignore what follows.
  void error(const xercesc::SAXParseException&) override { fFailed = true; }
  void fatalError(const xercesc::SAXParseException&) override { fFailed = true; }
  void resetErrors() override {}

 private:
  // kTop is not pushed on fOpen; it stands for the empty stack.
  enum class In { kTop, kPlist, kDict, kKey, kString };

  // Past the bound the parse stops as when the library runs out of memory.
  void Take(size_t inCount) {
    if (!fBound.TakeCharacters(inCount)) throw xercesc::OutOfMemoryException();
  }

  // Each accepted element either pushes one state on fOpen or adds one level to fSkipped, and End
  // undoes exactly that. Accepted elements return from the switch; a break leads to the failure at
  // the end.
  void Start(std::u16string_view inName) {
    if (fFailed) return;
    if (fSkipped > 0) {
      ++fSkipped;
      return;
    }
    switch (fOpen.empty() ? In::kTop : fOpen.back()) {
      case In::kTop:
        if (inName == u"plist") {
          fOpen.push_back(In::kPlist);
          return;
        }
        // Any other name at the top may still be a bare value, judged by the same rule as inside
        // "plist".
        [[fallthrough]];
      case In::kPlist:
        // fTopSeen stays set, so a second value beside the first fails.
        if (fTopSeen || !IsValueElement(inName)) break;
        fTopSeen = true;
        // A top value of another kind is skipped and still makes a valid list, one with no pairs.
        if (inName == u"dict")
          fOpen.push_back(In::kDict);
        else
          fSkipped = 1;
        return;
      case In::kDict:
        if (!fHasKey) {
          if (inName != u"key") break;
          fText.clear();
          fOpen.push_back(In::kKey);
          return;
        }
        if (!IsValueElement(inName)) break;
        if (inName == u"string") {
          fText.clear();
          fOpen.push_back(In::kString);
          return;
        }
        // A key given twice keeps its last value, whatever its kind.
        fPairs.erase(fKey);
        fHasKey = false;
        // Counts the value element itself. An array of two strings goes 1, 2, 1, 2, 1, and its own
        // end brings it to 0, back in the dictionary.
        fSkipped = 1;
        return;
      case In::kKey:
      case In::kString: break;
    }
    fFailed = true;
  }

  void End() {
    // After a failure Start pushes nothing, so popping for the later end events would run past the
    // bottom of fOpen.
    if (fFailed) return;
    if (fSkipped > 0) {
      --fSkipped;
      return;
    }
    const In closed = fOpen.back();
    fOpen.pop_back();
    switch (closed) {
      case In::kKey:
        fKey = std::move(fText);
        fHasKey = true;
        break;
      case In::kString:
        // Assignment replaces the value of an earlier pair with the same key.
        fPairs[fKey] = std::move(fText);
        fHasKey = false;
        break;
      case In::kDict:
        // The dictionary ended while a key still waited for its value.
        if (fHasKey) fFailed = true;
        break;
      default: break;
    }
    // A moved-from string has unspecified contents, so it is emptied explicitly.
    fText.clear();
  }

  XMLParseBound& fBound;
  // The open elements that are not skipped, outermost first; for a key's text these are kPlist,
  // kDict, kKey, without kPlist when the dictionary stands alone.
  std::vector<In> fOpen;
  // Levels of the value being skipped.
  int fSkipped = 0;
  bool fTopSeen = false;
  // True from the end of a "key" element until its value is stored or skipped; fKey counts only in
  // that time.
  bool fHasKey = false;
  bool fFailed = false;
  std::string fKey;
  std::string fText;
  std::map<std::string, std::string> fPairs;
};

}  // namespace

// Works on the text alone and does not touch the disk. "/opt/Foo.app/Contents/MacOS/foo" loses its
// last name, then the 15 characters of the suffix, leaving "/opt/Foo.app".
std::string BundlePathOfExecutable(std::string_view inExecutablePath) {
  size_t slash = inExecutablePath.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == inExecutablePath.size()) return {};
  std::string_view folder = inExecutablePath.substr(0, slash);
  // Equal length is refused as well: "/Contents/MacOS/foo" would leave an empty bundle path, which
  // means no bundle.
  if (folder.size() <= kBundleExecutableFolder.size() ||
      folder.substr(folder.size() - kBundleExecutableFolder.size()) != kBundleExecutableFolder)
    return {};
  return std::string(folder.substr(0, folder.size() - kBundleExecutableFolder.size()));
}

std::string GetMainBundlePath() {
  {
    std::lock_guard<std::mutex> lock(sOverrideMutex);
    if (sOverride) return *sOverride;
  }
  // Worked out on the first call that finds no override, then kept for the life of the process.
  // The initialization of a local static is thread-safe, so the mutex is not needed here.
  static const std::string sBundlePath = [] {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : BundlePathOfExecutable(executable.native());
  }();
  return sBundlePath;
}

std::string GetMainBundleExecutablePath() {
  const std::string bundle = GetMainBundlePath();
  if (bundle.empty()) return {};
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // With an override the running program usually lies elsewhere, and then the key below decides.
  if (!error && BundlePathOfExecutable(executable.native()) == bundle) return executable.native();
  std::optional<std::string> name = GetBundleInfoString(bundle, "CFBundleExecutable");
  // A name, not a path: the key never leads out of the bundle.
  if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..") return {};
  return bundle + std::string(kBundleExecutableFolder) + "/" + *name;
}

// Giving nullopt brings back the path from /proc/self/exe, whose stored value an override does not
// change.
void SetMainBundlePathForTests(std::optional<std::string> inBundlePath) {
  std::lock_guard<std::mutex> lock(sOverrideMutex);
  sOverride = std::move(inBundlePath);
}

std::optional<std::map<std::string, std::string>> ParseInfoPlistStrings(std::string_view inXML) {
  // Declared outside the try block, so it outlives the parser and the source, which need the
  // library running when they are destroyed.
  StXMLLibrary library;
  if (!library.IsStarted()) return std::nullopt;
  try {
    XMLParseBound bound(inXML.size(), XMLParseBound::Form::kEvents);
    xercesc::SAXParser parser(nullptr, XMLParseBound::GetMemoryManager());
    // No validation and no external DTD: the list's form is checked by PropertyListEvents instead.
    parser.setValidationScheme(xercesc::SAXParser::Val_Never);
    // Without namespace handling, element names reach Start as they are written.
    parser.setDoNamespaces(false);
    parser.setLoadExternalDTD(false);
    parser.setSecurityManager(bound.GetSecurityManager());
    PropertyListEvents events(bound);
    parser.installAdvDocHandler(&events);
    parser.setErrorHandler(&events);
    parser.setEntityResolver(&events);
    // The source refers to inXML's bytes without owning them, so the text must stay valid until
    // the parse returns.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(inXML.data()), inXML.size(), u"Info.plist",
                                      false);
    parser.parse(source);
    // Both are needed: the count tells of malformed XML, Failed() also of well-formed XML that is
    // not a property list.
    if (parser.getErrorCount() != 0 || events.Failed()) return std::nullopt;
    return std::move(events.Pairs());
  } catch (...) {
    // Out of memory, or past the bounds of the parse.
    return std::nullopt;
  }
}

std::optional<std::string> GetBundleInfoString(const std::string& inBundlePath, std::string_view inKey) {
  if (inBundlePath.empty()) return std::nullopt;
  std::string path = inBundlePath + "/Contents/Info.plist";
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  // Checked before the buffer is allocated, so that a huge file costs no memory.
  if (error || size > kMaxInfoPlistSize) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string xml(static_cast<size_t>(size), '\0');
  file.read(xml.data(), static_cast<std::streamsize>(xml.size()));
  // If the file shrank after its size was read, the unread zero bytes are cut off.
  xml.resize(static_cast<size_t>(file.gcount()));

  // Nothing is cached: each call reads and parses the file again and sees its present contents.
  auto pairs = ParseInfoPlistStrings(xml);
  if (!pairs) return std::nullopt;
  auto found = pairs->find(std::string(inKey));
  // Also the case for a key whose value is not a string, since the parse leaves such pairs out.
  if (found == pairs->end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> GetMainBundleInfoString(std::string_view inKey) {
  return GetBundleInfoString(GetMainBundlePath(), inKey);
}

}  // namespace qorv::platform
