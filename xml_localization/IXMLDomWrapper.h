#pragma once
// Documents, elements and attributes of the XML library's DOM, handled
// without naming the library's types: nodes travel as opaque pointers. A
// document is owned by its creator and freed with ReleaseNode. Every
// operation catches the library's exceptions and answers null, 0 or false
// then; none raises an error, except a serialization that cannot get
// memory.
//
// The XML library must be started (VXMLParser::Init) for as long as
// documents live: a document cannot be made while it is not.
//
// A DOM subtree can be replayed as SAX events into an element handler
// (Parse); unlike the SAX layer, the replay reports every attribute the
// DOM holds and treats empty elements like any other. It walks without
// recursion, however deep the tree.

#include <cstdint>
#include <vector>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class IXMLHandler;
class VBlob;
class VFile;
class VFileStream;
class VDuration;
class VTime;
class VURL;
class VValueSingle;

// The library's DOMNode, DOMElement, DOMDocument and MemBufFormatTarget.
struct VXMLDOMNode_opaque;
struct VXMLDOMElement_opaque;
struct VXMLDOMDocument_opaque;
struct VXMLMemBufFormatTarget_opaque;

class IXMLDomWrapper {
 public:
  // ---------------------------------------------------------- navigation
  static int32_t GetNumberOfChildrenNodes(VXMLDOMNode_opaque* inNode);
  // The child at a 0-based index; null past the end.
  static VXMLDOMNode_opaque* GetChildNode(VXMLDOMNode_opaque* inNode, int32_t inIndex);
  // The node as an element; null when it is none.
  static VXMLDOMElement_opaque* GetNodeElement(VXMLDOMNode_opaque* inNode);
  static VXMLDOMNode_opaque* GetNodeFromNodeElement(VXMLDOMElement_opaque* inElement);
  static void GetNodeElementName(VXMLDOMElement_opaque* inElement, VString& outName);
  // The node itself when it is a document, else its owner document.
  static VXMLDOMDocument_opaque* GetNodeDocument(VXMLDOMNode_opaque* inNode);
  static VXMLDOMElement_opaque* GetRootNodeElement(VXMLDOMNode_opaque* inNode);
  // Only attributes declared as IDs are found (RegisterNodeIDs,
  // SetNodeElementAttribute).
  static VXMLDOMElement_opaque* FindNodeElementByID(VXMLDOMNode_opaque* inNode, const VString& inID);
  // The URI of the node's document (the system identifier it was made
  // with): a "file://" text is read as it stands, any other as encoded.
  // False when the document has none, or when it is no valid URL.
  static bool GetDocumentURL(VXMLDOMNode_opaque* inNode, VURL& outURL);

  // ----------------------------------------------------------- documents
  // A new document parsed from the bytes (entities kept, namespaces on, no
  // validation, no external DTD, nothing fetched from the network); null
  // when they are no well-formed document. The work is bounded as the SAX
  // layer's (platform/PlatformXML.h): past a bound the answer is null too,
  // with ('xmlc', 3) and a "message" naming the bound. The caller releases
  // the document.
  static VXMLDOMDocument_opaque* CreateNodeDocumentFromBuffer(const void* inBuffer, size_t inSize,
                                                              const VString* inSystemID);
  // A deep copy of the node's document, keeping its URI.
  static VXMLDOMDocument_opaque* CloneNodeDocument(VXMLDOMNode_opaque* inNode);
  static VXMLDOMDocument_opaque* CloneNodeDocument(VXMLDOMDocument_opaque* inDocument);
  static void ReleaseNode(VXMLDOMNode_opaque* inNode);
  static void ReleaseNode(VXMLDOMDocument_opaque* inDocument) { ReleaseNode(AsNode(inDocument)); }
  // Declares every "id" and "xml:id" attribute of the document an ID.
  static void RegisterNodeIDs(VXMLDOMNode_opaque* inNode);

  // ------------------------------------------------------- serialization
  // The node's document into the blob at the offset, in its declared
  // encoding (UTF-8 without one), line ends made single CRs.
  static bool SerializeToBlob(VXMLDOMNode_opaque* inNode, VBlob* outBlob, int32_t inOffset, size_t& outSize,
                              bool inPrettyPrint);
  // The serialized bytes at the stream's position.
  static VError SerializeToFile(VXMLDOMNode_opaque* inNode, VFileStream& ioStream, size_t& outSize,
                                bool inPrettyPrint);
  // The serialized bytes as the file's whole content, written whole or not
  // at all (XMLFileWriting.h).
  static VError WriteToFile(VXMLDOMNode_opaque* inNode, const VFile& inFile, bool inPrettyPrint);
  static bool CopyMemBufFormatTargetToBlob(VBlob* outBlob, int32_t inOffset, size_t& outSize,
                                           VXMLMemBufFormatTarget_opaque* inTarget, const VString& inCharSet,
                                           bool inConvertLineEnds);

  // ------------------------------------------------- elements and values
  // A name with a prefix the parent resolves is made in that namespace.
  static VXMLDOMElement_opaque* CreateElement(VXMLDOMDocument_opaque* inDocument,
                                              VXMLDOMElement_opaque* inParent, const UniChar* inName);
  // A new child element, with one text node holding the value's XML text
  // for the value forms; null when the parent has no document.
  static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName);
  static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                               const VString& inValue);
  static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                               const VDuration& inValue, uint32_t inOptions);
  static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                               const VTime& inValue, uint32_t inOptions);
  static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                               double inValue);
  static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                               unsigned char inBoolean);
  static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                               int inValue);
  // Booleans, integers, reals, times and durations by their XML texts,
  // other kinds up to strings by their text; null for a null value, the
  // empty kind and kinds past strings.
  static VXMLDOMElement_opaque* AddNodeElement(VXMLDOMElement_opaque* inParent, const VString& inName,
                                               const VValueSingle* inValue);

  // The value's text replaces the element's content.
  static void SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VString& inValue);
  static void SetNodeElementValue(VXMLDOMElement_opaque* inElement, unsigned char inBoolean);
  static void SetNodeElementValue(VXMLDOMElement_opaque* inElement, int inValue);
  static void SetNodeElementValue(VXMLDOMElement_opaque* inElement, double inValue);
  static void SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VTime& inValue, uint32_t inOptions);
  static void SetNodeElementValue(VXMLDOMElement_opaque* inElement, const VDuration& inValue, uint32_t inOptions);

  // The first child's text when it is a text node; empty otherwise.
  static void GetNodeElementValueString(VXMLDOMElement_opaque* inElement, VString& outValue);
  static bool GetNodeElementValueBoolean(VXMLDOMElement_opaque* inElement);
  static int32_t GetNodeElementValueLong(VXMLDOMElement_opaque* inElement);
  static double GetNodeElementValueReal(VXMLDOMElement_opaque* inElement);
  static void GetNodeElementValueTime(VXMLDOMElement_opaque* inElement, VTime& outValue);
  static void GetNodeElementValueDuration(VXMLDOMElement_opaque* inElement, VDuration& outValue);
  // The first child's text when it is a CDATA section; empty otherwise.
  static void GetNodeElementCDATA(VXMLDOMElement_opaque* inElement, VString& outValue);

  // ---------------------------------------------------------- attributes
  // A prefixed name is looked up by namespace and local name ("xml" and
  // "xmlns" known without a declaration).
  static bool GetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName, VString& outValue);
  // An "id" attribute (local name "id" in a namespace too) is declared the
  // element's ID. An empty value removes the attribute when asked.
  static bool SetNodeElementAttribute(VXMLDOMElement_opaque* inElement, const VString& inName,
                                      const VString& inValue, bool inRemoveIfEmpty, bool* outIsID);

  // -------------------------------------------------------------- replay
  // An element is replayed whole into the handler; any other node has its
  // children replayed. False when a handler refused an element (the answer
  // for the last element child decides).
  static bool Parse(VXMLDOMNode_opaque* inNode, IXMLHandler* inHandler);

  static VXMLDOMNode_opaque* AsNode(VXMLDOMDocument_opaque* inDocument);
};

}  // namespace qorv
QORV_API_END
