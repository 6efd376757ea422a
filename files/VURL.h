#pragma once
// VURL: a URL text split into six parts, scheme, network location, path,
// parameters, query and fragment, by a small parser of the shape
// "scheme://netloc/path;params?query#fragment": the path starts after the
// '/' that ends the network location; parameters and query may come in
// either order; the fragment is everything after the first '#'. A text
// without "://" (or whose scheme would hold '/' or ':') has no scheme and is
// invalid; so is one with nothing after the network location ("sch://srv",
// while "sch://srv/" is valid); an empty text is valid with no parts. File
// URLs have no parameters, query or fragment: those characters stay in
// their paths.
//
// The text is held decoded: a URL given encoded has each part
// percent-decoded in place, and its encoded text is kept as it was only when
// every unit of it is a character a URL may carry. Part getters answer
// decoded texts, or re-encoded ones on request, in which the delimiters
// that would end the part are escaped too, so that encoded texts parse back
// into the same parts. Setters rebuild the text from the parts, each where
// it is written even when it holds a delimiter; on an invalid URL they
// change nothing.
//
// Decoding is strict: only '%' and two hexadecimal digits is an escape
// ("%00" is not: a NUL would cut the text wherever a path reads it); any
// other '%' is copied as it is. Runs of escapes read as UTF-8, and a byte
// that is no part of a UTF-8 sequence reads as ISO-8859-1, so "%C3%A9" and
// "%E9" both give "é". Ports are decimal digits up to 65535; anything else
// is refused (-1).
//
// File paths are bytes (platform/PlatformFileNames.h): the path of a
// "file" URL is decoded as the bytes it names, each escaped byte that is
// not UTF-8 giving back its escape unit and nothing normalised, and such a
// unit is encoded as its byte; so every name round-trips through the
// encoded text of a file URL.
//
// Also here: the path-style conversions between POSIX ('/'), the native ':'
// form ("HFS") and Windows ('\'), on which file paths rest.
//
// A URL is a value owned by one task; the static operations keep no state
// but constant tables and may be called from any task.

#include <cstdint>

#include "files/VFilePath.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class VFolder;

enum EURLParts : int32_t {
  URLPartScheme = 0,
  URLPartNetLocation = 1,
  URLPartPath = 2,
  URLPartParameters = 3,
  URLPartQuery = 4,
  URLPartFragment = 5
};

class VURL : public VObject {
 public:
  VURL() = default;
  VURL(const VURL& inOther) = default;
  VURL& operator=(const VURL& inOther) = default;
  // FromString.
  VURL(const VString& inURL, bool inEncoded);
  // FromFilePath of a path text.
  VURL(const VString& inPath, EURLPathStyle inStyle, const VString& inPrefix);
  // A "file" URL.
  explicit VURL(const VFilePath& inPath);
  VURL(const VFolder& inFolder, const VString& inRelativePath, EURLPathStyle inStyle);
  ~VURL() override = default;

  // ------------------------------------------------------------ setting
  void FromURL(const VURL& inOther);
  void Clear();
  // With inEncoded the parts are decoded once parsed.
  void FromString(const VString& inURL, bool inEncoded);
  // A text without "://" follows the base, with one '/' between them.
  void FromString(const VString& inURL, const VString& inBase, bool inEncoded);
  // The prefix (a scheme, "://" and a network location) followed by the
  // path in POSIX form, parsed as a file URL. The text is taken as it is
  // (not decoded).
  void FromFilePath(const VString& inPath, EURLPathStyle inStyle, const VString& inPrefix);
  // "file://" and the path's absolute POSIX form; invalid for an invalid
  // path.
  void FromFilePath(const VFilePath& inPath);
  // The relative path joined to the folder, then FromFilePath.
  void FromRelativePath(const VFolder& inFolder, const VString& inRelativePath, EURLPathStyle inStyle);

  // ------------------------------------------------------------ reading
  bool IsValid() const { return fValid; }
  // The decoded text (the one the part positions rest on).
  const VString& GetText() const { return fURL; }

  void GetScheme(VString& outScheme) const { _GetPart(outScheme, URLPartScheme); }
  // Unit by unit.
  bool IsScheme(const VString& inScheme) const;
  void GetNetworkLocation(VString& outNetLocation, bool inEncoded) const;
  // The path part (without the '/' that ends the network location), in the
  // style: Windows swaps '/' for '\', native converts as a relative path.
  void GetPath(VString& outPath, EURLPathStyle inStyle, bool inEncoded) const;
  void GetRelativePath(VString& outPath, EURLPathStyle inStyle, bool inEncoded) const {
    GetPath(outPath, inStyle, inEncoded);
  }
  void GetParameters(VString& outParameters, bool inEncoded) const;
  void GetQuery(VString& outQuery, bool inEncoded) const;
  void GetFragment(VString& outFragment, bool inEncoded) const;
  // Everything after the path, delimiters included; empty when nothing
  // follows it.
  void GetResourceSpecifier(VString& outSpecifier, bool inEncoded) const;
  // The last name of the path, a trailing '/' set aside.
  void GetLastPathComponent(VString& outName, bool inEncoded) const;
  // The fields of the network location (ParseNetLocation).
  void GetHostName(VString& outHost, bool inEncoded) const;
  void GetPortNumber(VString& outPort, bool inEncoded) const;
  void GetUserName(VString& outUser, bool inEncoded) const;
  void GetPassword(VString& outPassword, bool inEncoded) const;
  // 0 without a port; -1 for one that is not 1 to 5 digits up to 65535.
  int32_t GetPortNumber() const;
  // Without inEncoded the decoded text. With it: the text as it was given
  // encoded when that was kept, else one rebuilt from the encoded parts
  // (the query before the parameters).
  void GetAbsoluteURL(VString& outURL, bool inEncoded) const;
  // Without inEncoded the decoded text; with it, the text rebuilt from the
  // parts, each encoded.
  void GetRelativeURL(VString& outURL, bool inEncoded) const;
  // The native path of a URL without scheme or of scheme "file" (in any
  // case); false, with the path cleared, for any other scheme.
  bool GetFilePath(VFilePath& outPath) const;
  // The path has no '/' but at its end.
  bool IsRoot() const;

  // Splits "user:password@host:port" (a host between '[' and ']' may hold
  // ':'); null outputs are skipped. The user information ends at the last
  // '@', since a decoded password may hold one.
  static void ParseNetLocation(const VString& inNetLocation, VString* outUser, VString* outPassword,
                               VString* outHost, VString* outPort);

  // ------------------------------------------------------------ editing
  // Each rebuilds the text from the parts with the one given, and parses it
  // again; an encoded value is decoded first.
  void SetScheme(const VString& inScheme);
  void SetNetWorkLocation(const VString& inNetLocation, bool inEncoded);
  void SetParameters(const VString& inParameters, bool inEncoded);
  void SetQuery(const VString& inQuery, bool inEncoded);
  void SetFragment(const VString& inFragment, bool inEncoded);
  // The path in the style, converted to POSIX; a leading '/' is dropped,
  // since the path follows the network location's own.
  void SetRelativePath(const VString& inPath, EURLPathStyle inStyle, bool inEncoded);
  // The folder holding the path's last name, ending with '/'; false, with
  // no change, on a root.
  bool ToParent();
  // A new URL (the caller deletes it) moved to its parent; null on a root.
  VURL* RetainParent() const;
  // On a folder URL (a path ending with '/', or empty), the path of the
  // named folder in it, ending with '/'; false otherwise.
  bool ToSubFolder(const VString& inName);

  // ------------------------------------------------------------ texts
  // Percent-encodes the UTF-8 bytes of the text that a URL may not carry:
  // controls, bytes above 127, space and < > " # % { } | \ ^ `, and with
  // inEscapeBrackets [ and ]. inDecompose decomposes the text first;
  // inKeepUnicodeEscapes keeps "\u" as it is. ':' is never escaped. A file
  // name's escaped byte (U+DC80..U+DCFF alone) is encoded as that byte,
  // any other lone surrogate as U+FFFD.
  static void Encode(VString& ioText, bool inKeepColon, bool inDecompose, bool inEscapeBrackets,
                     bool inKeepUnicodeEscapes);
  // See above; the result goes through VString::Compose.
  static void Decode(VString& ioText);
  // Every unit is one of the 86 characters a URL text carries as it is
  // (letters, digits, "-._~", ":/?#[]@!$&'()*+,;=" and '%'); true when
  // empty.
  static bool _ContainsOnlySafeCharacters(const VString& inText);

  // ------------------------------------------------------------ path styles
  // Converts in place. POSIX <-> Windows swaps the separators; POSIX <->
  // native is below; the same style twice, and native <-> Windows, leave
  // the text unchanged. inRelative is read by native -> POSIX only.
  static void Convert(VString& ioPath, EURLPathStyle inFrom, EURLPathStyle inTo, bool inRelative);
  static void POSIX_to_WIN(VString& ioPath) { ioPath.Exchange('/', '\\'); }
  static void WIN_to_POSIX(VString& ioPath) { ioPath.Exchange('\\', '/'); }
  // An absolute POSIX path ('/' first) becomes its native path
  // (XMacFile::PosixFullPathToHFS). Otherwise, and when that fails, the
  // relative form: each name follows the ':' of the '/' before it, a ':' in
  // a name becomes '/', "." steps vanish and each ".." step is one more
  // ':', so "a/b/" gives "a:b:", "../a" ":a" and "a/../b" "a::b". A run of
  // '/' is one separator, as POSIX reads it. A failed absolute path so
  // begins with ':', which a full path refuses.
  static void POSIX_to_HFS(VString& ioPath);
  // Absolute: XMacFile::HFSFullPathToPosix. Relative: names joined by '/',
  // a '/' in a name written ':', and each run of n ':' after the first name
  // a '/' and n - 1 "../" ("a::b" gives "a/../b", ":" nothing).
  static void HFS_to_POSIX(VString& ioPath, bool inRelative);

 private:
  // A 1-based position in the text and a length; absent when either is 0.
  // The path's start is kept even when it is empty.
  struct URLPart {
    int32_t fStart = 0;
    int32_t fLength = 0;
  };
  static constexpr int kPartCount = 6;

  bool _Has(EURLParts inPart) const { return fParts[inPart].fStart > 0 && fParts[inPart].fLength > 0; }
  void _GetPart(VString& outText, EURLParts inPart) const;
  // The part, re-encoded on request with the escape set given.
  void _GetPart(VString& outText, EURLParts inPart, bool inEncoded, bool inEscapeBrackets) const;
  // Rebuilds the text with the part replaced; nothing on an invalid URL.
  void _SetPart(const VString& inValue, EURLParts inPart);
  // The text of the parts, each written only when not empty: scheme and
  // "://" (":///" without network location), network location and '/',
  // path, ';' parameters, '?' query, '#' fragment. outParts (when given)
  // gets where each part was written.
  static VString _Assemble(const VString (&inTexts)[6], URLPart* outParts);
  void _Parse(bool inIsFileURL);
  // The scheme is "file", in any case.
  bool _IsFileScheme() const;
  static bool _BuildURLArray(const VString& inText, bool inIsFileURL, URLPart outParts[kPartCount]);
  void _DecodeParts();

  URLPart fParts[kPartCount];
  VString fURL;
  VString fEncodedURL;
  bool fValid = false;
};

}  // namespace qorv
QORV_API_END
