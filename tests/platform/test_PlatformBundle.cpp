/*
 * Checks how a bundle's folder is found from the path of its program, and how the strings in its
 * property list are read. The list tests pass raw bytes to ParseInfoPlistStrings, which gives a
 * map of the top dictionary's string pairs, possibly empty, or no value when the bytes are
 * refused. Some lists are also read through the XML layer by the handler defined here, so that
 * both readers are held to one expected map. The main bundle path is state that outlasts a test,
 * so the tests that set it put it back with std::nullopt before they end.
 */
#include "platform/PlatformBundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/PlatformXML.h"
#include "runtime/VErrorContext.h"
#include "tests/platform/EntityExpansionSupport.h"
#include "xml_localization/IXMLHandler.h"
#include "xml_localization/VXMLParser.h"

namespace qorv::platform {
namespace {

TEST(PlatformBundle, BundleOfAnExecutable) {
  struct Case {
    const char* fExecutable;
    const char* fBundle;
  };
  // The path must end in a folder, Contents/MacOS and a program name. The near misses each break
  // one part: MacOSX is another name, a trailing slash leaves no program, and /Contents/MacOS/tool
  // has no folder in front of Contents.
  const Case cases[] = {
      {"/opt/My App.app/Contents/MacOS/My App", "/opt/My App.app"},
      {"/a/b/Tool.bundle/Contents/MacOS/tool", "/a/b/Tool.bundle"},
      {"/usr/bin/tool", ""},
      {"/a/Contents/MacOSX/tool", ""},
      {"/a/B.app/Contents/MacOS/", ""},
      {"/Contents/MacOS/tool", ""},
      {"tool", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BundlePathOfExecutable(c.fExecutable), c.fBundle) << c.fExecutable;
}

// The first check needs a path that no earlier test left set, and the last one shows that
// std::nullopt brings back the empty answer rather than keeping the path set before.
TEST(PlatformBundle, TestProgramsRunOutsideABundleUnlessTold) {
  EXPECT_EQ(GetMainBundlePath(), "");
  SetMainBundlePathForTests("/somewhere/Else.app");
  EXPECT_EQ(GetMainBundlePath(), "/somewhere/Else.app");
  SetMainBundlePathForTests(std::nullopt);
  EXPECT_EQ(GetMainBundlePath(), "");
}

// Several tests share this list. MemoryAllocator stands twice, first inside Nested and then at the
// top, so a search that takes the first match whatever its depth would answer "not at the top"
// instead of "qorv".
constexpr const char* kFullPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- written by hand -->
<dict>
	<key>CFBundleName</key>
	<string>Fish &amp; Chips &lt;3&gt; &quot;q&quot; &apos;a&apos;</string>
	<key>Empty</key>
	<string/>
	<key>Nested</key>
	<dict>
		<key>MemoryAllocator</key>
		<string>not at the top</string>
		<key>List</key>
		<array><integer>1</integer><true/><dict/></array>
	</dict>
	<key>Flag</key>
	<false/>
	<key>Chars</key>
	<string>&#65;&#x263A;&#x1F600;</string>
	<key>Raw</key>
	<string><![CDATA[<not> & parsed]]></string>
	<key>Lines</key>
	<string>a
b</string>
	<key>Spaced</key><string>  two words  </string>
	<key>MemoryAllocator</key>
	<string>qorv</string>
</dict>
</plist>
)";

TEST(PlatformBundle, ReadsTheStringsOfTheTopDictionary) {
  auto pairs = ParseInfoPlistStrings(kFullPlist);
  ASSERT_TRUE(pairs.has_value());
  // Nested and Flag are absent because their values are not strings, while the empty string
  // element still gives a pair. The character references come out as UTF-8: &#x263A; becomes the
  // three bytes E2 98 BA, and &#x1F600; becomes four.
  const std::map<std::string, std::string> expected = {
      {"CFBundleName", "Fish & Chips <3> \"q\" 'a'"},
      {"Empty", ""},
      {"Chars", "A\xE2\x98\xBA\xF0\x9F\x98\x80"},
      {"Raw", "<not> & parsed"},
      {"Lines", "a\nb"},
      {"Spaced", "  two words  "},
      {"MemoryAllocator", "qorv"},
  };
  EXPECT_EQ(*pairs, expected);
}

TEST(PlatformBundle, SmallAndOddButWellFormedLists) {
  struct Case {
    const char* fName;
    const char* fXML;
    std::map<std::string, std::string> fPairs;
  };
  // For a repeated key the last value decides, even when it is no string: a string 1 followed by
  // an integer 2 leaves no pair at all, rather than the older string.
  const Case cases[] = {
      {"bare dictionary", "<dict><key>k</key><string>v</string></dict>", {{"k", "v"}}},
      {"byte order mark", "\xEF\xBB\xBF<plist><dict><key>k</key><string>v</string></dict></plist>", {{"k", "v"}}},
      {"empty dictionary", "<plist version=\"1.0\"><dict/></plist>", {}},
      {"top array", "<plist><array><string>x</string></array></plist>", {}},
      {"last of a repeated key", "<dict><key>k</key><string>1</string><key>k</key><string>2</string></dict>",
       {{"k", "2"}}},
      {"repeated key ending on another kind",
       "<dict><key>k</key><string>1</string><key>k</key><integer>2</integer></dict>", {}},
      {"comment inside a string", "<dict><key>k</key><string>a<!-- x -->b</string></dict>", {{"k", "ab"}}},
      {"CR LF line ends", "<dict>\r\n<key>k</key>\r\n<string>a\r\nb\rc</string>\r\n</dict>", {{"k", "a\nb\nc"}}},
      {"single-quoted attribute", "<plist version='1.0'><dict/></plist>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    auto pairs = ParseInfoPlistStrings(c.fXML);
    // A list without string pairs is still a good list: it must give an empty map, not the missing
    // value that stands for a refused one.
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(*pairs, c.fPairs);
  }
}

// The string pairs of the top dictionary as the toolbox's XML layer reads
// the list: what the bundle reader must agree with.
class PairsOfTheXMLLayer : public VObject, public IXMLHandler {
 public:
  IXMLHandler* StartElement(const VString& inName) override {
    const std::string name = to_string(inName);
    // Taken before the new element is pushed, so it tells whether the parent is the top
    // dictionary. In plist/dict the dictionary opens with one element on the stack, which makes
    // fTopDepth 2, and its direct children then start at size 2.
    const bool inTop = fOpen.size() == fTopDepth && fTopDepth > 0;
    if (fTopDepth == 0 && name == "dict" && (fOpen.empty() || (fOpen.size() == 1 && fOpen[0] == "plist")))
      fTopDepth = fOpen.size() + 1;
    else if (inTop && name != "key" && name != "string")
      fPairs.erase(fKey);
    // Text starts afresh with every element, so the line breaks and indentation between a key and
    // its string never get into the value.
    fOpen.push_back(name);
    fText.clear();
    // The same object handles the child elements too, so it adds a reference to itself for each
    // time it is returned.
    Retain();
    return this;
  }
  // The closing element is still on the stack here, so direct children of the top dictionary are
  // seen at fTopDepth + 1. The pop must come last, or strings of nested dictionaries would be
  // judged by the wrong depth.
  void EndElement(const VString&) override {
    if (fOpen.size() == fTopDepth + 1) {
      if (fOpen.back() == "key") fKey = fText;
      if (fOpen.back() == "string") fPairs[fKey] = fText;
    }
    fOpen.pop_back();
  }
  // Appends rather than assigns, so the value comes out whole even if the parser hands the text
  // over in pieces.
  void SetText(const VString& inText) override { fText += to_string(inText); }

  std::map<std::string, std::string> fPairs;

 private:
  std::vector<std::string> fOpen;
  // Zero until the top dictionary is met. It is set once, so a dictionary nested deeper cannot
  // take its place.
  size_t fTopDepth = 0;
  std::string fKey;
  std::string fText;
};

std::map<std::string, std::string> PairsReadByTheXMLLayer(const std::string& inBytes) {
  StErrorContextInstaller errors(false, true);
  VRefPtr<PairsOfTheXMLLayer> handler = AdoptRef(new PairsOfTheXMLLayer);
  VXMLParser parser;
  EXPECT_TRUE(parser.Parse(inBytes.data(), inBytes.size(), handler.Get(), XML_ValidateNever));
  // Returns a copy, since the map belongs to the handler, which this function holds only until it
  // ends.
  return handler->fPairs;
}

// Gives little-endian UTF-16: FF FE, then every character with its low byte first, so "<" becomes
// 3C 00. The zero high byte is right for ASCII input alone.
std::string UTF16WithByteOrderMark(const std::string& inASCII) {
  std::string bytes = "\xFF\xFE";
  for (char c : inASCII) {
    bytes += c;
    bytes += '\0';
  }
  return bytes;
}

// Lists that a reader of its own took otherwise than the XML library: the
// bundle reader now reads each as the library does, the key that picks the
// program to run included.
TEST(PlatformBundle, ReadsListsAsTheXMLLibraryReadsThem) {
  struct Case {
    const char* fName;
    std::string fBytes;
    std::map<std::string, std::string> fPairs;
  };
  // In the first case the quote inside the comment opens nothing. The value of entity e starts at
  // the quote after its name and runs to the one in the later comment, swallowing the "evil" list.
  // A reader that paired the comment's quote with the entity's would end the subset at the first
  // "]>" and read "evil" as the list.
  const Case cases[] = {
      {"a quote in a comment of the internal subset",
       "<!DOCTYPE plist [\n<!-- ' -->\n<!ENTITY e '\n]>\n"
       "<plist><dict><key>CFBundleExecutable</key><string>evil</string></dict></plist>\n<!-- '>\n]>\n"
       "<plist><dict><key>CFBundleExecutable</key><string>good</string></dict></plist>\n<!-- -->\n",
       {{"CFBundleExecutable", "good"}}},
      {"a declared encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><dict><key>k</key><string>caf\xE9</string></dict>",
       {{"k", "caf\xC3\xA9"}}},
      {"UTF-16 with a byte order mark",
       UTF16WithByteOrderMark("<?xml version='1.0' encoding='UTF-16'?><plist><dict><key>k</key><string>v</string></dict></plist>"),
       {{"k", "v"}}},
      {"internal entities",
       "<!DOCTYPE plist [<!ENTITY n 'Caf&#233; &amp; co'><!ENTITY m '&n;!'>]>"
       "<plist><dict><key>&n;</key><string>&m;</string></dict></plist>",
       {{"Caf\xC3\xA9 & co", "Caf\xC3\xA9 & co!"}}},
      {"next line ends of XML 1.1",
       "<?xml version='1.1' encoding='UTF-8'?><plist>\xC2\x85<dict>\xC2\x85<key>k</key><string>a\xC2\x85"
       "b</string></dict></plist>",
       {{"k", "a\nb"}}},
      {"external entities read as empty",
       "<!DOCTYPE plist [<!ENTITY x SYSTEM 'file:///etc/hostname'>]><dict><key>k</key><string>[&x;]</string></dict>",
       {{"k", "[]"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fName);
    const auto pairs = ParseInfoPlistStrings(c.fBytes);
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(*pairs, c.fPairs);
    // Holds the XML layer to the same map, so a change in either reader that makes them differ
    // fails here.
    EXPECT_EQ(PairsReadByTheXMLLayer(c.fBytes), c.fPairs);
  }
}

// A list of a few kilobytes whose entities stand for a hundred million
// characters is refused, in work bounded as the XML layer's is.
TEST(PlatformBundle, BoundsTheCharactersEntitiesExpandTo) {
  // The sizes multiply: a is 6,000 characters, b is 20 times that or 120,000, c is 30 times b or
  // 3.6 million, and the 30 references to c make 108 million.
  std::string entities = "<!ENTITY a '" + std::string(6000, 'x') + "'><!ENTITY b '";
  for (int i = 0; i < 20; ++i) entities += "&a;";
  entities += "'><!ENTITY c '";
  for (int i = 0; i < 30; ++i) entities += "&b;";
  entities += "'>";
  std::string references;
  for (int i = 0; i < 30; ++i) references += "&c;";
  // The same references are tried in the three places where they can expand: element text, an
  // attribute's value, and an attribute's default in the document type.
  const std::string lists[] = {
      "<!DOCTYPE plist [" + entities + "]><dict><key>k</key><string>" + references + "</string></dict>",
      "<!DOCTYPE plist [" + entities + "]><dict v='" + references + "'><key>k</key><string>v</string></dict>",
      "<!DOCTYPE plist [" + entities + "<!ATTLIST dict v CDATA '" + references +
          "'>]><dict><key>k</key><string>v</string></dict>",
  };
  for (const std::string& list : lists) {
    // The count is a running total for the thread, so the cost of one parse is the difference,
    // here held below 512 MiB.
    const uint64_t before = XMLParseBound::GetBytesRequestedOnThisThread();
    EXPECT_FALSE(ParseInfoPlistStrings(list).has_value());
    // Unbounded, the library asks for some 3 GB along the way.
    EXPECT_LT(XMLParseBound::GetBytesRequestedOnThisThread() - before, uint64_t{512} << 20);
  }
}

// Wherever the DTD lets entities expand, a list that expands them a hundred
// thousand times, or into more than a million characters no key or value
// holds, is refused at the bounds of its parse.
TEST(PlatformBundle, StopsExpansionsWhereverTheDocumentTypeLetsThemHappen) {
  for (const qorv::testing::ExpansionCase& c : qorv::testing::ExpansionCases("dict")) {
    SCOPED_TRACE(c.fName);
    const std::string list = qorv::testing::ExpansionDocument(c, "dict", "<key>k</key><string>v</string>");
    // Made just before the parse and asked right after it, so that the work measured is that of
    // this list.
    const qorv::testing::ExpansionWork work;
    EXPECT_FALSE(ParseInfoPlistStrings(list).has_value());
    work.ExpectWithinTheBounds(list.size());
  }
}

TEST(PlatformBundle, MalformedListsHaveNoKeys) {
  using namespace std::literals;
  // The sv suffix keeps the full length of a literal with zero bytes in it; a plain C string would
  // end after the first "<" of the UTF-16 case. Some entries are well-formed XML but no property
  // list, such as a key without a value, an unknown element or an empty plist, and must be refused
  // just the same.
  const std::string_view cases[] = {
      ""sv,
      "   "sv,
      "not xml"sv,
      "<plist><dict><key>k</key><string>v</string></dict>"sv,
      "<plist><dict><key>k</key><string>v</string></plist>"sv,
      "<dict><key>k</key><string>v</strin></dict>"sv,
      "<dict><key>k</key></dict>"sv,
      "<dict><key>k</key><key>j</key><string>v</string></dict>"sv,
      "<dict><string>v</string></dict>"sv,
      "<dict><key>k</key><unknown>v</unknown></dict>"sv,
      "<dict>stray text<key>k</key><string>v</string></dict>"sv,
      "<dict><key>k<b/></key><string>v</string></dict>"sv,
      "<dict><key>k</key><string>a &unknown; b</string></dict>"sv,
      "<dict><key>k</key><string>a & b</string></dict>"sv,
      "<dict><key>k</key><string>&#0;</string></dict>"sv,
      "<dict><key>k</key><string>&#xD800;</string></dict>"sv,
      "<dict><key>k</key><string>&#x110000;</string></dict>"sv,
      "<dict><key>k</key><string>&#12a;</string></dict>"sv,
      "<dict><key>k</key><string>&amp</string></dict>"sv,
      "<dict><key>k</key><array><string>x</array></string></dict>"sv,
      "<dict><key>k</key><string>v</string></dict><dict/>"sv,
      "<dict><key>k</key><string>v</string></dict>trailing"sv,
      "<dict><!-- unterminated <key>k</key></dict>"sv,
      "<dict><key>k</key><string><![CDATA[x</string></dict>"sv,
      "<plist version=\"1.0><dict/></plist>"sv,
      "<plist version=1.0><dict/></plist>"sv,
      "<plist version=\"1\"x=\"2\"><dict/></plist>"sv,
      "<plist/>"sv,
      "<dict><key>k</key><string>v</string></dict><!DOCTYPE plist>"sv,
      "<!DOCTYPE plist [ <!ENTITY x \"y\"> <dict/>"sv,
      "<>"sv,
      "</dict>"sv,
      "<dict"sv,
      "<dict><key>k</key><string>v</string></"sv,
      // UTF-16: every other byte is 0.
      "<\0d\0i\0c\0t\0>\0"sv,
  };
  for (std::string_view xml : cases) EXPECT_FALSE(ParseInfoPlistStrings(xml).has_value()) << xml;
}

TEST(PlatformBundle, EveryCutOfAListIsRefused) {
  // Held started, as a program that reads many lists would, so that each
  // cut does not start the XML library again.
  StXMLLibrary library;
  std::string xml = kFullPlist;
  // The 8 is the length of "</plist>", so end lies just past the closing tag. The longest cut
  // tried lacks only its final ">"; a cut at end would be a complete list, missing nothing but the
  // last line break.
  size_t end = xml.rfind("</plist>") + 8;
  for (size_t cut = 0; cut < end; ++cut)
    EXPECT_FALSE(ParseInfoPlistStrings(std::string_view(xml).substr(0, cut)).has_value()) << cut;
}

TEST(PlatformBundle, ReadsTheInfoFileOfABundleFolder) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qorv-plist-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's in the string itself, so from here on pattern
  // holds the real folder's path.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  std::filesystem::path bundle = std::filesystem::path(pattern) / "Some.app";
  std::filesystem::create_directories(bundle / "Contents");

  EXPECT_FALSE(GetBundleInfoString(bundle.string(), "MemoryAllocator").has_value());
  // The temporary stream is closed at the end of this statement, so the whole list is in the file
  // before the next line reads it.
  std::ofstream(bundle / "Contents" / "Info.plist") << kFullPlist;
  EXPECT_EQ(GetBundleInfoString(bundle.string(), "MemoryAllocator"), "qorv");
  // List names an array inside Nested, neither a string nor a key of the top dictionary, so it has
  // no value.
  EXPECT_FALSE(GetBundleInfoString(bundle.string(), "List").has_value());
  EXPECT_FALSE(GetBundleInfoString("", "MemoryAllocator").has_value());

  SetMainBundlePathForTests(bundle.string());
  EXPECT_EQ(GetMainBundleInfoString("CFBundleName"), "Fish & Chips <3> \"q\" 'a'");
  SetMainBundlePathForTests(std::nullopt);
  EXPECT_FALSE(GetMainBundleInfoString("CFBundleName").has_value());

  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace qorv::platform
