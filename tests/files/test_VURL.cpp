#include "files/VURL.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "files/VFilePath.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"
#include "tests/files/FileTestSupport.h"

using namespace qorv;
using qorv::testing::Show;
using qorv::testing::TextOfUnits;

namespace {

// The six parts of a URL, decoded, as UTF-8.
struct Parts {
  std::string fScheme, fNetLocation, fPath, fParameters, fQuery, fFragment;
  bool operator==(const Parts&) const = default;
};

Parts PartsOf(const VURL& inURL) {
  VString text;
  Parts parts;
  inURL.GetScheme(text);
  parts.fScheme = to_string(text);
  inURL.GetNetworkLocation(text, false);
  parts.fNetLocation = to_string(text);
  inURL.GetPath(text, URLPosixStyle, false);
  parts.fPath = to_string(text);
  inURL.GetParameters(text, false);
  parts.fParameters = to_string(text);
  inURL.GetQuery(text, false);
  parts.fQuery = to_string(text);
  inURL.GetFragment(text, false);
  parts.fFragment = to_string(text);
  return parts;
}

std::string Show(const Parts& inParts) {
  return "[" + inParts.fScheme + "][" + inParts.fNetLocation + "][" + inParts.fPath + "][" + inParts.fParameters +
         "][" + inParts.fQuery + "][" + inParts.fFragment + "]";
}

std::string Absolute(const VURL& inURL, bool inEncoded) {
  VString text;
  inURL.GetAbsoluteURL(text, inEncoded);
  return to_string(text);
}

std::string Decoded(const char* inText) {
  VString text(inText);
  VURL::Decode(text);
  return to_string(text);
}

VFilePath PosixPath(const char* inPosix) { return VFilePath(VString(inPosix), PosixPathStyle); }

}  // namespace

TEST(VURL, SplitsTextsIntoTheirParts) {
  struct Case {
    const char* fText;
    bool fValid;
    Parts fParts;
  };
  const Case cases[] = {
      // The examples of the URI syntax standard.
      {"ftp://ftp.is.co.za/rfc/rfc1808.txt", true, {"ftp", "ftp.is.co.za", "rfc/rfc1808.txt", "", "", ""}},
      {"http://www.ietf.org/rfc/rfc2396.txt", true, {"http", "www.ietf.org", "rfc/rfc2396.txt", "", "", ""}},
      {"ldap://[2001:db8::7]/c=GB?objectClass?one", true, {"ldap", "[2001:db8::7]", "c=GB", "", "objectClass?one", ""}},
      {"telnet://192.0.2.16:80/", true, {"telnet", "192.0.2.16:80", "", "", "", ""}},
      {"foo://example.com:8042/over/there?name=ferret#nose",
       true,
       {"foo", "example.com:8042", "over/there", "", "name=ferret", "nose"}},
      // Texts without "://" have no scheme: the whole text is their path.
      {"mailto:John.Doe@example.com", false, {"", "", "mailto:John.Doe@example.com", "", "", ""}},
      {"news:comp.infosystems.www.servers.unix", false, {"", "", "news:comp.infosystems.www.servers.unix", "", "", ""}},
      {"urn:example:animal:ferret:nose",
       false,
       {"", "", "urn:example:animal:ferret:nose", "", "", ""}},
      {"sch:x", false, {"", "", "sch:x", "", "", ""}},
      // A scheme holds no '/' nor ':'.
      {"a/b://c/d", false, {"", "", "a/b://c/d", "", "", ""}},
      {"a:b://c/d", false, {"", "", "a:b://c/d", "", "", ""}},
      // Nothing after the network location.
      {"sch://srv", false, {"sch", "srv", "", "", "", ""}},
      {"sch://", false, {"sch", "", "", "", "", ""}},
      {"sch://srv/", true, {"sch", "srv", "", "", "", ""}},
      {"", true, {}},
      {"://srv/x", true, {"", "srv", "x", "", "", ""}},
      {"file:///Users/me/", true, {"file", "", "Users/me/", "", "", ""}},
      // Parameters and query in either order.
      {"sch://srv/dir/f.txt;p?q#frag", true, {"sch", "srv", "dir/f.txt", "p", "q", "frag"}},
      {"sch://srv/a?q;p", true, {"sch", "srv", "a", "p", "q", ""}},
      {"sch://srv/a;p#f", true, {"sch", "srv", "a", "p", "", "f"}},
      // Everything after the first '#' is the fragment.
      {"sch://srv/a#f?q;p", true, {"sch", "srv", "a", "", "", "f?q;p"}},
      {"sch://srv/a?q#f#g", true, {"sch", "srv", "a", "", "q", "f#g"}},
      // Empty parts are absent.
      {"sch://srv/a?#", true, {"sch", "srv", "a", "", "", ""}},
  };
  for (const Case& c : cases) {
    VURL url(VString(c.fText), false);
    EXPECT_EQ(url.IsValid(), c.fValid) << c.fText;
    EXPECT_EQ(PartsOf(url), c.fParts) << c.fText << " gave " << Show(PartsOf(url));
    EXPECT_EQ(Absolute(url, false), c.fText);
  }
}

TEST(VURL, SplitsNetworkLocationsAndRefusesBadPorts) {
  struct Case {
    const char* fNetLocation;
    const char* fUser;
    const char* fPassword;
    const char* fHost;
    const char* fPort;
    int32_t fPortNumber;
  };
  const Case cases[] = {
      {"srv", "", "", "srv", "", 0},
      {"srv:8080", "", "", "srv", "8080", 8080},
      {"srv:", "", "", "srv", "", 0},
      {"srv:0", "", "", "srv", "0", 0},
      {"srv:65535", "", "", "srv", "65535", 65535},
      {"srv:65536", "", "", "srv", "65536", -1},
      {"srv:99999", "", "", "srv", "99999", -1},
      {"srv:4294967376", "", "", "srv", "4294967376", -1},
      {"srv:8a0", "", "", "srv", "8a0", -1},
      {"srv: 80", "", "", "srv", " 80", -1},
      {"srv:-1", "", "", "srv", "-1", -1},
      {"me:secret@[::1]:8080", "me", "secret", "::1", "8080", 8080},
      {"[2001:db8::7]", "", "", "2001:db8::7", "", 0},
      {"[::1", "", "", "::1", "", 0},
      {"me@srv", "me", "", "srv", "", 0},
      {"me:@srv", "me", "", "srv", "", 0},
      // A decoded password may hold '@': the host follows the last one.
      {"me:p@ss@srv:21", "me", "p@ss", "srv", "21", 21},
  };
  for (const Case& c : cases) {
    VURL url(VString("sch://") + VString(c.fNetLocation) + VString("/x"), false);
    VString user, password, host, port;
    url.GetUserName(user, false);
    url.GetPassword(password, false);
    url.GetHostName(host, false);
    url.GetPortNumber(port, false);
    EXPECT_EQ(to_string(user), c.fUser) << c.fNetLocation;
    EXPECT_EQ(to_string(password), c.fPassword) << c.fNetLocation;
    EXPECT_EQ(to_string(host), c.fHost) << c.fNetLocation;
    EXPECT_EQ(to_string(port), c.fPort) << c.fNetLocation;
    EXPECT_EQ(url.GetPortNumber(), c.fPortNumber) << c.fNetLocation;
  }
}

TEST(VURL, DecodesOnlyWellFormedEscapes) {
  struct Case {
    const char* fText;
    const char* fDecoded;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"%41%42c", "ABc"},
      {"%e9t%C3%A9", "\u00E9t\u00E9"},
      {"%F0%9F%98%80", "\U0001F600"},
      // Bytes that are no part of a UTF-8 sequence read as ISO-8859-1.
      {"%C3", "\u00C3"},
      {"%C3%28", "\u00C3("},
      {"%E9%E8", "\u00E9\u00E8"},
      {"%C0%AF", "\u00C0\u00AF"},
      {"%ED%A0%80", "\u00ED\u00A0\u0080"},
      // Anything else is copied as it is, NUL escapes included.
      {"100%", "100%"},
      {"%", "%"},
      {"%4", "%4"},
      {"a%2", "a%2"},
      {"%zz%4g%g4", "%zz%4g%g4"},
      {"%%41", "%A"},
      {"%00", "%00"},
      {"a%00b%41", "a%00bA"},
      {"e%CC%81", "e\u0301"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.fText), c.fDecoded) << c.fText;
}

TEST(VURL, EncodesWhatAURLMayNotCarry) {
  struct Case {
    VString fText;
    bool fBrackets;
    bool fKeepUnicodeEscapes;
    const char* fEncoded;
  };
  const Case cases[] = {
      {"a b/\u00E9", true, false, "a%20b/%C3%A9"},
      {"safe-._~:/?@!$&'()*+,;=", true, false, "safe-._~:/?@!$&'()*+,;="},
      {"<>\"#%{}|\\^`", true, false, "%3C%3E%22%23%25%7B%7D%7C%5C%5E%60"},
      {"[x]", true, false, "%5Bx%5D"},
      {"[x]", false, false, "[x]"},
      {"\t\x7F", true, false, "%09%7F"},
      {"\U0001F600", true, false, "%F0%9F%98%80"},
      {"a\\u00e9\\x", true, true, "a\\u00e9%5Cx"},
      {TextOfUnits(u"\xD800x"), true, false, "%EF%BF%BDx"},
      // A file name's byte that is not UTF-8 is encoded as that byte.
      {TextOfUnits(u"a\xDCFF\xDC80" u"b"), true, false, "a%FF%80b"},
      {TextOfUnits(u"\xDC7Fx"), true, false, "%EF%BF%BDx"},
      {"", true, false, ""},
  };
  for (const Case& c : cases) {
    VString text(c.fText);
    VURL::Encode(text, false, false, c.fBrackets, c.fKeepUnicodeEscapes);
    EXPECT_EQ(to_string(text), c.fEncoded) << Show(c.fText);
    // What was encoded decodes back, but for lone surrogates (the path of a
    // file URL decodes escaped bytes back: MakesFileURLsFromPathsAndBack).
    VURL::Decode(text);
    bool surrogate = false;
    for (int i = 0; i < c.fText.GetLength(); ++i) surrogate |= (c.fText.GetCPointer()[i] & 0xF800) == 0xD800;
    if (!surrogate) {
      EXPECT_EQ(Show(text), Show(c.fText));
    }
  }
}

TEST(VURL, TellsSafeTexts) {
  EXPECT_TRUE(VURL::_ContainsOnlySafeCharacters(VString("")));
  EXPECT_TRUE(VURL::_ContainsOnlySafeCharacters(VString("sch://u@h:1/a%20b;p?q=1&r#f[0]~")));
  for (const char* unsafe : {"a b", "a\"b", "a<b", "a{b", "a|b", "a\\b", "a^b", "a`b", "\u00E9", "a\tb"})
    EXPECT_FALSE(VURL::_ContainsOnlySafeCharacters(VString(unsafe))) << unsafe;
}

TEST(VURL, DecodesEachPartOfAnEncodedText) {
  VURL url(VString("sch://me%40x:p%3Aw@srv/a%20b/c%3Bd;p%3Fq?k%3Dv%26w#f%23g"), true);
  EXPECT_TRUE(url.IsValid());
  EXPECT_EQ(PartsOf(url), (Parts{"sch", "me@x:p:w@srv", "a b/c;d", "p?q", "k=v&w", "f#g"}))
      << Show(PartsOf(url));
  VString field;
  url.GetUserName(field, false);
  EXPECT_EQ(to_string(field), "me@x");
  url.GetPassword(field, false);
  EXPECT_EQ(to_string(field), "p:w");
  url.GetLastPathComponent(field, false);
  EXPECT_EQ(to_string(field), "c;d");
  // Kept as given, since every unit of it is safe.
  EXPECT_EQ(Absolute(url, true), "sch://me%40x:p%3Aw@srv/a%20b/c%3Bd;p%3Fq?k%3Dv%26w#f%23g");
}

TEST(VURL, KeepsTheEncodedTextUntilAPartChanges) {
  VURL url(VString("sch://srv/a%20b"), true);
  EXPECT_EQ(Absolute(url, false), "sch://srv/a b");
  EXPECT_EQ(Absolute(url, true), "sch://srv/a%20b");
  url.SetQuery(VString("q"), false);
  EXPECT_EQ(Absolute(url, true), "sch://srv/a%20b?q");

  // A text with units a URL may not carry is rebuilt from its parts.
  VURL unsafe(VString("sch://srv/a b%7Cc"), true);
  EXPECT_EQ(Absolute(unsafe, true), "sch://srv/a%20b%7Cc");

  // The rebuilt text writes the query before the parameters, which parses
  // back into the same parts.
  VURL plain(VString("sch://srv/a;p?q"), false);
  EXPECT_EQ(Absolute(plain, true), "sch://srv/a?q;p");
  VURL back(VString(Absolute(plain, true).c_str()), true);
  EXPECT_EQ(PartsOf(back), PartsOf(plain));

  VString relative;
  VURL spaced(VString("sch://h s/a b;c d?e f#g h"), false);
  spaced.GetRelativeURL(relative, true);
  EXPECT_EQ(to_string(relative), "sch://h%20s/a%20b;c%20d?e%20f#g%20h");
  spaced.GetResourceSpecifier(relative, true);
  EXPECT_EQ(to_string(relative), ";c%20d?e%20f#g%20h");
  spaced.GetResourceSpecifier(relative, false);
  EXPECT_EQ(to_string(relative), ";c d?e f#g h");
  VURL bare(VString("sch://srv/p"), false);
  bare.GetResourceSpecifier(relative, false);
  EXPECT_EQ(to_string(relative), "");
  // Decoded delimiters stay in their parts through edits, and are escaped
  // in the encoded text.
  VURL delimiters(VString("sch://a%2Fb@srv/x%3By%3Fz;p%3Fq?k%3Bv"), true);
  delimiters.SetFragment(VString("f"), false);
  EXPECT_EQ(PartsOf(delimiters), (Parts{"sch", "a/b@srv", "x;y?z", "p?q", "k;v", "f"})) << Show(PartsOf(delimiters));
  EXPECT_EQ(Absolute(delimiters, true), "sch://a%2Fb@srv/x%3By%3Fz?k%3Bv;p%3Fq#f");
  VURL reparsed(VString(Absolute(delimiters, true).c_str()), true);
  EXPECT_EQ(PartsOf(reparsed), PartsOf(delimiters)) << Show(PartsOf(reparsed));

  VURL blank(VString("about:blank"), false);
  EXPECT_EQ(Absolute(blank, true), "about:blank");
}

TEST(VURL, MakesFileURLsFromPathsAndBack) {
  // Paths are bytes: each comes back from its file URL, encoded or not,
  // byte for byte.
  struct Case {
    std::string fPosix;
    const char* fEncoded;
  };
  const Case cases[] = {
      {"/tmp/a#b", "file:///tmp/a%23b"},
      {"/tmp/a?b;c", "file:///tmp/a%3Fb%3Bc"},
      {"/tmp/x y/\u00E9t\u00E9", "file:///tmp/x%20y/%C3%A9t%C3%A9"},
      {"/tmp/100%/", "file:///tmp/100%25/"},
      {"/tmp/%41", "file:///tmp/%2541"},
      {"/", "file:///"},
      // Bytes that are not UTF-8 name themselves, not their ISO-8859-1
      // characters; a decomposed name stays decomposed.
      {"/tmp/bytes\xFF\xFE\xC3", "file:///tmp/bytes%FF%FE%C3"},
      {"/tmp/\xE9t\xE9/", "file:///tmp/%E9t%E9/"},
      {"/tmp/cafe\xCC\x81", "file:///tmp/cafe%CC%81"},
      {"/tmp/\xC3%C3\xA9", "file:///tmp/%C3%25C3%A9"},
  };
  auto pathBytes = [](const VURL& inURL) {
    VString part;
    inURL.GetPath(part, URLPosixStyle, false);
    std::string bytes;
    EXPECT_TRUE(XMacFile::GetPosixBytesFromText(part, bytes)) << Show(part);
    return "/" + bytes;
  };
  for (const Case& c : cases) {
    const std::string shown = qorv::testing::ShowBytes(c.fPosix);
    VFilePath path;
    XMacFile::GetFilePathFromPosixPath(c.fPosix.c_str(), c.fPosix.back() == '/', path);
    ASSERT_TRUE(path.IsValid()) << shown;
    VURL url(path);
    EXPECT_TRUE(url.IsValid()) << shown;
    EXPECT_EQ(Absolute(url, true), c.fEncoded) << shown;
    EXPECT_EQ(pathBytes(url), c.fPosix) << shown;
    VFilePath back;
    EXPECT_TRUE(url.GetFilePath(back)) << shown;
    EXPECT_EQ(Show(back.GetPath()), Show(path.GetPath())) << shown;
    // The encoded text read back names the same path.
    VURL reread(VString(c.fEncoded), true);
    EXPECT_EQ(pathBytes(reread), c.fPosix) << shown;
    EXPECT_TRUE(reread.GetFilePath(back)) << shown;
    EXPECT_EQ(Show(back.GetPath()), Show(path.GetPath())) << shown;
  }
  // Only a file URL's path reads as bytes: elsewhere a lone byte is an
  // ISO-8859-1 character.
  EXPECT_EQ(PartsOf(VURL(VString("sch://srv/%E9"), true)).fPath, "\u00E9");
  VString part;
  VURL(VString("FILE:///%E9"), true).GetPath(part, URLPosixStyle, false);
  EXPECT_EQ(Show(part), Show(TextOfUnits(u"\xDCE9")));

  VURL invalid{VFilePath()};
  EXPECT_FALSE(invalid.IsValid());
  EXPECT_EQ(Absolute(invalid, false), "");

  VFilePath path;
  EXPECT_FALSE(VURL(VString("sch://srv/x"), false).GetFilePath(path));
  EXPECT_FALSE(path.IsValid());
  EXPECT_TRUE(VURL(VString("FILE:///Users/me/"), false).GetFilePath(path));
  EXPECT_TRUE(path.IsFolder());
  VString posix;
  path.GetPosixPath(posix);
  EXPECT_EQ(to_string(posix), "/Users/me/");
}

TEST(VURL, MakesURLsFromPathTextsOfEachStyle) {
  struct Case {
    const char* fPath;
    EURLPathStyle fStyle;
    const char* fPrefix;
    const char* fText;
    const char* fURLPath;
  };
  const Case cases[] = {
      {"a/b c#d", URLPosixStyle, "http://srv", "http://srv/a/b c#d", "a/b c#d"},
      {"/a/b", URLPosixStyle, "http://srv", "http://srv/a/b", "a/b"},
      {"//a/b", URLPosixStyle, "http://srv", "http://srv/a/b", "a/b"},
      {"dir\\f.txt", URLWindowsStyle, "ftp://h", "ftp://h/dir/f.txt", "dir/f.txt"},
      {"Vol:a:b/c", URLHfsStyle, "ftp://h", "ftp://h/Vol/a/b:c", "Vol/a/b:c"},
  };
  for (const Case& c : cases) {
    VURL url(VString(c.fPath), c.fStyle, VString(c.fPrefix));
    EXPECT_EQ(Absolute(url, false), c.fText) << c.fPath;
    EXPECT_EQ(PartsOf(url).fPath, c.fURLPath) << c.fPath;
  }

  VFolder folder(PosixPath("/srv/data/"));
  struct Relative {
    const char* fRelative;
    EURLPathStyle fStyle;
    const char* fText;
  };
  const Relative relatives[] = {
      {"sub/f.txt", URLPosixStyle, "file:///srv/data/sub/f.txt"},
      {"sub\\f.txt", URLWindowsStyle, "file:///srv/data/sub/f.txt"},
      {"sub:f.txt", URLHfsStyle, "file:///srv/data/sub/f.txt"},
      {"../x/", URLPosixStyle, "file:///srv/x/"},
  };
  for (const Relative& r : relatives)
    EXPECT_EQ(Absolute(VURL(folder, VString(r.fRelative), r.fStyle), false), r.fText) << r.fRelative;
}

TEST(VURL, JoinsATextToItsBase) {
  struct Case {
    const char* fText;
    const char* fBase;
    const char* fJoined;
  };
  const Case cases[] = {
      {"f.txt", "sch://srv/dir", "sch://srv/dir/f.txt"},
      {"f.txt", "sch://srv/dir/", "sch://srv/dir/f.txt"},
      {"/f.txt", "sch://srv/dir", "sch://srv/dir/f.txt"},
      {"/f.txt", "sch://srv/dir/", "sch://srv/dir/f.txt"},
      {"other://x/y", "sch://srv/dir/", "other://x/y"},
      {"f.txt", "", "f.txt"},
  };
  for (const Case& c : cases) {
    VURL url;
    url.FromString(VString(c.fText), VString(c.fBase), false);
    EXPECT_EQ(Absolute(url, false), c.fJoined) << c.fText << " on " << c.fBase;
  }
}

TEST(VURL, EditsPartsAndMovesAlongThePath) {
  VURL url(VString("sch://srv/a/b/c.txt?q"), false);
  VString text;
  url.GetLastPathComponent(text, false);
  EXPECT_EQ(to_string(text), "c.txt");
  EXPECT_FALSE(url.IsRoot());
  EXPECT_FALSE(url.ToSubFolder(VString("d")));

  std::unique_ptr<VURL> parent(url.RetainParent());
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(Absolute(*parent, false), "sch://srv/a/b/?q");
  EXPECT_TRUE(parent->ToParent());
  EXPECT_EQ(Absolute(*parent, false), "sch://srv/a/?q");
  EXPECT_TRUE(parent->IsRoot());
  EXPECT_FALSE(parent->ToParent());
  EXPECT_EQ(std::unique_ptr<VURL>(parent->RetainParent()), nullptr);

  EXPECT_TRUE(parent->ToSubFolder(VString("d e")));
  EXPECT_EQ(Absolute(*parent, true), "sch://srv/a/d%20e/?q");
  EXPECT_TRUE(parent->ToSubFolder(VString("f/")));
  EXPECT_EQ(Absolute(*parent, false), "sch://srv/a/d e/f/?q");
  VURL root(VString("sch://srv/"), false);
  EXPECT_TRUE(root.ToSubFolder(VString("g")));
  EXPECT_EQ(Absolute(root, false), "sch://srv/g/");

  url.SetScheme(VString("other"));
  url.SetNetWorkLocation(VString("u%40v@h:1"), true);
  url.SetRelativePath(VString("\\x\\y z"), URLWindowsStyle, false);
  url.SetParameters(VString("p%3B"), true);
  url.SetFragment(VString("frag"), false);
  EXPECT_TRUE(url.IsValid());
  EXPECT_EQ(Absolute(url, false), "other://u@v@h:1/x/y z;p;?q#frag");
  url.GetUserName(text, false);
  EXPECT_EQ(to_string(text), "u@v");
  url.GetPath(text, URLWindowsStyle, true);
  EXPECT_EQ(to_string(text), "x\\y%20z");
  url.GetPath(text, URLHfsStyle, false);
  EXPECT_EQ(to_string(text), "x:y z");

  // Without a network location the scheme is followed by ":///".
  url.SetNetWorkLocation(VString(""), false);
  EXPECT_EQ(Absolute(url, false), "other:///x/y z;p;?q#frag");

  // Setters change nothing on a URL that does not parse.
  VURL broken(VString("sch://srv"), false);
  broken.SetQuery(VString("q"), false);
  broken.SetRelativePath(VString("p"), URLPosixStyle, false);
  EXPECT_EQ(Absolute(broken, false), "sch://srv");
  EXPECT_FALSE(broken.ToSubFolder(VString("x")));
  EXPECT_FALSE(broken.ToParent());
}
