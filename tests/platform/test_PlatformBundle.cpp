#include "platform/PlatformBundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace qorv::platform {
namespace {

TEST(PlatformBundle, BundleOfAnExecutable) {
  struct Case {
    const char* fExecutable;
    const char* fBundle;
  };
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

TEST(PlatformBundle, TestProgramsRunOutsideABundleUnlessTold) {
  EXPECT_EQ(GetMainBundlePath(), "");
  SetMainBundlePathForTests("/somewhere/Else.app");
  EXPECT_EQ(GetMainBundlePath(), "/somewhere/Else.app");
  SetMainBundlePathForTests(std::nullopt);
  EXPECT_EQ(GetMainBundlePath(), "");
}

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
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(*pairs, c.fPairs);
  }
}

TEST(PlatformBundle, MalformedListsHaveNoKeys) {
  using namespace std::literals;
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
  std::string xml = kFullPlist;
  size_t end = xml.rfind("</plist>") + 8;
  for (size_t cut = 0; cut < end; ++cut)
    EXPECT_FALSE(ParseInfoPlistStrings(std::string_view(xml).substr(0, cut)).has_value()) << cut;
}

TEST(PlatformBundle, ReadsTheInfoFileOfABundleFolder) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qorv-plist-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  std::filesystem::path bundle = std::filesystem::path(pattern) / "Some.app";
  std::filesystem::create_directories(bundle / "Contents");

  EXPECT_FALSE(GetBundleInfoString(bundle.string(), "MemoryAllocator").has_value());
  std::ofstream(bundle / "Contents" / "Info.plist") << kFullPlist;
  EXPECT_EQ(GetBundleInfoString(bundle.string(), "MemoryAllocator"), "qorv");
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
