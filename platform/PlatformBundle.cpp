#include "platform/PlatformBundle.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace qorv::platform {

namespace {

constexpr std::string_view kBundleExecutableFolder = "/Contents/MacOS";

// Property lists are a few kilobytes; anything far bigger is not one.
constexpr std::uintmax_t kMaxInfoPlistSize = 16 * 1024 * 1024;

std::mutex sOverrideMutex;
std::optional<std::string> sOverride;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == ':' ||
         u == '-' || u == '.' || u >= 0x80;
}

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

// Line ends read as XML reads them: CR LF and a lone CR become LF.
void AppendNormalized(std::string& ioText, std::string_view inRaw) {
  for (size_t i = 0; i < inRaw.size(); ++i) {
    if (inRaw[i] == '\r') {
      ioText += '\n';
      if (i + 1 < inRaw.size() && inRaw[i + 1] == '\n') ++i;
    } else {
      ioText += inRaw[i];
    }
  }
}

// Decodes the five predefined entities and character references; false on
// any other '&' sequence.
bool DecodeText(std::string_view inRaw, std::string& ioText) {
  size_t start = 0;
  for (size_t at = inRaw.find('&'); at != std::string_view::npos; at = inRaw.find('&', start)) {
    AppendNormalized(ioText, inRaw.substr(start, at - start));
    size_t end = inRaw.find(';', at);
    if (end == std::string_view::npos) return false;
    std::string_view entity = inRaw.substr(at + 1, end - at - 1);
    if (entity == "amp") {
      ioText += '&';
    } else if (entity == "lt") {
      ioText += '<';
    } else if (entity == "gt") {
      ioText += '>';
    } else if (entity == "quot") {
      ioText += '"';
    } else if (entity == "apos") {
      ioText += '\'';
    } else if (entity.size() >= 2 && entity[0] == '#') {
      bool hex = entity[1] == 'x';
      std::string_view digits = entity.substr(hex ? 2 : 1);
      if (digits.empty() || digits.size() > 8) return false;
      uint32_t code = 0;
      for (char c : digits) {
        uint32_t digit;
        if (c >= '0' && c <= '9') {
          digit = static_cast<uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
          return false;
        }
        code = code * (hex ? 16 : 10) + digit;
      }
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
      AppendUTF8(ioText, code);
    } else {
      return false;
    }
    start = end + 1;
  }
  AppendNormalized(ioText, inRaw.substr(start));
  return true;
}

// Pull reader of the few XML constructs a property list holds.
class XMLReader {
 public:
  enum class Kind { kStart, kEnd, kText, kEndOfInput, kError };

  struct Token {
    Kind fKind = Kind::kError;
    std::string fName;       // element name of kStart and kEnd
    bool fEmpty = false;     // kStart written as <name/>
    std::string fText;       // decoded text of kText
  };

  explicit XMLReader(std::string_view inXML) : fXML(inXML) {
    if (fXML.substr(0, 3) == "\xEF\xBB\xBF") fPos = 3;
  }

  // The next start tag, end tag or text; comments and processing
  // instructions are skipped, and so is a document type before the root.
  Token Next() {
    Token token;
    for (;;) {
      if (fPos >= fXML.size()) {
        token.fKind = Kind::kEndOfInput;
        return token;
      }
      if (fXML[fPos] != '<') return ReadText();
      std::string_view rest = fXML.substr(fPos);
      if (rest.substr(0, 4) == "<!--") {
        if (!SkipPast("-->", 4)) return token;
      } else if (rest.substr(0, 9) == "<![CDATA[") {
        size_t end = fXML.find("]]>", fPos + 9);
        if (end == std::string_view::npos) return token;
        token.fKind = Kind::kText;
        AppendNormalized(token.fText, fXML.substr(fPos + 9, end - fPos - 9));
        fPos = end + 3;
        return token;
      } else if (rest.substr(0, 2) == "<?") {
        if (!SkipPast("?>", 2)) return token;
      } else if (rest.substr(0, 9) == "<!DOCTYPE") {
        if (fSawElement || !SkipDocType()) return token;
      } else if (rest.substr(0, 2) == "</") {
        fPos += 2;
        if (!ReadName(token.fName)) return token;
        SkipSpaces();
        if (fPos >= fXML.size() || fXML[fPos] != '>') return token;
        ++fPos;
        token.fKind = Kind::kEnd;
        return token;
      } else {
        ++fPos;
        fSawElement = true;
        if (!ReadName(token.fName) || !ReadAttributes(token.fEmpty)) return token;
        token.fKind = Kind::kStart;
        return token;
      }
    }
  }

  // The next token that is not white space between elements.
  Token NextSignificant() {
    for (;;) {
      Token token = Next();
      if (token.fKind != Kind::kText) return token;
      bool blank = true;
      for (char c : token.fText) blank = blank && IsSpace(c);
      if (!blank) {
        token.fKind = Kind::kError;
        return token;
      }
    }
  }

  // The text of an element whose start tag was just read, up to its end tag.
  bool ReadElementText(const Token& inStart, std::string& outText) {
    if (inStart.fEmpty) return true;
    for (;;) {
      Token token = Next();
      if (token.fKind == Kind::kText) {
        outText += token.fText;
      } else {
        return token.fKind == Kind::kEnd && token.fName == inStart.fName;
      }
    }
  }

  // Skips the rest of an element whose start tag was just read.
  bool SkipElement(const Token& inStart) {
    if (inStart.fEmpty) return true;
    std::vector<std::string> open{inStart.fName};
    while (!open.empty()) {
      Token token = Next();
      switch (token.fKind) {
        case Kind::kStart:
          if (!token.fEmpty) open.push_back(std::move(token.fName));
          break;
        case Kind::kEnd:
          if (token.fName != open.back()) return false;
          open.pop_back();
          break;
        case Kind::kText:
          break;
        default:
          return false;
      }
    }
    return true;
  }

 private:
  Token ReadText() {
    Token token;
    size_t end = fXML.find('<', fPos);
    if (end == std::string_view::npos) end = fXML.size();
    if (DecodeText(fXML.substr(fPos, end - fPos), token.fText)) token.fKind = Kind::kText;
    fPos = end;
    return token;
  }

  bool SkipPast(std::string_view inEnd, size_t inFrom) {
    size_t end = fXML.find(inEnd, fPos + inFrom);
    if (end == std::string_view::npos) return false;
    fPos = end + inEnd.size();
    return true;
  }

  // <!DOCTYPE ...> with an optional [internal subset] and quoted literals.
  bool SkipDocType() {
    int depth = 0;
    for (size_t i = fPos + 9; i < fXML.size(); ++i) {
      char c = fXML[i];
      if (c == '"' || c == '\'') {
        size_t close = fXML.find(c, i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        if (--depth < 0) return false;
      } else if (c == '>' && depth == 0) {
        fPos = i + 1;
        return true;
      }
    }
    return false;
  }

  bool ReadName(std::string& outName) {
    size_t start = fPos;
    while (fPos < fXML.size() && IsNameChar(fXML[fPos])) ++fPos;
    outName.assign(fXML.substr(start, fPos - start));
    return !outName.empty();
  }

  void SkipSpaces() {
    while (fPos < fXML.size() && IsSpace(fXML[fPos])) ++fPos;
  }

  // Attributes are checked for form and dropped; a property list's values
  // never live in them.
  bool ReadAttributes(bool& outEmpty) {
    for (;;) {
      size_t before = fPos;
      SkipSpaces();
      if (fPos >= fXML.size()) return false;
      if (fXML[fPos] == '>') {
        ++fPos;
        outEmpty = false;
        return true;
      }
      if (fXML.substr(fPos, 2) == "/>") {
        fPos += 2;
        outEmpty = true;
        return true;
      }
      std::string name;
      if (fPos == before || !ReadName(name)) return false;
      SkipSpaces();
      if (fPos >= fXML.size() || fXML[fPos] != '=') return false;
      ++fPos;
      SkipSpaces();
      if (fPos >= fXML.size() || (fXML[fPos] != '"' && fXML[fPos] != '\'')) return false;
      size_t close = fXML.find(fXML[fPos], fPos + 1);
      if (close == std::string_view::npos) return false;
      std::string value;
      if (!DecodeText(fXML.substr(fPos + 1, close - fPos - 1), value)) return false;
      fPos = close + 1;
    }
  }

  std::string_view fXML;
  size_t fPos = 0;
  bool fSawElement = false;
};

bool IsValueElement(const std::string& inName) {
  static const char* const kValueNames[] = {"string", "integer", "real", "true", "false",
                                            "date",   "data",    "array", "dict"};
  for (const char* name : kValueNames) {
    if (inName == name) return true;
  }
  return false;
}

// Reads the pairs of a dictionary whose start tag was just read.
bool ReadDictionary(XMLReader& ioReader, std::map<std::string, std::string>& outPairs) {
  using Kind = XMLReader::Kind;
  for (;;) {
    XMLReader::Token token = ioReader.NextSignificant();
    if (token.fKind == Kind::kEnd && token.fName == "dict") return true;
    if (token.fKind != Kind::kStart || token.fName != "key") return false;
    std::string key;
    if (!ioReader.ReadElementText(token, key)) return false;

    XMLReader::Token value = ioReader.NextSignificant();
    if (value.fKind != Kind::kStart || !IsValueElement(value.fName)) return false;
    if (value.fName == "string") {
      std::string text;
      if (!ioReader.ReadElementText(value, text)) return false;
      outPairs[key] = std::move(text);
    } else {
      // A key given twice keeps its last value, whatever its kind.
      outPairs.erase(key);
      if (!ioReader.SkipElement(value)) return false;
    }
  }
}

}  // namespace

std::string BundlePathOfExecutable(std::string_view inExecutablePath) {
  size_t slash = inExecutablePath.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == inExecutablePath.size()) return {};
  std::string_view folder = inExecutablePath.substr(0, slash);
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
  if (!error && BundlePathOfExecutable(executable.native()) == bundle) return executable.native();
  std::optional<std::string> name = GetBundleInfoString(bundle, "CFBundleExecutable");
  // A name, not a path: the key never leads out of the bundle.
  if (!name || name->empty() || name->find('/') != std::string::npos || *name == "." || *name == "..") return {};
  return bundle + std::string(kBundleExecutableFolder) + "/" + *name;
}

void SetMainBundlePathForTests(std::optional<std::string> inBundlePath) {
  std::lock_guard<std::mutex> lock(sOverrideMutex);
  sOverride = std::move(inBundlePath);
}

std::optional<std::map<std::string, std::string>> ParseInfoPlistStrings(std::string_view inXML) {
  using Kind = XMLReader::Kind;
  XMLReader reader(inXML);
  std::map<std::string, std::string> pairs;

  XMLReader::Token root = reader.NextSignificant();
  if (root.fKind != Kind::kStart) return std::nullopt;
  XMLReader::Token top = root;
  bool wrapped = root.fName == "plist";
  if (wrapped) {
    if (root.fEmpty) return std::nullopt;
    top = reader.NextSignificant();
    if (top.fKind != Kind::kStart) return std::nullopt;
  }
  if (!IsValueElement(top.fName)) return std::nullopt;
  if (top.fName == "dict" && !top.fEmpty) {
    if (!ReadDictionary(reader, pairs)) return std::nullopt;
  } else if (!reader.SkipElement(top)) {
    return std::nullopt;
  }
  if (wrapped) {
    XMLReader::Token end = reader.NextSignificant();
    if (end.fKind != Kind::kEnd || end.fName != "plist") return std::nullopt;
  }
  if (reader.NextSignificant().fKind != Kind::kEndOfInput) return std::nullopt;
  return pairs;
}

std::optional<std::string> GetBundleInfoString(const std::string& inBundlePath, std::string_view inKey) {
  if (inBundlePath.empty()) return std::nullopt;
  std::string path = inBundlePath + "/Contents/Info.plist";
  std::error_code error;
  std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxInfoPlistSize) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string xml(static_cast<size_t>(size), '\0');
  file.read(xml.data(), static_cast<std::streamsize>(xml.size()));
  xml.resize(static_cast<size_t>(file.gcount()));

  auto pairs = ParseInfoPlistStrings(xml);
  if (!pairs) return std::nullopt;
  auto found = pairs->find(std::string(inKey));
  if (found == pairs->end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> GetMainBundleInfoString(std::string_view inKey) {
  return GetBundleInfoString(GetMainBundlePath(), inKey);
}

}  // namespace qorv::platform
