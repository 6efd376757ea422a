// Hostile bytes through the bag XML readers: the text form under each
// parse option, the stream form, and the DOM form; and bags made from the
// bytes themselves. What is read is written again and must read back as
// the same bag; a bag of units XML cannot carry reads back the same from
// its second writing on.
#include <xercesc/util/XMLChar.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "files/VStream.h"
#include "runtime/VErrorContext.h"
#include "tests/fuzz/FuzzXMLSupport.h"
#include "values/VBlob.h"
#include "values/VValueBag.h"
#include "xml_localization/IXMLDomWrapper.h"
#include "xml_localization/VXMLBagHandler.h"
#include "xml_localization/VXMLParser.h"

namespace {

using namespace qorv;

// Every attribute as name and text, every element, in order; an empty
// text counts as none, as XML has no empty text.
void Describe(const VValueBag& inBag, std::u16string& ioText) {
  VString name, value;
  ioText += u'{';
  for (int i = 1; i <= inBag.GetAttributesCount(); ++i) {
    inBag.GetNthAttribute(i, &name)->GetString(value);
    if (value.IsEmpty() && name.EqualToStringRaw(VString("<>"))) continue;
    ioText.append(reinterpret_cast<const char16_t*>(name.GetCPointer()), static_cast<size_t>(name.GetLength()));
    ioText += u'=';
    ioText.append(reinterpret_cast<const char16_t*>(value.GetCPointer()), static_cast<size_t>(value.GetLength()));
    ioText += u'\1';
  }
  for (int i = 1; i <= inBag.GetElementNamesCount(); ++i) {
    const VBagArray* list = inBag.GetNthElementName(i, &name);
    ioText.append(reinterpret_cast<const char16_t*>(name.GetCPointer()), static_cast<size_t>(name.GetLength()));
    ioText += u'[';
    for (int j = 1; list != nullptr && j <= list->GetCount(); ++j) Describe(*list->GetNth(j), ioText);
    ioText += u']';
  }
  ioText += u'}';
}

std::u16string Described(const VValueBag& inBag) {
  std::u16string text;
  Describe(inBag, text);
  return text;
}

// Whether XML 1.0, which the writer writes, carries every name and text of
// the bag as it is (a document of XML 1.1 may give more).
bool XML10Carries(const VValueBag& inBag) {
  VString name, value;
  for (int i = 1; i <= inBag.GetAttributesCount(); ++i) {
    inBag.GetNthAttribute(i, &name)->GetString(value);
    if (!name.EqualToStringRaw(VString("<>")) &&
        !xercesc::XMLChar1_0::isValidName(reinterpret_cast<const XMLCh*>(name.GetCPointer()), name.GetLength()))
      return false;
    for (int k = 0; k < value.GetLength(); ++k)
      if (!xercesc::XMLChar1_0::isXMLChar(value.GetCPointer()[k])) return false;
  }
  for (int i = 1; i <= inBag.GetElementNamesCount(); ++i) {
    const VBagArray* list = inBag.GetNthElementName(i, &name);
    if (!xercesc::XMLChar1_0::isValidName(reinterpret_cast<const XMLCh*>(name.GetCPointer()), name.GetLength()))
      return false;
    for (int j = 1; list != nullptr && j <= list->GetCount(); ++j)
      if (!XML10Carries(*list->GetNth(j))) return false;
  }
  return true;
}

// The bag written and read back; the written text must always read.
VRefPtr<VValueBag> RoundTrip(const VValueBag& inBag, bool inIndent) {
  VString text;
  inBag.DumpXML(text, VString("bag"), inIndent);
  VRefPtr<VValueBag> back = AdoptRef(new VValueBag);
  if (LoadBagFromXML(text, VString("bag"), *back, XML_ValidateNever) != VE_OK) std::abort();
  return back;
}

void CheckRoundTrips(const VValueBag& inBag, bool inIndent) {
  VRefPtr<VValueBag> first = RoundTrip(inBag, inIndent);
  if (XML10Carries(inBag) && Described(*first) != Described(inBag)) std::abort();
  if (Described(*RoundTrip(*first, inIndent)) != Described(*first)) std::abort();
}

// A bag from the bytes: units of any value in names, attribute values and
// texts, children to a small depth.
class BagMaker {
 public:
  BagMaker(const uint8_t* inBytes, size_t inSize) : fAt(inBytes), fEnd(inBytes + inSize) {}

  VRefPtr<VValueBag> Make(int inDepth) {
    VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
    const int attributes = Next() % 4;
    for (int i = 0; i < attributes; ++i) bag->SetAttribute(StPackedDictionaryKey(Name()), Text());
    const uint8_t children = inDepth > 0 ? Next() % 4 : 0;
    for (int i = 0; i < children; ++i) bag->AddElement(StPackedDictionaryKey(Name()), Make(inDepth - 1).Get());
    if (Next() % 2 == 0) bag->SetAttribute(VValueBag::CDataAttributeName(), Text());
    return bag;
  }

 private:
  uint8_t Next() { return fAt < fEnd ? *fAt++ : 0; }

  // Mostly the units a reader could change (white space, specials,
  // surrogates), sometimes any unit.
  VString Text() {
    static constexpr UniChar kUnits[] = {' ', '\t', '\n', '\r', '<', '&', ']', '>', '"', 'a', 0xE9, 0xD83D, 0xDE00, 0xDC80, 0, 0xFFFE};
    VString text;
    const int length = Next() % 8;
    for (int i = 0; i < length; ++i) {
      const uint8_t pick = Next();
      text.AppendUniChar(pick < 224 ? kUnits[pick % std::size(kUnits)] : static_cast<UniChar>(Next() << 8 | Next()));
    }
    return text;
  }

  VString Name() {
    static constexpr const char* kNames[] = {"a", "b", "x-y", "\xC3\xA9t\xC3\xA9", "with space", "1st", "_"};
    return VString(kNames[Next() % std::size(kNames)]);
  }

  const uint8_t* fAt;
  const uint8_t* fEnd;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  using namespace qorv;
  StErrorContextInstaller errors(false, true);
  if (inSize < 1) return 0;
  const uint8_t mode = inData[0];
  const uint8_t* bytes = inData + 1;
  const size_t size = inSize - 1;
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  switch (mode % 4) {
    case 0: {
      // Options 0..0x1F; the name empty or "bag".
      LoadBagFromXML(VString(bytes, size, VTC_UTF_8), (mode & 0x80) ? VString("bag") : VString(), *bag,
                     (mode >> 2) & 0x1F);
      break;
    }
    case 1: {
      VConstPtrStream stream(bytes, size);
      stream.SetNeedSwap((mode & 0x80) != 0);
      if (stream.OpenReading() == VE_OK) {
        ReadBagFromStreamInXML(*bag, &stream);
        stream.CloseReading();
      }
      break;
    }
    case 2: {
      VXMLDOMDocument_opaque* document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(bytes, size, nullptr);
      if (document != nullptr) {
        VXMLDOMElement_opaque* root = IXMLDomWrapper::GetRootNodeElement(IXMLDomWrapper::AsNode(document));
        ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(root), *bag);
        WriteBagToDomXMLElement(*bag, root, nullptr);
        VBlobWithPtr blob;
        size_t written = 0;
        IXMLDomWrapper::SerializeToBlob(IXMLDomWrapper::AsNode(document), &blob, 0, written, (mode & 0x40) != 0);
        IXMLDomWrapper::ReleaseNode(document);
      }
      break;
    }
    default:
      bag = BagMaker(bytes, size).Make(3);
      break;
  }
  CheckRoundTrips(*bag, (mode & 0x40) != 0);
  VPtrStream out;
  if (out.OpenWriting() == VE_OK) {
    WriteBagToStreamInXML(*bag, &out);
    out.CloseWriting();
  }
  return 0;
}
