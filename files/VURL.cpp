/*
 * Keeps a URL as one text, fURL, with fParts holding the 1-based start and length of its scheme,
 * network location, path, parameters, query and fragment. Text or a file path comes in through the
 * FromString and FromFilePath family, is cut into ranges by _BuildURLArray and, when it came
 * encoded, is then unescaped part by part in place. Getters copy a range out and escape it on
 * request. Setters collect the parts, swap one and write the whole text anew through _Assemble.
 * fEncodedURL keeps an encoded text as it was given, so code that changes fURL must clear or
 * refill it. The static functions at the end convert plain texts: escaping, unescaping and POSIX,
 * Windows and HFS path styles.
 */
#include "files/VURL.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "platform/PlatformFileNames.h"

namespace qorv {

namespace {

// A lookup table with one flag per byte value, built at compile time, so that testing a character
// is a single array access. The index is an unsigned char and thus cannot leave the 256 entries,
// but wider units must be checked before they are narrowed to it.
struct ByteSet {
  bool fHas[256] = {};
  constexpr bool operator[](unsigned char inByte) const { return fHas[inByte]; }
};

constexpr ByteSet MakeSet(std::string_view inBytes) {
  ByteSet set;
  // The cast matters where char is signed: a byte above 127 would otherwise become a negative
  // index.
  for (char c : inBytes) set.fHas[static_cast<unsigned char>(c)] = true;
  return set;
}

// What may stand unescaped in an encoded URL text.
constexpr ByteSet kSafe =
    MakeSet(":/?#[]@!$&'()*+,;=0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-._~%");

// Controls, bytes beyond ASCII and the characters no part may carry.
constexpr ByteSet MakeEscapeSet(bool inBrackets) {
  // '%' is in the set, so a literal percent sign becomes "%25" and survives a later Decode. The
  // delimiters '/', ';' and '?' are not in it; _GetPart escapes those where the part at hand
  // requires it.
  ByteSet set = MakeSet(inBrackets ? "<>\"#%{}|\\^`[] " : "<>\"#%{}|\\^` ");
  for (int b = 0; b < 256; ++b)
    if (b < 32 || b >= 127) set.fHas[b] = true;
  return set;
}
constexpr ByteSet kEscapeWithBrackets = MakeEscapeSet(true);
// Used for the network location, where the brackets around an IPv6 host have to stay readable to
// ParseNetLocation.
constexpr ByteSet kEscapeWithoutBrackets = MakeEscapeSet(false);

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Gives 0 to 15 for a hexadecimal digit of either case and -1 for other units, which lets
// EscapedByte reject a bad digit by its sign.
int HexValue(UniChar inUnit) {
  if (inUnit >= '0' && inUnit <= '9') return inUnit - '0';
  if (inUnit >= 'a' && inUnit <= 'f') return inUnit - 'a' + 10;
  if (inUnit >= 'A' && inUnit <= 'F') return inUnit - 'A' + 10;
  return -1;
}

// The byte of an escape at inAt ('%' and two hexadecimal digits), or -1.
// "%00" is no escape: a NUL would cut the text where a C string reads it.
int EscapedByte(const UniChar* inText, int inLength, int inAt) {
  // Both digits must lie inside the text: "%4" at the end fails here and is later copied as plain
  // text.
  if (inText[inAt] != '%' || inAt + 2 >= inLength) return -1;
  const int high = HexValue(inText[inAt + 1]);
  const int low = HexValue(inText[inAt + 2]);
  if (high < 0 || low < 0) return -1;
  // For "%41" this is 4 * 16 + 1 = 65, the letter A.
  const int byte = high * 16 + low;
  return byte == 0 ? -1 : byte;
}

// Appends one code point as UTF-16. U+1F600 lies past the 16-bit range: less 0x10000 it is 0xF600,
// whose upper ten bits give 0xD83D and lower ten bits 0xDE00.
void AppendCodePoint(std::vector<UniChar>& ioUnits, uint32_t inCodePoint) {
  if (inCodePoint >= 0x10000) {
    inCodePoint -= 0x10000;
    ioUnits.push_back(static_cast<UniChar>(0xD800 + (inCodePoint >> 10)));
    ioUnits.push_back(static_cast<UniChar>(0xDC00 + (inCodePoint & 0x3FF)));
  } else {
    ioUnits.push_back(static_cast<UniChar>(inCodePoint));
  }
}

// The length of the well-formed UTF-8 sequence at the start of the bytes
// (overlong forms, surrogates and code points past U+10FFFF refused), 0 when
// there is none; its code point in outCodePoint.
size_t UTF8Sequence(const unsigned char* inBytes, size_t inCount, uint32_t& outCodePoint) {
  const unsigned char lead = inBytes[0];
  size_t length;
  uint32_t minimum;
  if (lead < 0x80) {
    outCodePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    minimum = 0x80;
    outCodePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    minimum = 0x800;
    outCodePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    minimum = 0x10000;
    outCodePoint = lead & 0x07;
  } else {
    return 0;
  }
  if (length > inCount) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((inBytes[k] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 0x03 and becomes (0x03 << 6) | 0x29
    // = 0xE9.
    outCodePoint = (outCodePoint << 6) | (inBytes[k] & 0x3F);
  }
  // The lead byte alone does not rule out everything: E0 80 80 has a valid shape but yields 0,
  // below the minimum of 0x800 for three bytes.
  if (outCodePoint < minimum || outCodePoint > 0x10FFFF || (outCodePoint >= 0xD800 && outCodePoint <= 0xDFFF))
    return 0;
  return length;
}

// Bytes of a run of escapes: UTF-8 sequences, and any other byte as
// ISO-8859-1.
void AppendDecodedRun(std::vector<UniChar>& ioUnits, const std::vector<unsigned char>& inBytes) {
  size_t at = 0;
  while (at < inBytes.size()) {
    uint32_t codePoint;
    const size_t length = UTF8Sequence(inBytes.data() + at, inBytes.size() - at, codePoint);
    if (length == 0) {
      // Only the one byte is consumed, so decoding can pick up again at the next. For E9 41 the
      // lead asks for three bytes and two are there: E9 becomes U+00E9 and 41 is then read as A.
      ioUnits.push_back(inBytes[at]);
      ++at;
    } else {
      AppendCodePoint(ioUnits, codePoint);
      at += length;
    }
  }
}

// UTF-8 of UTF-16 units. A lone unit U+DC80..U+DCFF stands for a file
// name's byte that is not UTF-8 (platform/PlatformFileNames.h) and gives
// that byte; any other lone surrogate gives U+FFFD.
void AppendUTF8(std::string& ioBytes, const UniChar* inUnits, int inCount) {
  for (int i = 0; i < inCount; ++i) {
    uint32_t c = inUnits[i];
    // Pairs are tested first. The low half of a proper pair can lie in the range that the next
    // branch takes for a raw file name byte, and skipping it here keeps it from being seen alone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < inCount && inUnits[i + 1] >= 0xDC00 && inUnits[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (inUnits[i + 1] - 0xDC00);
      ++i;
    } else if (c >= platform::kEscapedByteBase + 0x80 && c <= platform::kEscapedByteBase + 0xFF) {
      ioBytes += static_cast<char>(c - platform::kEscapedByteBase);
      // The raw byte is complete as it stands; going on to the code below would encode it as a
      // character.
      continue;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      ioBytes += static_cast<char>(c);
    } else if (c < 0x800) {
      ioBytes += static_cast<char>(0xC0 | (c >> 6));
      ioBytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      ioBytes += static_cast<char>(0xE0 | (c >> 12));
      ioBytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      ioBytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      ioBytes += static_cast<char>(0xF0 | (c >> 18));
      ioBytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      ioBytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      ioBytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

// 1-based position of the first unit c in [inFrom, inTo), 0 when absent.
int FindUnit(const VString& inText, UniChar inUnit, int inFrom, int inTo) {
  const UniChar* s = inText.GetCPointer();
  for (int i = std::max(inFrom, 1); i < inTo && i <= inText.GetLength(); ++i)
    if (s[i - 1] == inUnit) return i;
  return 0;
}

bool BeginsWith(const VString& inText, const char* inASCII) {
  const std::string_view prefix(inASCII);
  if (static_cast<size_t>(inText.GetLength()) < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (inText.GetCPointer()[i] != static_cast<unsigned char>(prefix[i])) return false;
  return true;
}

bool EndsWithUnit(const VString& inText, UniChar inUnit) {
  return inText.GetLength() > 0 && inText.GetCPointer()[inText.GetLength() - 1] == inUnit;
}

// The path of a file URL decoded as the bytes it names: escapes give their
// bytes, other units their own (a file name's escaped byte its byte), and
// the whole reads back as a file name text, not normalised. So a name that
// is not UTF-8 and a decomposed one come back as they were. False, with
// the text unchanged, when a unit has no byte form.
bool DecodeFilePath(VString& ioText) {
  const UniChar* units = ioText.GetCPointer();
  const int count = ioText.GetLength();
  std::string bytes;
  int plain = 0;  // where the units not yet converted begin
  // Converts the units from plain up to inEnd. Stretches between escapes are handed over whole, so
  // that units which belong together, such as a surrogate pair, are not split.
  auto appendPlain = [&](int inEnd) {
    return platform::AppendFileNameBytes(reinterpret_cast<const char16_t*>(units + plain),
                                         static_cast<size_t>(inEnd - plain), bytes);
  };
  for (int i = 0; i < count;) {
    const int byte = EscapedByte(units, count, i);
    if (byte < 0) {
      ++i;
      continue;
    }
    // Pending plain units go out before the escape's byte to keep the bytes in order. Returning
    // here leaves ioText as it was, since it is written only after the last conversion succeeded.
    if (!appendPlain(i)) return false;
    bytes.push_back(static_cast<char>(byte));
    i += 3;
    plain = i;
  }
  if (!appendPlain(count)) return false;
  // The bytes become text only once all are collected, because a multi-byte character may be made
  // of several escapes, or of escapes next to plain units.
  std::u16string text;
  platform::AppendFileNameText(bytes.data(), bytes.size(), text);
  ioText.FromUniString(reinterpret_cast<const UniChar*>(text.data()), static_cast<int>(text.size()));
  return true;
}

// Decode works in place, so the setters use this to leave the caller's text alone.
VString DecodedIf(const VString& inText, bool inEncoded) {
  VString text(inText);
  if (inEncoded) VURL::Decode(text);
  return text;
}

}  // namespace

// ---------------------------------------------------------------- construction

VURL::VURL(const VString& inURL, bool inEncoded) { FromString(inURL, inEncoded); }

VURL::VURL(const VString& inPath, EURLPathStyle inStyle, const VString& inPrefix) {
  FromFilePath(inPath, inStyle, inPrefix);
}

VURL::VURL(const VFilePath& inPath) { FromFilePath(inPath); }

VURL::VURL(const VFolder& inFolder, const VString& inRelativePath, EURLPathStyle inStyle) {
  FromRelativePath(inFolder, inRelativePath, inStyle);
}

void VURL::FromURL(const VURL& inOther) {
  if (this != &inOther) *this = inOther;
}

// Leaves fValid false, so _SetPart refuses edits afterwards. This differs from FromString with an
// empty text, which the parser counts as valid.
void VURL::Clear() {
  fURL.Clear();
  fEncodedURL.Clear();
  for (URLPart& part : fParts) part = URLPart();
  fValid = false;
}

void VURL::FromString(const VString& inURL, bool inEncoded) {
  fURL = inURL;
  // The given text is kept for GetAbsoluteURL to return unchanged, which avoids decoding and
  // escaping it again. It must be judged before _DecodeParts rewrites fURL, and a text with unsafe
  // characters has to be rebuilt on request instead.
  if (inEncoded && _ContainsOnlySafeCharacters(inURL))
    fEncodedURL = inURL;
  else
    fEncodedURL.Clear();
  _Parse(false);
  if (inEncoded) _DecodeParts();
}

void VURL::FromString(const VString& inURL, const VString& inBase, bool inEncoded) {
  static const VString kSchemeMark("://");
  if (inURL.FindRawString(kSchemeMark) > 0 || inBase.IsEmpty()) {
    FromString(inURL, inEncoded);
    return;
  }
  VString text(inBase);
  const bool slashAfterBase = EndsWithUnit(inBase, '/');
  const bool slashBeforeURL = inURL.GetLength() > 0 && inURL.GetCPointer()[0] == '/';
  if (!slashAfterBase && !slashBeforeURL) text.AppendUniChar('/');
  if (slashAfterBase && slashBeforeURL)
    text.AppendUniChars(inURL.GetCPointer() + 1, inURL.GetLength() - 1);
  else
    text.AppendString(inURL);
  FromString(text, inEncoded);
}

void VURL::FromFilePath(const VString& inPath, EURLPathStyle inStyle, const VString& inPrefix) {
  VString path(inPath);
  if (inStyle == URLWindowsStyle)
    WIN_to_POSIX(path);
  else if (inStyle == URLHfsStyle)
    HFS_to_POSIX(path, true);
  // Drops both slashes of a leading pair; the line that tests for a leading '/' then puts a single
  // one back. "//a/b" thus follows the prefix as "/a/b".
  if (BeginsWith(path, "//")) path.Remove(1, 2);
  fURL = inPrefix;
  if (!BeginsWith(path, "/")) fURL.AppendUniChar('/');
  fURL.AppendString(path);
  fEncodedURL.Clear();
  // Parsed as a file URL: '#', '?' and ';' are ordinary characters in a file name and must stay in
  // the path.
  _Parse(true);
}

void VURL::FromFilePath(const VFilePath& inPath) {
  VString posix;
  inPath.GetPosixPath(posix);
  if (posix.IsEmpty()) {
    Clear();
    return;
  }
  if (BeginsWith(posix, "//")) {
    fURL = "file:";
  } else {
    fURL = "file://";
    if (!BeginsWith(posix, "/")) fURL.AppendUniChar('/');
  }
  fURL.AppendString(posix);
  fEncodedURL.Clear();
  _Parse(true);
}

// Windows separators are converted here because VFilePath is given a POSIX or native style; an HFS
// path goes to it unconverted as native. The absolute path that results takes the same way as
// other file paths.
void VURL::FromRelativePath(const VFolder& inFolder, const VString& inRelativePath, EURLPathStyle inStyle) {
  VString relative(inRelativePath);
  FilePathStyle style = PosixPathStyle;
  if (inStyle == URLHfsStyle)
    style = NativePathStyle;
  else if (inStyle == URLWindowsStyle)
    WIN_to_POSIX(relative);
  FromFilePath(VFilePath(inFolder.GetPath(), relative, style, false));
}

// ---------------------------------------------------------------- parsing

bool VURL::_BuildURLArray(const VString& inText, bool inIsFileURL, URLPart outParts[kPartCount]) {
  for (int i = 0; i < kPartCount; ++i) outParts[i] = URLPart();
  const int length = inText.GetLength();
  // An empty text is valid with no parts set, so the setters can build a URL up from it.
  if (length == 0) return true;
  const UniChar* s = inText.GetCPointer();

  bool valid = true;
  int pathStart = 1;
  static const VString kSchemeMark("://");
  const int mark = inText.FindRawString(kSchemeMark);
  bool hasScheme = mark > 0;
  for (int i = 1; hasScheme && i < mark; ++i)
    if (s[i - 1] == '/' || s[i - 1] == ':') hasScheme = false;
  if (!hasScheme) {
    valid = false;
  } else {
    outParts[URLPartScheme] = {1, mark - 1};
    const int netStart = mark + 3;
    const int slash = FindUnit(inText, '/', netStart, length + 1);
    if (slash == 0) {
      outParts[URLPartNetLocation] = {netStart, length + 1 - netStart};
      pathStart = length + 1;
      valid = false;
    } else {
      outParts[URLPartNetLocation] = {netStart, slash - netStart};
      pathStart = slash + 1;
    }
  }

  int pathEnd = length + 1;
  if (!inIsFileURL && pathStart <= length) {
    // The fragment is everything after the first '#': a ';' or '?' in it
    // opens nothing.
    const int hash = FindUnit(inText, '#', pathStart, length + 1);
    const int limit = hash > 0 ? hash : length + 1;
    const int semicolon = FindUnit(inText, ';', pathStart, limit);
    const int question = FindUnit(inText, '?', pathStart, limit);
    if (semicolon > 0) {
      // Parameters and query may come in either order, and each ends where the other begins if
      // that one comes later. In "p?q;x" the query is "q" and the parameters are "x"; in "p;x?q"
      // it is the other way round.
      const int end = question > semicolon ? question : limit;
      outParts[URLPartParameters] = {semicolon + 1, end - semicolon - 1};
      pathEnd = std::min(pathEnd, semicolon);
    }
    if (question > 0) {
      const int end = semicolon > question ? semicolon : limit;
      outParts[URLPartQuery] = {question + 1, end - question - 1};
      pathEnd = std::min(pathEnd, question);
    }
    if (hash > 0) {
      outParts[URLPartFragment] = {hash + 1, length - hash};
      pathEnd = std::min(pathEnd, hash);
    }
  }
  // The path ends at the earliest delimiter found, which the std::min calls above have worked out.
  // Its range is set even when it is empty, as GetResourceSpecifier starts from its end.
  outParts[URLPartPath] = {pathStart, pathEnd - pathStart};
  return valid;
}

void VURL::_Parse(bool inIsFileURL) { fValid = _BuildURLArray(fURL, inIsFileURL, fParts); }

// Unescapes the parts inside fURL and keeps the ranges in step. It relies on ranges found in the
// still encoded text, so it must run once, directly after _Parse; a second pass would turn a
// decoded "%41" that came from "%2541" into "A".
void VURL::_DecodeParts() {
  // The path of a file URL names bytes: decoded as a file name.
  const bool isFile = _IsFileScheme();
  for (int part = URLPartFragment; part >= URLPartScheme; --part) {
    if (!_Has(static_cast<EURLParts>(part))) continue;
    const URLPart here = fParts[part];
    VString original;
    fURL.GetSubString(here.fStart, here.fLength, original);
    VString text(original);
    if (!isFile || part != URLPartPath)
      Decode(text);
    else
      DecodeFilePath(text);
    if (text.EqualToStringRaw(original)) continue;
    // Usually negative: "a%20b" shrinks from five units to three, so parts behind it move by -2.
    const int change = text.GetLength() - here.fLength;
    fURL.Replace(text, here.fStart, here.fLength);
    fParts[part].fLength = text.GetLength();
    for (URLPart& other : fParts)
      if (other.fStart > here.fStart) other.fStart += change;
  }
}

// ---------------------------------------------------------------- reading

void VURL::_GetPart(VString& outText, EURLParts inPart) const {
  if (_Has(inPart))
    fURL.GetSubString(fParts[inPart].fStart, fParts[inPart].fLength, outText);
  else
    outText.Clear();
}

// Adds escaping to the plain getter. Encode leaves ';', '?' and '/' alone, so the ones that would
// end this part early are replaced afterwards. '#' needs no entry in the list, as Encode escapes
// it already.
void VURL::_GetPart(VString& outText, EURLParts inPart, bool inEncoded, bool inEscapeBrackets) const {
  _GetPart(outText, inPart);
  if (!inEncoded) return;
  Encode(outText, false, false, inEscapeBrackets, false);
  // A decoded part may hold the delimiter that would end it: escaped too,
  // the encoded text parses back into the same parts.
  const char* ends = inPart == URLPartNetLocation  ? "/"
                     : inPart == URLPartPath       ? ";?"
                     : inPart == URLPartParameters ? "?"
                     : inPart == URLPartQuery      ? ";"
                                                   : "";
  for (; *ends != 0; ++ends) {
    const UniChar end = static_cast<UniChar>(*ends);
    // The replacement takes three units, so the search resumes at + 3. In "a;b" the ';' at 2
    // becomes "%3B" and the search goes on at 5, the "b".
    for (int at = outText.FindUniChar(end); at > 0; at = outText.FindUniChar(end, at + 3)) {
      outText.SetUniChar(at, '%');
      outText.Insert(VString(end == '/' ? "2F" : end == ';' ? "3B" : "3F"), at + 1);
    }
  }
}

bool VURL::IsScheme(const VString& inScheme) const {
  VString scheme;
  GetScheme(scheme);
  return scheme.EqualToStringRaw(inScheme);
}

void VURL::GetNetworkLocation(VString& outNetLocation, bool inEncoded) const {
  _GetPart(outNetLocation, URLPartNetLocation, inEncoded, false);
}

void VURL::GetPath(VString& outPath, EURLPathStyle inStyle, bool inEncoded) const {
  _GetPart(outPath, URLPartPath, inEncoded, true);
  if (inStyle == URLWindowsStyle)
    POSIX_to_WIN(outPath);
  else if (inStyle == URLHfsStyle)
    POSIX_to_HFS(outPath);
}

void VURL::GetParameters(VString& outParameters, bool inEncoded) const {
  _GetPart(outParameters, URLPartParameters, inEncoded, true);
}

void VURL::GetQuery(VString& outQuery, bool inEncoded) const { _GetPart(outQuery, URLPartQuery, inEncoded, true); }

void VURL::GetFragment(VString& outFragment, bool inEncoded) const {
  _GetPart(outFragment, URLPartFragment, inEncoded, true);
}

void VURL::GetResourceSpecifier(VString& outSpecifier, bool inEncoded) const {
  outSpecifier.Clear();
  const URLPart& path = fParts[URLPartPath];
  int at = path.fStart + path.fLength;
  const int length = fURL.GetLength();
  if (path.fStart == 0 || at > length) return;
  if (!inEncoded) {
    fURL.GetSubString(at, length - at + 1, outSpecifier);
    return;
  }
  // Each part encoded, the delimiters between them kept.
  std::vector<EURLParts> parts;
  for (EURLParts part : {URLPartParameters, URLPartQuery, URLPartFragment})
    if (_Has(part)) parts.push_back(part);
  // The text is walked from left to right, so the parts must be in the order in which they stand,
  // which can differ from the order of the enumeration.
  std::sort(parts.begin(), parts.end(),
            [this](EURLParts inA, EURLParts inB) { return fParts[inA].fStart < fParts[inB].fStart; });
  VString text;
  for (EURLParts part : parts) {
    // Copies the units between the previous part and this one, which are delimiters. at is 1-based
    // and the pointer 0-based, hence the - 1.
    outSpecifier.AppendUniChars(fURL.GetCPointer() + at - 1, fParts[part].fStart - at);
    _GetPart(text, part, true, true);
    outSpecifier.AppendString(text);
    at = fParts[part].fStart + fParts[part].fLength;
  }
  if (at <= length) outSpecifier.AppendUniChars(fURL.GetCPointer() + at - 1, length - at + 1);
}

void VURL::GetLastPathComponent(VString& outName, bool inEncoded) const {
  VString path;
  _GetPart(path, URLPartPath);
  // A folder's closing '/' is dropped first, so "a/b/" gives "b" and not an empty name.
  if (EndsWithUnit(path, '/')) path.Truncate(path.GetLength() - 1);
  const int slash = path.FindUniChar('/', path.GetLength(), true);
  outName = slash > 0 ? path.After(slash) : path;
  if (inEncoded) Encode(outName, false, false, true, false);
}

void VURL::GetHostName(VString& outHost, bool inEncoded) const {
  VString netLocation;
  _GetPart(netLocation, URLPartNetLocation);
  ParseNetLocation(netLocation, nullptr, nullptr, &outHost, nullptr);
  if (inEncoded) Encode(outHost, false, false, true, false);
}

void VURL::GetPortNumber(VString& outPort, bool inEncoded) const {
  VString netLocation;
  _GetPart(netLocation, URLPartNetLocation);
  ParseNetLocation(netLocation, nullptr, nullptr, nullptr, &outPort);
  if (inEncoded) Encode(outPort, false, false, true, false);
}

void VURL::GetUserName(VString& outUser, bool inEncoded) const {
  VString netLocation;
  _GetPart(netLocation, URLPartNetLocation);
  ParseNetLocation(netLocation, &outUser, nullptr, nullptr, nullptr);
  if (inEncoded) Encode(outUser, false, false, true, false);
}

void VURL::GetPassword(VString& outPassword, bool inEncoded) const {
  VString netLocation;
  _GetPart(netLocation, URLPartNetLocation);
  ParseNetLocation(netLocation, nullptr, &outPassword, nullptr, nullptr);
  if (inEncoded) Encode(outPassword, false, false, true, false);
}

// Gives 0 when there is no port and -1 when the text is not a decimal number up to 65535.
int32_t VURL::GetPortNumber() const {
  VString port;
  GetPortNumber(port, false);
  if (port.IsEmpty()) return 0;
  // Five digits are enough for 65535, and the limit keeps the sum below from overflowing int32_t.
  // Leading zeros count, so "000080" is refused.
  if (port.GetLength() > 5) return -1;
  int32_t number = 0;
  for (int i = 0; i < port.GetLength(); ++i) {
    const UniChar c = port.GetCPointer()[i];
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number > 65535 ? -1 : number;
}

// Splits "user:password@host:port"; callers pass nullptr for pieces they do not want. In
// "u:p@h:80" the '@' is at 4, so the user information is the units [0, 3) and the host starts at
// index 4. The ':' at index 5 then gives host "h" and port "80".
void VURL::ParseNetLocation(const VString& inNetLocation, VString* outUser, VString* outPassword,
                            VString* outHost, VString* outPort) {
  const int length = inNetLocation.GetLength();
  const UniChar* s = inNetLocation.GetCPointer();
  // The last '@' divides, so a password may hold one itself. Below, the first ':' divides user
  // from password, which lets the password hold further colons.
  const int at = inNetLocation.FindUniChar('@', length, true);
  // [0, userEnd) user information; [hostStart, length) host and port.
  const int userEnd = at > 0 ? at - 1 : 0;
  const int hostStart = at > 0 ? at : 0;

  int colon = 0;
  for (int i = 0; i < userEnd && colon == 0; ++i)
    if (s[i] == ':') colon = i + 1;
  if (outUser != nullptr) outUser->FromUniString(s, colon > 0 ? colon - 1 : userEnd);
  if (outPassword != nullptr) {
    if (colon > 0)
      outPassword->FromUniString(s + colon, userEnd - colon);
    else
      outPassword->Clear();
  }

  int hostBegin = hostStart, hostEnd = length, portBegin = length;
  // A bracketed host holds colons of its own, so the port is looked for after the ']'.
  // "[::1]:8080" gives host "::1", without the brackets, and port "8080".
  if (hostStart < length && s[hostStart] == '[') {
    hostBegin = hostStart + 1;
    int close = hostBegin;
    while (close < length && s[close] != ']') ++close;
    hostEnd = close;
    if (close < length) {
      int portColon = close + 1;
      while (portColon < length && s[portColon] != ':') ++portColon;
      if (portColon < length) portBegin = portColon + 1;
    }
  } else {
    // When no ':' is found the host keeps its full length and portBegin stays at length, which
    // makes the port empty.
    int last = length - 1;
    while (last >= hostStart && s[last] != ':') --last;
    if (last >= hostStart) {
      hostEnd = last;
      portBegin = last + 1;
    }
  }
  if (outHost != nullptr) outHost->FromUniString(s + hostBegin, hostEnd - hostBegin);
  if (outPort != nullptr) outPort->FromUniString(s + portBegin, length - portBegin);
}

void VURL::GetAbsoluteURL(VString& outURL, bool inEncoded) const {
  if (!inEncoded || fURL.EqualToUSASCIICString("about:blank")) {
    outURL = fURL;
    return;
  }
  if (!fEncodedURL.IsEmpty()) {
    outURL = fEncodedURL;
    return;
  }
  outURL.Clear();
  VString part;
  if (fParts[URLPartNetLocation].fStart > 0) {
    GetScheme(part);
    outURL.AppendString(part);
    outURL.AppendCString("://");
    GetNetworkLocation(part, true);
    outURL.AppendString(part);
    outURL.AppendUniChar('/');
  }
  _GetPart(part, URLPartPath, true, true);
  outURL.AppendString(part);
  static const struct {
    EURLParts fPart;
    UniChar fDelimiter;
  } kTail[] = {{URLPartQuery, '?'}, {URLPartParameters, ';'}, {URLPartFragment, '#'}};
  for (const auto& tail : kTail) {
    _GetPart(part, tail.fPart, true, true);
    if (part.IsEmpty()) continue;
    outURL.AppendUniChar(tail.fDelimiter);
    outURL.AppendString(part);
  }
}

void VURL::GetRelativeURL(VString& outURL, bool inEncoded) const {
  if (!inEncoded) {
    outURL = fURL;
    return;
  }
  VString parts[kPartCount];
  for (int part = 0; part < kPartCount; ++part) _GetPart(parts[part], static_cast<EURLParts>(part), true, true);
  outURL = _Assemble(parts, nullptr);
}

bool VURL::_IsFileScheme() const {
  VString scheme;
  GetScheme(scheme);
  return scheme.EqualToString(VString("file"), false);
}

bool VURL::GetFilePath(VFilePath& outPath) const {
  // A text without a scheme is accepted and its path taken as a file path; a scheme other than the
  // file one clears the result.
  if (_Has(URLPartScheme) && !_IsFileScheme()) {
    outPath.Clear();
    return false;
  }
  VString path;
  _GetPart(path, URLPartPath);
  // The '/' after the network location is not part of the stored path, so it is put back to make
  // the path a full one.
  if (!BeginsWith(path, "/")) path.Insert('/', 1);
  outPath.FromFullPath(path, PosixPathStyle);
  return outPath.IsValid();
}

// True when the path has no '/' or its first one is its last unit: "", "a" and "a/" are roots,
// "a/b" is not.
bool VURL::IsRoot() const {
  VString path;
  _GetPart(path, URLPartPath);
  const int slash = path.FindUniChar('/');
  return slash == 0 || slash == path.GetLength();
}

// ---------------------------------------------------------------- editing

VString VURL::_Assemble(const VString (&inTexts)[kPartCount], URLPart* outParts) {
  URLPart parts[kPartCount];
  VString text;
  auto append = [&](EURLParts inPart) {
    parts[inPart] = {text.GetLength() + 1, inTexts[inPart].GetLength()};
    text.AppendString(inTexts[inPart]);
  };
  if (!inTexts[URLPartScheme].IsEmpty()) {
    append(URLPartScheme);
    text.AppendCString("://");
    // Without network location the '/' that ends it follows at once.
    parts[URLPartNetLocation].fStart = text.GetLength() + 1;
    if (inTexts[URLPartNetLocation].IsEmpty()) text.AppendUniChar('/');
  }
  if (!inTexts[URLPartNetLocation].IsEmpty()) {
    append(URLPartNetLocation);
    text.AppendUniChar('/');
  }
  // Appended without a test for empty, so the path has a position even when it holds nothing.
  append(URLPartPath);
  static const struct {
    EURLParts fPart;
    UniChar fDelimiter;
  } kTail[] = {{URLPartParameters, ';'}, {URLPartQuery, '?'}, {URLPartFragment, '#'}};
  for (const auto& tail : kTail) {
    if (inTexts[tail.fPart].IsEmpty()) continue;
    text.AppendUniChar(tail.fDelimiter);
    append(tail.fPart);
  }
  if (outParts != nullptr)
    for (int part = 0; part < kPartCount; ++part) outParts[part] = parts[part];
  return text;
}

// The common way of the setters. An object that is not valid ignores the change silently, and
// inValue must already be decoded. The other parts are copied out before fURL is overwritten, as
// their ranges refer to the old text.
void VURL::_SetPart(const VString& inValue, EURLParts inPart) {
  if (!fValid) return;
  VString texts[kPartCount];
  for (int part = 0; part < kPartCount; ++part) {
    if (part == inPart)
      texts[part] = inValue;
    else
      _GetPart(texts[part], static_cast<EURLParts>(part));
  }
  // The kept encoded text describes the URL before the change, and GetAbsoluteURL would go on
  // returning it.
  fEncodedURL.Clear();
  fURL = _Assemble(texts, fParts);
  // The parts are where they were written, even when a decoded one holds a
  // delimiter; the verdict is the parser's.
  URLPart parsed[kPartCount];
  fValid = _BuildURLArray(fURL, false, parsed);
}

void VURL::SetScheme(const VString& inScheme) { _SetPart(inScheme, URLPartScheme); }

void VURL::SetNetWorkLocation(const VString& inNetLocation, bool inEncoded) {
  _SetPart(DecodedIf(inNetLocation, inEncoded), URLPartNetLocation);
}

void VURL::SetParameters(const VString& inParameters, bool inEncoded) {
  _SetPart(DecodedIf(inParameters, inEncoded), URLPartParameters);
}

void VURL::SetQuery(const VString& inQuery, bool inEncoded) { _SetPart(DecodedIf(inQuery, inEncoded), URLPartQuery); }

void VURL::SetFragment(const VString& inFragment, bool inEncoded) {
  _SetPart(DecodedIf(inFragment, inEncoded), URLPartFragment);
}

void VURL::SetRelativePath(const VString& inPath, EURLPathStyle inStyle, bool inEncoded) {
  VString path = DecodedIf(inPath, inEncoded);
  if (inStyle == URLWindowsStyle)
    WIN_to_POSIX(path);
  else if (inStyle == URLHfsStyle)
    HFS_to_POSIX(path, true);
  // _Assemble writes the '/' between network location and path itself, so a leading one here would
  // be doubled.
  if (BeginsWith(path, "/")) path.Remove(1, 1);
  _SetPart(path, URLPartPath);
}

// Moves up one step: "a/b/" and "a/b" both become "a/". The closing '/' stays, which marks the
// result as a folder and lets ToSubFolder follow. False, with nothing changed, for a root or an
// invalid URL.
bool VURL::ToParent() {
  if (!fValid || IsRoot()) return false;
  VString path;
  _GetPart(path, URLPartPath);
  if (EndsWithUnit(path, '/')) path.Truncate(path.GetLength() - 1);
  const int slash = path.FindUniChar('/', path.GetLength(), true);
  if (slash == 0) return false;
  path.Truncate(slash);
  SetRelativePath(path, URLPosixStyle, false);
  return true;
}

// Returns a new object that the caller has to release, or nullptr when there is no parent; this
// URL is not changed.
VURL* VURL::RetainParent() const {
  VURL* parent = new VURL(*this);
  if (!parent->ToParent()) {
    delete parent;
    return nullptr;
  }
  return parent;
}

bool VURL::ToSubFolder(const VString& inName) {
  if (!fValid) return false;
  VString path;
  _GetPart(path, URLPartPath);
  // A path without a closing '/' names a file, which can have no subfolder. From "a/" and the name
  // "b" the path becomes "a/b/".
  if (!path.IsEmpty() && !EndsWithUnit(path, '/')) return false;
  path.AppendString(inName);
  if (!inName.IsEmpty() && !EndsWithUnit(inName, '/')) path.AppendUniChar('/');
  _SetPart(path, URLPartPath);
  return true;
}

// ---------------------------------------------------------------- texts

void VURL::Encode(VString& ioText, bool inKeepColon, bool inDecompose, bool inEscapeBrackets,
                  bool inKeepUnicodeEscapes) {
  const ByteSet& escaped = inEscapeBrackets ? kEscapeWithBrackets : kEscapeWithoutBrackets;
  if (inDecompose) ioText.Decompose();
  const UniChar* units = ioText.GetCPointer();
  const int count = ioText.GetLength();
  bool plain = true;
  // The test against 0x80 must come before the cast: U+0141 narrowed to a byte would be 0x41 and
  // pass for an A.
  for (int i = 0; i < count && plain; ++i) plain = units[i] < 0x80 && !escaped[static_cast<unsigned char>(units[i])];
  if (plain) return;

  std::string bytes;
  // One UTF-16 unit gives at most three bytes, and a surrogate pair four for its two units, so
  // this is enough room. One byte in turn gives at most three units below.
  bytes.reserve(static_cast<size_t>(count) * 3);
  AppendUTF8(bytes, units, count);
  std::vector<UniChar> out;
  out.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    const bool keep = (inKeepColon && byte == ':') ||
                      (inKeepUnicodeEscapes && byte == '\\' && i + 1 < bytes.size() && bytes[i + 1] == 'u');
    if (escaped[byte] && !keep) {
      out.push_back('%');
      out.push_back(static_cast<UniChar>(kHexDigits[byte >> 4]));
      out.push_back(static_cast<UniChar>(kHexDigits[byte & 0x0F]));
    } else {
      out.push_back(byte);
    }
  }
  ioText.FromUniString(out.data(), static_cast<int>(out.size()));
}

// The counterpart of Encode. Malformed escapes such as "%G1" stay as they are, and the result is
// composed even when nothing had to be unescaped.
void VURL::Decode(VString& ioText) {
  const UniChar* units = ioText.GetCPointer();
  const int count = ioText.GetLength();
  if (ioText.FindUniChar('%') == 0) {
    ioText.Compose();
    return;
  }
  std::vector<UniChar> out;
  out.reserve(static_cast<size_t>(count));
  std::vector<unsigned char> run;
  int i = 0;
  while (i < count) {
    int byte = EscapedByte(units, count, i);
    if (byte < 0) {
      out.push_back(units[i]);
      ++i;
      continue;
    }
    run.clear();
    // Neighbouring escapes are gathered before they are read as UTF-8, because "%C3%A9" is one
    // character and its bytes mean something else one by one.
    while (byte >= 0) {
      run.push_back(static_cast<unsigned char>(byte));
      i += 3;
      byte = i < count ? EscapedByte(units, count, i) : -1;
    }
    AppendDecodedRun(out, run);
  }
  ioText.FromUniString(out.data(), static_cast<int>(out.size()));
  ioText.Compose();
}

// '%' counts as safe wherever it stands; whether two digits follow is not checked here.
bool VURL::_ContainsOnlySafeCharacters(const VString& inText) {
  const UniChar* units = inText.GetCPointer();
  for (int i = 0; i < inText.GetLength(); ++i)
    if (units[i] > 127 || !kSafe[static_cast<unsigned char>(units[i])]) return false;
  return true;
}

// ---------------------------------------------------------------- path styles

void VURL::Convert(VString& ioPath, EURLPathStyle inFrom, EURLPathStyle inTo, bool inRelative) {
  if (inFrom == URLPosixStyle && inTo == URLWindowsStyle) {
    POSIX_to_WIN(ioPath);
  } else if (inFrom == URLPosixStyle && inTo == URLHfsStyle) {
    POSIX_to_HFS(ioPath);
  } else if (inFrom == URLWindowsStyle && inTo == URLPosixStyle) {
    WIN_to_POSIX(ioPath);
  } else if (inFrom == URLHfsStyle && inTo == URLPosixStyle) {
    HFS_to_POSIX(ioPath, inRelative);
  }
}

// A full path is first given to XMacFile; if that does not succeed, or the path is relative, the
// text is rewritten step by step. There "a/b" becomes "a:b" and "a/../b" becomes "a::b", as an
// extra ':' in HFS means one level up.
void VURL::POSIX_to_HFS(VString& ioPath) {
  const int length = ioPath.GetLength();
  if (length == 0 || ioPath.IsNull()) return;
  const UniChar* s = ioPath.GetCPointer();
  if (s[0] == '/') {
    std::string bytes;
    VString native;
    if (XMacFile::GetPosixBytesFromText(ioPath, bytes) && XMacFile::PosixFullPathToHFS(bytes.c_str(), true, native)) {
      ioPath = native;
      return;
    }
  }
  VString out;
  // Colons owed but not yet written. They are held back until a name or the end follows, so that
  // "." steps and repeated slashes can be dropped in between.
  int pending = 0;
  bool atStart = true;  // at the start of the text or after a '/'
  int i = 0;
  // Tells whether a whole step of inDots dots stands at inAt. The check for a '/' or the end
  // behind it keeps names such as ".b" or "..c" from being taken for steps.
  auto isStep = [&](int inAt, int inDots) {
    for (int k = 0; k < inDots; ++k)
      if (inAt + k >= length || s[inAt + k] != '.') return false;
    return inAt + inDots == length || s[inAt + inDots] == '/';
  };
  while (i < length) {
    const UniChar c = s[i];
    if (atStart && isStep(i, 1)) {
      // Skips the "." and the '/' after it, if there is one. atStart stays true, because the next
      // unit again begins a step.
      i += i + 1 < length ? 2 : 1;
      continue;
    }
    if (c == '/') {
      // A '/' right after another separator adds no step.
      if (i == 0 || s[i - 1] != '/') ++pending;
      ++i;
      atStart = true;
      continue;
    }
    if (atStart && isStep(i, 2)) {
      ++pending;
      i += i + 2 < length ? 3 : 2;
      continue;
    }
    for (; pending > 0; --pending) out.AppendUniChar(':');
    // ':' and '/' trade places: each is the separator in one style and an ordinary name character
    // in the other. HFS_to_POSIX swaps them back.
    out.AppendUniChar(c == ':' ? '/' : c);
    atStart = false;
    ++i;
  }
  for (; pending > 0; --pending) out.AppendUniChar(':');
  ioPath = out;
}

void VURL::HFS_to_POSIX(VString& ioPath, bool inRelative) {
  if (ioPath.IsEmpty() || ioPath.IsNull()) return;
  if (!inRelative) {
    VString posix;
    XMacFile::HFSFullPathToPosix(ioPath, posix);
    ioPath = posix;
    return;
  }
  static const UniChar kParent[] = {'.', '.', '/'};
  VString out;
  const UniChar* s = ioPath.GetCPointer();
  const int length = ioPath.GetLength();
  int run = 0;
  bool wrote = false;
  // Turns a run of colons into POSIX steps: the first one separates and each further one goes up a
  // level. "a::b" has a run of 2 and gives "a/", "../" and "b". With nothing written yet the
  // separator is left out, so ":a" becomes the relative "a" and not "/a".
  auto flush = [&]() {
    if (run == 0) return;
    if (wrote) out.AppendUniChar('/');
    for (int k = 1; k < run; ++k) out.AppendUniChars(kParent, 3);
    run = 0;
  };
  for (int i = 0; i < length; ++i) {
    if (s[i] == ':') {
      ++run;
      continue;
    }
    flush();
    out.AppendUniChar(s[i] == '/' ? ':' : s[i]);
    wrote = true;
  }
  // Writes the colons at the end of the text, so the folder path "a:" becomes "a/".
  flush();
  ioPath = out;
}

}  // namespace qorv
