#pragma once
// Type declarations read out of property-list XML: anywhere in the
// document, a key "UTExportedTypeDeclarations" or
// "UTImportedTypeDeclarations" directly followed by an array of
// dictionaries, each dictionary one declaration (identifier, description,
// the identifiers it conforms to, its tags). Other keys and
// misplaced values are passed over; nothing is raised.

#include <stack>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "xml_localization/IXMLHandler.h"

QORV_API_BEGIN
namespace qorv {

class VUTI;
class VUTIManager;

// The document's handler; one per registry, its key kept between files.
class VUTIManagerXMLHandler : public VObject, public IXMLHandler {
 public:
  explicit VUTIManagerXMLHandler(VUTIManager* inManager) : fManager(inManager) {}

  IXMLHandler* StartElement(const VString& inElementName) override;
  void EndElement(const VString& inElementName) override;
  void SetText(const VString& inText) override;

 private:
  VUTIManager* fManager;
  VString fElementName;
  VString fKey;
  bool fInKey = false;
};

// The array of declarations.
class VUTIManagerArrayHandler : public VObject, public IXMLHandler {
 public:
  explicit VUTIManagerArrayHandler(VUTIManager* inManager) : fManager(inManager) {}

  IXMLHandler* StartElement(const VString& inElementName) override;

 private:
  VUTIManager* fManager;
};

// One declaration dictionary; entered in the registry when it ends.
class VUTIManagerUTIHandler : public VObject, public IXMLHandler {
 public:
  explicit VUTIManagerUTIHandler(VUTIManager* inManager);
  ~VUTIManagerUTIHandler() override;

  IXMLHandler* StartElement(const VString& inElementName) override;
  void EndElement(const VString& inElementName) override;
  void SetText(const VString& inText) override;

 private:
  VUTIManager* fManager;
  VString fElementName;
  VString fKey;
  // The key the next string's text belongs to.
  VString fStringKey;
  VUTI* fUTI;
  bool fCollecting = false;
  // The open child elements this handler takes itself.
  std::stack<VString> fNames;
};

// The dictionary of a declaration's tags (extensions, MIME types, type codes).
class VUTIManagerUTIKeyUTISpecificationHandler : public VObject, public IXMLHandler {
 public:
  VUTIManagerUTIKeyUTISpecificationHandler(VUTIManager* inManager, VUTI* inUTI) : fManager(inManager), fUTI(inUTI) {}

  IXMLHandler* StartElement(const VString& inElementName) override;
  void EndElement(const VString& inElementName) override;
  void SetText(const VString& inText) override;

 private:
  VUTIManager* fManager;
  VUTI* fUTI;  // held by the declaration's handler
  VString fElementName;
  VString fKey;
  VString fStringKey;
  bool fCollecting = false;
  VString fExtension;
  VString fOSType;
  VString fMIMEType;
};

// An array of strings under a key: parents or tags.
class VUTIManagerUTIKeyArrayStringHandler : public VObject, public IXMLHandler {
 public:
  VUTIManagerUTIKeyArrayStringHandler(VUTIManager*, VUTI* inUTI, const VString& inKey) : fUTI(inUTI), fKey(inKey) {}

  IXMLHandler* StartElement(const VString& inElementName) override;
  void EndElement(const VString& inElementName) override;
  void SetText(const VString& inText) override;

 private:
  VUTI* fUTI;  // held by the declaration's handler
  VString fKey;
  VString fElementName;
  bool fCollecting = false;
  VString fConformsTo;
  VString fExtension;
  VString fOSType;
  VString fMIMEType;
};

}  // namespace qorv
QORV_API_END
