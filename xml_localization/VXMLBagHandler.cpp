#include "xml_localization/VXMLBagHandler.h"

#include "files/VStream.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "xml_localization/VXMLParser.h"

namespace qorv {

namespace {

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

VXMLBagHandler::VXMLBagHandler(VValueBag* inBag) : fStack(AdoptRef(new VBagArray)) { fStack->AddTail(inBag); }

IXMLHandler* VXMLBagHandler::StartElement(const VString& inElementName) {
  if (fStack->GetCount() > VValueBag::kMaxReadDepth) {
    if (fSkipped++ == 0) PushTooDeep();
    return nullptr;
  }
  VRefPtr<VValueBag> child = AdoptRef(new VValueBag);
  fStack->GetNth(fStack->GetCount())->AddElement(StPackedDictionaryKey(inElementName), child.Get());
  fStack->AddTail(child.Get());
  Retain();
  return this;
}

void VXMLBagHandler::EndElement(const VString&) {
  // The first bag is the one the handler was made for: it stays.
  if (fStack->GetCount() > 1) fStack->DeleteNth(fStack->GetCount());
}

void VXMLBagHandler::SetAttribute(const VString& inName, const VString& inValue) {
  fStack->GetNth(fStack->GetCount())->SetAttribute(StPackedDictionaryKey(inName), inValue);
}

void VXMLBagHandler::SetText(const VString& inText) { fStack->GetNth(fStack->GetCount())->AppendToCData(inText); }

// ============================================== VXMLBagHandler_UniqueElement

VXMLBagHandler_UniqueElement::VXMLBagHandler_UniqueElement(VValueBag* inBag, const VString& inElementName)
    : fBag(inBag), fElementName(inElementName) {}

IXMLHandler* VXMLBagHandler_UniqueElement::StartElement(const VString& inElementName) {
  ++fCount;
  if (!fElementName.IsEmpty() && !inElementName.EqualToString(fElementName, false)) return nullptr;
  if (fCount > 1) return nullptr;
  if (fElementName.IsEmpty()) fElementName = inElementName;
  return new VXMLBagHandler(fBag.Get());
}

// ================================================================== readers

VError LoadBagFromXML(const VString& inText, const VString& inElementName, VValueBag& ioBag, uint32_t inOptions) {
  StErrorContextInstaller errors(true, false);
  VXMLParser parser;
  VRefPtr<VXMLBagHandler_UniqueElement> handler = AdoptRef(new VXMLBagHandler_UniqueElement(&ioBag, inElementName));
  parser.Parse(inText, handler.Get(), inOptions);
  return errors.GetLastError();
}

VError WriteBagToStreamInXML(const VValueBag& inBag, VStream* ioStream) {
  VString text(DeclarationUTF16());
  inBag.DumpXML(text, VString("bag"), false);
  ioStream->PutLong(kStreamFormMarker);
  return text.WriteToStream(ioStream);
}

VError ReadBagFromStreamInXML(VValueBag& ioBag, VStream* ioStream) {
  int32_t marker = 0;
  if (VError error = ioStream->GetLong(marker); error != VE_OK) return error;
  if (marker != kStreamFormMarker) return VE_OK;
  VString text;
  if (VError error = text.ReadFromStream(ioStream); error != VE_OK) return error;
  // Its own error scope: an older error of the task is not this read's.
  return LoadBagFromXML(text, VString("bag"), ioBag, 0);
}

}  // namespace qorv
