#pragma once
// Element handlers of the SAX layer. A parse hands each start of element to
// the handler of the enclosing element's content, whose StartElement answers
// the handler of this element's content: a new reference (itself, retained,
// to go on with the subtree; null to skip the element and all it holds).
// That handler then receives the element's attributes, its character data
// (in as many runs as the library delivers), the starts of its children and
// finally EndElement with the element's own name. Handlers run on the task
// that parses; one handler tree serves one parse at a time.
//
// External entities whose system identifier begins with a handler's
// entities base are read from its local entities folder (see
// VXMLParser::ResolveEntityFromFolder).

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class VFile;
class VFolder;

class IXMLHandler : public IRefCountable {
 public:
  IXMLHandler();
  IXMLHandler(const IXMLHandler&) = delete;
  IXMLHandler& operator=(const IXMLHandler&) = delete;
  ~IXMLHandler() override;

  // The handler of the element's content, a reference for the caller; null
  // ignores the element with its whole subtree.
  virtual IXMLHandler* StartElement(const VString& inElementName);
  virtual void EndElement(const VString& inElementName);
  virtual void SetAttribute(const VString& inName, const VString& inValue);
  // One run of character data.
  virtual void SetText(const VString& inText);
  // The same, telling whether the run comes from a CDATA section; by default
  // SetText.
  virtual void SetCharacterData(const VString& inText, bool inFromCDataSection);

  // The local file of an external entity, a reference for the caller; null
  // leaves it to the parser's own mapping, then to the library.
  virtual VFile* ResolveEntity(const VString& inSystemID);

  // By default an "xml-stylesheet" instruction is split into its
  // pseudo-attributes: StartStyleSheet, SetStyleSheetAttribute for each
  // name="value" pair, EndStyleSheet. Other instructions are ignored.
  virtual void processingInstruction(const VString& inTarget, const VString& inData);
  virtual void StartStyleSheet();
  virtual void SetStyleSheetAttribute(const VString& inName, const VString& inValue);
  virtual void EndStyleSheet();

  // Retains the folder (may be null) and keeps the base.
  void SetEntitiesLocalFolder(const VString& inBase, VFolder* inFolder);
  // The identifier falls under the local folder: when it maps to no file,
  // nothing else may read it.
  bool ClaimsEntity(const VString& inSystemID) const;

  // U+0020, tab, line feed, form feed and carriage return (not U+000B).
  static bool WCharIsSpace(UniChar inChar);
  // A character XML 1.0 allows in a document.
  static bool IsXMLChar(UniChar inChar);

 protected:
  VString fEntitiesBase;
  VRefPtr<VFolder> fEntitiesFolder;
};

// Accepts every element and ignores it, with all it holds.
class VNullXMLHandler : public VObject, public IXMLHandler {
 public:
  IXMLHandler* StartElement(const VString& inElementName) override;
  void SetAttribute(const VString&, const VString&) override {}
  void SetText(const VString&) override {}
};

}  // namespace qorv
QORV_API_END
