/*
 * Wraps the Xerces DOM behind opaque handles: a buffer is parsed into a document, its elements and
 * attributes are read or changed by name, and the tree is written back as bytes or replayed as
 * handler events. Calls into the library run inside Guarded, which turns a thrown exception into a
 * plain failure value. Most document-level calls accept a node of the tree and find its document
 * themselves. Created and cloned documents belong to the caller until ReleaseNode, and handles to
 * their nodes die with them. Lookup by ID depends on attributes having been marked as IDs first.
 */
#include "xml_localization/IXMLDomWrapper.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/Wrapper4InputSource.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <new>
#include <vector>

#include "files/VFile.h"
#include "files/VFileStream.h"
#include "files/VURL.h"
#include "platform/PlatformXML.h"
#include "values/VBlob.h"
#include "values/VBoolean.h"
#include "values/VDuration.h"
#include "values/VLong.h"
#include "values/VReal.h"
#include "values/VTime.h"
#include "values/VValueBag.h"
#include "xml_localization/IXMLHandler.h"
#include "xml_localization/VXMLParser.h"
#include "xml_localization/XMLFileWriting.h"
#include "xml_localization/XMLStrings.h"

namespace qorv {

using namespace xercesc;

namespace {

constexpr XMLCh kXMLNamespace[] = u"http://www.w3.org/XML/1998/namespace";
constexpr XMLCh kXMLNSNamespace[] = u"http://www.w3.org/2000/xmlns/";

// These casts adjust no address, so a handle must go back to the pointer type it was made from: a
// node handle to DOMNode*, an element handle to DOMElement*. Moving from one to the other takes a
// static_cast between the real types, as GetNodeElement and GetNodeFromNodeElement do.
DOMNode* Node(VXMLDOMNode_opaque* inNode) { return reinterpret_cast<DOMNode*>(inNode); }
DOMNode* Node(VXMLDOMDocument_opaque* inDocument) { return reinterpret_cast<DOMNode*>(inDocument); }
DOMElement* Element(VXMLDOMElement_opaque* inElement) { return reinterpret_cast<DOMElement*>(inElement); }
VXMLDOMNode_opaque* Opaque(DOMNode* inNode) { return reinterpret_cast<VXMLDOMNode_opaque*>(inNode); }
VXMLDOMElement_opaque* Opaque(DOMElement* inElement) { return reinterpret_cast<VXMLDOMElement_opaque*>(inElement); }
// A document travels as its node part.
VXMLDOMDocument_opaque* Opaque(DOMDocument* inDocument) {
  // DOMDocument has several base classes, so its node part need not lie at the document's own
  // address. The static_cast adjusts the pointer before its type is hidden; a direct
  // reinterpretation would make Node() yield a wrong address.
  return reinterpret_cast<VXMLDOMDocument_opaque*>(static_cast<DOMNode*>(inDocument));
}
DOMDocument* Document(DOMNode* inNode) {
  // A document node has no owner document in the DOM, so it has to be answered as itself; the
  // other nodes name their owner.
  if (inNode == nullptr) return nullptr;
  return inNode->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<DOMDocument*>(inNode)
                                                         : inNode->getOwnerDocument();
}

// Runs inCall, answering inFailed when the library throws.
template <class R, class F>
R Guarded(R inFailed, F&& inCall) {
  // The catch takes everything because the Xerces exceptions do not derive from std::exception.
  // Changes that inCall made to the tree before the throw stay in place, as nothing is rolled
  // back.
  try {
    return inCall();
  } catch (...) {
    return inFailed;
  }
}

// The namespace a prefix stands for on the element, "xml" and "xmlns"
// known without declaration; null when the element does not resolve it.
const XMLCh* NamespaceOfPrefix(DOMElement* inElement, const std::u16string& inPrefix) {
  if (const XMLCh* found = inElement->lookupNamespaceURI(inPrefix.c_str()); found != nullptr) return found;
  if (inPrefix == u"xml") return kXMLNamespace;
  if (inPrefix == u"xmlns") return kXMLNSNamespace;
  return nullptr;
}

// The prefix of a qualified name (the text before a ':' at the second unit
// or later); empty when there is none.
std::u16string PrefixOf(const std::u16string& inName, std::u16string* outLocal = nullptr) {
  // "svg:rect" gives "svg" with local name "rect", and "a:b:c" gives "a" with "b:c", since the
  // first colon decides. ":a" has no prefix and keeps its whole text as the local name.
  const size_t colon = inName.find(u':');
  if (colon == std::u16string::npos || colon == 0) {
    if (outLocal != nullptr) *outLocal = inName;
    return std::u16string();
  }
  if (outLocal != nullptr) *outLocal = inName.substr(colon + 1);
  return inName.substr(0, colon);
}

// A document made from a buffer has no folder of its own: every external
// resource reads as empty, so that no name reaches a file or the network.
class LocalResourcesOnly : public DOMLSResourceResolver {
 public:
  DOMLSInput* resolveResource(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                              const XMLCh* const inSystemID, const XMLCh* const) override {
    // Answering null would make Xerces open the resource itself, hence a real source of length 0.
    // The source does not adopt its bytes, which are a literal, while the wrapper adopts the
    // source and deletes it when the parser is done.
    auto* source = new MemBufInputSource(reinterpret_cast<const XMLByte*>(""), 0,
                                         inSystemID != nullptr ? inSystemID : u"", false);
    return new Wrapper4InputSource(source, true);
  }
};

// Notes whether the parse met an error; the messages are not kept.
class ErrorCounter : public DOMErrorHandler {
 public:
  bool handleError(const DOMError& inError) override {
    // Errors and fatal errors both count, and returning false for them asks the parser to stop; a
    // warning lets it go on.
    if (inError.getSeverity() != DOMError::DOM_SEVERITY_WARNING) ++fErrors;
    return inError.getSeverity() == DOMError::DOM_SEVERITY_WARNING;
  }
  int fErrors = 0;
};

// Counts the elements open while the tree is built; past the depth bound
// the parse stops, as when the bound's memory runs out.
class DepthBound : public DOMLSParserFilter {
 public:
  explicit DepthBound(platform::XMLParseBound& ioBound) : fBound(ioBound) {}
  FilterAction startElement(DOMElement*) override {
    // The exception leaves parse() and is caught in CreateNodeDocumentFromBuffer, which then asks
    // the bound whether it was exceeded.
    if (!fBound.EnterElement()) throw OutOfMemoryException();
    return FILTER_ACCEPT;
  }
  // Called at the end of each element, an empty one too.
  FilterAction acceptNode(DOMNode*) override {
    fBound.LeaveElement();
    return FILTER_ACCEPT;
  }
  // Restricts acceptNode to elements. If text or comment nodes reached it too, LeaveElement would
  // run more often than EnterElement and the depth would be counted too low.
  DOMNodeFilter::ShowType getWhatToShow() const override { return DOMNodeFilter::SHOW_ELEMENT; }

 private:
  platform::XMLParseBound& fBound;
};

// The XML text of a value, or nothing for a kind without one here.
bool ValueText(const VValueSingle* inValue, VString& outText) {
  // On false outText is left as it was, and the caller adds no element at all.
  if (inValue == nullptr || inValue->IsNull()) return false;
  const ValueKind kind = inValue->GetValueInfo()->GetKind();
  switch (kind) {
    case VK_BOOLEAN:
    case VK_LONG:
    case VK_REAL:
      inValue->GetXMLString(outText, 1);
      return true;
    case VK_TIME:
    case VK_DURATION:
      inValue->GetXMLString(outText, 1);
      return true;
    default:
      // The kinds named above have already returned, so this order test sorts only the remaining
      // ones: those up to VK_STRING give their plain string, those beyond it have no text here.
      if (kind == VK_EMPTY || kind > VK_STRING) return false;
      inValue->GetString(outText);
      return true;
  }
}

// A value's text as the DOM takes it: without the units XML cannot carry,
// which would make the document impossible to serialize.
std::u16string XMLValueTextOf(const VString& inText) { return XMLTextOf(XMLCharactersOf(inText)); }

void SetTextContent(DOMElement* inElement, const VString& inText) {
  if (inElement == nullptr) return;
  Guarded(false, [&] {
    const std::u16string text = XMLValueTextOf(inText);
    // A leading text node is changed in place and its siblings stay: setting "y" on <a>x<b/></a>
    // gives <a>y<b/></a>. With any other first child all the children go, so <a><b/>x</a> becomes
    // <a>y</a>. A removed child has no parent left, so it is released explicitly to give its
    // memory back to the document.
    DOMNode* first = inElement->getFirstChild();
    if (first != nullptr && first->getNodeType() == DOMNode::TEXT_NODE) {
      first->setNodeValue(text.c_str());
      return true;
    }
    while (DOMNode* child = inElement->getFirstChild()) inElement->removeChild(child)->release();
    inElement->appendChild(inElement->getOwnerDocument()->createTextNode(text.c_str()));
    return true;
  });
}

// The first child's value when it has the type; empty otherwise.
VString FirstChildValue(VXMLDOMElement_opaque* inElement, DOMNode::NodeType inType) {
  // Only the first child is looked at. A null element, an element without children and a first
  // child of another type all give the same empty string, so a caller cannot tell them apart.
  return Guarded(VString(), [&] {
    DOMElement* element = Element(inElement);
    DOMNode* first = element != nullptr ? element->getFirstChild() : nullptr;
    return first != nullptr && first->getNodeType() == inType ? StringOf(first->getNodeValue()) : VString();
  });
}

VXMLDOMElement_opaque* AddElementWithText(VXMLDOMElement_opaque* inParent, const VString& inName,
                                          const VString* inText) {
  // The element is created against its parent so that a prefix in the name can be resolved there,
  // and only then appended. A null inText adds no text node, whereas an empty string adds an empty
  // one.
  return Guarded<VXMLDOMElement_opaque*>(nullptr, [&]() -> VXMLDOMElement_opaque* {
    DOMElement* parent = Element(inParent);
    if (parent == nullptr || parent->getOwnerDocument() == nullptr) return nullptr;
    const std::u16string name = XMLTextOf(inName);
    VXMLDOMElement_opaque* created = IXMLDomWrapper::CreateElement(
        Opaque(parent->getOwnerDocument()), inParent, reinterpret_cast<const UniChar*>(name.c_str()));
    // CreateElement has a guard of its own: a name XML does not allow comes back as null, and the
    // parent is left unchanged.
    if (created == nullptr) return nullptr;
    parent->appendChild(Element(created));
    if (inText != nullptr)
      Element(created)->appendChild(parent->getOwnerDocument()->createTextNode(XMLValueTextOf(*inText).c_str()));
    return created;
  });
}

}  // namespace

VXMLDOMNode_opaque* IXMLDomWrapper::AsNode(VXMLDOMDocument_opaque* inDocument) {
  // No adjustment is needed here, because a document handle already points at the node part.
  return reinterpret_cast<VXMLDOMNode_opaque*>(inDocument);
}

// ================================================================ navigation

int32_t IXMLDomWrapper::GetNumberOfChildrenNodes(VXMLDOMNode_opaque* inNode) {
  return Guarded<int32_t>(0, [&] {
    // Counts child nodes of every type, so white space between elements and comments are included.
    // GetChildNode uses the same numbering, from 0.
    return Node(inNode) != nullptr ? static_cast<int32_t>(Node(inNode)->getChildNodes()->getLength()) : 0;
  });
}

VXMLDOMNode_opaque* IXMLDomWrapper::GetChildNode(VXMLDOMNode_opaque* inNode, int32_t inIndex) {
  return Guarded<VXMLDOMNode_opaque*>(nullptr, [&]() -> VXMLDOMNode_opaque* {
    // A negative index is refused before the cast to an unsigned type would turn it into a huge
    // one. An index past the end needs no test, since item() answers null for it.
    if (Node(inNode) == nullptr || inIndex < 0) return nullptr;
    return Opaque(Node(inNode)->getChildNodes()->item(static_cast<XMLSize_t>(inIndex)));
  });
}

VXMLDOMElement_opaque* IXMLDomWrapper::GetNodeElement(VXMLDOMNode_opaque* inNode) {
  // The node type is tested first because static_cast checks nothing: a text node cast to an
  // element would be used as something it is not.
  DOMNode* node = Node(inNode);
  return node != nullptr && node->getNodeType() == DOMNode::ELEMENT_NODE ? Opaque(static_cast<DOMElement*>(node))
                                                                         : nullptr;
}

VXMLDOMNode_opaque* IXMLDomWrapper::GetNodeFromNodeElement(VXMLDOMElement_opaque* inElement) {
  return Opaque(static_cast<DOMNode*>(Element(inElement)));
}

void IXMLDomWrapper::GetNodeElementName(VXMLDOMElement_opaque* inElement, VString& outName) {
  outName = Guarded(VString(), [&] {
    return Element(inElement) != nullptr ? StringOf(Element(inElement)->getNodeName()) : VString();
  });
}

VXMLDOMDocument_opaque* IXMLDomWrapper::GetNodeDocument(VXMLDOMNode_opaque* inNode) {
  DOMDocument* document = Guarded<DOMDocument*>(nullptr, [&] { return Document(Node(inNode)); });
  return document != nullptr ? Opaque(document) : nullptr;
}

VXMLDOMElement_opaque* IXMLDomWrapper::GetRootNodeElement(VXMLDOMNode_opaque* inNode) {
  return Guarded<VXMLDOMElement_opaque*>(nullptr, [&]() -> VXMLDOMElement_opaque* {
    DOMDocument* document = Document(Node(inNode));
    return document != nullptr ? Opaque(document->getDocumentElement()) : nullptr;
  });
}

VXMLDOMElement_opaque* IXMLDomWrapper::FindNodeElementByID(VXMLDOMNode_opaque* inNode, const VString& inID) {
  return Guarded<VXMLDOMElement_opaque*>(nullptr, [&]() -> VXMLDOMElement_opaque* {
    // The search covers the whole document, whichever node is given. It finds only attributes
    // known as IDs, so plain "id" attributes of a parsed document are seen only after
    // RegisterNodeIDs, or once SetNodeElementAttribute has set them.
    DOMDocument* document = Document(Node(inNode));
    return document != nullptr ? Opaque(document->getElementById(XMLTextOf(inID).c_str())) : nullptr;
  });
}

bool IXMLDomWrapper::GetDocumentURL(VXMLDOMNode_opaque* inNode, VURL& outURL) {
  return Guarded(false, [&] {
    DOMDocument* document = Document(Node(inNode));
    const XMLCh* uri = document != nullptr ? document->getDocumentURI() : nullptr;
    // A document without a URI returns before outURL is touched.
    if (uri == nullptr || uri[0] == 0) return false;
    const VString text = StringOf(uri);
    outURL.FromString(text, !text.BeginsWithRawString(VString("file://")));
    return outURL.IsValid();
  });
}

// ================================================================= documents

VXMLDOMDocument_opaque* IXMLDomWrapper::CreateNodeDocumentFromBuffer(const void* inBuffer, size_t inSize,
                                                                     const VString* inSystemID) {
  // A document would outlive a library started only for its parse.
  if (!VXMLParser::IsStarted()) return nullptr;
  // Answers a document only when the parse met no error and produced a root element. The caller
  // owns it and must give it to ReleaseNode.
  return Guarded<VXMLDOMDocument_opaque*>(nullptr, [&]() -> VXMLDOMDocument_opaque* {
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"LS");
    if (implementation == nullptr) return nullptr;
    // The document's memory comes from the bound's manager, which outlives
    // it; past the bound the parse throws and no document is made.
    platform::XMLParseBound bound(inSize, platform::XMLParseBound::Form::kTree);
    // The bound and the depth filter are declared before the releaser, so they are destroyed after
    // the parser that refers to them.
    DepthBound depth(bound);
    DOMLSParser* parser = implementation->createLSParser(DOMImplementationLS::MODE_SYNCHRONOUS, nullptr,
                                                         platform::XMLParseBound::GetMemoryManager());
    // Objects made by the DOM implementation are freed with release(), not delete. Doing it in a
    // destructor covers each return below as well as an exception.
    struct Releaser {
      DOMLSParser* fParser;
      ~Releaser() { fParser->release(); }
    } releaser{parser};
    LocalResourcesOnly resolver;
    ErrorCounter errors;
    DOMConfiguration* config = parser->getDomConfig();
    config->setParameter(XMLUni::fgDOMEntities, true);
    // With namespaces on, parsed elements and attributes carry their namespace, which the lookups
    // by prefix in the attribute methods rely on.
    config->setParameter(XMLUni::fgDOMNamespaces, true);
    config->setParameter(XMLUni::fgXercesValidationErrorAsFatal, true);
    config->setParameter(XMLUni::fgXercesContinueAfterFatalError, false);
    // Neither validation nor an external DTD is asked for, so a document is not refused for
    // elements that no grammar declares. Text that is not well formed still reaches the error
    // handler and is refused.
    config->setParameter(XMLUni::fgDOMValidate, false);
    config->setParameter(XMLUni::fgXercesLoadExternalDTD, false);
    // Without this the document would stay the parser's and be freed with it at the end of this
    // function, leaving the returned handle dangling.
    config->setParameter(XMLUni::fgXercesUserAdoptsDOMDocument, true);
    // The parameter travels as an untyped pointer that the library turns back into the interface
    // type. The static_cast makes sure that it holds the address of that interface; the error
    // handler below is passed the same way.
    config->setParameter(XMLUni::fgDOMResourceResolver, static_cast<DOMLSResourceResolver*>(&resolver));
    config->setParameter(XMLUni::fgXercesSecurityManager, bound.GetSecurityManager());
    config->setParameter(XMLUni::fgDOMErrorHandler, static_cast<DOMErrorHandler*>(&errors));
    parser->setFilter(&depth);
    // The last argument keeps the bytes the caller's: they are read in place and must stay valid
    // until the parse ends. "Blob" serves as the system ID when the caller gives none.
    MemBufInputSource source(static_cast<const XMLByte*>(inBuffer), inSize, u"Blob", false);
    std::u16string systemID;
    if (inSystemID != nullptr) {
      systemID = XMLTextOf(*inSystemID);
      source.setSystemId(systemID.c_str());
    }
    // The wrapper must not adopt the source, which lives on the stack and would otherwise be
    // deleted.
    Wrapper4InputSource input(&source, false);
    DOMDocument* document = nullptr;
    bool threw = false;
    // Caught here and not left to Guarded, so that the code below still runs and can report an
    // exceeded bound before null is returned.
    try {
      document = parser->parse(&input);
    } catch (...) {
      threw = true;
    }
    // The library's messages are not kept, but a bound that stopped the
    // parse is told as the SAX layer tells it.
    if (bound.IsExceeded()) PushXMLFailure(VString(bound.GetMessage().c_str()), source.getSystemId());
    if (threw || document == nullptr) return nullptr;
    // The parser can hand back a document even after an error. As the document is no longer the
    // parser's, it has to be released here or it would leak.
    if (errors.fErrors != 0 || document->getDocumentElement() == nullptr) {
      document->release();
      return nullptr;
    }
    return Opaque(document);
  });
}

VXMLDOMDocument_opaque* IXMLDomWrapper::CloneNodeDocument(VXMLDOMNode_opaque* inNode) {
  return Guarded<VXMLDOMDocument_opaque*>(nullptr, [&]() -> VXMLDOMDocument_opaque* {
    DOMDocument* document = Document(Node(inNode));
    if (document == nullptr) return nullptr;
    // The copy is deep and always of the whole document, even when inNode is one of its elements.
    // It is independent of the source and needs its own ReleaseNode.
    DOMDocument* clone = static_cast<DOMDocument*>(document->cloneNode(true));
    if (clone == nullptr) return nullptr;
    // Copied explicitly so that GetDocumentURL answers the same for the clone.
    clone->setDocumentURI(document->getDocumentURI());
    return Opaque(clone);
  });
}

VXMLDOMDocument_opaque* IXMLDomWrapper::CloneNodeDocument(VXMLDOMDocument_opaque* inDocument) {
  return CloneNodeDocument(AsNode(inDocument));
}

void IXMLDomWrapper::ReleaseNode(VXMLDOMNode_opaque* inNode) {
  Guarded(false, [&] {
    // Releasing a document frees all its nodes, so handles into it become invalid. A node that
    // still has a parent makes Xerces throw; Guarded swallows that and the node stays in the tree.
    if (Node(inNode) != nullptr) Node(inNode)->release();
    return true;
  });
}

void IXMLDomWrapper::RegisterNodeIDs(VXMLDOMNode_opaque* inNode) {
  Guarded(false, [&] {
    DOMDocument* document = Document(Node(inNode));
    if (document == nullptr) return false;
    // The explicit stack takes the place of recursion, so a deeply nested document costs heap
    // memory and not call stack. Elements are visited in document order.
    std::vector<DOMElement*> pending;
    if (DOMElement* root = document->getDocumentElement()) pending.push_back(root);
    while (!pending.empty()) {
      DOMElement* element = pending.back();
      pending.pop_back();
      DOMNamedNodeMap* attributes = element->getAttributes();
      for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
        auto* attribute = static_cast<DOMAttr*>(attributes->item(i));
        const std::u16string name = attribute->getName();
        std::u16string local;
        const std::u16string prefix = PrefixOf(name, &local);
        // Takes the plain "id" and an "id" whose prefix stands for the XML namespace, such as
        // "xml:id". With any other prefix, as in "p:id", the attribute is left alone; so is one
        // whose prefix cannot be resolved, since a null namespace equals none.
        if (name == u"id" || (local == u"id" && !prefix.empty() &&
                              XMLString::equals(NamespaceOfPrefix(element, prefix), kXMLNamespace)))
          element->setIdAttributeNode(attribute, true);
      }
      // Children in order: pushed last to first.
      std::vector<DOMElement*> children;
      for (DOMElement* child = element->getFirstElementChild(); child != nullptr;
           child = child->getNextElementSibling())
        children.push_back(child);
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return true;
  });
}

// ============================================================= serialization

bool IXMLDomWrapper::SerializeToBlob(VXMLDOMNode_opaque* inNode, VBlob* outBlob, int32_t inOffset, size_t& outSize,
                                     bool inPrettyPrint) {
  // Cleared first, so that each failure below leaves 0.
  outSize = 0;
  return Guarded(false, [&] {
    // The whole document is written, even when inNode is only a part of it.
    DOMDocument* document = Document(Node(inNode));
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"LS");
    if (document == nullptr || implementation == nullptr || outBlob == nullptr) return false;
    DOMLSSerializer* serializer = implementation->createLSSerializer();
    if (serializer == nullptr) return false;
    // One object frees both the serializer and the output. The output is created later, so it
    // starts as null and is skipped if the function returns before then.
    struct Releaser {
      DOMLSSerializer* fSerializer;
      DOMLSOutput* fOutput = nullptr;
      ~Releaser() {
        if (fOutput != nullptr) fOutput->release();
        fSerializer->release();
      }
    } releaser{serializer};
    DOMConfiguration* config = serializer->getDomConfig();
    // The library throws on a parameter value it does not support, which would fail the whole
    // call; asking first lets the document be written without this formatting.
    if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, inPrettyPrint))
      config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, inPrettyPrint);
    config->setParameter(XMLUni::fgDOMWRTBOM, false);
    serializer->setNewLine(u"\n");
    const XMLCh* declared = document->getXmlEncoding();
    // A parsed document keeps the encoding its XML declaration named. One without a declared
    // encoding is written as UTF-8.
    const std::u16string encoding = declared != nullptr && *declared != 0 ? declared : u"UTF-8";
    // 1023 is only the starting capacity; the buffer grows with the output.
    MemBufFormatTarget target(1023);
    releaser.fOutput = implementation->createLSOutput();
    releaser.fOutput->setByteStream(&target);
    releaser.fOutput->setEncoding(encoding.c_str());
    if (!serializer->write(document, releaser.fOutput)) return false;
    // The serializer ends its lines with LF, and the final true turns them into CR while the bytes
    // are copied, provided the encoding is one whose unit size is known there.
    return CopyMemBufFormatTargetToBlob(outBlob, inOffset, outSize,
                                        reinterpret_cast<VXMLMemBufFormatTarget_opaque*>(&target),
                                        StringOf(encoding.c_str()), true);
  });
}

VError IXMLDomWrapper::SerializeToFile(VXMLDOMNode_opaque* inNode, VFileStream& ioStream, size_t& outSize,
                                       bool inPrettyPrint) {
  // The bytes are gathered in memory first, so nothing reaches the stream when the document cannot
  // be serialized.
  VBlobWithPtr blob;
  if (!SerializeToBlob(inNode, &blob, 0, outSize, inPrettyPrint)) return vThrowError(VE_INVALID_PARAMETER);
  return ioStream.PutData(blob.GetDataPtr(), blob.GetSize());
}

VError IXMLDomWrapper::WriteToFile(VXMLDOMNode_opaque* inNode, const VFile& inFile, bool inPrettyPrint) {
  VBlobWithPtr blob;
  size_t size = 0;
  // Serializing comes before any access to the file, so a document that cannot be written leaves
  // an existing file as it was.
  if (!SerializeToBlob(inNode, &blob, 0, size, inPrettyPrint)) return vThrowError(VE_INVALID_PARAMETER);
  return WriteWholeFile(&inFile, blob.GetDataPtr(), blob.GetSize());
}

namespace {

// Each CR LF, lone LF and lone CR becomes one CR, over units of T.
template <class T>
size_t ConvertLineEnds(const uint8_t* inBytes, size_t inSize, std::vector<uint8_t>& outBytes) {
  // "a\r\nb\nc" holds 6 units and becomes "a\rb\rc" with 5. Units are compared in the machine's
  // own byte order.
  const size_t count = inSize / sizeof(T);
  // The result is never longer than the input, so the full size is enough while writing and is cut
  // down at the end.
  outBytes.resize(inSize);
  const T* in = reinterpret_cast<const T*>(inBytes);
  T* out = reinterpret_cast<T*>(outBytes.data());
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    // On CR LF the CR is skipped and the LF that follows is then turned into CR by the next
    // statement, so the pair yields a single unit.
    if (in[i] == T('\r') && i + 1 < count && in[i + 1] == T('\n')) ++i;
    out[written++] = in[i] == T('\n') ? T('\r') : in[i];
  }
  // A trailing partial unit is kept as it was.
  const size_t tail = inSize - count * sizeof(T);
  // With 2-byte units and 7 input bytes, 3 units are converted and the seventh byte is moved
  // behind whatever was written.
  std::copy(inBytes + count * sizeof(T), inBytes + inSize, outBytes.data() + written * sizeof(T));
  outBytes.resize(written * sizeof(T) + tail);
  return outBytes.size();
}

}  // namespace

bool IXMLDomWrapper::CopyMemBufFormatTargetToBlob(VBlob* outBlob, int32_t inOffset, size_t& outSize,
                                                  VXMLMemBufFormatTarget_opaque* inTarget, const VString& inCharSet,
                                                  bool inConvertLineEnds) {
  outSize = 0;
  auto* target = reinterpret_cast<MemBufFormatTarget*>(inTarget);
  if (outBlob == nullptr || target == nullptr) return false;
  // The buffer belongs to the target and is read only while the target exists.
  const uint8_t* bytes = target->getRawBuffer();
  const size_t size = target->getLen();
  // 0 stands for copying the bytes unchanged. It remains so when no conversion is asked for and
  // when the character set is not one of those named below.
  size_t unit = 0;
  if (inConvertLineEnds) {
    if (inCharSet.EqualToString(VString("UTF-8"), false)) {
      unit = 1;
    } else if (inCharSet.EqualToString(VString("UTF-16"), false)) {
      unit = 2;
    } else {
      for (const char* name : {"UTF-32", "UCS4", "UCS-4", "UCS_4"})
        if (inCharSet.EqualToString(VString(name), false)) unit = 4;
    }
  }
  if (unit == 0) {
    if (outBlob->PutData(bytes, size, inOffset) != VE_OK) return false;
    outSize = size;
    return true;
  }
  std::vector<uint8_t> converted;
  try {
    // Reserving the full size here makes a lack of memory show up inside this try. The resize in
    // ConvertLineEnds asks for the same size and then has nothing left to allocate.
    converted.reserve(size);
  } catch (const std::bad_alloc&) {
    _ThrowError(VE_MEMORY_FULL);
    return false;
  }
  if (unit == 1)
    ConvertLineEnds<uint8_t>(bytes, size, converted);
  else if (unit == 2)
    ConvertLineEnds<uint16_t>(bytes, size, converted);
  else
    ConvertLineEnds<uint32_t>(bytes, size, converted);
  if (outBlob->PutData(converted.data(), converted.size(), inOffset) != VE_OK) return false;
  // Set only after the blob took the data. This is the converted size, which is smaller than the
  // target's length by one unit for each CR LF joined.
  outSize = converted.size();
  return true;
}

// ====================================================== elements and values

VXMLDOMElement_opaque* IXMLDomWrapper::CreateElement(VXMLDOMDocument_opaque* inDocument,
                                                     VXMLDOMElement_opaque* inParent, const UniChar* inName) {
  return Guarded<VXMLDOMElement_opaque*>(nullptr, [&]() -> VXMLDOMElement_opaque* {
    // The new element belongs to the document but has no place in the tree until the caller
    // appends it.
    DOMDocument* document = Document(Node(inDocument));
    if (document == nullptr || inName == nullptr) return nullptr;
    const std::u16string name(reinterpret_cast<const char16_t*>(inName));
    const std::u16string prefix = PrefixOf(name);
    // An element without a parent cannot resolve a prefix, so the future parent is asked. If it
    // knows the prefix of "p:item", the element is created in that namespace; otherwise the full
    // text "p:item" becomes a plain name without a namespace.
    if (!prefix.empty() && Element(inParent) != nullptr) {
      if (const XMLCh* space = Element(inParent)->lookupNamespaceURI(prefix.c_str()); space != nullptr)
        return Opaque(document->createElementNS(space, name.c_str()));
    }
    return Opaque(document->createElement(name.c_str()));
  });
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName) {
  // The null text leaves the element without children, unlike the overload below, which adds a
  // text node even for an empty string.
  return AddElementWithText(inParent, inName, nullptr);
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                                      const VString& inValue) {
  return AddElementWithText(inParent, inName, &inValue);
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                                      const VDuration& inValue, uint32_t inOptions) {
  // Durations and times let the caller choose the text options; the overload for a general value
  // passes a fixed 1.
  VString text;
  inValue.GetXMLString(text, inOptions);
  return AddElementWithText(inParent, inName, &text);
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                                      const VTime& inValue, uint32_t inOptions) {
  VString text;
  inValue.GetXMLString(text, inOptions);
  return AddElementWithText(inParent, inName, &text);
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                                      double inValue) {
  // Takes the route of a general value, so a number added as a double gets the same text as one
  // added as a VReal. The boolean and integer overloads do likewise.
  const VReal value(inValue);
  return AddNodeElement(inParent, inName, static_cast<const VValueSingle*>(&value));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                                      unsigned char inBoolean) {
  const VBoolean value(inBoolean != 0);
  return AddNodeElement(inParent, inName, static_cast<const VValueSingle*>(&value));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                                      int inValue) {
  const VLong value(inValue);
  return AddNodeElement(inParent, inName, static_cast<const VValueSingle*>(&value));
}

VXMLDOMElement_opaque* IXMLDomWrapper::AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                                      const VValueSingle* inValue) {
  VString text;
  // A null pointer, a null value or a kind without a text gives no element, so the caller must be
  // ready for a null result.
  if (!ValueText(inValue, text)) return nullptr;
  return AddElementWithText(inParent, inName, &text);
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VString& inValue) {
  SetTextContent(Element(inElement), inValue);
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, unsigned char inBoolean) {
  VString text;
  // The option is the one ValueText uses, so setting a value and adding an element with that value
  // write the same text.
  VBoolean(inBoolean != 0).GetXMLString(text, 1);
  SetTextContent(Element(inElement), text);
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, int inValue) {
  VString text;
  VLong(inValue).GetXMLString(text, 1);
  SetTextContent(Element(inElement), text);
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, double inValue) {
  VString text;
  VReal(inValue).GetXMLString(text, 1);
  SetTextContent(Element(inElement), text);
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VTime& inValue,
                                         uint32_t inOptions) {
  VString text;
  inValue.GetXMLString(text, inOptions);
  SetTextContent(Element(inElement), text);
}

void IXMLDomWrapper::SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VDuration& inValue,
                                         uint32_t inOptions) {
  VString text;
  inValue.GetXMLString(text, inOptions);
  SetTextContent(Element(inElement), text);
}

void IXMLDomWrapper::GetNodeElementValueString(VXMLDOMElement_opaque* inElement, VString& outValue) {
  // The target is always replaced, becoming empty when the first child is not a text node.
  outValue = FirstChildValue(inElement, DOMNode::TEXT_NODE);
}

bool IXMLDomWrapper::GetNodeElementValueBoolean(VXMLDOMElement_opaque* inElement) {
  VBoolean value(false);
  // Reads through the XML form, as the value was written with GetXMLString. Without an element or
  // a leading text node the conversion receives an empty string.
  value.FromXMLString(FirstChildValue(inElement, DOMNode::TEXT_NODE));
  return value.GetBoolean();
}

int32_t IXMLDomWrapper::GetNodeElementValueLong(VXMLDOMElement_opaque* inElement) {
  VLong value(0);
  value.FromString(FirstChildValue(inElement, DOMNode::TEXT_NODE));
  return value.GetLong();
}

double IXMLDomWrapper::GetNodeElementValueReal(VXMLDOMElement_opaque* inElement) {
  VReal value(0);
  value.FromString(FirstChildValue(inElement, DOMNode::TEXT_NODE));
  return value.GetReal();
}

void IXMLDomWrapper::GetNodeElementValueTime(VXMLDOMElement_opaque* inElement, VTime& outValue) {
  outValue.FromXMLString(FirstChildValue(inElement, DOMNode::TEXT_NODE));
}

void IXMLDomWrapper::GetNodeElementValueDuration(VXMLDOMElement_opaque* inElement, VDuration& outValue) {
  outValue.FromXMLString(FirstChildValue(inElement, DOMNode::TEXT_NODE));
}

void IXMLDomWrapper::GetNodeElementCDATA(VXMLDOMElement_opaque* inElement, VString& outValue) {
  // The CDATA section must be the very first child: in <a> <![CDATA[x]]></a> the space before it
  // is a text node, and the result is empty.
  outValue = FirstChildValue(inElement, DOMNode::CDATA_SECTION_NODE);
}

// ================================================================ attributes

bool IXMLDomWrapper::GetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName,
                                             VString& outValue) {
  return Guarded(false, [&] {
    DOMElement* element = Element(inElement);
    if (element == nullptr) return false;
    const std::u16string name = XMLTextOf(inName);
    std::u16string local;
    const std::u16string prefix = PrefixOf(name, &local);
    DOMAttr* attribute = nullptr;
    if (!prefix.empty()) {
      // The namespace is tried first, so "p:href" also finds an attribute written "q:href" when
      // both prefixes stand for the same namespace. The search by full name that follows catches
      // attributes stored without a namespace.
      if (const XMLCh* space = NamespaceOfPrefix(element, prefix)) attribute = element->getAttributeNodeNS(space, local.c_str());
    }
    if (attribute == nullptr) attribute = element->getAttributeNode(name.c_str());
    // outValue keeps its old content when the attribute is absent, while an attribute that is
    // present but empty gives true and an empty string.
    if (attribute == nullptr) return false;
    outValue = StringOf(attribute->getValue());
    return true;
  });
}

bool IXMLDomWrapper::SetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName,
                                             const VString& inValue, bool inRemoveIfEmpty, bool* outIsID) {
  return Guarded(false, [&] {
    DOMElement* element = Element(inElement);
    if (element == nullptr) return false;
    const std::u16string name = XMLTextOf(inName);
    const std::u16string value = XMLValueTextOf(inValue);
    std::u16string local;
    const std::u16string prefix = PrefixOf(name, &local);
    // Null for a name without a prefix and for a prefix the element cannot resolve; in both cases
    // the full name, prefix included, is used from here on.
    const XMLCh* space = prefix.empty() ? nullptr : NamespaceOfPrefix(element, prefix);
    // Tests the text as given, before unsupported units are dropped: a value made up only of such
    // units is stored as an empty attribute, not removed. Removing an attribute that does not
    // exist succeeds as well.
    if (inValue.IsEmpty() && inRemoveIfEmpty) {
      if (space != nullptr)
        element->removeAttributeNS(space, local.c_str());
      else
        element->removeAttribute(name.c_str());
      return true;
    }
    if (space != nullptr)
      element->setAttributeNS(space, name.c_str(), value.c_str());
    else
      element->setAttribute(name.c_str(), value.c_str());
    // With a namespace the local part decides, so "xml:id" counts. When the prefix was not
    // resolved the whole name is compared, and "p:id" does not count.
    const bool isID = space != nullptr ? local == u"id" : name == u"id";
    // Marking comes after setting, because the library throws when asked to mark an attribute the
    // element does not have. From then on FindNodeElementByID can find the element by this value.
    if (isID) {
      if (space != nullptr)
        element->setIdAttributeNS(space, local.c_str(), true);
      else
        element->setIdAttribute(name.c_str(), true);
      // Only true is ever written, so the caller must start the flag at false.
      if (outIsID != nullptr) *outIsID = true;
    }
    return true;
  });
}

// ==================================================================== replay

bool IXMLDomWrapper::Parse(VXMLDOMNode_opaque* inNode, IXMLHandler* inHandler) {
  DOMNode* node = Node(inNode);
  if (node == nullptr || inHandler == nullptr) return false;
  return Guarded(false, [&] {
    // One open level of the walk: the node, its next child to visit, the handler for its events
    // and the outcome so far. fIsElement tells whether an EndElement is due when the level closes.
    struct Frame {
      DOMNode* fParent;
      DOMNode* fNext;
      VRefPtr<IXMLHandler> fHandler;
      bool fIsElement;
      bool fResult;
    };
    std::vector<Frame> stack;
    // The element rule's start: false when the handler refuses it.
    auto start = [&stack](DOMElement* inElement, IXMLHandler* inParent) {
      // The handler returned by StartElement receives the events of this element, and its
      // reference is taken over by the frame. Null refuses the element: neither its attributes nor
      // its content are reported, and no EndElement follows.
      VRefPtr<IXMLHandler> handler = AdoptRef(inParent->StartElement(StringOf(inElement->getNodeName())));
      if (!handler) return false;
      DOMNamedNodeMap* attributes = inElement->getAttributes();
      // All attributes are delivered after StartElement and before the first child is visited.
      for (XMLSize_t i = 0; attributes != nullptr && i < attributes->getLength(); ++i) {
        DOMNode* attribute = attributes->item(i);
        handler->SetAttribute(StringOf(attribute->getNodeName()), StringOf(attribute->getNodeValue()));
      }
      stack.push_back(Frame{inElement, inElement->getFirstChild(), std::move(handler), true, true});
      return true;
    };
    if (node->getNodeType() == DOMNode::ELEMENT_NODE) {
      if (!start(static_cast<DOMElement*>(node), inHandler)) return false;
    } else {
      // A document or other non-element node sends its children straight to the caller's handler,
      // without a StartElement or EndElement of its own.
      stack.push_back(Frame{node, node->getFirstChild(), VRefPtr<IXMLHandler>(inHandler), false, true});
    }
    while (true) {
      const size_t top = stack.size() - 1;
      DOMNode* child = stack[top].fNext;
      if (child == nullptr) {
        const bool result = stack[top].fResult;
        // Goes to the element's own handler, not its parent's. If a handler throws during the
        // walk, Guarded answers false and the elements still open get no EndElement.
        if (stack[top].fIsElement) stack[top].fHandler->EndElement(StringOf(stack[top].fParent->getNodeName()));
        stack.pop_back();
        if (stack.empty()) return result;
        // Replaces the parent's outcome and does not combine with it, so the last element child
        // decides. In <a><b/><c/></a>, refusing b and taking c gives true, while taking b and
        // refusing c gives false.
        stack.back().fResult = result;
        continue;
      }
      // Advanced before the child is handled, because start may push a frame and move the vector's
      // contents. For the same reason frames are reached by index and no reference to one is kept.
      stack[top].fNext = child->getNextSibling();
      switch (child->getNodeType()) {
        case DOMNode::ELEMENT_NODE:
          if (!start(static_cast<DOMElement*>(child), stack[top].fHandler.Get())) stack[top].fResult = false;
          break;
        case DOMNode::TEXT_NODE:
        case DOMNode::CDATA_SECTION_NODE:
          // Text and CDATA sections arrive in document order, one call for each node, so a handler
          // may get the text of one element in several pieces.
          stack[top].fHandler->SetText(StringOf(child->getNodeValue()));
          break;
        case DOMNode::PROCESSING_INSTRUCTION_NODE: {
          auto* instruction = static_cast<DOMProcessingInstruction*>(child);
          if (instruction->getTarget() != nullptr && instruction->getData() != nullptr)
            stack[top].fHandler->processingInstruction(StringOf(instruction->getTarget()),
                                                       StringOf(instruction->getData()));
          break;
        }
        // Comments and the remaining node types are passed over in silence and leave the outcome
        // unchanged.
        default:
          break;
      }
    }
  });
}

}  // namespace qorv
