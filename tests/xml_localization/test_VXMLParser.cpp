#include "xml_localization/VXMLParser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files/VFile.h"
#include "files/VFolder.h"
#include "tests/files/FileTestSupport.h"

#include "platform/PlatformXML.h"
#include "tests/platform/EntityExpansionSupport.h"
#include "tests/xml_localization/XMLTestSupport.h"
#include "values/VLong.h"
#include "xml_localization/IXMLHandler.h"

using namespace qorv;
using qorv::testing::Amplified;
using qorv::testing::AmplifiedDocument;
using qorv::testing::CountingHandler;
using qorv::testing::Joined;
using qorv::testing::RecordingHandler;
using qorv::testing::StCaughtErrors;

namespace {

struct EventCase {
  const char* fName;
  std::string fDocument;
  std::vector<const char*> fSkip;   // element names whose handler answers null
  std::vector<const char*> fChild;  // element names that get a handler of their own
  uint32_t fOptions;
  std::string fEvents;
};

std::string EventsOf(const std::string& inDocument, const EventCase* inCase, uint32_t inOptions, bool* outOK,
                     bool inAsString = false) {
  std::vector<std::string> log;
  VRefPtr<RecordingHandler> root = AdoptRef(new RecordingHandler(log));
  if (inCase != nullptr) {
    root->fSkip.insert(inCase->fSkip.begin(), inCase->fSkip.end());
    root->fChild.insert(inCase->fChild.begin(), inCase->fChild.end());
  }
  VXMLParser parser;
  *outOK = inAsString ? parser.Parse(VString(inDocument.c_str()), root.Get(), inOptions)
                      : parser.Parse(inDocument.data(), inDocument.size(), root.Get(), inOptions);
  return Joined(log);
}

}  // namespace

TEST(XMLParser, TurnsCallbacksIntoHandlerEvents) {
  const EventCase cases[] = {
      {"children, attributes in document order, text runs", "<a x='1' y=\"2\"><b>t</b>u</a>", {}, {}, 2,
       "<a @x=1 @y=2 <b 't >b 'u >a"},
      {"an empty element gets its attributes, then its end at once", "<a><b k='v'/></a>", {}, {"b"}, 2,
       "<a <b b:@k=v b:>b >a"},
      {"a skipped element hides its whole subtree and its end", "<a><s q='1'><c>t</c></s><d/></a>", {"s"}, {}, 2,
       "<a <s <d >d >a"},
      {"a child handler gets the content, the parent its siblings", "<a><b><c/>t</b><e/></a>", {}, {"b"}, 2,
       "<a <b b:<c b:>c b:'t b:>b <e >e >a"},
      {"comments never reach handlers, CDATA does", "<a><!-- c --><![CDATA[<x>]]></a>", {}, {}, 2,
       "<a '<x> >a"},
      {"an entity reference splits the text into runs", "<!DOCTYPE a [<!ENTITY e 'E'>]><a>x&e;y</a>", {}, {}, 2,
       "<a 'x 'E 'y >a"},
      {"processing instructions go to the current handler", "<?other d?><a><?p some data?></a>", {}, {}, 2,
       "?other d <a ?p some data >a"},
      {"namespaces off: prefixed names as written", "<z:a xmlns:z='u' z:k='1'/>", {}, {}, 2,
       "<z:a @xmlns:z=u @z:k=1 >z:a"},
      {"namespaces on: local element names", "<z:a xmlns:z='u' z:k='1'><z:b/></z:a>", {}, {}, 4,
       "<a @xmlns:z=u @z:k=1 <b >b >a"},
      {"a DTD default is left out by default",
       "<!DOCTYPE a [<!ATTLIST a d CDATA 'def'>]><a k='1'/>", {}, {}, 2, "<a @k=1 >a"},
      {"a DTD default is reported with option 0x10",
       "<!DOCTYPE a [<!ATTLIST a d CDATA 'def'>]><a k='1'/>", {}, {}, 0x12, "<a @k=1 @d=def >a"},
  };
  for (const EventCase& c : cases) {
    StCaughtErrors errors;
    bool ok = false;
    EXPECT_EQ(EventsOf(c.fDocument, &c, c.fOptions, &ok), c.fEvents) << c.fName;
    EXPECT_TRUE(ok) << c.fName;
    EXPECT_TRUE(errors.Codes().empty()) << c.fName;
  }
}

TEST(XMLParser, ReportsMalformedDocumentsAsFatalErrorsWithTheirPlace) {
  struct Case {
    const char* fDocument;
    int fLine;
  } cases[] = {
      {"", 1},                                  // no document element
      {"<a>", 1},                               // unclosed
      {"<a>\n</b>", 2},                         // mismatched end tag
      {"<a x='1' x='2'/>", 1},                  // attribute twice
      {"<a>\n\n&undefined;</a>", 3},            // undefined entity
      {"<a/><b/>", 1},                          // two document elements
      {"<a>\x01</a>", 1},                       // a character XML forbids
      {"<?xml version='1.0' encoding='nope'?><a/>", 1},  // unknown encoding
      {"<a><![CDATA[x</a>", 1},                 // unclosed CDATA
  };
  for (const Case& c : cases) {
    StCaughtErrors errors;
    bool ok = true;
    EventsOf(c.fDocument, nullptr, 2, &ok);
    EXPECT_FALSE(ok) << c.fDocument;
    ASSERT_FALSE(errors.Codes().empty()) << c.fDocument;
    EXPECT_EQ(errors.LastCode(), VE_XML_FATAL_ERROR) << c.fDocument;
    EXPECT_NE(errors.LastParameter("message"), "") << c.fDocument;
    EXPECT_EQ(errors.LastParameter("systemID"), "buffer") << c.fDocument;
    VLong line;
    ASSERT_TRUE(errors.Last()->GetBag()->GetAttribute(StaticKey("line"), line)) << c.fDocument;
    EXPECT_EQ(line.GetLong(), c.fLine) << c.fDocument;
  }
}

TEST(XMLParser, AValidationErrorIsReportedWhileTheEventsStillArrive) {
  const std::string document = "<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><b/></a>";
  StCaughtErrors errors;
  bool ok = true;
  EXPECT_EQ(EventsOf(document, nullptr, XML_ValidateAlways, &ok), "<a <b >b >a");
  EXPECT_FALSE(ok);
  ASSERT_FALSE(errors.Codes().empty());
  for (VError code : errors.Codes()) EXPECT_EQ(code, VE_XML_ERROR);
  // The same document is valid enough without validation.
  StCaughtErrors none;
  EventsOf(document, nullptr, XML_ValidateNever, &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(none.Codes().empty());
}

TEST(XMLParser, StringsAreReadAsUTF16AndBuffersByTheirOwnEncoding) {
  StCaughtErrors errors;
  bool ok = false;
  // The declaration's encoding is overruled for strings.
  EXPECT_EQ(EventsOf("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>", nullptr, 2, &ok, true),
            "<a '\xC3\xA9 >a");
  EXPECT_TRUE(ok);
  // Buffers follow the declaration...
  EXPECT_EQ(EventsOf("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", nullptr, 2, &ok), "<a '\xC3\xA9 >a");
  EXPECT_TRUE(ok);
  // ...or a byte order mark.
  const std::string utf16be("\xFE\xFF\0<\0a\0/\0>", 10);
  EXPECT_EQ(EventsOf(utf16be, nullptr, 2, &ok), "<a >a");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(errors.Codes().empty());
}

TEST(XMLParser, SplitsStyleSheetInstructionsIntoPseudoAttributes) {
  struct Case {
    const char* fInstruction;
    const char* fEvents;
  } cases[] = {
      {"<?xml-stylesheet href = 'a.xsl' type=\"text/xsl\"?>", "[ =href:a.xsl =type:text/xsl ]"},
      {"<?xml-stylesheet alternate?>", "[ ]"},
      // A quoted value keeps its spaces.
      {"<?xml-stylesheet title=\"My style\" href='b c.css'?>", "[ =title:My style =href:b c.css ]"},
      // Quotes that do not pair are kept.
      {"<?xml-stylesheet href=\"a.xsl'?>", "[ =href:\"a.xsl' ]"},
      // A name stays current until another replaces it.
      {"<?xml-stylesheet href=a =b?>", "[ =href:a =href:b ]"},
      {"<?xml-stylesheet =a?>", "[ ]"},
      {"<?other href='x'?>", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    VRefPtr<RecordingHandler> root = AdoptRef(new RecordingHandler(log));
    const std::string document = std::string(c.fInstruction) + "<a/>";
    VXMLParser parser;
    EXPECT_TRUE(parser.Parse(document.data(), document.size(), root.Get(), 2)) << c.fInstruction;
    // Only the style-sheet events.
    std::vector<std::string> sheet;
    for (const std::string& event : log)
      if (event[0] == '[' || event[0] == ']' || event[0] == '=') sheet.push_back(event);
    EXPECT_EQ(Joined(sheet), c.fEvents) << c.fInstruction;
  }
}

TEST(XMLParser, TellsSpacesAndXMLCharacters) {
  for (UniChar c : {0x20, 0x09, 0x0A, 0x0C, 0x0D}) EXPECT_TRUE(IXMLHandler::WCharIsSpace(c)) << c;
  for (UniChar c : {0x0B, 0x00, 0xA0, 0x61}) EXPECT_FALSE(IXMLHandler::WCharIsSpace(c)) << c;
  for (UniChar c : {0x09, 0x0A, 0x0D, 0x20, 0xD7FF, 0xE000, 0xFFFD}) EXPECT_TRUE(IXMLHandler::IsXMLChar(c)) << c;
  for (UniChar c : {0x00, 0x01, 0x0B, 0x1F, 0xFFFE, 0xFFFF}) EXPECT_FALSE(IXMLHandler::IsXMLChar(c)) << c;
}

TEST(XMLParser, FetchesNoEntityFromTheNetwork) {
  // A listening socket on the loopback: the parse must never connect.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";

  const std::string documents[] = {
      "<!DOCTYPE a SYSTEM '" + url + ".dtd'><a/>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM '" + url + "'>]><a>&e;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM '" + url + "'> %p;]><a/>",
  };
  for (const std::string& document : documents) {
    for (uint32_t options : {2u, 0u, 1u | 8u}) {
      StCaughtErrors errors;
      bool ok = false;
      EventsOf(document, nullptr, options, &ok);
      int connection = accept(listener, nullptr, nullptr);
      EXPECT_LT(connection, 0) << document << " with options " << options;
      if (connection >= 0) close(connection);
    }
  }
  close(listener);
}

TEST(XMLParser, StopsEntitiesThatExpandWithoutBound) {
  std::string document = "<!DOCTYPE a [<!ENTITY e0 'xxxxxxxxxx'>";
  for (int i = 1; i <= 9; ++i) {
    document += "<!ENTITY e" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j) document += "&e" + std::to_string(i - 1) + ";";
    document += "'>";
  }
  document += "]><a>&e9;</a>";
  StCaughtErrors errors;
  VRefPtr<VNullXMLHandler> sink = AdoptRef(new VNullXMLHandler);
  VXMLParser parser;
  EXPECT_FALSE(parser.Parse(document.data(), document.size(), sink.Get(), 2));
  EXPECT_EQ(errors.LastCode(), VE_XML_FATAL_ERROR);
}

// A few kilobytes must not make the parse hand on (or build, for an
// attribute value) a hundred million characters: the characters are
// bounded by a few times the document's size, with a floor, and the parse
// stops with a fatal error there.
TEST(XMLParser, BoundsTheCharactersEntitiesExpandTo) {
  for (Amplified where : {Amplified::kText, Amplified::kAttribute, Amplified::kDefaultAttribute}) {
    const std::string document = AmplifiedDocument(where);
    for (bool asString : {false, true}) {
      SCOPED_TRACE(std::string(NameOf(where)) + (asString ? " in a string" : " in a buffer"));
      StCaughtErrors errors;
      VRefPtr<CountingHandler> handler = AdoptRef(new CountingHandler);
      VXMLParser parser;
      const uint32_t options = XML_ValidateNever | XML_ReportAllAttributes;
      const uint64_t before = platform::XMLParseBound::GetBytesRequestedOnThisThread();
      const bool ok = asString ? parser.Parse(VString(document.c_str()), handler.Get(), options)
                               : parser.Parse(document.data(), document.size(), handler.Get(), options);
      const uint64_t requested = platform::XMLParseBound::GetBytesRequestedOnThisThread() - before;
      EXPECT_FALSE(ok);
      EXPECT_EQ(errors.LastCode(), VE_XML_FATAL_ERROR);
      EXPECT_LT(handler->fCharacters, qorv::testing::kAmplifiedCharacters / 100);
      // Unbounded, the library asks for some 3 GB along the way.
      EXPECT_LT(requested, uint64_t{512} << 20);
    }
    // The same entity expanded a hundred times (600,000 characters) reads
    // whole.
    StCaughtErrors errors;
    VRefPtr<CountingHandler> handler = AdoptRef(new CountingHandler);
    VXMLParser parser;
    const std::string honest = AmplifiedDocument(where, "r", 100);
    EXPECT_TRUE(parser.Parse(honest.data(), honest.size(), handler.Get(), XML_ValidateNever | XML_ReportAllAttributes))
        << NameOf(where);
    EXPECT_EQ(handler->fCharacters, 600000u) << NameOf(where);
  }
}

// Wherever the DTD lets entities expand, a document of a few hundred bytes
// that expands them a hundred thousand times, or into more than a million
// characters no handler sees, stops at the bounds of its parse, and says so.
TEST(XMLParser, StopsExpansionsWhereverTheDocumentTypeLetsThemHappen) {
  for (const qorv::testing::ExpansionCase& c : qorv::testing::ExpansionCases("r")) {
    const std::string document = qorv::testing::ExpansionDocument(c, "r");
    for (uint32_t options : {uint32_t{XML_ValidateNever | XML_ReportAllAttributes},
                             uint32_t{XML_ValidateNever | XML_DoNamespaces}}) {
      SCOPED_TRACE(std::string(c.fName) + ((options & XML_DoNamespaces) != 0 ? ", namespaces on" : ""));
      StCaughtErrors errors;
      VRefPtr<CountingHandler> handler = AdoptRef(new CountingHandler);
      VXMLParser parser;
      const qorv::testing::ExpansionWork work;
      EXPECT_FALSE(parser.Parse(document.data(), document.size(), handler.Get(), options));
      work.ExpectWithinTheBounds(document.size());
      EXPECT_EQ(errors.LastCode(), VE_XML_FATAL_ERROR);
      if (!c.fLibraryCounts) {
        EXPECT_TRUE(qorv::testing::IsExpansionBoundMessage(errors.LastParameter("message"), document.size()))
            << errors.LastParameter("message");
      }
    }
  }
}

// With namespaces on, the library looks each element up through every open
// element: a document nested far deeper than any real one stops at the
// depth bound, having handed on no element below it, whatever follows.
TEST(XMLParser, StopsDocumentsNestedDeeperThanTheBound) {
  constexpr int kMax = static_cast<int>(platform::XMLParseBound::kMaxElementDepth);
  for (const qorv::testing::NestingCase& c : qorv::testing::NestingCases(kMax)) {
    const std::string document = qorv::testing::NestedDocument(c.fNesting);
    for (uint32_t options : {uint32_t{XML_ValidateNever}, uint32_t{XML_ValidateNever | XML_DoNamespaces}}) {
      SCOPED_TRACE(std::string(c.fName) + ((options & XML_DoNamespaces) != 0 ? ", namespaces on" : ""));
      StCaughtErrors errors;
      VRefPtr<CountingHandler> handler = AdoptRef(new CountingHandler);
      VXMLParser parser;
      EXPECT_EQ(parser.Parse(document.data(), document.size(), handler.Get(), options), c.fWithin);
      const size_t handed = static_cast<size_t>(std::min(c.fNesting.fDepth, kMax));
      EXPECT_EQ(handler->fElements, handed);
      if (c.fWithin) {
        EXPECT_TRUE(errors.Codes().empty());
      } else {
        EXPECT_EQ(errors.Codes(), std::vector<VError>{VE_XML_FATAL_ERROR});
        EXPECT_EQ(errors.LastParameter("message"),
                  "the document nests elements deeper than " + std::to_string(kMax) + " levels");
      }
    }
  }
}

TEST(XMLParser, RunsWithTheLibraryStartedByOwnersOrOnItsOwn) {
  // Nested owners; a parse inside them, between them and after them.
  ASSERT_TRUE(VXMLParser::Init());
  ASSERT_TRUE(VXMLParser::Init());
  bool ok = false;
  EXPECT_EQ(EventsOf("<a/>", nullptr, 2, &ok), "<a >a");
  VXMLParser::DeInit();
  EXPECT_EQ(EventsOf("<b/>", nullptr, 2, &ok), "<b >b");
  VXMLParser::DeInit();
  EXPECT_EQ(EventsOf("<c/>", nullptr, 2, &ok), "<c >c");
  EXPECT_TRUE(ok);
  // An unmatched stop does not stop the library below a parse.
  VXMLParser::DeInit();
  EXPECT_EQ(EventsOf("<d/>", nullptr, 2, &ok), "<d >d");
}

TEST(XMLParser, ParsesFilesNamedByTheirPath) {
  qorv::testing::TempFolder folder;
  folder.Write("doc.xml", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>");
  folder.Write("broken.xml", "<a>\n<b></a>");
  VRefPtr<VFile> good = AdoptRef(new VFile(folder.FilePath("doc.xml")));
  VRefPtr<VFile> broken = AdoptRef(new VFile(folder.FilePath("broken.xml")));
  VRefPtr<VFile> missing = AdoptRef(new VFile(folder.FilePath("missing.xml")));
  std::vector<std::string> log;
  VRefPtr<RecordingHandler> handler = AdoptRef(new RecordingHandler(log));
  VXMLParser parser;
  {
    StCaughtErrors errors;
    EXPECT_TRUE(parser.Parse(good.Get(), handler.Get(), 2));
    EXPECT_EQ(Joined(log), "<a '\xC3\xA9 >a");
  }
  {
    StCaughtErrors errors;
    EXPECT_FALSE(parser.Parse(broken.Get(), handler.Get(), 2));
    EXPECT_EQ(errors.LastCode(), VE_XML_FATAL_ERROR);
    // The document is named by its path.
    EXPECT_EQ(errors.LastParameter("systemID"), folder / "broken.xml");
  }
  {
    // The file's own error, then the parse's fatal error naming the file.
    StCaughtErrors errors;
    EXPECT_FALSE(parser.Parse(missing.Get(), handler.Get(), 2));
    const std::vector<VError> codes = errors.Codes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_NE(codes.front(), VE_XML_FATAL_ERROR);
    EXPECT_EQ(codes.back(), VE_XML_FATAL_ERROR);
    EXPECT_EQ(errors.LastParameter("systemID"), folder / "missing.xml");
    EXPECT_FALSE(parser.Parse(static_cast<IFile*>(nullptr), handler.Get(), 2));
  }
}

// An entity file adds its bytes to what the parse may expand to once: read
// again at each reference, it would raise the bound as fast as it is spent,
// and a few kilobytes of references would hand on a file's size hundreds of
// times over. Files referred to by a general or a parameter entity, by one
// name or by many, alike.
TEST(XMLParser, CountsAnEntityFileOnceHoweverOftenItIsRead) {
  constexpr size_t kFileBytes = 64 * 1024;
  constexpr int kReferences = 400;
  qorv::testing::TempFolder root;
  root.Write("big.ent", std::string(kFileBytes, 'x'));
  root.Write("text.xml", "<!DOCTYPE r [<!ENTITY b SYSTEM 'big.ent'>]><r>" +
                             qorv::testing::Repeated("&b;", kReferences) + "</r>");
  // Read between the declarations, a comment no handler is handed.
  root.Write("comment.ent", "<!--" + std::string(kFileBytes - 7, ' ') + "-->");
  root.Write("declarations.xml", "<!DOCTYPE r [<!ENTITY % c SYSTEM 'comment.ent'>" +
                                     qorv::testing::Repeated("%c;", kReferences) + "]><r/>");
  // Names of the same file are the same file.
  std::string declarations;
  std::string references;
  for (int i = 0; i < kReferences; ++i) {
    const std::string name = "link" + std::to_string(i) + ".ent";
    ASSERT_EQ(link((root / "big.ent").c_str(), (root / name).c_str()), 0);
    declarations += "<!ENTITY b" + std::to_string(i) + " SYSTEM '" + (i % 2 == 0 ? name : "./" + name) + "'>";
    references += "&b" + std::to_string(i) + ";";
  }
  root.Write("links.xml", "<!DOCTYPE r [" + declarations + "]><r>" + references + "</r>");
  for (const char* name : {"text.xml", "declarations.xml", "links.xml"}) {
    SCOPED_TRACE(name);
    VFile page(root.FilePath(name));
    int64_t pageBytes = 0;
    ASSERT_EQ(page.GetSize(&pageBytes), VE_OK);
    StCaughtErrors errors;
    VRefPtr<CountingHandler> handler = AdoptRef(new CountingHandler);
    VXMLParser parser;
    EXPECT_FALSE(parser.Parse(&page, handler.Get(), XML_ValidateNever));
    EXPECT_EQ(errors.LastCode(), VE_XML_FATAL_ERROR);
    EXPECT_LE(handler->fCharacters,
              platform::XMLParseBound::CharacterLimit(static_cast<size_t>(pageBytes) + kFileBytes) + kFileBytes);
  }
}

TEST(XMLParser, MapsEntitiesToTheirFolderAndNeverOutOfIt) {
  qorv::testing::TempFolder root;
  std::filesystem::create_directories(root / "dtds/sub");
  root.Write("dtds/a.ent", "from the folder");
  root.Write("dtds/sub/b.ent", "from below");
  root.Write("secret.ent", "SECRET");
  VRefPtr<VFolder> dtds = AdoptRef(new VFolder(root.FolderPath("dtds")));
  const VString base("http://example.invalid/dtds/");

  struct Case {
    const char* fSystemID;
    const char* fFile;  // relative to the root; null: no file
  } cases[] = {
      {"http://example.invalid/dtds/a.ent", "dtds/a.ent"},
      {"http://example.invalid/dtds/sub/b.ent", "dtds/sub/b.ent"},
      {"HTTP://EXAMPLE.INVALID/DTDS/a.ent", "dtds/a.ent"},
      {"http://example.invalid/dtds/missing.ent", "dtds/missing.ent"},
      {"http://example.invalid/dtds/../secret.ent", nullptr},
      {"http://example.invalid/dtds/sub/../../secret.ent", nullptr},
      {"http://example.invalid/dtds/sub/./b.ent", nullptr},
      {"http://example.invalid/dtds/sub//b.ent", nullptr},
      {"http://example.invalid/dtds/a:b.ent", nullptr},
      {"http://example.invalid/dtds/sub/", nullptr},
      {"http://elsewhere.invalid/a.ent", nullptr},
  };
  for (const Case& c : cases) {
    VRefPtr<VFile> file = AdoptRef(VXMLParser::ResolveEntityFromFolder(base, dtds.Get(), VString(c.fSystemID)));
    if (c.fFile == nullptr) {
      EXPECT_FALSE(file) << c.fSystemID;
    } else {
      ASSERT_TRUE(file) << c.fSystemID;
      VString path;
      file->GetPlatformPath(path, PosixPathStyle);
      EXPECT_EQ(to_string(path), root / c.fFile) << c.fSystemID;
    }
  }
  EXPECT_FALSE(AdoptRef(VXMLParser::ResolveEntityFromFolder(base, nullptr, VString(cases[0].fSystemID))));

  // Through a parse: the handler's folder first, then the parser's; a
  // refused name reads as empty instead of being read by the library.
  const std::string document =
      "<!DOCTYPE r [<!ENTITY a SYSTEM 'http://example.invalid/dtds/a.ent'>"
      "<!ENTITY b SYSTEM 'local:sub/b.ent'>"
      "<!ENTITY s SYSTEM 'http://example.invalid/dtds/../secret.ent'>"
      "<!ENTITY t SYSTEM '" + root / "dtds/../secret.ent" + "'>]><r>&a;|&b;|&s;|&t;</r>";
  for (bool onHandler : {true, false}) {
    std::vector<std::string> log;
    VRefPtr<RecordingHandler> handler = AdoptRef(new RecordingHandler(log));
    VXMLParser parser;
    parser.SetEntitiesLocalFolder(VString("local:"), dtds.Get());
    if (onHandler) handler->SetEntitiesLocalFolder(base, dtds.Get());
    StCaughtErrors errors;
    parser.Parse(document.data(), document.size(), handler.Get(), 2);
    std::string text;
    for (const std::string& event : log)
      if (event[0] == '\'') text += event.substr(1);
    // A text has no folder of its own: a path outside every mapping reads as
    // empty, never as the file it names.
    EXPECT_EQ(text, onHandler ? "from the folder|from below||" : "|from below||") << onHandler;
  }

  // A file's unmapped entities come from its own folder, never from above it.
  std::filesystem::create_directories(root / "doc");
  root.Write("doc/inside.ent", "INSIDE");
  root.Write("doc/page.xml", "<!DOCTYPE r [<!ENTITY i SYSTEM 'inside.ent'>"
                             "<!ENTITY u SYSTEM '../secret.ent'>"
                             "<!ENTITY a SYSTEM '" + root / "secret.ent" + "'>"
                             "<!ENTITY f SYSTEM 'file://" + root / "secret.ent" + "'>]><r>&i;|&u;|&a;|&f;</r>");
  std::vector<std::string> log;
  VRefPtr<RecordingHandler> handler = AdoptRef(new RecordingHandler(log));
  VFile page(root.FilePath("doc/page.xml"));
  VXMLParser parser;
  StCaughtErrors errors;
  parser.Parse(&page, handler.Get(), 2);
  std::string text;
  for (const std::string& event : log)
    if (event[0] == '\'') text += event.substr(1);
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("INSIDE|", 0), 0u) << text;
}
