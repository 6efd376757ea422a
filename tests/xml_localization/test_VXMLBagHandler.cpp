#include "xml_localization/VXMLBagHandler.h"

#include <gtest/gtest.h>

#include <string>

#include "files/VStream.h"
#include "tests/values/BagTestSupport.h"
#include "tests/xml_localization/XMLTestSupport.h"
#include "xml_localization/VXMLParser.h"

using namespace qorv;
using qorv::testing::BagRef;
using qorv::testing::NewBag;
using qorv::testing::RandomBags;
using qorv::testing::StCaughtErrors;

namespace {

// Element names and counts, and the names of the attributes, recursively.
std::string Shape(const VValueBag& inBag) {
  std::string text = "(";
  VString name;
  for (int i = 1; i <= inBag.GetAttributesCount(); ++i) {
    inBag.GetNthAttribute(i, &name);
    if (name.EqualToStringRaw(VString("<>"))) continue;
    text += to_string(name) + ";";
  }
  for (int i = 1; i <= inBag.GetElementNamesCount(); ++i) {
    const VBagArray* list = inBag.GetNthElementName(i, &name);
    text += to_string(name) + "[";
    for (int j = 1; j <= list->GetCount(); ++j) text += Shape(*list->GetNth(j));
    text += "]";
  }
  return text + ")";
}

// The same with only the attributes whose names XML can carry, as the
// writer leaves the others out.
std::string WritableShape(const VValueBag& inBag) {
  BagRef copy = AdoptRef(inBag.Clone());
  std::vector<VValueBag*> pending{copy.Get()};
  while (!pending.empty()) {
    VValueBag* bag = pending.back();
    pending.pop_back();
    VString name;
    for (int i = bag->GetAttributesCount(); i >= 1; --i) {
      bag->GetNthAttribute(i, &name);
      if (name.FindUniChar(' ') != 0 || name.BeginsWithRawString(VString("____")))
        bag->RemoveAttribute(StPackedDictionaryKey(name));
    }
    for (int i = 1; i <= bag->GetElementNamesCount(); ++i) {
      const VBagArray* list = bag->GetNthElementName(i, nullptr);
      for (int j = 1; j <= list->GetCount(); ++j) pending.push_back(list->GetNth(j));
    }
  }
  return Shape(*copy);
}

// Every attribute as name=text and every element, in order; with
// inTrimLines, the character data without line feeds and tabs at its ends.
std::string Content(const VValueBag& inBag, bool inTrimLines = false) {
  std::string text = "{";
  VString name, value;
  for (int i = 1; i <= inBag.GetAttributesCount(); ++i) {
    inBag.GetNthAttribute(i, &name)->GetString(value);
    std::string shown = to_string(value);
    if (inTrimLines && name.EqualToStringRaw(VString("<>"))) {
      shown.erase(0, shown.find_first_not_of("\n\t"));
      shown.erase(shown.find_last_not_of("\n\t") + 1);
    }
    text += to_string(name) + "=" + shown + ";";
  }
  for (int i = 1; i <= inBag.GetElementNamesCount(); ++i) {
    const VBagArray* list = inBag.GetNthElementName(i, &name);
    text += to_string(name) + "[";
    for (int j = 1; j <= list->GetCount(); ++j) text += Content(*list->GetNth(j), inTrimLines);
    text += "]";
  }
  return text + "}";
}

}  // namespace

TEST(BagXML, ReadsElementsAttributesAndCharacterData) {
  struct Case {
    const char* fName;
    const char* fDocument;
    const char* fRoot;
    const char* fBag;
  } cases[] = {
      {"attributes stay strings, children become lists in document order",
       "<r><a x='1'><b>t</b><b/></a></r>", "r", "{a[{x=1;b[{<>=t;}{}]}]}"},
      {"the document element's own attributes and text go onto the bag", "<r k='v'>text</r>", "r",
       "{k=v;<>=text;}"},
      {"a root of another name reads nothing", "<other k='v'><a/></other>", "r", "{}"},
      {"an empty expected name takes any root", "<other k='v'><a/></other>", "", "{k=v;a[{}]}"},
      {"text split by a child is joined, white space kept", "<r> x <c/>y\n</r>", "r", "{<>= x y\n;c[{}]}"},
      {"CDATA and references come back as characters",
       "<r>&lt;&#x20AC;<![CDATA[]]]]><![CDATA[>]]></r>", "r", "{<>=<\xE2\x82\xAC]]>;}"},
      {"the expected name is compared without case", "<R a='1'/>", "r", "{a=1;}"},
      {"an attribute named again in a child goes to the child", "<r a='1'><r a='2'/></r>", "r",
       "{a=1;r[{a=2;}]}"},
  };
  for (const Case& c : cases) {
    StCaughtErrors errors;
    BagRef bag = NewBag();
    EXPECT_EQ(LoadBagFromXML(VString(c.fDocument), VString(c.fRoot), *bag, 0), VE_OK) << c.fName;
    EXPECT_EQ(Content(*bag), c.fBag) << c.fName;
  }
}

TEST(BagXML, AMalformedDocumentKeepsWhatWasReadAndAnswersTheError) {
  StCaughtErrors errors;
  BagRef bag = NewBag();
  EXPECT_EQ(LoadBagFromXML(VString("<r a='1'><b/><c>"), VString("r"), *bag, 0), VE_XML_FATAL_ERROR);
  EXPECT_EQ(Content(*bag), "{a=1;b[{}]c[{}]}");
  // The error also stays on the task for the caller's scope.
  EXPECT_EQ(errors.LastCode(), VE_XML_FATAL_ERROR);
}

TEST(BagXML, ElementsNestedTooDeeplyAreSkippedWithAnError) {
  std::string document;
  const int depth = VValueBag::kMaxReadDepth + 50;
  for (int i = 0; i < depth; ++i) document += "<e>";
  for (int i = 0; i < depth; ++i) document += "</e>";
  StCaughtErrors errors;
  BagRef bag = NewBag();
  EXPECT_EQ(LoadBagFromXML(VString(document.c_str()), VString("e"), *bag, 0), VE_XML_FATAL_ERROR);
  int levels = 0;
  for (const VValueBag* at = bag.Get(); at != nullptr; ++levels) {
    const VBagArray* list = at->GetElements(StaticKey("e"));
    at = list != nullptr ? list->GetNth(1) : nullptr;
  }
  EXPECT_EQ(levels, VValueBag::kMaxReadDepth + 1);
  EXPECT_EQ(errors.Codes().size(), 1u);
}

TEST(BagXML, RandomBagsReadBackWithTheirShape) {
  RandomBags random(1234);
  for (int round = 0; round < 40; ++round) {
    const bool indent = round % 2 == 0;
    BagRef bag = random.Make(3);
    VString text;
    bag->DumpXML(text, VString("root"), indent);
    StCaughtErrors errors;
    BagRef reread = NewBag();
    ASSERT_EQ(LoadBagFromXML(text, VString("root"), *reread, 0), VE_OK) << "round " << round;
    EXPECT_EQ(Shape(*reread), WritableShape(*bag)) << "round " << round;
    if (indent) continue;
    // Written again, the strings read give the same text as the values. The
    // line feeds written before children come back as character data.
    VString again;
    reread->DumpXML(again, VString("root"), false);
    BagRef third = NewBag();
    ASSERT_EQ(LoadBagFromXML(again, VString("root"), *third, 0), VE_OK) << "round " << round;
    EXPECT_TRUE(Content(*third, true) == Content(*reread, true)) << "round " << round;
  }
}

TEST(BagXML, StreamFormRoundTripsAndFollowsTheByteOrder) {
  BagRef bag = NewBag();
  bag->SetAttribute(StaticKey("name"), VString("caf\xC3\xA9 & co"));
  BagRef child = NewBag();
  child->AppendToCData(VString("x < y"));
  bag->AddElement(StaticKey("item"), child.Get());

  for (bool swap : {false, true}) {
    VPtrStream out;
    out.SetNeedSwap(swap);
    ASSERT_EQ(out.OpenWriting(), VE_OK);
    ASSERT_EQ(WriteBagToStreamInXML(*bag, &out), VE_OK);
    out.CloseWriting();
    const auto* bytes = static_cast<const uint8_t*>(out.GetDataPtr());
    // The marker 1 in the stream's own byte order.
    EXPECT_EQ(bytes[swap ? 3 : 0], 1) << swap;

    for (bool readSwap : {false, true}) {
      VConstPtrStream in(out.GetDataPtr(), out.GetDataSize());
      in.SetNeedSwap(readSwap);
      ASSERT_EQ(in.OpenReading(), VE_OK);
      StCaughtErrors errors;
      BagRef reread = NewBag();
      EXPECT_EQ(ReadBagFromStreamInXML(*reread, &in), VE_OK);
      // Read in the other byte order, the marker is not 1: nothing is read.
      EXPECT_EQ(Content(*reread, true), swap == readSwap ? "{name=caf\xC3\xA9 & co;<>=;item[{<>=x < y;}]}" : "{}")
          << swap << readSwap;
      in.CloseReading();
    }
  }
}

TEST(BagXML, AStreamReadAnswersItsOwnErrorsOnly) {
  StCaughtErrors errors;
  // An error the task had before the read is not the read's.
  _ThrowError(VE_INVALID_PARAMETER);
  VPtrStream out;
  out.OpenWriting();
  out.PutLong(1);
  VString("<?xml version=\"1.0\"?><bag a='1'/>").WriteToStream(&out);
  out.CloseWriting();
  VConstPtrStream in(out.GetDataPtr(), out.GetDataSize());
  in.OpenReading();
  BagRef bag = NewBag();
  EXPECT_EQ(ReadBagFromStreamInXML(*bag, &in), VE_OK);
  EXPECT_EQ(Content(*bag), "{a=1;}");

  // A truncated stream answers the stream's error.
  VConstPtrStream cut(out.GetDataPtr(), 6);
  cut.OpenReading();
  EXPECT_NE(ReadBagFromStreamInXML(*bag, &cut), VE_OK);
}
