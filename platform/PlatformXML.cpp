#include "platform/PlatformXML.h"

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/framework/XMLRecognizer.hpp>
#include <xercesc/internal/XMLReader.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransENameMap.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLChTranscoder.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace qorv::platform {

namespace {

constexpr uint64_t kCharacterFloor = uint64_t{1} << 20;
constexpr uint64_t kCharactersPerByte = 4;
// What the library holds for each character a document may expand to,
// with room: about 6.5 bytes handing events on, 20 in a tree (an attribute's
// default value is kept in the DTD's declaration and on the element).
constexpr uint64_t kEventsBytesPerCharacter = 8;
constexpr uint64_t kTreeBytesPerCharacter = 24;

std::mutex sLibraryLock;
// Written under sLibraryLock.
std::atomic<int> sLibraryStarts{0};

std::atomic<uint64_t> sNextSerial{1};
thread_local XMLParseBound* tCurrentBound = nullptr;
thread_local uint64_t tBytesRequested = 0;
thread_local uint64_t tReadersMade = 0;
thread_local uint64_t tCharactersExpanded = 0;

// The library reads every document and every entity it expands through a
// reader of its own, which it makes through the memory manager: a block of
// a reader's size is one.
const XMLSize_t kReaderBlockSize =
    xercesc::XMLPlatformUtils::alignPointerForNewBlockAllocation(sizeof(xercesc::MemoryManager*)) +
    sizeof(xercesc::XMLReader);

// The reader of an internal entity takes its characters from the entity's
// value through the library's transcoder of its own characters: this one
// counts them against the parse on the thread.
class ExpansionTranscoder : public xercesc::XMLChTranscoder {
 public:
  ExpansionTranscoder(const XMLCh* const inName, const XMLSize_t inBlockSize, xercesc::MemoryManager* const inManager)
      : XMLChTranscoder(inName, inBlockSize, inManager) {}

  XMLSize_t transcodeFrom(const XMLByte* const inSource, const XMLSize_t inCount, XMLCh* const outChars,
                          const XMLSize_t inMaxChars, XMLSize_t& outBytesEaten,
                          unsigned char* const outSizes) override {
    const XMLSize_t count =
        XMLChTranscoder::transcodeFrom(inSource, inCount, outChars, inMaxChars, outBytesEaten, outSizes);
    tCharactersExpanded += count;
    return count;
  }
};

// The library's table of the transcoders it makes for the encodings it
// recognises by itself is for its services to fill; the transcoder of its
// own characters in it becomes the counting one.
class ExpansionCounting : public xercesc::XMLTransService {
 public:
  static bool Install() {
    try {
      const xercesc::ENameMap* current = gMappingsRecognizer->elementAt(xercesc::XMLRecognizer::XERCES_XMLCH);
      if (current == nullptr) return false;
      // Made before the entry it replaces goes, whose name it copies.
      auto* counting = new xercesc::ENameMapFor<ExpansionTranscoder>(current->getKey());
      gMappingsRecognizer->setElementAt(counting, xercesc::XMLRecognizer::XERCES_XMLCH);
      return true;
    } catch (...) {
      return false;
    }
  }
};

}  // namespace

// Each block carries its size and the serial of the parse it was counted
// for, so that a block freed after its parse (a document's) counts nowhere.
class BoundedMemoryManager : public xercesc::MemoryManager {
 public:
  xercesc::MemoryManager* getExceptionMemoryManager() override { return xercesc::XMLPlatformUtils::fgMemoryManager; }

  void* allocate(XMLSize_t inSize) override {
    if (inSize > SIZE_MAX - sizeof(Header)) throw xercesc::OutOfMemoryException();
    if (inSize == kReaderBlockSize) ++tReadersMade;
    XMLParseBound* bound = tCurrentBound;
    if (bound != nullptr) {
      if (inSize > bound->fMemoryLimit - std::min(bound->fHeld, bound->fMemoryLimit)) {
        bound->fMemoryExceeded = true;
        throw xercesc::OutOfMemoryException();
      }
      bound->fHeld += inSize;
    }
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + inSize));
    if (header == nullptr) {
      if (bound != nullptr) bound->fHeld -= inSize;
      throw xercesc::OutOfMemoryException();
    }
    tBytesRequested += inSize;
    header->fSize = inSize;
    header->fSerial = bound != nullptr ? bound->fSerial : 0;
    return header + 1;
  }

  void deallocate(void* inBlock) override {
    if (inBlock == nullptr) return;
    Header* header = static_cast<Header*>(inBlock) - 1;
    XMLParseBound* bound = tCurrentBound;
    if (bound != nullptr && header->fSerial == bound->fSerial) bound->fHeld -= std::min<uint64_t>(bound->fHeld, header->fSize);
    std::free(header);
  }

 private:
  // Two words: the blocks keep the alignment of malloc's.
  struct alignas(16) Header {
    uint64_t fSize;
    uint64_t fSerial;
  };
};

bool StartXMLLibrary() {
  std::lock_guard<std::mutex> lock(sLibraryLock);
  try {
    xercesc::XMLPlatformUtils::Initialize(xercesc::XMLUni::fgXercescDefaultLocale, nullptr, nullptr, nullptr);
  } catch (...) {
    return false;
  }
  // Once the library's tables are made: a parse never runs without them.
  if (sLibraryStarts == 0 && !ExpansionCounting::Install()) {
    xercesc::XMLPlatformUtils::Terminate();
    return false;
  }
  ++sLibraryStarts;
  return true;
}

void StopXMLLibrary() {
  std::lock_guard<std::mutex> lock(sLibraryLock);
  if (sLibraryStarts == 0) return;
  --sLibraryStarts;
  xercesc::XMLPlatformUtils::Terminate();
}

bool IsXMLLibraryStarted() { return sLibraryStarts.load() > 0; }

XMLParseBound::XMLParseBound(size_t inDocumentBytes, Form inForm)
    : fSourceBytes(inDocumentBytes), fForm(inForm), fSerial(sNextSerial++), fOuter(tCurrentBound) {
  _SetLimits();
  fSecurity.setEntityExpansionLimit(kMaxEntityExpansions);
  tCurrentBound = this;
}

XMLParseBound::~XMLParseBound() { tCurrentBound = fOuter; }

xercesc::MemoryManager* XMLParseBound::GetMemoryManager() {
  static BoundedMemoryManager* const sManager = new BoundedMemoryManager;
  return sManager;
}

uint64_t XMLParseBound::CharacterLimit(size_t inSourceBytes) {
  return std::max(kCharacterFloor, kCharactersPerByte * inSourceBytes);
}

void XMLParseBound::_SetLimits() {
  fCharacterLimit = CharacterLimit(fSourceBytes);
  fMemoryLimit = fCharacterLimit * (fForm == Form::kTree ? kTreeBytesPerCharacter : kEventsBytesPerCharacter);
}

void XMLParseBound::AddSourceBytes(size_t inBytes) {
  fSourceBytes += inBytes;
  _SetLimits();
}

bool XMLParseBound::TakeCharacters(size_t inCount) {
  fCharacters += inCount;
  if (fCharacters > fCharacterLimit) fCharactersExceeded = true;
  return !fCharactersExceeded;
}

bool XMLParseBound::EnterElement() {
  if (fDepth >= kMaxElementDepth) {
    fDepthExceeded = true;
    return false;
  }
  ++fDepth;
  return true;
}

std::string XMLParseBound::GetMessage() const {
  if (fDepthExceeded)
    return "the document nests elements deeper than " + std::to_string(kMaxElementDepth) + " levels";
  if (fCharactersExceeded)
    return "the document expands to more than " + std::to_string(fCharacterLimit) + " characters";
  if (fMemoryExceeded)
    return "reading the document takes more than " + std::to_string(fMemoryLimit) + " bytes of memory";
  return std::string();
}

uint64_t XMLParseBound::GetBytesRequestedOnThisThread() { return tBytesRequested; }

uint64_t XMLParseBound::GetReadersMadeOnThisThread() { return tReadersMade; }

uint64_t XMLParseBound::GetCharactersExpandedOnThisThread() { return tCharactersExpanded; }

}  // namespace qorv::platform
