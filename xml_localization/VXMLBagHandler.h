#pragma once
// Value bags read from XML and written as XML. Reading maps the document
// element onto the destination bag: its attributes become string attributes
// of the bag (no typing on reading), its character data the bag's "<>"
// attribute (runs concatenated, white space kept), and each child element a
// child bag appended under the element's name, recursively. Writing puts
// the XML declaration in front of the bag's own XML text (DumpXML), and
// what is written reads back as the bag was.
//
// Layout: in an element that has child elements, a text made only of
// spaces, tabs and line feeds, outside CDATA sections, is the white space
// a writer lays out between elements, not character data: it is dropped
// (the writer puts such a text of a bag with children in a CDATA section).
// The text of an element without children is kept whole, and so are texts
// replayed from a DOM tree (SetText).
//
// Forms: a string or a file of XML text under a chosen document element;
// the stream form, a 32-bit 1 followed by one string holding the UTF-16
// document with the element "bag".
//
// A file is written whole or not at all: the text goes to a hidden sibling
// (created empty, then synced) that then takes the file's place in one
// rename, so that neither a failure nor a killed process leaves half a
// file or a stale tail of an earlier content; the earlier file stays as it
// was until the rename.
//
// Bounds: elements nested deeper than VValueBag::kMaxReadDepth below the
// document element are skipped with an ('xmlc', 3) error, so that no read
// makes a bag too deep to copy, write or free.

#include <cstdint>
#include <string>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"
#include "values/VValueBag.h"
#include "xml_localization/IXMLHandler.h"

QORV_API_BEGIN
namespace qorv {

class IFile;
class VFolder;
class VStream;
struct VXMLDOMElement_opaque;
struct VXMLDOMNode_opaque;

// Fills one bag with an element's content; one handler serves the subtree.
class VXMLBagHandler : public VObject, public IXMLHandler {
 public:
  // The bag that receives the current element's content, retained.
  explicit VXMLBagHandler(VValueBag* inBag);
  // White space held when a parse stopped inside an element goes in.
  ~VXMLBagHandler() override;

  IXMLHandler* StartElement(const VString& inElementName) override;
  void EndElement(const VString& inElementName) override;
  void SetAttribute(const VString& inName, const VString& inValue) override;
  void SetText(const VString& inText) override;
  void SetCharacterData(const VString& inText, bool inFromCDataSection) override;

  // Whether elements nested past the bound were met (and skipped).
  bool WentTooDeep() const { return fSkipped > 0; }

 private:
  // What is known of each open element's text while it is read.
  struct Level {
    bool fHasChildren = false;
    // Units of its "<>" attribute so far.
    int fLength = 0;
    // Where white space alone was appended before the first child came,
    // as [start, end) ranges: layout once a child comes.
    std::vector<std::pair<int, int>> fWhiteRuns;
  };

  VValueBag* _Top() const { return fStack->GetNth(fStack->GetCount()); }
  void _Append(const VString& inText);
  // The run outside CDATA sections ends: held white space is dropped, or
  // kept when the element has no children so far.
  void _EndRun();

  // The open bags; the last one takes what arrives.
  VRefPtr<VBagArray> fStack;
  std::vector<Level> fLevels;
  // The current run outside CDATA sections while it is white space alone.
  VString fHeld;
  bool fInRun = false;
  bool fRunIsWhite = false;
  // Elements started below the depth limit that are being skipped.
  int fSkipped = 0;
};

// The root handler of a read: the document element must have the expected
// name (any name when it is empty), and only the first one is read.
class VXMLBagHandler_UniqueElement : public VObject, public IXMLHandler {
 public:
  VXMLBagHandler_UniqueElement(VValueBag* inBag, const VString& inElementName);

  IXMLHandler* StartElement(const VString& inElementName) override;
  void SetText(const VString&) override {}

  // The read's own failure, raised on the task as it was met: elements
  // nested past the bound, ('xmlc', 3); 0 when none.
  VError GetFailure() const;

 private:
  VRefPtr<VValueBag> fBag;
  VString fElementName;
  uint32_t fCount = 0;
  VRefPtr<VXMLBagHandler> fReader;
};

// Reads the document into the bag; the last error of the read, 0 when none
// (the same code whether or not the calling thread is a task that keeps
// its errors). A document element of another name reads nothing and is no
// error.
VError LoadBagFromXML(const VString& inText, const VString& inElementName, VValueBag& ioBag, uint32_t inOptions);
VError LoadBagFromXML(IFile* inFile, const VString& inElementName, VValueBag& ioBag, uint32_t inOptions);
// The same with external entities under the base read from the folder
// (when both are given and the folder exists).
VError LoadBagFromXML(const VString& inText, const VString& inElementName, VValueBag& ioBag, uint32_t inOptions,
                      const VString* inEntitiesBase, VFolder* inEntitiesFolder);
VError LoadBagFromXML(IFile* inFile, const VString& inElementName, VValueBag& ioBag, uint32_t inOptions,
                      const VString* inEntitiesBase, VFolder* inEntitiesFolder);

// The XML declaration (UTF-8) and the bag's XML under the element name as
// the file's whole content, in UTF-8; nothing for a null file.
VError WriteBagToFileInXML(const VValueBag& inBag, const VString& inElementName, IFile* inFile,
                           bool inWithIndentation);
// The bytes that form writes, for a caller that writes them itself.
std::string GetBagFileBytesInXML(const VValueBag& inBag, const VString& inElementName, bool inWithIndentation);

// The stream form.
VError WriteBagToStreamInXML(const VValueBag& inBag, VStream* ioStream);
// A stream that does not begin with the marker 1 reads as empty: nothing
// is read and no error is returned.
VError ReadBagFromStreamInXML(VValueBag& ioBag, VStream* ioStream);

// The DOM forms. Reading takes the element's own name as the expected
// one; a node that is no element answers ('xmlc', 2) without raising it.
VError ReadBagFromDomXML(VXMLDOMNode_opaque* inNode, VValueBag& ioBag);
// Writes the bag's attributes (string values as they stand, others by
// their XML text), its character data as text, and one child element per
// child bag, recursively; every element made is added to outCreated when
// given. False when the element has no document or a child cannot be made.
bool WriteBagToDomXML(const VValueBag& inBag, VXMLDOMNode_opaque* inNode,
                      std::vector<VXMLDOMNode_opaque*>* outCreated);
bool WriteBagToDomXMLElement(const VValueBag& inBag, VXMLDOMElement_opaque* inElement,
                             std::vector<VXMLDOMNode_opaque*>* outCreated);

}  // namespace qorv
QORV_API_END
