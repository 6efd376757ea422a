/*
 * Reads XML into nested VValueBag objects and writes them back as text, files, streams or DOM
 * nodes. While reading, one VXMLBagHandler serves all depths: fStack holds the open bags and
 * fLevels the matching text state, and the two grow and shrink together. Plain character data is
 * held back while it is white, because only later events tell layout from content. The text, file
 * and DOM readers go through VXMLBagHandler_UniqueElement, which admits one root element and
 * reports nesting that went too deep.
 */
#include "xml_localization/VXMLBagHandler.h"

#include <algorithm>

#include "files/VFolder.h"
#include "files/VStream.h"
#include "runtime/VErrorBase.h"
#include "xml_localization/IXMLDomWrapper.h"
#include "xml_localization/XMLFileWriting.h"
#include "xml_localization/VXMLParser.h"

namespace qorv {

namespace {

// Written ahead of the XML text in a stream and compared on reading; both sides must use the same
// value.
constexpr int32_t kStreamFormMarker = 1;

const VString& DeclarationUTF16() {
  static const VString declaration("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");
  return declaration;
}

void PushTooDeep() {
  VErrorBase* error = new VErrorBase(VE_XML_FATAL_ERROR);
  VString message;
  message.Printf("elements nest deeper than %d levels", VValueBag::kMaxReadDepth);
  error->GetBag()->SetAttribute(StaticKey("message"), message);
  _PushRetainedError(error);
}

}  // namespace

// ============================================================ VXMLBagHandler

VXMLBagHandler::VXMLBagHandler(VValueBag* inBag) : fStack(AdoptRef(new VBagArray)) {
  // The given bag is the bottom of the stack and may already hold text. fLength starts at that
  // text's length because white runs are recorded as offsets into the whole text: after "hello", a
  // run of two units is recorded as 5 to 7.
  fStack->AddTail(inBag);
  Level level;
  VString text;
  if (inBag != nullptr && inBag->GetAttribute(VValueBag::CDataAttributeName(), text)) level.fLength = text.GetLength();
  fLevels.push_back(std::move(level));
}

// White space still held when the reading stops is settled here, while the bag is still on the
// stack.
VXMLBagHandler::~VXMLBagHandler() { _EndRun(); }

IXMLHandler* VXMLBagHandler::StartElement(const VString& inElementName) {
  // Settles the text before this element while its parent is still the top bag.
  _EndRun();
  // The count includes the starting bag, so kMaxReadDepth levels fit below it. Deeper elements are
  // refused with null, and one error is pushed however many are refused.
  if (fStack->GetCount() > VValueBag::kMaxReadDepth) {
    if (fSkipped++ == 0) PushTooDeep();
    return nullptr;
  }
  Level& parent = fLevels.back();
  if (!parent.fHasChildren) {
    parent.fHasChildren = true;
    // White space alone before the first child was layout after all.
    if (!parent.fWhiteRuns.empty()) {
      VString text;
      _Top()->GetAttribute(VValueBag::CDataAttributeName(), text);
      // Removed from the last run to the first, so that the offsets of earlier runs stay valid;
      // Remove counts from one, hence the + 1. With two spaces, a CDATA "x" and two spaces, the
      // runs are 0 to 2 and 3 to 5, and "x" is left.
      for (auto run = parent.fWhiteRuns.rbegin(); run != parent.fWhiteRuns.rend(); ++run)
        text.Remove(run->first + 1, run->second - run->first);
      parent.fLength = text.GetLength();
      parent.fWhiteRuns.clear();
      // A bag whose text was all layout ends up without the attribute, not with an empty one.
      if (text.IsEmpty())
        _Top()->RemoveAttribute(VValueBag::CDataAttributeName());
      else
        _Top()->SetAttribute(VValueBag::CDataAttributeName(), text);
    }
  }
  VRefPtr<VValueBag> child = AdoptRef(new VValueBag);
  _Top()->AddElement(StPackedDictionaryKey(inElementName), child.Get());
  fStack->AddTail(child.Get());
  fLevels.emplace_back();
  // The same handler goes on with the child, whose bag is now on top; the caller gets a reference
  // for it.
  Retain();
  return this;
}

void VXMLBagHandler::EndElement(const VString&) {
  // Must come before the pop, so that held white space goes to the element that is ending. In a
  // childless element holding a single space, that space is kept as its text.
  _EndRun();
  // The first bag is the one the handler was made for: it stays.
  if (fStack->GetCount() > 1) {
    fStack->DeleteNth(fStack->GetCount());
    fLevels.pop_back();
  }
}

void VXMLBagHandler::SetAttribute(const VString& inName, const VString& inValue) {
  _Top()->SetAttribute(StPackedDictionaryKey(inName), inValue);
}

void VXMLBagHandler::SetText(const VString& inText) {
  // Text given here is content even when it is white: it is not listed in fWhiteRuns, so a later
  // child element does not remove it.
  _EndRun();
  _Append(inText);
}

void VXMLBagHandler::SetCharacterData(const VString& inText, bool inFromCDataSection) {
  if (inFromCDataSection) {
    SetText(inText);
    return;
  }
  // A run is the character data between two other events and may arrive in pieces. It counts as
  // white until a piece shows another unit.
  if (!fInRun) {
    fInRun = true;
    fRunIsWhite = true;
  }
  if (fRunIsWhite) {
    const UniChar* units = inText.GetCPointer();
    const bool white = std::all_of(units, units + inText.GetLength(),
                                   [](UniChar inUnit) { return inUnit == ' ' || inUnit == '\t' || inUnit == '\n'; });
    if (white) {
      fHeld.AppendString(inText);
      return;
    }
    fRunIsWhite = false;
    // The held part goes in first to keep the order. For the pieces "\n", "  a" and " b", the
    // first is held, the second appends both, and the third is appended without a scan.
    if (!fHeld.IsEmpty()) _Append(fHeld);
    fHeld.Clear();
  }
  _Append(inText);
}

void VXMLBagHandler::_Append(const VString& inText) {
  if (inText.IsEmpty()) return;
  _Top()->AppendToCData(inText);
  // Kept in step with the bag's text, so that _EndRun can record offsets without fetching it.
  fLevels.back().fLength += inText.GetLength();
}

void VXMLBagHandler::_EndRun() {
  // White space is stored only while the element has no child; between or after children it is
  // dropped. It is recorded as a run because a first child may still follow, and StartElement then
  // takes it out.
  if (fInRun && fRunIsWhite && !fHeld.IsEmpty() && !fLevels.back().fHasChildren) {
    Level& level = fLevels.back();
    const int start = level.fLength;
    _Append(fHeld);
    level.fWhiteRuns.emplace_back(start, level.fLength);
  }
  fHeld.Clear();
  fInRun = false;
}

// ============================================== VXMLBagHandler_UniqueElement

VXMLBagHandler_UniqueElement::VXMLBagHandler_UniqueElement(VValueBag* inBag, const VString& inElementName)
    : fBag(inBag), fElementName(inElementName) {}

IXMLHandler* VXMLBagHandler_UniqueElement::StartElement(const VString& inElementName) {
  // Refused elements count too, so only the first element offered can be accepted. With an empty
  // name that element is taken whatever it is called, and its name is remembered.
  ++fCount;
  if (!fElementName.IsEmpty() && !inElementName.EqualToString(fElementName, false)) return nullptr;
  if (fCount > 1) return nullptr;
  if (fElementName.IsEmpty()) fElementName = inElementName;
  auto* handler = new VXMLBagHandler(fBag.Get());
  // Entities referenced in the content are mapped as those of the prolog.
  handler->SetEntitiesLocalFolder(fEntitiesBase, fEntitiesFolder.Get());
  // Kept so that GetFailure can ask it about the depth once parsing is over.
  fReader.Set(handler);
  return handler;
}

// An element that was refused or never came leaves fReader empty and yields VE_OK, with the bag
// unchanged.
VError VXMLBagHandler_UniqueElement::GetFailure() const {
  return fReader && fReader->WentTooDeep() ? VE_XML_FATAL_ERROR : VE_OK;
}

// ================================================================== readers

namespace {

// One read: a parser and the root handler, the entities mapping when
// given; what the parser or the handler failed with.
template <class Source>
VError LoadBag(const Source& inSource, const VString& inElementName, VValueBag& ioBag, uint32_t inOptions,
               const VString* inEntitiesBase, VFolder* inEntitiesFolder) {
  VXMLParser parser;
  VRefPtr<VXMLBagHandler_UniqueElement> handler = AdoptRef(new VXMLBagHandler_UniqueElement(&ioBag, inElementName));
  if (inEntitiesBase != nullptr && inEntitiesFolder != nullptr && inEntitiesFolder->Exists())
    handler->SetEntitiesLocalFolder(*inEntitiesBase, inEntitiesFolder);
  // The parser's failure comes before the handler's. The bag is filled as the parsing goes, so a
  // failed read can leave part of the content in it.
  if (!parser.Parse(inSource, handler.Get(), inOptions)) return parser.GetFailure();
  return handler->GetFailure();
}

}  // namespace

VError LoadBagFromXML(const VString& inText, const VString& inElementName, VValueBag& ioBag, uint32_t inOptions) {
  return LoadBag(inText, inElementName, ioBag, inOptions, nullptr, nullptr);
}

VError LoadBagFromXML(IFile* inFile, const VString& inElementName, VValueBag& ioBag, uint32_t inOptions) {
  return LoadBag(inFile, inElementName, ioBag, inOptions, nullptr, nullptr);
}

VError LoadBagFromXML(const VString& inText, const VString& inElementName, VValueBag& ioBag, uint32_t inOptions,
                      const VString* inEntitiesBase, VFolder* inEntitiesFolder) {
  return LoadBag(inText, inElementName, ioBag, inOptions, inEntitiesBase, inEntitiesFolder);
}

VError LoadBagFromXML(IFile* inFile, const VString& inElementName, VValueBag& ioBag, uint32_t inOptions,
                      const VString* inEntitiesBase, VFolder* inEntitiesFolder) {
  return LoadBag(inFile, inElementName, ioBag, inOptions, inEntitiesBase, inEntitiesFolder);
}

VError WriteBagToFileInXML(const VValueBag& inBag, const VString& inElementName, IFile* inFile,
                           bool inWithIndentation) {
  // A null file is no error: nothing is written.
  if (inFile == nullptr) return VE_OK;
  const std::string bytes = GetBagFileBytesInXML(inBag, inElementName, inWithIndentation);
  return WriteWholeFile(inFile, bytes.data(), bytes.size());
}

std::string GetBagFileBytesInXML(const VValueBag& inBag, const VString& inElementName, bool inWithIndentation) {
  VString text;
  inBag.DumpXML(text, inElementName, inWithIndentation);
  // Positions count from one, so this puts the declaration ahead of the root element.
  text.Insert(VString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 1);
  return to_string(text);
}

VError WriteBagToStreamInXML(const VValueBag& inBag, VStream* ioStream) {
  VString text(DeclarationUTF16());
  // The root name must stay the one ReadBagFromStreamInXML asks for, or the reader would refuse
  // the element and leave the bag as it was.
  inBag.DumpXML(text, VString("bag"), false);
  ioStream->PutLong(kStreamFormMarker);
  return text.WriteToStream(ioStream);
}

VError ReadBagFromStreamInXML(VValueBag& ioBag, VStream* ioStream) {
  int32_t marker = 0;
  if (VError error = ioStream->GetLong(marker); error != VE_OK) return error;
  // Another marker is not reported as an error: the bag stays unchanged, and the marker has
  // already been read from the stream.
  if (marker != kStreamFormMarker) return VE_OK;
  VString text;
  if (VError error = text.ReadFromStream(ioStream); error != VE_OK) return error;
  return LoadBagFromXML(text, VString("bag"), ioBag, 0);
}

// ================================================================= DOM forms

VError ReadBagFromDomXML(VXMLDOMNode_opaque* inNode, VValueBag& ioBag) {
  VXMLDOMElement_opaque* element = IXMLDomWrapper::GetNodeElement(inNode);
  if (element == nullptr) return VE_XML_ERROR;
  VString name;
  // The node's own name is handed to the handler as the wanted one, so the root is accepted
  // whatever it is called.
  IXMLDomWrapper::GetNodeElementName(element, name);
  VRefPtr<VXMLBagHandler_UniqueElement> handler = AdoptRef(new VXMLBagHandler_UniqueElement(&ioBag, name));
  // A refused element is no error: the handler's own failure is the read's.
  IXMLDomWrapper::Parse(inNode, handler.Get());
  return handler->GetFailure();
}

bool WriteBagToDomXML(const VValueBag& inBag, VXMLDOMNode_opaque* inNode,
                      std::vector<VXMLDOMNode_opaque*>* outCreated) {
  VXMLDOMElement_opaque* element = IXMLDomWrapper::GetNodeElement(inNode);
  return element != nullptr && WriteBagToDomXMLElement(inBag, element, outCreated);
}

// Writes the attributes, then adds each child element and calls itself on it. A false answer stops
// the whole writing, and what was added before stays in the tree.
bool WriteBagToDomXMLElement(const VValueBag& inBag, VXMLDOMElement_opaque* inElement,
                             std::vector<VXMLDOMNode_opaque*>* outCreated) {
  if (IXMLDomWrapper::GetNodeDocument(IXMLDomWrapper::GetNodeFromNodeElement(inElement)) == nullptr) return false;
  VString name;
  VString text;
  for (int i = 1; i <= inBag.GetAttributesCount(); ++i) {
    const VValueSingle* value = inBag.GetNthAttribute(i, &name);
    // Attributes whose names start with four underscores are not written.
    if (value == nullptr || name.BeginsWithRawString(VString("____"))) continue;
    if (const VString* string = dynamic_cast<const VString*>(value)) {
      text = *string;
    } else {
      // The setter escapes: the value's XML text goes in unescaped.
      value->GetXMLString(text, 1);
      text.TranscodeFromXML();
    }
    // The character data is the element's text, as in the XML text form;
    // a name XML cannot carry is left out, as there.
    if (name.EqualToStringRaw(VString("<>")))
      IXMLDomWrapper::SetNodeElementValue(inElement, text);
    else
      IXMLDomWrapper::SetNodeElementAttribute(inElement, name, text, false, nullptr);
  }
  for (int i = 1; i <= inBag.GetElementNamesCount(); ++i) {
    const VBagArray* list = inBag.GetNthElementName(i, &name);
    for (int j = 1; list != nullptr && j <= list->GetCount(); ++j) {
      VXMLDOMElement_opaque* child = IXMLDomWrapper::AddNodeElement(inElement, name);
      if (child == nullptr) return false;
      // Listed before its own children are written: an element a holding b, followed by c, gives
      // a, b, c. After a failure the list still names the nodes created so far.
      if (outCreated != nullptr) outCreated->push_back(IXMLDomWrapper::GetNodeFromNodeElement(child));
      if (!WriteBagToDomXMLElement(*list->GetNth(j), child, outCreated)) return false;
    }
  }
  return true;
}

}  // namespace qorv
