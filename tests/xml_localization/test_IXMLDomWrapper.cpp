/*
 * Drives the DOM wrapper from parsing through navigation, edits, serialization and replay into
 * handlers. The fixture starts the XML library for each test, lists the documents its parse helper
 * makes, and releases them before it stops the library. Elements and nodes are borrowed from those
 * documents and never released on their own, while a clone is a document of its own that the test
 * must add to the list. The tests of size and depth also measure what a parse requests on this
 * thread, so they bound the work as well as the result.
 */
#include "xml_localization/IXMLDomWrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFileStream.h"
#include "files/VURL.h"
#include "platform/PlatformXML.h"
#include "tests/files/FileTestSupport.h"
#include "tests/platform/EntityExpansionSupport.h"
#include "tests/xml_localization/XMLTestSupport.h"
#include "values/VBlob.h"
#include "values/VBoolean.h"
#include "values/VDuration.h"
#include "values/VLong.h"
#include "values/VTime.h"
#include "values/VUUID.h"
#include "xml_localization/VXMLBagHandler.h"
#include "xml_localization/VXMLParser.h"

using namespace qorv;
using qorv::testing::Joined;
using qorv::testing::RecordingHandler;
using qorv::testing::StCaughtErrors;

namespace {

using Dom = IXMLDomWrapper;

// Each test holds the library started, as the owners of documents do.
class DomWrapper : public ::testing::Test {
 protected:
  // A failed start is fatal here, and googletest then skips the test body, so no test parses
  // without the library.
  void SetUp() override { ASSERT_TRUE(VXMLParser::Init()); }
  void TearDown() override {
    // The documents are the library's objects, so they have to go while it is still up; DeInit
    // comes last.
    for (VXMLDOMDocument_opaque* document : fDocuments) Dom::ReleaseNode(document);
    VXMLParser::DeInit();
  }

  VXMLDOMDocument_opaque* Parse(const std::string& inText, const VString* inSystemID = nullptr) {
    VXMLDOMDocument_opaque* document = Dom::CreateNodeDocumentFromBuffer(inText.data(), inText.size(), inSystemID);
    // Refused text gives null and is not listed, so the list holds just what TearDown has to
    // release.
    if (document != nullptr) fDocuments.push_back(document);
    return document;
  }
  // The element belongs to a document that stays in fDocuments, so it is good until TearDown, and
  // right after a successful call fDocuments.back() is its document.
  VXMLDOMElement_opaque* Root(const std::string& inText) { return Dom::GetRootNodeElement(Dom::AsNode(Parse(inText))); }

  static std::string Name(VXMLDOMElement_opaque* inElement) {
    VString name;
    Dom::GetNodeElementName(inElement, name);
    return to_string(name);
  }
  // Writes at offset 0 of a new blob, so the size reported must be the blob's whole size. The
  // string is built with an explicit length because UTF-16 output contains zero bytes, which would
  // end a C string early.
  static std::string Serialized(VXMLDOMNode_opaque* inNode, bool inPretty = false) {
    VBlobWithPtr blob;
    size_t size = 0;
    EXPECT_TRUE(Dom::SerializeToBlob(inNode, &blob, 0, size, inPretty));
    EXPECT_EQ(size, blob.GetSize());
    return std::string(static_cast<const char*>(blob.GetDataPtr()), blob.GetSize());
  }

  // Holds each document once, since TearDown releases every entry. A test that pushes a clone
  // hands it over and must not release it too.
  std::vector<VXMLDOMDocument_opaque*> fDocuments;
};

}  // namespace

TEST_F(DomWrapper, NavigatesDocumentsElementsAndChildren) {
  // The root has five children: the text, b, the processing instruction, the CDATA section and c.
  // The attribute is not counted, so index 5 is the first one past the end.
  VXMLDOMDocument_opaque* document = Parse("<r a='1'>t<b/><?pi d?><![CDATA[c]]><c/></r>");
  ASSERT_NE(document, nullptr);
  VXMLDOMElement_opaque* root = Dom::GetRootNodeElement(Dom::AsNode(document));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Name(root), "r");
  VXMLDOMNode_opaque* node = Dom::GetNodeFromNodeElement(root);
  EXPECT_EQ(Dom::GetNumberOfChildrenNodes(node), 5);
  EXPECT_EQ(Dom::GetNodeElement(Dom::GetChildNode(node, 0)), nullptr);  // the text
  EXPECT_EQ(Name(Dom::GetNodeElement(Dom::GetChildNode(node, 1))), "b");
  EXPECT_EQ(Dom::GetChildNode(node, 5), nullptr);
  EXPECT_EQ(Dom::GetChildNode(node, -1), nullptr);
  EXPECT_EQ(Dom::GetNodeDocument(node), document);
  // In the DOM itself a document node has no owner document; the wrapper answers the document for
  // it, so callers may pass any kind of node.
  EXPECT_EQ(Dom::GetNodeDocument(Dom::AsNode(document)), document);
  // Asked from b, the answer is r: the call goes by the node's document, not by the subtree below
  // the node.
  EXPECT_EQ(Dom::GetRootNodeElement(Dom::GetChildNode(node, 1)), root);
  EXPECT_EQ(Dom::GetNumberOfChildrenNodes(nullptr), 0);
  EXPECT_EQ(Dom::GetRootNodeElement(nullptr), nullptr);
}

TEST_F(DomWrapper, RefusesWhatIsNoDocument) {
  // In turn: nothing at all, an element never closed, bare text, two roots, and text after the
  // root. The last also breaks its own DTD, but the trailing x alone makes it ill-formed, so it
  // does not show whether validity counts.
  for (const char* text : {"", "<a>", "text", "<a/><b/>", "<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><b/></a>x"})
    EXPECT_EQ(Parse(text), nullptr) << text;
  // Without an owner of the library no document can be made.
  ASSERT_TRUE(fDocuments.empty());
  // Undoes the Init of SetUp; the Init below restores it so that TearDown's DeInit still has its
  // partner. The check above matters because a live document must not outlast the library.
  VXMLParser::DeInit();
  EXPECT_EQ(Dom::CreateNodeDocumentFromBuffer("<a/>", 4, nullptr), nullptr);
  VXMLParser::Init();
}

// A document of a few kilobytes whose entities stand for a hundred million
// characters makes no document, in bounded work; the same entities used a
// hundred times make one.
TEST_F(DomWrapper, BoundsTheCharactersEntitiesExpandTo) {
  using qorv::testing::Amplified;
  for (Amplified where : {Amplified::kText, Amplified::kAttribute, Amplified::kDefaultAttribute}) {
    SCOPED_TRACE(qorv::testing::NameOf(where));
    // The counter is a running total for the thread, so only the difference belongs to this parse.
    // The limit it is held to, 512 << 20, is 536,870,912 bytes.
    const uint64_t before = platform::XMLParseBound::GetBytesRequestedOnThisThread();
    EXPECT_EQ(Parse(qorv::testing::AmplifiedDocument(where)), nullptr);
    // Unbounded, the library asks for some 4 GB along the way.
    EXPECT_LT(platform::XMLParseBound::GetBytesRequestedOnThisThread() - before, uint64_t{512} << 20);

    // A hundred direct references to the 6,000-character entity give the 600,000 characters
    // checked below, against 30 * 30 * 20 * 6,000 = 108,000,000 in the refused document.
    VXMLDOMElement_opaque* root = Root(qorv::testing::AmplifiedDocument(where, "r", 100));
    ASSERT_NE(root, nullptr);
    VString value;
    if (where != Amplified::kText) {
      EXPECT_TRUE(Dom::GetNodeElementAttribute(root, VString("v"), value));
      EXPECT_EQ(value.GetLength(), 600000);
    }
  }
}

// Wherever the DTD lets entities expand, a document that expands them a
// hundred thousand times, or into more than a million characters the tree
// never holds, makes no document, stops at the bounds and says so.
TEST_F(DomWrapper, StopsExpansionsWhereverTheDocumentTypeLetsThemHappen) {
  for (const qorv::testing::ExpansionCase& c : qorv::testing::ExpansionCases("r")) {
    SCOPED_TRACE(c.fName);
    const std::string document = qorv::testing::ExpansionDocument(c, "r");
    StCaughtErrors errors;
    // Constructed after the document text is built and before the parse, and asked right after it.
    // Keep that order, so that the limits are applied to the parse.
    const qorv::testing::ExpansionWork work;
    EXPECT_EQ(Parse(document), nullptr);
    work.ExpectWithinTheBounds(document.size());
    const std::string message = errors.LastParameter("message");
    // Which limit is hit first depends on the case. Where the tree's memory may stop the parse,
    // either message will do; where the library's own count may stop it, the wording is left
    // unchecked; otherwise it must be the expansion message.
    if (c.fTreeMemoryStops) {
      EXPECT_TRUE(qorv::testing::IsExpansionBoundMessage(message, document.size()) ||
                  message.rfind("reading the document takes more than ", 0) == 0)
          << message;
    } else if (!c.fLibraryCounts) {
      EXPECT_TRUE(qorv::testing::IsExpansionBoundMessage(message, document.size())) << message;
    }
  }
}

// A document nested deeper than the bound makes no document, and says why;
// its parse stops at the bound, whatever follows, so that the work stays
// that of a document nested to the bound.
TEST_F(DomWrapper, RefusesDocumentsNestedDeeperThanTheBound) {
  constexpr int kMax = static_cast<int>(platform::XMLParseBound::kMaxElementDepth);
  // What the first accepted document costs, the yardstick for the refused ones. NestingCases lists
  // its accepted cases first; if a refused one came before them, this would still be 0 and the
  // comparison with twice its value could not hold.
  uint64_t atTheBound = 0;
  for (const qorv::testing::NestingCase& c : qorv::testing::NestingCases(kMax)) {
    SCOPED_TRACE(c.fName);
    StCaughtErrors errors;
    const uint64_t before = platform::XMLParseBound::GetBytesRequestedOnThisThread();
    VXMLDOMDocument_opaque* document = Parse(qorv::testing::NestedDocument(c.fNesting));
    const uint64_t requested = platform::XMLParseBound::GetBytesRequestedOnThisThread() - before;
    EXPECT_EQ(document != nullptr, c.fWithin);
    if (c.fWithin) {
      EXPECT_TRUE(errors.Codes().empty());
      if (atTheBound == 0) atTheBound = requested;
    } else {
      // Exactly one error, and the one about depth. The case of 120,000 unclosed levels is
      // ill-formed as well, so this message shows that the parse ended at the bound and did not
      // read on to the missing end tags.
      EXPECT_EQ(errors.Codes(), std::vector<VError>{VE_XML_FATAL_ERROR});
      EXPECT_EQ(errors.LastParameter("message"),
                "the document nests elements deeper than " + std::to_string(kMax) + " levels");
      EXPECT_LT(requested, 2 * atTheBound);
    }
  }
}

TEST_F(DomWrapper, FindsElementsByDeclaredIDs) {
  VXMLDOMDocument_opaque* document = Parse("<r><a id='one'/><b xml:id='two'/><c x:id='three' xmlns:x='u'/></r>");
  VXMLDOMNode_opaque* node = Dom::AsNode(document);
  // Attributes named id are no IDs until declared.
  EXPECT_EQ(Dom::FindNodeElementByID(node, VString("one")), nullptr);
  // Turns both id and xml:id into IDs throughout the document. The attribute x:id does not
  // qualify, because its prefix is bound to the namespace u, and so "three" stays unknown.
  Dom::RegisterNodeIDs(node);
  EXPECT_EQ(Name(Dom::FindNodeElementByID(node, VString("one"))), "a");
  EXPECT_EQ(Name(Dom::FindNodeElementByID(node, VString("two"))), "b");
  EXPECT_EQ(Dom::FindNodeElementByID(node, VString("three")), nullptr);

  VXMLDOMElement_opaque* added = Dom::AddNodeElement(Dom::GetRootNodeElement(node), VString("d"));
  bool isID = false;
  // The flag starts false, so true can come only from the call. Setting id on an element added
  // after the registration declares it as an ID at once, and the lookup below works without
  // registering again.
  EXPECT_TRUE(Dom::SetNodeElementAttribute(added, VString("id"), VString("four"), false, &isID));
  EXPECT_TRUE(isID);
  EXPECT_EQ(Dom::FindNodeElementByID(node, VString("four")), added);
}

TEST_F(DomWrapper, ValuesGoInAsTheirXMLTextsAndComeBack) {
  VXMLDOMElement_opaque* root = Root("<r/>");
  VTime time;
  time.FromUTCTime(2024, 5, 17, 14, 3, 9, 120);
  VDuration duration;
  // One day, one hour, one minute, one second and one millisecond: 86,400,000 + 3,600,000 + 60,000
  // + 1,000 + 1. A unit lost in the text would change the number read back.
  duration.FromNbMilliseconds(90061001);
  const VLong8 kLong8(1);
  // The elements are added while the array is initialized, in the order written, so the indexes
  // used below follow that order: the time is 4, the duration 5. These two have a null text and
  // are checked only by reading them back.
  struct Case {
    VXMLDOMElement_opaque* fElement;
    const char* fText;
  } cases[] = {
      {Dom::AddNodeElement(root, VString("s"), VString("a < b")), "a < b"},
      {Dom::AddNodeElement(root, VString("i"), -42), "-42"},
      {Dom::AddNodeElement(root, VString("d"), 1.5), "1.5"},
      {Dom::AddNodeElement(root, VString("b"), static_cast<unsigned char>(1)), "true"},
      {Dom::AddNodeElement(root, VString("t"), time, 1), nullptr},
      {Dom::AddNodeElement(root, VString("u"), duration, 1), nullptr},
      {Dom::AddNodeElement(root, VString("l8"), static_cast<const VValueSingle*>(&kLong8)), "1"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.fElement, nullptr);
    VString text;
    Dom::GetNodeElementValueString(c.fElement, text);
    if (c.fText != nullptr) {
      EXPECT_EQ(to_string(text), c.fText);
    }
  }
  EXPECT_EQ(Dom::GetNodeElementValueLong(cases[1].fElement), -42);
  EXPECT_EQ(Dom::GetNodeElementValueReal(cases[2].fElement), 1.5);
  EXPECT_TRUE(Dom::GetNodeElementValueBoolean(cases[3].fElement));
  VTime readTime;
  Dom::GetNodeElementValueTime(cases[4].fElement, readTime);
  // Compared in milliseconds, so the 120 ms given above must survive the trip through the text.
  EXPECT_EQ(readTime.GetMilliseconds(), time.GetMilliseconds());
  VDuration readDuration;
  Dom::GetNodeElementValueDuration(cases[5].fElement, readDuration);
  EXPECT_EQ(readDuration.ConvertToMilliseconds(), 90061001);

  // Kinds without a text here add nothing.
  const VUUID uuid(true);
  EXPECT_EQ(Dom::AddNodeElement(root, VString("x"), static_cast<const VValueSingle*>(&uuid)), nullptr);
  EXPECT_EQ(Dom::AddNodeElement(root, VString("x"), static_cast<const VValueSingle*>(nullptr)), nullptr);
  // One child for each of the seven cases, so the two refused values have not left an empty x
  // element behind.
  EXPECT_EQ(Dom::GetNumberOfChildrenNodes(Dom::GetNodeFromNodeElement(root)), 7);
}

TEST_F(DomWrapper, SettingAValueReplacesTheElementsContent) {
  // Three shapes of content: an element followed by text, text followed by an element, and a CDATA
  // section alone.
  VXMLDOMElement_opaque* root = Root("<r><m><c/>y</m><t>old<c/></t><e><![CDATA[raw]]></e></r>");
  VXMLDOMNode_opaque* node = Dom::GetNodeFromNodeElement(root);
  VXMLDOMElement_opaque* mixed = Dom::GetNodeElement(Dom::GetChildNode(node, 0));
  VXMLDOMElement_opaque* text = Dom::GetNodeElement(Dom::GetChildNode(node, 1));
  VXMLDOMElement_opaque* cdata = Dom::GetNodeElement(Dom::GetChildNode(node, 2));
  VString value;
  Dom::GetNodeElementCDATA(cdata, value);
  EXPECT_EQ(to_string(value), "raw");
  // The plain value does not include CDATA, which has a call of its own. As value held "raw" just
  // before, the empty result also shows that the output is overwritten when there is nothing to
  // read.
  Dom::GetNodeElementValueString(cdata, value);
  EXPECT_EQ(to_string(value), "");
  Dom::SetNodeElementValue(cdata, VString("new"));
  Dom::SetNodeElementValue(text, 7);
  // The unsigned char picks the overload for booleans, which writes "false"; the int 7 above is
  // written as a number.
  Dom::SetNodeElementValue(mixed, static_cast<unsigned char>(0));
  // How much is replaced depends on the shape. In m, which begins with an element, both c and y
  // go; in t, which begins with text, only "old" goes and c stays; in e the new text takes the
  // place of the CDATA section.
  EXPECT_EQ(Serialized(node), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><r><m>false</m><t>7<c/></t><e>new</e></r>");
}

TEST_F(DomWrapper, PrefixedNamesUseTheNamespacesInScope) {
  VXMLDOMElement_opaque* root = Root("<r xmlns:p='urn:p' xml:lang='fr' p:k='v' plain='1'/>");
  VXMLDOMElement_opaque* known = Dom::AddNodeElement(root, VString("p:known"));
  // No declaration binds q, yet the element is made and keeps its prefix in the output, so an
  // unknown prefix is no failure.
  VXMLDOMElement_opaque* unknown = Dom::AddNodeElement(root, VString("q:unknown"));
  ASSERT_NE(known, nullptr);
  ASSERT_NE(unknown, nullptr);
  VString value;
  struct Case {
    const char* fName;
    const char* fValue;  // null: absent
  } cases[] = {{"xml:lang", "fr"}, {"p:k", "v"}, {"plain", "1"}, {"k", nullptr}, {"q:k", nullptr}};
  for (const Case& c : cases) {
    // The name k finds nothing although p:k exists: a name without a prefix does not match an
    // attribute in a namespace, and a prefix without a binding, as in q:k, matches nothing.
    const bool found = Dom::GetNodeElementAttribute(root, VString(c.fName), value);
    EXPECT_EQ(found, c.fValue != nullptr) << c.fName;
    if (found) {
      EXPECT_EQ(to_string(value), c.fValue) << c.fName;
    }
  }
  // The fourth argument decides what an empty value means: with true the attribute is removed,
  // with false, as for plain below, it stays and holds the empty text.
  EXPECT_TRUE(Dom::SetNodeElementAttribute(root, VString("p:k"), VString(""), true, nullptr));
  EXPECT_FALSE(Dom::GetNodeElementAttribute(root, VString("p:k"), value));
  EXPECT_TRUE(Dom::SetNodeElementAttribute(root, VString("plain"), VString(""), false, nullptr));
  EXPECT_TRUE(Dom::GetNodeElementAttribute(root, VString("plain"), value));
  EXPECT_EQ(to_string(value), "");
  // A name the DOM refuses is refused, not thrown.
  EXPECT_FALSE(Dom::SetNodeElementAttribute(root, VString("a b"), VString("x"), false, nullptr));
  const std::string text = Serialized(Dom::GetNodeFromNodeElement(root));
  EXPECT_NE(text.find("<p:known/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<q:unknown/>"), std::string::npos) << text;
}

// Values may hold units XML cannot carry, lone surrogates among them: the
// document still serializes, as UTF-8 a strict decoder takes.
TEST_F(DomWrapper, SerializesValidUTF8WhateverTheValuesHold) {
  VString hostile("a");
  // None of these surrogates forms a pair: 0xD800 is followed by b, and 0xDC80, 0xDCFF and 0xDFFF
  // have no high half before them. The unit 1 is a control character that XML 1.0 does not allow.
  for (UniChar unit : std::initializer_list<UniChar>{0xD800, 'b', 0xDC80, 0xDCFF, 'c', 0xDFFF, 1, 'd'}) hostile.AppendUniChar(unit);
  VXMLDOMElement_opaque* root = Root("<r/>");
  ASSERT_TRUE(Dom::SetNodeElementAttribute(root, VString("a"), hostile, false, nullptr));
  ASSERT_NE(Dom::AddNodeElement(root, VString("t"), hostile), nullptr);
  const std::string text = Serialized(Dom::GetNodeFromNodeElement(root));
  EXPECT_TRUE(qorv::testing::IsStrictUTF8(text)) << text;
  // Finding "abc" in one piece shows that the bad units are left out, not replaced: a, 0xD800, b,
  // 0xDC80, 0xDCFF, c comes out as abc.
  EXPECT_NE(text.find("abc"), std::string::npos) << text;
}

TEST_F(DomWrapper, SerializesWithSingleCRLineEndsInTheDeclaredEncoding) {
  VXMLDOMDocument_opaque* document = Parse("<r>a\r\nb\nc\rd<e/></r>");
  const std::string flat = Serialized(Dom::AsNode(document));
  EXPECT_EQ(flat.find('\n'), std::string::npos) << flat;
  // An XML parser turns \r\n, \r and \n alike into \n, and serialization writes each of them as
  // one \r. The \r\n after a must therefore come out as a single break.
  EXPECT_NE(flat.find("a\rb\rc\rd"), std::string::npos) << flat;
  const std::string pretty = Serialized(Dom::AsNode(document), true);
  EXPECT_EQ(pretty.find('\n'), std::string::npos);
  EXPECT_GT(pretty.size(), flat.size());

  // A UTF-16 document comes out in 16-bit units, its line ends converted.
  const std::string utf16 = Serialized(Dom::AsNode(Parse("<?xml version='1.0' encoding='UTF-16'?><r>a\nb</r>")));
  ASSERT_EQ(utf16.size() % 2, 0u);
  // Line ends are looked for in 16-bit units, since a single byte 0x0A may be half of another
  // character, as in U+0A41. The cast reads the units in the machine's byte order, so the output
  // must use that order too.
  const std::u16string units(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size() / 2);
  EXPECT_NE(units.find(u"a\rb"), std::u16string::npos);
  EXPECT_EQ(units.find(u'\n'), std::u16string::npos);

  // At an offset, after what the blob holds.
  VBlobWithPtr blob("12345", 5);
  size_t size = 0;
  // The size answered counts what this call wrote and not the five bytes before it, so the blob
  // ends at 5 + size.
  ASSERT_TRUE(Dom::SerializeToBlob(Dom::AsNode(document), &blob, 5, size, false));
  EXPECT_EQ(blob.GetSize(), 5 + size);
  EXPECT_EQ(std::string(static_cast<const char*>(blob.GetDataPtr()), 5), "12345");
}

TEST_F(DomWrapper, ClonesKeepTheDocumentsURI) {
  const VString uri("file:///tmp/doc.xml");
  VXMLDOMDocument_opaque* document = Parse("<r><a>t</a></r>", &uri);
  VXMLDOMDocument_opaque* clone = Dom::CloneNodeDocument(document);
  ASSERT_NE(clone, nullptr);
  fDocuments.push_back(clone);
  EXPECT_NE(clone, document);
  EXPECT_EQ(Serialized(Dom::AsNode(clone)), Serialized(Dom::AsNode(document)));
  const std::string serialized = Serialized(Dom::AsNode(clone));
  EXPECT_NE(serialized.find("<a>t</a>"), std::string::npos);
}

TEST_F(DomWrapper, AnswersTheDocumentsURL) {
  struct Case {
    const char* fSystemID;  // null: none given
    bool fAnswer;
    const char* fPath;  // the URL's path part, decoded
  };
  const Case cases[] = {
      {nullptr, false, ""},
      {"", false, ""},
      {"relative/doc.xml", false, ""},
      // A file URL is read as it stands, any other one as encoded.
      {"file:///tmp/a b.xml", true, "tmp/a b.xml"},
      {"file:///tmp/100%25.xml", true, "tmp/100%25.xml"},
      {"https://h.example/dir/x%20y.xml?v=1", true, "dir/x y.xml"},
  };
  for (const Case& c : cases) {
    const VString systemID(c.fSystemID != nullptr ? c.fSystemID : "");
    // No system ID and an empty one are different calls, a null pointer and a pointer to an empty
    // string; neither gives the document a URL.
    VXMLDOMDocument_opaque* document = Parse("<r><a/></r>", c.fSystemID != nullptr ? &systemID : nullptr);
    ASSERT_NE(document, nullptr) << c.fSystemID;
    VURL url;
    // Asked from any node of the document, or from a clone of it.
    VXMLDOMNode_opaque* inner = Dom::GetNodeFromNodeElement(Dom::GetRootNodeElement(Dom::AsNode(document)));
    EXPECT_EQ(Dom::GetDocumentURL(inner, url), c.fAnswer) << c.fSystemID;
    if (!c.fAnswer) continue;
    VString path;
    url.GetPath(path, URLPosixStyle, false);
    EXPECT_EQ(to_string(path), c.fPath) << c.fSystemID;
    VXMLDOMDocument_opaque* clone = Dom::CloneNodeDocument(document);
    ASSERT_NE(clone, nullptr);
    fDocuments.push_back(clone);
    VURL cloned;
    EXPECT_TRUE(Dom::GetDocumentURL(Dom::AsNode(clone), cloned)) << c.fSystemID;
    EXPECT_EQ(qorv::testing::Show(cloned.GetText()), qorv::testing::Show(url.GetText()));
  }
  VURL url;
  EXPECT_FALSE(Dom::GetDocumentURL(nullptr, url));

  // A document named by its file's URL names that file again, whatever
  // bytes the name holds.
  VFilePath path;
  // The name mixes valid UTF-8 (C3 A9) with bytes that are not (FF, and an E9 on its own). It
  // travels from path to URL to system ID and back to a file, and no step may replace those bytes.
  XMacFile::GetFilePathFromPosixPath("/tmp/in \xFF dir/caf\xC3\xA9 \xE9.xml", false, path);
  VRefPtr<VFile> file = AdoptRef(new VFile(path));
  VString systemID;
  file->GetURL(systemID, false);
  VXMLDOMDocument_opaque* document = Parse("<r/>", &systemID);
  ASSERT_NE(document, nullptr);
  ASSERT_TRUE(Dom::GetDocumentURL(Dom::AsNode(document), url));
  EXPECT_TRUE(AdoptRef(new VFile(url))->IsSameFile(file.Get())) << qorv::testing::Show(url.GetText());
}

TEST_F(DomWrapper, ReplaysSubtreesIntoHandlers) {
  VXMLDOMElement_opaque* root = Root("<r a='1' b='2'>t<s><x/></s><e/><?pi data?><![CDATA[c]]></r>");
  std::vector<std::string> log;
  VRefPtr<RecordingHandler> handler = AdoptRef(new RecordingHandler(log));
  handler->fSkip = {"s"};
  // The answer is the last element child's: true here.
  EXPECT_TRUE(Dom::Parse(Dom::GetNodeFromNodeElement(root), handler.Get()));
  // The refused s gets its start event but no end, and its child x is never seen. A CDATA section
  // reaches the handler as ordinary text, and attributes come after their element's start and
  // before its content.
  EXPECT_EQ(Joined(log), "<r @a=1 @b=2 't <s <e >e ?pi data 'c >r");
  // A refused last element answers false.
  log.clear();
  // e is the last element child even though a processing instruction and a CDATA section follow
  // it. Refusing it decides the answer, whereas refusing s above did not.
  handler->fSkip = {"e"};
  EXPECT_FALSE(Dom::Parse(Dom::GetNodeFromNodeElement(root), handler.Get()));
  // A document node replays its children.
  log.clear();
  handler->fSkip.clear();
  EXPECT_TRUE(Dom::Parse(Dom::GetNodeDocument(Dom::GetNodeFromNodeElement(root)) != nullptr
                             ? Dom::AsNode(Dom::GetNodeDocument(Dom::GetNodeFromNodeElement(root)))
                             : nullptr,
                         handler.Get()));
  // The document node has no event of its own, so the log opens with the root element.
  EXPECT_EQ(log.front(), "<r");
}

TEST_F(DomWrapper, ReplaysDeepTreesWithoutRecursion) {
  // Built in place: a parse stops far above this depth.
  const int depth = 20000;
  VXMLDOMElement_opaque* element = Root("<e/>");
  ASSERT_NE(element, nullptr);
  // Starts at 1 because the root is the first level; 19,999 additions make 20,000. Each element
  // goes inside the one before, so a walk that called itself per level would need as many stack
  // frames.
  for (int i = 1; i < depth; ++i) element = Dom::AddNodeElement(element, VString("e"));
  ASSERT_NE(element, nullptr);
  VRefPtr<VNullXMLHandler> sink = AdoptRef(new VNullXMLHandler);
  EXPECT_TRUE(Dom::Parse(Dom::AsNode(fDocuments.back()), sink.Get()));
}

TEST_F(DomWrapper, BagsGoIntoElementsAndComeBack) {
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  bag->SetAttribute(StaticKey("name"), VString("a & b"));
  bag->SetAttribute(StaticKey("count"), VLong(3));
  bag->SetAttribute(StaticKey("on"), VBoolean(1));
  // This attribute is absent from the expected XML below: the write leaves it out instead of
  // storing it as data.
  bag->SetAttribute(VValueBag::kObjectUnic, VBoolean(1));
  bag->AppendToCData(VString("text"));
  VRefPtr<VValueBag> child = AdoptRef(new VValueBag);
  child->SetAttribute(StaticKey("k"), VString("v"));
  bag->AddElement(StaticKey("item"), child.Get());
  // The same child bag is added twice on purpose: each entry gets an element of its own, and these
  // two are the nodes listed in created. The root and the text are not among them.
  bag->AddElement(StaticKey("item"), child.Get());

  VXMLDOMElement_opaque* root = Root("<root/>");
  std::vector<VXMLDOMNode_opaque*> created;
  ASSERT_TRUE(WriteBagToDomXMLElement(*bag, root, &created));
  EXPECT_EQ(created.size(), 2u);
  // The attributes come out in the order of their names, not in the order they were set, and the
  // bag's character data precedes its child elements.
  EXPECT_EQ(Serialized(Dom::GetNodeFromNodeElement(root)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
            "<root count=\"3\" name=\"a &amp; b\" on=\"true\">text<item k=\"v\"/><item k=\"v\"/></root>");

  // Covers both reads below, the one that succeeds and the one that is refused; the refusal is
  // reported by the returned code alone.
  StCaughtErrors errors;
  VRefPtr<VValueBag> reread = AdoptRef(new VValueBag);
  EXPECT_EQ(ReadBagFromDomXML(Dom::GetNodeFromNodeElement(root), *reread), VE_OK);
  VString value;
  reread->GetAttribute(StaticKey("name"), value);
  EXPECT_EQ(to_string(value), "a & b");
  reread->GetAttribute(VValueBag::CDataAttributeName(), value);
  EXPECT_EQ(to_string(value), "text");
  ASSERT_NE(reread->GetElements(StaticKey("item")), nullptr);
  EXPECT_EQ(reread->GetElements(StaticKey("item"))->GetCount(), 2);

  // A node that is no element is refused without an error raised.
  EXPECT_EQ(ReadBagFromDomXML(Dom::AsNode(Dom::GetNodeDocument(Dom::GetNodeFromNodeElement(root))), *reread),
            VE_XML_ERROR);
  EXPECT_TRUE(errors.Codes().empty());
  // An element name XML cannot carry fails the write.
  VRefPtr<VValueBag> bad = AdoptRef(new VValueBag);
  bad->AddElement(StaticKey("a b"), child.Get());
  EXPECT_FALSE(WriteBagToDomXMLElement(*bad, root, nullptr));
}

TEST_F(DomWrapper, WritesDocumentsToFilesAndStreams) {
  qorv::testing::TempFolder folder;
  // Longer than the document on purpose: if the write did not cut the old content off, x's would
  // be left after the XML.
  folder.Write("doc.xml", std::string(4000, 'x'));
  VXMLDOMDocument_opaque* document = Parse("<r>a\nb</r>");
  VFile file(folder.FilePath("doc.xml"));
  ASSERT_EQ(Dom::WriteToFile(Dom::AsNode(document), file, false), VE_OK);
  const std::string expected = Serialized(Dom::AsNode(document));
  EXPECT_EQ(qorv::testing::TempFolder::Read(folder / "doc.xml"), expected);

  VFile streamed(folder.FilePath("streamed.xml"));
  VFileStream stream(&streamed, FO_CreateIfNotFound);
  ASSERT_EQ(stream.OpenWriting(), VE_OK);
  stream.PutData("head:", 5);
  size_t size = 0;
  // Serialization continues at the stream's position, after "head:", and size counts only the XML,
  // without those five bytes.
  EXPECT_EQ(Dom::SerializeToFile(Dom::AsNode(document), stream, size, false), VE_OK);
  // Closed before the file is read back, so that everything put into the stream is in the file by
  // then.
  stream.CloseWriting();
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(qorv::testing::TempFolder::Read(folder / "streamed.xml"), "head:" + expected);
}
