/*
 * Checks that a value bag written as XML reads back the same, and how the reader and the file
 * writer behave on malformed, oversized, deeply nested or interrupted input. The helpers turn a
 * bag into one string, so that a single comparison covers a whole tree: Content shows names with
 * their values, Shape names and nesting alone. Documents enter through LoadBagFromXML or the
 * stream reader, and bags leave through DumpXML or the file and stream writers. A StCaughtErrors
 * in scope collects the errors a call throws, and the file tests work in a temporary folder of
 * their own.
 */
#include "xml_localization/VXMLBagHandler.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "files/VFile.h"
#include "files/VFolder.h"
#include "files/VStream.h"
#include "tests/files/FileTestSupport.h"
#include "tests/values/BagTestSupport.h"
#include "tests/xml_localization/XMLTestSupport.h"
#include "xml_localization/VXMLParser.h"

using namespace qorv;
using qorv::testing::BagRef;
using qorv::testing::IsStrictUTF8;
using qorv::testing::NewBag;
using qorv::testing::RandomBags;
using qorv::testing::StCaughtErrors;
using qorv::testing::TempFolder;

namespace {

// Element names and counts, and the names of the attributes, recursively.
std::string Shape(const VValueBag& inBag) {
  // A bag with an attribute a and two empty children b gives "(a;b[()()])".
  std::string text = "(";
  VString name;
  // Attributes, element names and list entries are numbered from 1, so the loops run up to and
  // including the count.
  for (int i = 1; i <= inBag.GetAttributesCount(); ++i) {
    inBag.GetNthAttribute(i, &name);
    // Character data is listed among the attributes under the name "<>". It is left out here, so a
    // text gained or lost through layout does not count as a change of shape.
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
  // inBag is const, so the attributes are removed from a clone.
  BagRef copy = AdoptRef(inBag.Clone());
  // A stack of bags still to visit takes the place of recursion. The raw pointers stay good
  // because copy holds the tree until the return and the loop removes attributes, not elements.
  std::vector<VValueBag*> pending{copy.Get()};
  while (!pending.empty()) {
    VValueBag* bag = pending.back();
    pending.pop_back();
    VString name;
    // Counts down, so that removing an attribute does not shift the ones still to be looked at.
    for (int i = bag->GetAttributesCount(); i >= 1; --i) {
      bag->GetNthAttribute(i, &name);
      // A position of 0 means the name has no space. Both "a b" and "____x" are removed, while
      // "a_b" stays.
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
  // Values are compared as text, so a typed value and a string read from XML look alike when their
  // texts match. An element a with attribute x=1 inside an otherwise empty bag gives
  // "{a[{x=1;}]}".
  std::string text = "{";
  VString name, value;
  for (int i = 1; i <= inBag.GetAttributesCount(); ++i) {
    inBag.GetNthAttribute(i, &name)->GetString(value);
    std::string shown = to_string(value);
    if (inTrimLines && name.EqualToStringRaw(VString("<>"))) {
      // For a text of line feeds and tabs alone the search finds nothing and answers npos, which
      // makes erase drop the whole string. Spaces are not trimmed: "\n\tx \n" ends as "x ".
      shown.erase(0, shown.find_first_not_of("\n\t"));
      // On a string emptied by the line above, npos + 1 wraps to 0 and erase(0) does nothing, so
      // no separate test for empty is needed.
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

// A root of another name is not an error: the load still answers VE_OK and the bag stays empty. In
// the CDATA case the characters ]]> are split over two sections, the first holding ]] and the
// second >, because a section ends at the first ]]> it meets.
TEST(BagXML, ReadsElementsAttributesAndCharacterData) {
  // fRoot is the name the document element is expected to have, and fBag is the expected result in
  // the notation of Content.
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

// The white space a writer lays out between elements is not the text of
// the element that holds them; the text of an element without children,
// sections and references stay as written.
TEST(BagXML, LayoutBesideChildrenIsNoCharacterData) {
  // The cases show that each run of text is judged by itself: in "<r>\n<a/> t \n</r>" the line
  // feed before the child is dropped, while " t \n" after it keeps its own white space.
  struct Case {
    const char* fName;
    const char* fDocument;
    const char* fBag;
  } cases[] = {
      {"an indented document", "<r>\n  <a>x</a>\n\t<b/>\n</r>", "{a[{<>=x;}]b[{}]}"},
      {"white space of an element without children stays", "<r><a>  </a><b>\n\t</b></r>",
       "{a[{<>=  ;}]b[{<>=\n\t;}]}"},
      {"a text beside a child is kept whole", "<r>\n<a/> t \n</r>", "{<>= t \n;a[{}]}"},
      {"white space before the first child", "<r> <a/>x</r>", "{<>=x;a[{}]}"},
      {"white space in a section stays", "<r><a/><![CDATA[ \n]]></r>", "{<>= \n;a[{}]}"},
      {"a carriage return by reference stays", "<r><a/>&#13;</r>", "{<>=\r;a[{}]}"},
      {"white space around a comment of a leaf", "<r> <!-- c -->\n</r>", "{<>= \n;}"},
  };
  for (const Case& c : cases) {
    StCaughtErrors errors;
    BagRef bag = NewBag();
    EXPECT_EQ(LoadBagFromXML(VString(c.fDocument), VString("r"), *bag, 0), VE_OK) << c.fName;
    EXPECT_EQ(Content(*bag), c.fBag) << c.fName;
  }
}

TEST(BagXML, BoundsTheCharactersEntitiesExpandTo) {
  using qorv::testing::Amplified;
  // With times at 0 the document expands far enough that the load has to stop it. With 100 it
  // expands to 600,000 characters, 6,000 for each reference, and has to be read whole.
  for (Amplified where : {Amplified::kText, Amplified::kAttribute, Amplified::kDefaultAttribute}) {
    for (int times : {0, 100}) {
      SCOPED_TRACE(std::string(qorv::testing::NameOf(where)) + (times == 0 ? "" : ", a hundred times"));
      const std::string document = qorv::testing::AmplifiedDocument(where, "r", times);
      StCaughtErrors errors;
      BagRef bag = NewBag();
      // Defaults declared in the DTD are not reported unless asked for, so the default attribute
      // case needs XML_ReportAllAttributes to reach the bag at all.
      const VError error =
          LoadBagFromXML(VString(document.c_str()), VString("r"), *bag, XML_ValidateNever | XML_ReportAllAttributes);
      VString text, value;
      // The expansion lands either in the character data or in the attribute v, depending on the
      // case. The results of the two calls are therefore not checked, and the lengths are added.
      bag->GetAttribute(VValueBag::CDataAttributeName(), text);
      bag->GetAttribute(StaticKey("v"), value);
      const size_t characters = static_cast<size_t>(text.GetLength() + value.GetLength());
      if (times == 0) {
        EXPECT_EQ(error, VE_XML_FATAL_ERROR);
        // What was read before the stop may stay in the bag, so the test asks for less than a
        // hundredth of the full expansion and not for nothing.
        EXPECT_LT(characters, qorv::testing::kAmplifiedCharacters / 100);
      } else {
        EXPECT_EQ(error, VE_OK);
        EXPECT_EQ(characters, 600000u);
      }
    }
  }
}

TEST(BagXML, AMalformedDocumentKeepsWhatWasReadAndAnswersTheError) {
  StCaughtErrors errors;
  BagRef bag = NewBag();
  EXPECT_EQ(LoadBagFromXML(VString("<r a='1'><b/><c>"), VString("r"), *bag, 0), VE_XML_FATAL_ERROR);
  // The element c was opened but never closed, and it is in the bag all the same: an element is
  // added when it starts, not when it ends.
  EXPECT_EQ(Content(*bag), "{a=1;b[{}]c[{}]}");
  // The error also stays on the task for the caller's scope.
  EXPECT_EQ(errors.LastCode(), VE_XML_FATAL_ERROR);
}

TEST(BagXML, ElementsNestedTooDeeplyAreSkippedWithAnError) {
  std::string document;
  // The outermost e becomes the bag itself, so this document asks for kMaxReadDepth + 49 levels
  // below it. It is well formed, and the depth alone causes the error.
  const int depth = VValueBag::kMaxReadDepth + 50;
  for (int i = 0; i < depth; ++i) document += "<e>";
  for (int i = 0; i < depth; ++i) document += "</e>";
  StCaughtErrors errors;
  BagRef bag = NewBag();
  EXPECT_EQ(LoadBagFromXML(VString(document.c_str()), VString("e"), *bag, 0), VE_XML_FATAL_ERROR);
  int levels = 0;
  // Goes down through the first e of each level and counts the bags, the outermost included. That
  // is why the expected number is kMaxReadDepth + 1.
  for (const VValueBag* at = bag.Get(); at != nullptr; ++levels) {
    const VBagArray* list = at->GetElements(StaticKey("e"));
    at = list != nullptr ? list->GetNth(1) : nullptr;
  }
  EXPECT_EQ(levels, VValueBag::kMaxReadDepth + 1);
  // The 49 elements past the limit are reported by one error together, not by one each.
  EXPECT_EQ(errors.Codes().size(), 1u);
}

TEST(BagXML, RandomBagsReadBackWithTheirShape) {
  // The fixed seed lets a round named in a failure be repeated.
  RandomBags random(1234);
  for (int round = 0; round < 40; ++round) {
    const bool indent = round % 2 == 0;
    BagRef bag = random.Make(3);
    VString text;
    bag->DumpXML(text, VString("root"), indent);
    StCaughtErrors errors;
    BagRef reread = NewBag();
    ASSERT_EQ(LoadBagFromXML(text, VString("root"), *reread, 0), VE_OK) << "round " << round;
    // Names XML cannot carry are missing from the text, so the bag read back is measured against
    // WritableShape of the source and not against its plain Shape.
    EXPECT_EQ(Shape(*reread), WritableShape(*bag)) << "round " << round;
    if (indent) continue;
    // Written again, the strings read give the same text as the values. The
    // line feeds written before children come back as character data.
    VString again;
    // Values of any type have come back as strings by now, so this second trip can compare
    // contents, which the first could not.
    reread->DumpXML(again, VString("root"), false);
    BagRef third = NewBag();
    ASSERT_EQ(LoadBagFromXML(again, VString("root"), *third, 0), VE_OK) << "round " << round;
    // Comparing inside EXPECT_TRUE keeps two long strings out of the failure message, where the
    // round number is enough.
    EXPECT_TRUE(Content(*third, true) == Content(*reread, true)) << "round " << round;
  }
}

namespace {

// Builds a string from raw UTF-16 units, because a lone surrogate or U+0000 cannot be given
// through a null-terminated UTF-8 literal.
VString Units(std::initializer_list<UniChar> inUnits) {
  VString text;
  for (UniChar unit : inUnits) text.AppendUniChar(unit);
  return text;
}

// The key an element's text is kept under, shown as "<>" by Content.
const StPackedDictionaryKey kCData = VValueBag::CDataAttributeName();

// Bags of string attributes and texts in every place where a reader could
// change what XML carries, character data last as a reader puts it.
struct RoundTripCase {
  const char* fName;
  BagRef fBag;
};

std::vector<RoundTripCase> RoundTripBags() {
  std::vector<RoundTripCase> cases;
  // Returns the bag and not the case. The vector may move its cases as it grows, but the bag lives
  // on the heap behind its reference, so leaf stays usable after parent is added.
  auto add = [&cases](const char* inName) -> VValueBag& {
    cases.push_back({inName, NewBag()});
    return *cases.back().fBag;
  };
  {
    VValueBag& bag = add("tabs and line ends in attributes");
    // An XML parser turns literal tabs and line ends in an attribute value into spaces. These
    // values come back unchanged only if the writer puts them down as character references.
    bag.SetAttribute(StaticKey("a"), VString("a\tb"));
    bag.SetAttribute(StaticKey("b"), VString("\r\n"));
    bag.SetAttribute(StaticKey("c"), VString(" \n x \t"));
  }
  // A parser reads a literal carriage return as a line feed, "]]>" may not stand in plain text,
  // and white space alone could be taken for layout. Each text is tried in a leaf and beside
  // children, since the reader treats white space differently there.
  for (const char* text : {"text", "\t", "   ", "\n", "\r", "a\rb\r\n", "line\nbreak", "<\r>", "]]>\r]]>", " & "}) {
    VValueBag& leaf = add("a text alone");
    leaf.SetAttribute(kCData, VString(text));
    VValueBag& parent = add("a text beside children");
    parent.SetAttribute(StaticKey("a"), VString("1"));
    // The temporary reference ends with this statement, so the parent has to hold the child by a
    // reference of its own.
    parent.AddElement(StaticKey("y"), NewBag().Get());
    BagRef child = NewBag();
    child.Get()->SetAttribute(kCData, VString(text));
    parent.AddElement(StaticKey("z"), child.Get());
    parent.AddElement(StaticKey("z"), NewBag().Get());
    // Set after the attribute a because Content keeps the order of attributes and the reader puts
    // the text last. Set first, equal bags would compare as different.
    parent.SetAttribute(kCData, VString(text));
  }
  {
    VValueBag& bag = add("characters past the basic plane");
    // The last character is U+1F600: four bytes in UTF-8 and the surrogate pair D83D DE00 in the
    // string, which the writer must join into one character.
    bag.SetAttribute(StaticKey("e"), VString("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    bag.SetAttribute(kCData, VString("\xF0\x9F\x98\x80\n<"));
  }
  {
    VValueBag& bag = add("nested texts");
    BagRef middle = NewBag(), inner = NewBag();
    inner.Get()->SetAttribute(kCData, VString("\t\n"));
    middle.Get()->AddElement(StaticKey("inner"), inner.Get());
    // Only white space, and beside a child, which the reader drops as layout when it is written
    // plainly. It survives only in a form such as a section or a reference.
    middle.Get()->SetAttribute(kCData, VString(" \n "));
    bag.AddElement(StaticKey("middle"), middle.Get());
  }
  return cases;
}

}  // namespace

// What the writer writes, the reader reads back the same: in the text, the
// file and the stream forms, indented or not.
TEST(BagXML, WrittenBagsReadBackEqual) {
  TempFolder folder;
  for (const RoundTripCase& c : RoundTripBags()) {
    const std::string expected = Content(*c.fBag);
    for (bool indent : {false, true}) {
      SCOPED_TRACE(std::string(c.fName) + (indent ? ", indented" : ""));
      StCaughtErrors errors;
      VString text;
      c.fBag->DumpXML(text, VString("r"), indent);
      BagRef fromText = NewBag();
      ASSERT_EQ(LoadBagFromXML(text, VString("r"), *fromText, 0), VE_OK) << to_string(text);
      EXPECT_EQ(Content(*fromText), expected) << to_string(text);

      // Each round writes over the same file, so anything left from a longer earlier document
      // would spoil the read below.
      VRefPtr<VFile> file = AdoptRef(new VFile(folder.FilePath("bag.xml")));
      ASSERT_EQ(WriteBagToFileInXML(*c.fBag, VString("r"), file.Get(), indent), VE_OK);
      BagRef fromFile = NewBag();
      ASSERT_EQ(LoadBagFromXML(file.Get(), VString("r"), *fromFile, 0), VE_OK);
      EXPECT_EQ(Content(*fromFile), expected);
    }
    // The stream form takes neither a root name nor an indentation, so it is tried once for each
    // bag, outside the loop over indent.
    VPtrStream out;
    ASSERT_EQ(out.OpenWriting(), VE_OK);
    ASSERT_EQ(WriteBagToStreamInXML(*c.fBag, &out), VE_OK);
    // Writing is closed before the data and its size are taken, and out stays in scope for as long
    // as in reads them.
    out.CloseWriting();
    VConstPtrStream in(out.GetDataPtr(), out.GetDataSize());
    ASSERT_EQ(in.OpenReading(), VE_OK);
    StCaughtErrors errors;
    BagRef fromStream = NewBag();
    EXPECT_EQ(ReadBagFromStreamInXML(*fromStream, &in), VE_OK);
    in.CloseReading();
    EXPECT_EQ(Content(*fromStream), expected) << c.fName;
  }
}

// Strings may hold what XML cannot carry: lone surrogates of both halves
// (U+DC80-U+DCFF among them, the file layer's stand-ins for bytes of names
// that are not UTF-8) and U+0000 are left out, everything else is kept, and
// the file is UTF-8 to a strict decoder.
TEST(BagXMLFile, WritesValidUTF8WhateverTheStringsHold) {
  // D800 and DBFF are followed by letters, and DC00, DC80 and DCFF follow no high half, so all
  // five are alone. D83D DE00 is a proper pair and stays. The last two units are the same halves
  // in reverse order, which makes both of them lone.
  const VString hostile = Units({'a', 0xD800, 'b', 0xDBFF, 'c', 0xDC00, 0xDC80, 0xDCFF, 0, '\t', '\r', '\n', 0xD83D,
                                 0xDE00, 'z', 0xDE00, 0xD83D});
  const VString kept = Units({'a', 'b', 'c', '\t', '\r', '\n', 0xD83D, 0xDE00, 'z'});
  BagRef bag = NewBag();
  bag->SetAttribute(StaticKey("a"), hostile);
  BagRef child = NewBag();
  child->SetAttribute(kCData, hostile);
  bag->AddElement(StaticKey("c"), child.Get());
  bag->SetAttribute(kCData, hostile);
  TempFolder folder;
  for (bool indent : {false, true}) {
    VRefPtr<VFile> file = AdoptRef(new VFile(folder.FilePath("bag.xml")));
    ASSERT_EQ(WriteBagToFileInXML(*bag, VString("r"), file.Get(), indent), VE_OK);
    // Looks at the bytes on disk before any parser does, so an encoding error cannot be hidden by
    // a tolerant reader.
    EXPECT_TRUE(IsStrictUTF8(TempFolder::Read(folder / "bag.xml"))) << indent;
    StCaughtErrors errors;
    BagRef reread = NewBag();
    ASSERT_EQ(LoadBagFromXML(file.Get(), VString("r"), *reread, 0), VE_OK) << indent;
    VString value;
    EXPECT_TRUE(reread->GetAttribute(StaticKey("a"), value));
    EXPECT_EQ(to_string(value), to_string(kept)) << indent;
    EXPECT_TRUE(reread->GetAttribute(kCData, value));
    EXPECT_EQ(to_string(value), to_string(kept)) << indent;
    const VBagArray* children = reread->GetElements(StaticKey("c"));
    ASSERT_NE(children, nullptr);
    EXPECT_TRUE(children->GetNth(1)->GetAttribute(kCData, value));
    EXPECT_EQ(to_string(value), to_string(kept)) << indent;
  }
  // The decoder is strict indeed.
  EXPECT_FALSE(IsStrictUTF8("a\xED\xB2\x80"));
  // F0 9F 98 80 is U+1F600 and has to pass. The bytes ED B2 80 refused above are the lone
  // surrogate U+DC80 put into three bytes.
  EXPECT_TRUE(IsStrictUTF8("a\xF0\x9F\x98\x80"));
}

TEST(BagXML, StreamFormRoundTripsAndFollowsTheByteOrder) {
  BagRef bag = NewBag();
  bag->SetAttribute(StaticKey("name"), VString("caf\xC3\xA9 & co"));
  BagRef child = NewBag();
  child->AppendToCData(VString("x < y"));
  bag->AddElement(StaticKey("item"), child.Get());

  // Each byte order is written once and read in both, which gives two matching and two mismatched
  // pairs.
  for (bool swap : {false, true}) {
    VPtrStream out;
    out.SetNeedSwap(swap);
    ASSERT_EQ(out.OpenWriting(), VE_OK);
    ASSERT_EQ(WriteBagToStreamInXML(*bag, &out), VE_OK);
    out.CloseWriting();
    // The marker is a four-byte integer. In the unswapped order of a little-endian machine 1 is
    // stored as 01 00 00 00, swapped as 00 00 00 01, so its 1 is at index 0 or 3.
    const auto* bytes = static_cast<const uint8_t*>(out.GetDataPtr());
    // The marker 1 in the stream's own byte order.
    EXPECT_EQ(bytes[swap ? 3 : 0], 1) << swap;

    for (bool readSwap : {false, true}) {
      VConstPtrStream in(out.GetDataPtr(), out.GetDataSize());
      in.SetNeedSwap(readSwap);
      ASSERT_EQ(in.OpenReading(), VE_OK);
      StCaughtErrors errors;
      BagRef reread = NewBag();
      // Read the wrong way round, the marker becomes 0x01000000. That is not reported as an error:
      // the call answers VE_OK and leaves the bag empty, so a caller cannot tell it from an empty
      // document by the result.
      EXPECT_EQ(ReadBagFromStreamInXML(*reread, &in), VE_OK);
      // Read in the other byte order, the marker is not 1: nothing is read.
      EXPECT_EQ(Content(*reread), swap == readSwap ? "{name=caf\xC3\xA9 & co;item[{<>=x < y;}]}" : "{}")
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
  // Builds the stream by hand in the layout the reader expects: the marker 1, then the document as
  // a string in its own stream form.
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
  // Six bytes hold the four of the marker and two of the string, so the marker is accepted and the
  // data runs out afterwards.
  cut.OpenReading();
  EXPECT_NE(ReadBagFromStreamInXML(*bag, &cut), VE_OK);
}

namespace {

// The bag of the server link file.
BagRef LinkBag(const char* inServerPath) {
  // The order of these calls matters, as the attributes are written in it and the tests compare
  // the exact text.
  BagRef bag = NewBag();
  bag->SetAttribute(StaticKey("is_remote"), VBoolean(1));
  bag->SetAttribute(StaticKey("server_database_name"), VString("x"));
  bag->SetAttribute(StaticKey("server_path"), VString(inServerPath));
  bag->SetAttribute(StaticKey("cache_folder_name"), VString("z"));
  bag->SetAttribute(StaticKey("remote_shared_resources"), VBoolean(0));
  return bag;
}

// The folder's entries, hidden ones included.
std::vector<std::string> Entries(const std::string& inFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(inFolder)) names.push_back(entry.path().filename());
  // A directory iterator promises no order, so the names are sorted to be comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(BagXMLFile, WritesTheWholeFileAndNothingElse) {
  TempFolder folder;
  // A longer earlier content, and permissions of its own.
  folder.Write("link.xml", std::string(5000, 'o'));
  chmod((folder / "link.xml").c_str(), 0640);
  VRefPtr<VFile> file = AdoptRef(new VFile(folder.FilePath("link.xml")));
  // The new text is much shorter than the 5,000 bytes before it. The exact comparison below would
  // show any tail of the old content.
  ASSERT_EQ(WriteBagToFileInXML(*LinkBag("y"), VString("database_shortcut"), file.Get(), false), VE_OK);
  EXPECT_EQ(TempFolder::Read(folder / "link.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><database_shortcut is_remote=\"true\" server_database_name=\"x\" "
            "server_path=\"y\" cache_folder_name=\"z\" remote_shared_resources=\"false\"/>");
  struct stat info;
  ASSERT_EQ(stat((folder / "link.xml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // The link file must be the only entry: a temporary file used on the way may not be left behind.
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"link.xml"});

  // A new file, read back.
  VRefPtr<VFile> fresh = AdoptRef(new VFile(folder.FilePath("fresh.xml")));
  ASSERT_EQ(WriteBagToFileInXML(*LinkBag("caf\xC3\xA9 <&>"), VString("database_shortcut"), fresh.Get(), true), VE_OK);
  StCaughtErrors errors;
  BagRef reread = NewBag();
  EXPECT_EQ(LoadBagFromXML(fresh.Get(), VString("database_shortcut"), *reread, 0), VE_OK);
  EXPECT_EQ(Content(*reread), "{is_remote=true;server_database_name=x;server_path=caf\xC3\xA9 <&>;"
                              "cache_folder_name=z;remote_shared_resources=false;}");
  // A null file is accepted: nothing is written and the answer is VE_OK.
  EXPECT_EQ(WriteBagToFileInXML(*reread, VString("x"), nullptr, false), VE_OK);
}

TEST(BagXMLFile, AFailedWriteLeavesTheEarlierFileWholeAndNoSibling) {
  TempFolder folder;
  std::string reason;
  // Mounting may not be permitted where the test runs, in which case the test is skipped. The
  // earlier file is written after the mount so that it lies on the small disk.
  if (!folder.MountTmpfs("disk", "64k", &reason)) GTEST_SKIP() << reason;
  folder.Write("disk/link.xml", "earlier content");
  VRefPtr<VFile> file = AdoptRef(new VFile(folder.FilePath("disk/link.xml")));
  // Far more than the disk holds.
  BagRef big = NewBag();
  // The text alone takes 200,000 bytes where the disk holds 65,536, so the write must run out of
  // space partway.
  big->AppendToCData(VString(std::string(200000, 'x').c_str()));
  StCaughtErrors errors;
  EXPECT_NE(WriteBagToFileInXML(*big, VString("bag"), file.Get(), false), VE_OK);
  EXPECT_EQ(TempFolder::Read(folder / "disk/link.xml"), "earlier content");
  EXPECT_EQ(Entries(folder / "disk"), std::vector<std::string>{"link.xml"});
}

TEST(BagXMLFile, AnotherUserCannotReplaceTheFile) {
  TempFolder folder;
  folder.Write("link.xml", "earlier content");
  // Others may enter the folder but not create or rename anything in it, while the file itself is
  // writable by everyone. The write must fail on the folder's permission and not fall back on
  // overwriting the file in place.
  chmod(folder.Path().c_str(), 0755);
  chmod((folder / "link.xml").c_str(), 0666);
  const VFilePath path = folder.FilePath("link.xml");
  // The function's own result, 0 when the write was refused, comes back as the answer. The values
  // -1 and 125 mean it could not be run as that user, so they lead to a skip.
  const int answer = qorv::testing::RunAsNobody([&path] {
    StErrorContextInstaller errors(false, true);
    VRefPtr<VFile> file = AdoptRef(new VFile(path));
    return WriteBagToFileInXML(*LinkBag("y"), VString("database_shortcut"), file.Get(), false) != VE_OK ? 0 : 1;
  });
  if (answer == -1 || answer == 125) GTEST_SKIP() << "cannot run as nobody";
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(TempFolder::Read(folder / "link.xml"), "earlier content");
  EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"link.xml"});
}

TEST(BagXMLFile, ReadsFilesWithTheirEntitiesFolder) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "ents");
  folder.Write("ents/name.ent", "from a file");
  folder.Write("doc.xml",
               "<!DOCTYPE bag [<!ENTITY n SYSTEM 'urn:ents:name.ent'><!ENTITY x SYSTEM 'urn:ents:../doc.xml'>]>"
               "<bag a='&amp;'>&n;[&x;]</bag>");
  VRefPtr<VFile> file = AdoptRef(new VFile(folder.FilePath("doc.xml")));
  VRefPtr<VFolder> entities = AdoptRef(new VFolder(folder.FolderPath("ents")));
  const VString base("urn:ents:");
  StCaughtErrors errors;
  BagRef bag = NewBag();
  // The part of a system identifier after the base is looked up in the entities folder:
  // "urn:ents:name.ent" becomes ents/name.ent. The other entity would climb out of the folder with
  // "..", so it reads as empty, which leaves the bare "[]" in the text.
  EXPECT_EQ(LoadBagFromXML(file.Get(), VString("bag"), *bag, XML_ValidateNever, &base, entities.Get()), VE_OK);
  EXPECT_EQ(Content(*bag), "{a=&;<>=from a file[];}");
  // A missing file answers its error and reads nothing.
  VRefPtr<VFile> missing = AdoptRef(new VFile(folder.FilePath("none.xml")));
  BagRef none = NewBag();
  EXPECT_EQ(LoadBagFromXML(missing.Get(), VString("bag"), *none, 0), VE_XML_FATAL_ERROR);
  EXPECT_EQ(Content(*none), "{}");
}

TEST(BagXMLFile, AKilledWriterLeavesOneWholeVersion) {
  TempFolder folder;
  const VFilePath path = folder.FilePath("link.xml");
  // Two versions of different lengths, written in turn until the writer is
  // killed.
  BagRef versions[2] = {NewBag(), NewBag()};
  // Different letters and lengths let a mixture of both versions, or a cut one, be told from
  // either whole text.
  versions[0]->AppendToCData(VString(std::string(300000, 'a').c_str()));
  versions[1]->AppendToCData(VString(std::string(200000, 'b').c_str()));
  std::string texts[2];
  for (int i = 0; i < 2; ++i) {
    VString text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // DumpXML appends to the string, so the declaration put there first stays in front, as it does
    // in the file.
    versions[i]->DumpXML(text, VString("bag"), false);
    texts[i] = to_string(text);
  }
  {
    VRefPtr<VFile> file = AdoptRef(new VFile(path));
    // The first version is complete before any writer is started. Even a writer killed before its
    // first replacement leaves a whole file to compare.
    ASSERT_EQ(WriteBagToFileInXML(*versions[0], VString("bag"), file.Get(), false), VE_OK);
  }
  for (int round = 0; round < 5; ++round) {
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      StErrorContextInstaller errors(false, true);
      VRefPtr<VFile> file = AdoptRef(new VFile(path));
      // The child never leaves this loop, so it cannot go on into the rest of the test program;
      // only the signal ends it. Starting at 1, it writes the second version first and then
      // alternates.
      for (int i = 1;; ++i) WriteBagToFileInXML(*versions[i % 2], VString("bag"), file.Get(), false);
    }
    // Waits 20, 27, 34, 41 and 48 milliseconds in the five rounds, so the kill falls at different
    // points of the writing.
    usleep(20000 + round * 7000);
    kill(writer, SIGKILL);
    int status = 0;
    // Returns once the writer is gone, so nothing can change the file while it is read, and no
    // ended child is left behind.
    waitpid(writer, &status, 0);
    const std::string now = TempFolder::Read(folder / "link.xml");
    // Either version is correct, since the moment of the kill is not fixed. A failure prints the
    // size and not the hundreds of thousands of characters.
    EXPECT_TRUE(now == texts[0] || now == texts[1]) << "round " << round << ": " << now.size() << " bytes";
  }
}
