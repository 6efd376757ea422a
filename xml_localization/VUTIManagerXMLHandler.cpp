/*
 * Turns the parser's element, text and end events into VUTI objects and hands them to the
 * registry. StartElement answers the handler for the child element, so control passes from the
 * document to an array of declarations, to one dictionary, and from there to its parent or tag
 * lists. The nested handlers fill the same VUTI, which is offered to the registry when its
 * dictionary ends. A key's text waits in fKey for the element after it, and text is appended
 * because it may come in several pieces.
 */
#include "xml_localization/VUTIManagerXMLHandler.h"

#include "xml_localization/VUTIManager.h"

namespace qorv {

namespace {

// The false asks for the looser comparison, as VUTI::Less does for identifiers.
bool Is(const VString& inText, const char* inWord) { return inText.EqualToString(VString(inWord), false); }
bool Is(const VString& inText, const VString& inWord) { return inText.EqualToString(inWord, false); }

bool IsTagClass(const VString& inKey) {
  return Is(inKey, kUTTagClassFilenameExtension) || Is(inKey, kUTTagClassMIMEType) || Is(inKey, kUTTagClassOSType);
}

// Adds the first of the three tags that is not empty.
void AddFirstTag(VUTI* inUTI, const VString& inExtension, const VString& inOSType, const VString& inMIMEType) {
  // At most one tag is added per call. With three empty texts nothing is added, and the callers
  // rely on that at ends that close no tag string.
  if (!inExtension.IsEmpty())
    inUTI->AddExtension(inExtension);
  else if (!inOSType.IsEmpty())
    inUTI->AddOSType(inOSType);
  else if (!inMIMEType.IsEmpty())
    inUTI->AddMIMEType(inMIMEType);
}

// The text of the tag class named by the key, or null.
VString* TagText(const VString& inKey, VString& ioExtension, VString& ioOSType, VString& ioMIMEType) {
  if (Is(inKey, kUTTagClassFilenameExtension)) return &ioExtension;
  if (Is(inKey, kUTTagClassOSType)) return &ioOSType;
  if (Is(inKey, kUTTagClassMIMEType)) return &ioMIMEType;
  return nullptr;
}

// The caller of StartElement receives a reference, as it does with a newly made handler, so a
// handler that goes on itself is retained first.
IXMLHandler* Itself(IXMLHandler* inHandler) {
  inHandler->Retain();
  return inHandler;
}

}  // namespace

// ==================================================== VUTIManagerXMLHandler

IXMLHandler* VUTIManagerXMLHandler::StartElement(const VString& inElementName) {
  // fKey still holds the text of the key just before this element. An element that does not match
  // here clears it below, so anything between the key and its array breaks the link.
  if ((Is(fKey, "UTExportedTypeDeclarations") || Is(fKey, "UTImportedTypeDeclarations")) &&
      Is(inElementName, "array"))
    return new VUTIManagerArrayHandler(fManager);
  if (Is(inElementName, "key")) fInKey = true;
  fElementName = inElementName;
  fKey.Clear();
  return Itself(this);
}

// fElementName still reads "key" after the element closes; this flag is what keeps the white space
// that follows out of fKey.
void VUTIManagerXMLHandler::EndElement(const VString&) { fInKey = false; }

void VUTIManagerXMLHandler::SetText(const VString& inText) {
  if (!inText.IsEmpty() && fInKey && Is(fElementName, "key")) fKey.AppendString(inText);
}

// ================================================== VUTIManagerArrayHandler

IXMLHandler* VUTIManagerArrayHandler::StartElement(const VString& inElementName) {
  return Is(inElementName, "dict") ? new VUTIManagerUTIHandler(fManager) : nullptr;
}

// ==================================================== VUTIManagerUTIHandler

VUTIManagerUTIHandler::VUTIManagerUTIHandler(VUTIManager* inManager) : fManager(inManager), fUTI(new VUTI) {}

// Gives up the handler's own reference. A VUTI the registry accepted lives on through the
// registry's reference.
VUTIManagerUTIHandler::~VUTIManagerUTIHandler() { fUTI->Release(); }

IXMLHandler* VUTIManagerUTIHandler::StartElement(const VString& inElementName) {
  fElementName = inElementName;
  fNames.push(inElementName);
  if (Is(inElementName, "key") || Is(inElementName, "string")) fCollecting = true;
  // Taken and cleared at once, since a key speaks for the next element alone. After the key
  // UTTypeIdentifier, a string "public.text" sets fStringKey here, and SetText then sends its text
  // to the identifier.
  const VString key = fKey;
  fKey.Clear();
  if (!key.IsEmpty()) {
    if (Is(inElementName, "string") && (Is(key, "UTTypeIdentifier") || Is(key, "UTTypeDescription"))) {
      fStringKey = key;
      return Itself(this);
    }
    if (Is(inElementName, "array") && Is(key, "UTTypeConformsTo")) {
      // The array's end goes to the new handler, so the name pushed above is taken back. Left
      // there, it would keep fNames from being empty when the declaration ends, and the
      // declaration would not be registered.
      fNames.pop();
      return new VUTIManagerUTIKeyArrayStringHandler(fManager, fUTI, key);
    }
    if (Is(inElementName, "dict") && Is(key, "UTTypeTagSpecification")) {
      fNames.pop();
      return new VUTIManagerUTIKeyUTISpecificationHandler(fManager, fUTI);
    }
  }
  // A string under any other key finds no destination in SetText and its text is dropped.
  fStringKey.Clear();
  return Itself(this);
}

void VUTIManagerUTIHandler::SetText(const VString& inText) {
  if (inText.IsEmpty() || !fCollecting) return;
  if (Is(fElementName, "key")) {
    fKey.AppendString(inText);
  } else if (Is(fElementName, "string")) {
    if (Is(fStringKey, "UTTypeIdentifier"))
      fUTI->_GetIdentifier().AppendString(inText);
    else if (Is(fStringKey, "UTTypeDescription"))
      fUTI->_GetDescription().AppendString(inText);
  }
}

void VUTIManagerUTIHandler::EndElement(const VString&) {
  // With no child element open, the end is that of the declaration's dictionary, and the VUTI is
  // complete.
  if (fNames.empty())
    fManager->AddNewUTI(fUTI);
  else
    fNames.pop();
  fCollecting = false;
}

// ================================= VUTIManagerUTIKeyUTISpecificationHandler

IXMLHandler* VUTIManagerUTIKeyUTISpecificationHandler::StartElement(const VString& inElementName) {
  fElementName = inElementName;
  if (Is(inElementName, "key") || Is(inElementName, "string")) fCollecting = true;
  const VString key = fKey;
  fKey.Clear();
  if (Is(inElementName, "string")) {
    if (IsTagClass(key))
      fStringKey = key;
    else
      fStringKey.Clear();
    return Itself(this);
  }
  if (Is(inElementName, "array") && !key.IsEmpty()) return new VUTIManagerUTIKeyArrayStringHandler(fManager, fUTI, key);
  return Itself(this);
}

void VUTIManagerUTIKeyUTISpecificationHandler::SetText(const VString& inText) {
  if (inText.IsEmpty() || !fCollecting) return;
  if (Is(fElementName, "key")) {
    fKey.AppendString(inText);
  } else if (Is(fElementName, "string")) {
    if (VString* text = TagText(fStringKey, fExtension, fOSType, fMIMEType)) text->AppendString(inText);
  }
}

void VUTIManagerUTIKeyUTISpecificationHandler::EndElement(const VString&) {
  // Reached after each key and string and at the dictionary's own end. Only a string under a tag
  // class has left text behind, so the other ends add nothing.
  AddFirstTag(fUTI, fExtension, fOSType, fMIMEType);
  fCollecting = false;
  fExtension.Clear();
  fOSType.Clear();
  fMIMEType.Clear();
}

// ====================================== VUTIManagerUTIKeyArrayStringHandler

IXMLHandler* VUTIManagerUTIKeyArrayStringHandler::StartElement(const VString& inElementName) {
  if (Is(inElementName, "string")) fCollecting = true;
  fElementName = inElementName;
  return Itself(this);
}

void VUTIManagerUTIKeyArrayStringHandler::SetText(const VString& inText) {
  if (inText.IsEmpty() || !fCollecting || !Is(fElementName, "string")) return;
  if (Is(fKey, "UTTypeConformsTo")) {
    fConformsTo.AppendString(inText);
  } else if (VString* text = TagText(fKey, fExtension, fOSType, fMIMEType)) {
    text->AppendString(inText);
  }
}

void VUTIManagerUTIKeyArrayStringHandler::EndElement(const VString&) {
  if (Is(fElementName, "string")) {
    if (Is(fKey, "UTTypeConformsTo")) {
      if (!fConformsTo.IsEmpty()) {
        // The parent may not be declared yet, so a temporary VUTI carrying just the identifier
        // stands in for it until ProcessExtractedUTIs links the declaration.
        VRefPtr<VUTI> parent = AdoptRef(new VUTI);
        parent->SetTemporary(true);
        parent->SetIdentifier(fConformsTo);
        fUTI->AddParentUTI(parent.Get());
      }
    } else if (IsTagClass(fKey)) {
      AddFirstTag(fUTI, fExtension, fOSType, fMIMEType);
    }
  }
  // Emptied after each string, so that "jpg" and "jpeg" become two tags and not "jpgjpeg". It also
  // makes the array's own end harmless, when fElementName still reads "string".
  fConformsTo.Clear();
  fExtension.Clear();
  fOSType.Clear();
  fMIMEType.Clear();
  fCollecting = false;
}

}  // namespace qorv
