// The XLIFF reader through the localization manager: language choice,
// override rules, platform attributes, keys, groups, bags and inline
// elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/xml_localization/XMLTestSupport.h"
#include "xml_localization/VLocalizationManager.h"
#include "xml_localization/VLocalizationXMLHandler.h"
#include "xml_localization/VXMLParser.h"

using namespace qorv;
using qorv::testing::StCaughtErrors;

namespace {

constexpr DialectCode kEnglish = 1033;     // tag "en"
constexpr DialectCode kBritish = 2057;     // tag "en-gb"
constexpr DialectCode kFrench = 1036;      // tag "fr"

// An XLIFF 1.2 document of one file element; a null language leaves the
// attribute out.
std::string Xliff(const char* inLanguage, const std::string& inBody) {
  // The attributes use single quotes so the C++ literals need no escaping. Nothing passed in is
  // escaped either: a body or language holding a stray apostrophe or ampersand would make the
  // document malformed.
  std::string file = "<file original='app' source-language='en' datatype='plaintext'";
  if (inLanguage != nullptr) file += std::string(" target-language='") + inLanguage + "'";
  return "<?xml version='1.0' encoding='UTF-8'?>\n"
         "<xliff version='1.2' xmlns='urn:oasis:names:tc:xliff:document:1.2' xmlns:zq='urn:x-qorv'>\n" +
         file + ">\n<header><tool tool-id='t' tool-name='t'/></header>\n<body>\n" + inBody +
         "\n</body>\n</file>\n</xliff>\n";
}

// A null source or target leaves its element out, while an empty string writes an empty element;
// the tests rely on that difference. The texts go in as raw markup, and inMore takes further
// attributes such as "id='1'", placed inside the start tag.
std::string Unit(const char* inResname, const char* inSource, const char* inTarget, const char* inMore = "") {
  std::string unit = std::string("<trans-unit resname='") + inResname + "' " + inMore + ">";
  if (inSource != nullptr) unit += std::string("<source>") + inSource + "</source>";
  if (inTarget != nullptr) unit += std::string("<target>") + inTarget + "</target>";
  return unit + "</trans-unit>";
}

using ManagerRef = VRefPtr<VLocalizationManager>;

// AdoptRef takes over the reference that new already gives, so the manager is released once the
// returned pointer goes away. A plain retain on top of it would leak.
ManagerRef Manager(DialectCode inDialect) { return AdoptRef(new VLocalizationManager(inDialect)); }

// Loading again into the same manager adds to what it already holds, which the override and
// verdict tests depend on. With inAvoid set, the file is read whatever its target language.
void Load(VLocalizationManager& ioManager, const std::string& inDocument, bool inAvoid = false) {
  ioManager.AnalyzeXLIFFText(VString(inDocument.c_str()), inAvoid);
}

// The text of a key, or "<none>".
std::string Text(VLocalizationManager& inManager, const char* inKey) {
  VString text("untouched");
  if (!inManager.LocalizeStringWithKey(VString(inKey), text)) return text.EqualToUSASCIICString("untouched") ? "<none>" : "<changed>";
  return to_string(text);
}

std::string Numbered(VLocalizationManager& inManager, int32_t inID, uint32_t inIndex) {
  VString text;
  return inManager.LocalizeStringWithSTRSharpCodes(STRSharpCodes(inID, inIndex), text) ? to_string(text) : "<none>";
}

// Joins the group's strings with "|" in their stored order, so "second|fresh" means two strings. A
// group without strings gives "", and an empty string at the front leaves no separator behind.
std::string Group(VLocalizationManager& inManager, const char* inGroup) {
  std::vector<VString> texts;
  inManager.GetOrderedStringsOfGroup(VString(inGroup), texts);
  std::string joined;
  for (const VString& text : texts) joined += (joined.empty() ? "" : "|") + to_string(text);
  return joined;
}

}  // namespace

TEST(XLIFF, AFileIsReadWhenItsTargetLanguageFitsTheManagers) {
  struct Case {
    DialectCode fDialect;
    const char* fLanguage;
    bool fAvoid;
    const char* fText;
  } cases[] = {
      {kEnglish, "en", false, "hello"},      // same tag
      {kEnglish, "en-US", false, "hello"},   // the file adds a region
      {kBritish, "en", false, "hello"},      // the manager adds a region
      {kBritish, "en-US", false, "hello"},   // both have regions
      {kEnglish, "fr", false, "<none>"},     // another language
      {kEnglish, "xx-YY", false, "<none>"},  // no known language
      {kEnglish, "fr", true, "hello"},       // language checking avoided
      {kFrench, "FR", false, "hello"},       // tags compared without case
  };
  // A new manager for each case matters because the language verdict of one load outlasts it and
  // could colour the next.
  for (const Case& c : cases) {
    StCaughtErrors errors;
    ManagerRef manager = Manager(c.fDialect);
    Load(*manager, Xliff(c.fLanguage, Unit("greeting", "hi", "hello")), c.fAvoid);
    EXPECT_EQ(Text(*manager, "greeting"), c.fText) << c.fDialect << " " << c.fLanguage;
    // Passing over a file in another language is a normal outcome and raises no error, even for a
    // tag such as "xx-YY".
    EXPECT_TRUE(errors.Codes().empty());
  }
}

TEST(XLIFF, OnlyAnExactLanguageOverridesKeysWhileGroupStringsAreLastWins) {
  // The manager's tag is "en-gb", so "en-GB" is an exact match apart from case, while plain "en"
  // fits without being exact.
  ManagerRef manager = Manager(kBritish);
  const std::string group = "<group resname='G' id='7'>" + Unit("k", nullptr, "first", "id='1'") + "</group>";
  Load(*manager, Xliff("en-GB", group));
  // The bare language fills new keys only, but replaces group strings.
  const std::string second = "<group resname='G' id='7'>" + Unit("k", nullptr, "second", "id='1'") +
                             Unit("new", nullptr, "fresh", "id='2'") + "</group>";
  Load(*manager, Xliff("en", second));
  // Under "en" the key k and the pair (7, 1) were already taken and stay "first", while the key
  // new was free and is filled.
  EXPECT_EQ(Text(*manager, "k"), "first");
  EXPECT_EQ(Numbered(*manager, 7, 1), "first");
  EXPECT_EQ(Text(*manager, "new"), "fresh");
  // The group's string with id 1 is replaced in its place, not appended: the result is
  // "second|fresh" and not "first|second|fresh".
  EXPECT_EQ(Group(*manager, "G"), "second|fresh");
  // The exact language replaces.
  Load(*manager, Xliff("en-gb", "<group id='7'>" + Unit("k", nullptr, "third", "id='1'") + "</group>"));
  EXPECT_EQ(Text(*manager, "k"), "third");
  EXPECT_EQ(Numbered(*manager, 7, 1), "third");
}

TEST(XLIFF, AFileWithoutLanguageIsReadWithTheLastVerdict) {
  // One manager serves all five loads, since the verdict under test is state it keeps between
  // them. The sequence is: nothing accepted yet, "en" accepted, no language read, "de" refused, no
  // language skipped.
  ManagerRef manager = Manager(kEnglish);
  // At first nothing was accepted.
  Load(*manager, Xliff(nullptr, Unit("a", nullptr, "A")));
  EXPECT_EQ(Text(*manager, "a"), "<none>");
  Load(*manager, Xliff("en", Unit("b", nullptr, "B")));
  Load(*manager, Xliff(nullptr, Unit("c", nullptr, "C")));
  EXPECT_EQ(Text(*manager, "c"), "C");
  // A refused file changes the verdict too. Without this load the last document would still be
  // read, as the one with C was.
  Load(*manager, Xliff("de", Unit("d", nullptr, "D")));
  Load(*manager, Xliff(nullptr, Unit("e", nullptr, "E")));
  EXPECT_EQ(Text(*manager, "e"), "<none>");
}

TEST(XLIFF, PlatformAttributesKeepTheUnitsOfThisSystem) {
  struct Case {
    const char* fAttribute;
    bool fKept;
  } cases[] = {
      {"zq:excludeIf='mac'", true},         {"zq:excludeIf='linux'", false},
      {"zq:excludeIf='win LINUX'", false},  {"zq:includeIf='win linux'", true},
      {"zq:includeIf='mac win'", false},    {"zq:includeIf='amiga'", true},
      {"zq:excludeIf='amiga mac'", true},   {"zq:excludeIf='' zq:includeIf='linux'", true},
  };
  // The expected results hold for a Linux build. The attribute is a list of names parted by spaces
  // and compared without case: 'win LINUX' excludes this system, and 'mac win' in includeIf leaves
  // it out. A list naming no known system has no effect, so includeIf='amiga' keeps the unit, and
  // an empty excludeIf does not disturb the includeIf after it.
  for (const Case& c : cases) {
    ManagerRef manager = Manager(kEnglish);
    Load(*manager, Xliff("en", "<group id='3' resname='G'>" + Unit("k", "s", "t", c.fAttribute) + "</group>"));
    const char* expected = c.fKept ? "t" : "<none>";
    EXPECT_EQ(Text(*manager, "k"), expected) << c.fAttribute;
    // An excluded unit has to be absent from the group's list as well as from the key table, since
    // the two are filled separately.
    EXPECT_EQ(Group(*manager, "G"), c.fKept ? "t" : "") << c.fAttribute;
  }
}

TEST(XLIFF, KeysAreBuiltFromTheEnclosingGroupsNames) {
  ManagerRef manager = Manager(kEnglish);
  // The two halves differ in the outer name: "[T]" in brackets turns on composite keys for the
  // units below it, while "T" leaves the unit's own resname as the key.
  Load(*manager, Xliff("en",
                       "<group resname='[T]'><group resname='F'>" + Unit("n", nullptr, "composite", "id='4'") +
                           "</group></group>"
                           "<group resname='T'><group resname='F2'>" +
                           Unit("m", nullptr, "plain", "id='5'") + "</group></group>"));
  // The expected key is the path from the outermost group inwards, brackets included, with the
  // separator taken from the library's constant so that the test follows a change to it.
  const std::string composite = "[T]" + to_string(kLocalizationKeySeparator) + "F" +
                                to_string(kLocalizationKeySeparator) + "n";
  EXPECT_EQ(Text(*manager, composite.c_str()), "composite");
  EXPECT_EQ(Text(*manager, "n"), "<none>");
  // A unit with a composite key does not enter the string list of its group F.
  EXPECT_EQ(Group(*manager, "F"), "");
  EXPECT_EQ(Text(*manager, "m"), "plain");
  EXPECT_EQ(Group(*manager, "F2"), "plain");
  // A plain unit is listed under its outer group as well as its direct one, so both F2 and T give
  // "plain".
  EXPECT_EQ(Group(*manager, "T"), "plain");
}

TEST(XLIFF, NumericPairsNeedBothIdsAndRunWithoutGaps) {
  ManagerRef manager = Manager(kEnglish);
  // Group 12 holds the indexes 1, 2, 4 and 5. The id 'x' is no number and gives no pair, and the
  // last unit stands outside any group.
  Load(*manager, Xliff("en",
                       "<group id='12'>" + Unit("a", nullptr, "one", "id='1'") + Unit("b", nullptr, "two", "id='2'") +
                           Unit("c", nullptr, "four", "id='4'") + Unit("d", nullptr, "none", "id='x'") +
                           Unit("e", "", nullptr, "id='5'") + "</group>" + Unit("f", nullptr, "free", "id='9'")));
  std::vector<VString> texts;
  ASSERT_TRUE(manager->LocalizeGroupOfStringsWithAStrSharpID(12, texts));
  // The walk starts at 1 and ends at the first missing index: 1 and 2 are found, 3 is not, so 4
  // and 5 are left out although each can still be asked for directly. The size is asserted first
  // because texts[1] is read next.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(to_string(texts[1]), "two");
  EXPECT_EQ(Numbered(*manager, 12, 4), "four");
  // An empty text still gives its pair; a unit outside groups has none.
  EXPECT_EQ(Numbered(*manager, 12, 5), "");
  EXPECT_EQ(Numbered(*manager, 0, 9), "<none>");
  EXPECT_FALSE(manager->LocalizeGroupOfStringsWithAStrSharpID(13, texts));
  // The vector still held two texts from the call above, so a failed call must empty it.
  EXPECT_TRUE(texts.empty());
}

TEST(XLIFF, AUnitsTextIsItsTargetElseItsSourceWithInlineElements) {
  struct Case {
    const char* fUnit;
    const char* fText;
  } cases[] = {
      {"<source>s</source><target>t</target>", "t"},
      {"<source>s</source><target></target>", "s"},
      {"<source>s</source><target/>", "s"},
      {"<source>Hello <g id='9'>bold</g> world</source>", "Hello bold world"},
      {"<source>s</source><target>a<x id='1'/>b<ph id='2'>{0}</ph>c<mrk mtype='x'>d<g>e</g>f</mrk>g</target>",
       "ab{0}cdefg"},
      {"<source>s</source><note>a note</note><target>t</target>", "t"},
      {"<source>li<![CDATA[<ne>]]>&amp;</source>", "li<ne>&"},
  };
  // An empty target counts as none and the source is used. Inline elements give their text in
  // document order: "a", nothing for x, "b", "{0}", "c", then "d", "e", "f" from the nested marks
  // and "g" make "ab{0}cdefg". A note adds nothing, and CDATA joins the text around it.
  for (const Case& c : cases) {
    ManagerRef manager = Manager(kEnglish);
    Load(*manager, Xliff("en", std::string("<trans-unit id='3' resname='k'>") + c.fUnit + "</trans-unit>"));
    EXPECT_EQ(Text(*manager, "k"), c.fText) << c.fUnit;
  }
  // The id of an inline element is not the unit's.
  ManagerRef manager = Manager(kEnglish);
  // The g element's id comes after the unit's own, so a reader that took ids from any element
  // would file the text under 8 instead of 3.
  Load(*manager, Xliff("en", "<group id='2'><trans-unit id='3'><source>a<g id='8'>b</g></source></trans-unit></group>"));
  EXPECT_EQ(Numbered(*manager, 2, 3), "ab");
  EXPECT_EQ(Numbered(*manager, 2, 8), "<none>");
}

TEST(XLIFF, GroupsWithAResourceTypeAreKeptAsBags) {
  ManagerRef manager = Manager(kEnglish);
  Load(*manager,
       Xliff("en",
             "<group resname='dialog' restype='x-form' id='5' extra='e'>"
             "<trans-unit id='1' resname='ok' zq:note='n'><source>OK</source><target>Okay</target>"
             "<alt-trans match-quality='90'><source>OK</source><target>Fine</target></alt-trans>"
             "<alt-trans zq:excludeIf='linux'><target>Hidden</target></alt-trans></trans-unit>"
             "<trans-unit id='2' resname='no' zq:includeIf='mac'><source>No</source></trans-unit>"
             "</group>"
             "<group resname='plain'>" +
                 Unit("p", nullptr, "P") +
                 "</group>"
                 "<group restype='x-form'>" +
                 Unit("q", nullptr, "Q") + "</group>"));
  // The group is named "dialog" and found as "DIALOG", so names of bags are matched without case.
  // The Retain call hands over a reference, which AdoptRef takes without adding another.
  VRefPtr<const VValueBag> bag = AdoptRef(manager->RetainGroupBag(VString("DIALOG")));
  ASSERT_TRUE(bag);
  VString value;
  // Attributes the reader has no use for, such as extra, are kept in the bag beside resname.
  bag->GetAttribute(StaticKey("extra"), value);
  EXPECT_EQ(to_string(value), "e");
  bag->GetAttribute(StaticKey("resname"), value);
  EXPECT_EQ(to_string(value), "dialog");
  const VBagArray* units = bag->GetElements(StaticKey("trans-unit"));
  ASSERT_NE(units, nullptr);
  ASSERT_EQ(units->GetCount(), 1);  // the unit for another system is left out
  // Bag arrays count from 1, so the sole unit is number 1. Its target element is stored as an
  // attribute under the element's name.
  units->GetNth(1)->GetAttribute(StaticKey("target"), value);
  EXPECT_EQ(to_string(value), "Okay");
  units->GetNth(1)->GetAttribute(StaticKey("zq:note"), value);
  EXPECT_EQ(to_string(value), "n");
  const VBagArray* alternatives = units->GetNth(1)->GetElements(StaticKey("alt-trans"));
  ASSERT_NE(alternatives, nullptr);
  // The platform rule also applies to alternatives: the one excluded on linux is missing and
  // "Fine" remains.
  ASSERT_EQ(alternatives->GetCount(), 1);
  alternatives->GetNth(1)->GetAttribute(StaticKey("target"), value);
  EXPECT_EQ(to_string(value), "Fine");
  // Alternative translations never reach the string tables.
  EXPECT_EQ(Text(*manager, "ok"), "Okay");

  // A group without a restype gets no bag, though its units are read as strings.
  EXPECT_FALSE(AdoptRef(manager->RetainGroupBag(VString("plain"))));
  std::vector<VRefPtr<const VValueBag>> byType;
  manager->RetainGroupBagsByRestype(VString("x-form"), byType);
  // The second match has no resname and can be reached by its type only. The bags come in document
  // order, so the named group is first.
  ASSERT_EQ(byType.size(), 2u);
  EXPECT_EQ(byType[0], bag);
}

TEST(XLIFF, AMalformedFileKeepsTheUnitsReadBeforeTheError) {
  StCaughtErrors errors;
  ManagerRef manager = Manager(kEnglish);
  std::string document = Xliff("en", Unit("a", nullptr, "A") + Unit("b", nullptr, "B"));
  // Cutting at the end tag of the body leaves file and body open, so the text added below
  // continues inside the body.
  document.resize(document.find("</body>"));
  // The wrong end tag arrives before c's trans-unit is closed. A unit is stored when it is
  // complete, so a and b survive while c is lost, although its target was already read.
  Load(*manager, document + "<trans-unit resname='c'><target>C</target></oops>");
  EXPECT_EQ(Text(*manager, "a"), "A");
  EXPECT_EQ(Text(*manager, "b"), "B");
  EXPECT_EQ(Text(*manager, "c"), "<none>");
  EXPECT_EQ(errors.LastCode(), VE_XML_FATAL_ERROR);
}

TEST(XLIFF, CheckPlatformTagNeverClearsTheFlag) {
  // The flag starts out set, as if an earlier attribute had excluded the unit. A check that wrote
  // its own result each time would lose that exclusion.
  bool excluded = true;
  VLocalizationUnitHandlerBase::CheckPlatformTag(VString("linux"), true, &excluded);
  EXPECT_TRUE(excluded);
  excluded = false;
  VLocalizationUnitHandlerBase::CheckPlatformTag(VString(""), true, &excluded);
  EXPECT_FALSE(excluded);
}
