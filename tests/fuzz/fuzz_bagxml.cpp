// Hostile bytes through the bag XML readers: the text form under each
// parse option, the stream form, and the DOM form; what is read is written
// again.
#include <cstddef>
#include <cstdint>

#include "files/VStream.h"
#include "runtime/VErrorContext.h"
#include "tests/fuzz/FuzzXMLSupport.h"
#include "values/VBlob.h"
#include "values/VValueBag.h"
#include "xml_localization/IXMLDomWrapper.h"
#include "xml_localization/VXMLBagHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  using namespace qorv;
  StErrorContextInstaller errors(false, true);
  if (inSize < 1) return 0;
  const uint8_t mode = inData[0];
  const uint8_t* bytes = inData + 1;
  const size_t size = inSize - 1;
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  switch (mode % 3) {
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
    default: {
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
  }
  VString text;
  bag->DumpXML(text, VString("bag"), (mode & 0x40) != 0);
  VPtrStream out;
  if (out.OpenWriting() == VE_OK) {
    WriteBagToStreamInXML(*bag, &out);
    out.CloseWriting();
  }
  return 0;
}
