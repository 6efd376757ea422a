#include "xml_localization/VXMLParser.h"

#include <sys/stat.h>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/framework/XMLDocumentHandler.hpp>
#include <xercesc/framework/XMLElementDecl.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <algorithm>
#include <bit>
#include <deque>
#include <set>
#include <type_traits>
#include <utility>

#include "files/VFile.h"
#include "files/VFolder.h"
#include "memory_strings/VMemoryBuffer.h"
#include "platform/PlatformXML.h"
#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "values/VLong.h"
#include "values/VValueBag.h"
#include "xml_localization/IXMLHandler.h"
#include "xml_localization/XMLStrings.h"

// XMLStrings.h hands the library's texts on as char16_t.
static_assert(std::is_same_v<XMLCh, char16_t>);

namespace qorv {

using namespace xercesc;

namespace {

// Whether a system identifier names something outside the local file
// system: any URL scheme but "file".
bool IsRemoteSystemID(const XMLCh* inSystemID) {
  if (inSystemID == nullptr) return false;
  auto isLetter = [](XMLCh c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isLetter(inSystemID[0])) return false;
  size_t at = 1;
  while (isLetter(inSystemID[at]) || (inSystemID[at] >= '0' && inSystemID[at] <= '9') || inSystemID[at] == '+' ||
         inSystemID[at] == '-' || inSystemID[at] == '.')
    ++at;
  if (inSystemID[at] != ':') return false;
  static constexpr char16_t kFile[] = u"file";
  if (at != 4) return true;
  for (size_t i = 0; i < 4; ++i)
    if ((inSystemID[i] | 0x20) != kFile[i]) return true;
  return false;
}

// The per-parse bridge from the library's callbacks to the handler stack.
class SAX_Handlers : public XMLDocumentHandler, public EntityResolver, public ErrorHandler {
 public:
  SAX_Handlers(VXMLParser* inOwner, IXMLHandler* inRoot, bool inNamespaces, VFolder* inDocumentFolder,
               platform::XMLParseBound& ioBound)
      : fOwner(inOwner), fNamespaces(inNamespaces), fDocumentFolder(inDocumentFolder), fBound(ioBound) {
    fStack.emplace_back(inRoot);
  }

  // ------------------------------------------------------------ document
  void startElement(const XMLElementDecl& inDecl, const unsigned int, const XMLCh* const,
                    const RefVectorOf<XMLAttr>& inAttributes, const XMLSize_t inCount, const bool inIsEmpty,
                    const bool) override {
    // Past the depth bound the parse stops before the library's look-ups
    // through the open elements grow.
    if (!fBound.EnterElement()) throw OutOfMemoryException();
    if (inIsEmpty) fBound.LeaveElement();
    // The library built every value, defaults of the DTD included, whether
    // or not a handler is handed them: the work is the same.
    for (XMLSize_t i = 0; i < inCount; ++i) Take(XMLString::stringLen(inAttributes.elementAt(i)->getValue()));
    IXMLHandler* top = fStack.back().Get();
    const VString name = ElementName(inDecl);
    VRefPtr<IXMLHandler> handler;
    if (top != nullptr) handler = AdoptRef(top->StartElement(name));
    if (!handler) {
      if (!inIsEmpty) fStack.emplace_back();
      return;
    }
    if (!inIsEmpty) fStack.push_back(handler);
    const bool all = fOwner != nullptr && fOwner->ReportsAllAttributes();
    for (XMLSize_t i = 0; i < inCount; ++i) {
      const XMLAttr* attribute = inAttributes.elementAt(i);
      if (!attribute->getSpecified() && !all) continue;
      handler->SetAttribute(StringOf(attribute->getQName()), StringOf(attribute->getValue()));
    }
    if (inIsEmpty) handler->EndElement(name);
  }

  void endElement(const XMLElementDecl& inDecl, const unsigned int, const bool, const XMLCh* const) override {
    fBound.LeaveElement();
    // The stack never loses its root: the library pairs every end with a
    // start that pushed.
    if (fStack.size() <= 1) return;
    if (IXMLHandler* top = fStack.back().Get(); top != nullptr) top->EndElement(ElementName(inDecl));
    fStack.pop_back();
  }

  void docCharacters(const XMLCh* const inChars, const XMLSize_t inLength, const bool inCData) override {
    // Counted even where no handler takes them: the work is the same.
    Take(inLength);
    IXMLHandler* top = fStack.back().Get();
    if (top == nullptr || inLength == 0) return;
    VString text;
    text.FromUniString(reinterpret_cast<const UniChar*>(inChars), static_cast<int>(inLength));
    top->SetCharacterData(text, inCData);
  }

  void docPI(const XMLCh* const inTarget, const XMLCh* const inData) override {
    IXMLHandler* top = fStack.back().Get();
    if (inTarget != nullptr && inData != nullptr && top != nullptr)
      top->processingInstruction(StringOf(inTarget), StringOf(inData));
  }

  void docComment(const XMLCh* const) override {}
  void endDocument() override {}
  void endEntityReference(const XMLEntityDecl&) override {}
  void ignorableWhitespace(const XMLCh* const, const XMLSize_t, const bool) override {}
  void resetDocument() override {}
  void startDocument() override {}
  void startEntityReference(const XMLEntityDecl&) override {}
  void XMLDecl(const XMLCh* const, const XMLCh* const, const XMLCh* const, const XMLCh* const) override {}

  // ------------------------------------------------------------ entities
  InputSource* resolveEntity(const XMLCh* const, const XMLCh* const inSystemID) override {
    // Entity files that refer to each other expand without characters of
    // an internal entity: past a bound, the next one stops the parse.
    if (fBound.IsExceeded()) throw OutOfMemoryException();
    if (inSystemID == nullptr) return nullptr;
    const VString systemID = StringOf(inSystemID);
    IXMLHandler* top = fStack.back().Get();
    VRefPtr<VFile> file;
    if (top != nullptr) file = AdoptRef(top->ResolveEntity(systemID));
    if (!file && top != nullptr && fOwner != nullptr) file = AdoptRef(fOwner->ResolveEntity(systemID));
    if (file) return FileSource(*file);
    // Outside every mapping, a file's entities come from its own folder and
    // never from above it; refused names, the network and entities of a text
    // without a folder read as empty, never as whatever file a name reaches.
    const bool claimed = top != nullptr && (top->ClaimsEntity(systemID) ||
                                            (fOwner != nullptr && fOwner->ClaimsEntity(systemID)));
    if (!claimed && !IsRemoteSystemID(inSystemID) && fDocumentFolder != nullptr &&
        !systemID.BeginsWith(VString("file:"), false))
      file = AdoptRef(VXMLParser::ResolveEntityFromFolder(VString(), fDocumentFolder, systemID));
    if (file) return FileSource(*file);
    return new MemBufInputSource(reinterpret_cast<const XMLByte*>(""), 0, inSystemID, false);
  }

  // -------------------------------------------------------------- errors
  void warning(const SAXParseException&) override {}
  void error(const SAXParseException& inException) override { Push(VE_XML_ERROR, inException); }
  void fatalError(const SAXParseException& inException) override { Push(VE_XML_FATAL_ERROR, inException); }
  void resetErrors() override {}

  // The code of the last error the library reported, 0 when none.
  VError GetLastError() const { return fLastError; }

 private:
  // The characters handed on count against the bound; past it the parse
  // stops as the library stops when its memory runs out.
  void Take(size_t inCount) {
    if (!fBound.TakeCharacters(inCount)) throw OutOfMemoryException();
  }

  // An entity's file, whose bytes the bounds of the parse take in once: each
  // reading costs them as characters, whether a handler is handed them or
  // not (a file read again at each reference would raise the bound as fast
  // as it spends it).
  // A file is known by its identity, whatever name (a link, "./") reaches it.
  InputSource* FileSource(VFile& inFile) {
    struct stat status;
    if (stat(inFile.GetMacFile().GetPosixPathBytes().c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      const size_t bytes = static_cast<size_t>(std::max<off_t>(status.st_size, 0));
      if (fFilesRead.emplace(status.st_dev, status.st_ino).second) fBound.AddSourceBytes(bytes);
      Take(bytes);
    }
    VString path;
    inFile.GetPlatformPath(path, PosixPathStyle);
    return new LocalFileInputSource(XMLTextOf(path).c_str());
  }

  VString ElementName(const XMLElementDecl& inDecl) const {
    return StringOf(fNamespaces ? inDecl.getBaseName() : inDecl.getFullName());
  }

  void Push(VError inCode, const SAXParseException& inException) {
    fLastError = inCode;
    VErrorBase* error = new VErrorBase(inCode);
    VValueBag& bag = *error->GetBag();
    bag.SetAttribute(StaticKey("message"), StringOf(inException.getMessage()));
    bag.SetAttribute(StaticKey("systemID"), StringOf(inException.getSystemId()));
    bag.SetAttribute(StaticKey("publicID"), StringOf(inException.getPublicId()));
    bag.SetAttribute(StaticKey("line"), VLong(static_cast<int32_t>(inException.getLineNumber())));
    bag.SetAttribute(StaticKey("column"), VLong(static_cast<int32_t>(inException.getColumnNumber())));
    _PushRetainedError(error);
  }

  VXMLParser* fOwner;
  bool fNamespaces;
  VFolder* fDocumentFolder;
  platform::XMLParseBound& fBound;
  // The entity files whose bytes the bound took in.
  std::set<std::pair<dev_t, ino_t>> fFilesRead;
  // A null entry stands for an element whose content is ignored.
  std::deque<VRefPtr<IXMLHandler>> fStack;
  VError fLastError = VE_OK;
};

}  // namespace

void PushXMLFailure(const VString& inMessage, const char16_t* inSystemID) {
  VErrorBase* error = new VErrorBase(VE_XML_FATAL_ERROR);
  error->GetBag()->SetAttribute(StaticKey("message"), inMessage);
  if (inSystemID != nullptr) error->GetBag()->SetAttribute(StaticKey("systemID"), StringOf(inSystemID));
  _PushRetainedError(error);
}

StXMLLibraryUser::StXMLLibraryUser() : fStarted(platform::StartXMLLibrary()) {}

StXMLLibraryUser::~StXMLLibraryUser() {
  if (fStarted) platform::StopXMLLibrary();
}

VXMLParser::VXMLParser() = default;
VXMLParser::~VXMLParser() = default;

void VXMLParser::SetEntitiesLocalFolder(const VString& inBase, VFolder* inFolder) {
  if (fEntitiesFolder.Get() != inFolder) fEntitiesFolder.Set(inFolder);
  fEntitiesBase = inBase;
}

VFile* VXMLParser::ResolveEntity(const VString& inSystemID) {
  return ResolveEntityFromFolder(fEntitiesBase, fEntitiesFolder.Get(), inSystemID);
}

bool VXMLParser::ClaimsEntity(const VString& inSystemID) const {
  return fEntitiesFolder && inSystemID.BeginsWith(fEntitiesBase, false);
}

VFile* VXMLParser::ResolveEntityFromFolder(const VString& inBase, VFolder* inFolder, const VString& inSystemID) {
  if (inFolder == nullptr || !inSystemID.BeginsWith(inBase, false)) return nullptr;
  VString relative(inSystemID);
  if (const int at = relative.Find(inBase, 1, false); at > 0 && !inBase.IsEmpty())
    relative.Remove(at, inBase.GetLength());
  if (relative.GetUniChar(1) == '/') relative.Remove(1, 1);
  std::vector<VString> steps;
  relative.GetSubStrings('/', steps, true, false);
  if (steps.empty()) return nullptr;
  // Each step must be a plain name: nothing may lead out of the folder.
  for (const VString& step : steps) {
    if (step.IsEmpty() || step.EqualToStringRaw(VString(".")) || step.EqualToStringRaw(VString("..")) ||
        step.FindUniChar(':') != 0 || step.FindUniChar(0) != 0)
      return nullptr;
  }
  const VFilePath folder = inFolder->GetPath();
  VFilePath path = folder;
  for (size_t i = 0; i + 1 < steps.size(); ++i) path.ToSubFolder(steps[i]);
  path.ToSubFile(steps.back());
  if (!path.IsValid() || !path.IsFile() || !path.IsChildOf(folder)) return nullptr;
  return new VFile(path, inFolder->GetFileSystem());
}

bool VXMLParser::Init() { return platform::StartXMLLibrary(); }

bool VXMLParser::IsStarted() { return platform::IsXMLLibraryStarted(); }

void VXMLParser::DeInit() { platform::StopXMLLibrary(); }

bool VXMLParser::Parse(IFile* inFile, IXMLHandler* inHandler, uint32_t inOptions) {
  if (inFile == nullptr) {
    fFailure = vThrowError(VE_INVALID_PARAMETER);
    return false;
  }
  VString path;
  inFile->GetPlatformPath(path, PosixPathStyle);
  VMemoryBuffer<1024, 2, 1048576> content;
  if (inFile->GetContent(content) != VE_OK) {
    // After the file's own error: the document could not be parsed.
    PushXMLFailure(VString("the document cannot be read"), XMLTextOf(path).c_str());
    fFailure = VE_XML_FATAL_ERROR;
    return false;
  }
  VFilePath folderPath;
  inFile->GetPath().GetFolder(folderPath);
  VFolder folder(folderPath);
  return _Parse(content.GetDataPtr(), content.GetDataSize(), nullptr, XMLTextOf(path).c_str(), inHandler, inOptions,
                &folder);
}

bool VXMLParser::Parse(const void* inBuffer, size_t inSize, IXMLHandler* inHandler, uint32_t inOptions) {
  return _Parse(inBuffer, inSize, nullptr, u"buffer", inHandler, inOptions);
}

bool VXMLParser::Parse(const VString& inText, IXMLHandler* inHandler, uint32_t inOptions) {
  static constexpr const char16_t* kNativeUTF16 = std::endian::native == std::endian::little ? u"UTF-16LE" : u"UTF-16BE";
  return _Parse(inText.GetCPointer(), static_cast<size_t>(inText.GetLength()) * 2, kNativeUTF16, u"string",
                inHandler, inOptions);
}

bool VXMLParser::_Parse(const void* inBytes, size_t inSize, const char16_t* inEncoding, const char16_t* inSystemID,
                        IXMLHandler* inHandler, uint32_t inOptions, VFolder* inDocumentFolder) {
  fFailure = VE_XML_FATAL_ERROR;
  StXMLLibraryUser library;
  if (!library.IsStarted()) {
    PushXMLFailure(VString("the XML library cannot start"));
    return false;
  }
  bool ok = false;
  platform::XMLParseBound bound(inSize, platform::XMLParseBound::Form::kEvents);
  try {
    SAXParser parser(nullptr, platform::XMLParseBound::GetMemoryManager());
    parser.setValidationScheme((inOptions & XML_ValidateAlways)  ? SAXParser::Val_Always
                               : (inOptions & XML_ValidateNever) ? SAXParser::Val_Never
                                                                 : SAXParser::Val_Auto);
    parser.setDoNamespaces((inOptions & XML_DoNamespaces) != 0);
    parser.setLoadExternalDTD((inOptions & XML_LoadExternalDTD) != 0);
    parser.setSecurityManager(bound.GetSecurityManager());

    SAX_Handlers bridge(this, inHandler, (inOptions & XML_DoNamespaces) != 0, inDocumentFolder, bound);
    fReportAllAttributes = (inOptions & XML_ReportAllAttributes) != 0;
    parser.installAdvDocHandler(&bridge);
    parser.setErrorHandler(&bridge);
    parser.setEntityResolver(&bridge);

    MemBufInputSource source(static_cast<const XMLByte*>(inBytes), inSize, inSystemID, false);
    if (inEncoding != nullptr) source.setEncoding(inEncoding);
    bool threw = false;
    try {
      parser.parse(source);
    } catch (const OutOfMemoryException&) {
      threw = true;
      PushXMLFailure(bound.IsExceeded() ? VString(bound.GetMessage().c_str()) : VString("out of memory"),
                     inSystemID);
    } catch (const XMLException& e) {
      threw = true;
      PushXMLFailure(StringOf(e.getMessage()));
    }
    ok = !threw && parser.getErrorCount() == 0;
    if (ok)
      fFailure = VE_OK;
    else if (!threw && bridge.GetLastError() != VE_OK)
      fFailure = bridge.GetLastError();
  } catch (...) {
    PushXMLFailure(VString("the XML library failed"));
    ok = false;
  }
  return ok;
}

}  // namespace qorv
