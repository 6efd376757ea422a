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
#include <array>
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
// a reader's size is one. Asked for, not a global: parses may run while
// other files' globals are still being made.
XMLSize_t ReaderBlockSize() {
  static const XMLSize_t size =
      xercesc::XMLPlatformUtils::alignPointerForNewBlockAllocation(sizeof(xercesc::MemoryManager*)) +
      sizeof(xercesc::XMLReader);
  return size;
}

// The blocks of readers the library let go during the parses on this
// thread, for the next readers of those parses: an entity nested in others
// makes and drops a reader at each expansion, and the allocator, giving such
// a block back to the system and faulting it in again each time, makes an
// expansion cost fifty times what the library does with it.
class SpareReaderBlocks {
 public:
  ~SpareReaderBlocks() { Clear(); }
  void* Take() { return fCount > 0 ? fBlocks[--fCount] : nullptr; }
  bool Keep(void* inBlock) {
    if (fCount == fBlocks.size()) return false;
    fBlocks[fCount++] = inBlock;
    return true;
  }
  void Clear() {
    while (fCount > 0) std::free(fBlocks[--fCount]);
  }

 private:
  // More than the readers a parse may hold at once within its memory bound.
  std::array<void*, 160> fBlocks{};
  size_t fCount = 0;
};

thread_local SpareReaderBlocks tSpareReaders;

}  // namespace

// The reader of an internal entity takes its characters from the entity's
// value through the library's transcoder of its own characters: this one
// counts them against the parse on the thread, and past its bound stops the
// parse as the library stops when its memory runs out.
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
    XMLParseBound* bound = tCurrentBound;
    if (bound != nullptr && (!bound->_TakeExpandedCharacters(count) || bound->IsExceeded()))
      throw xercesc::OutOfMemoryException();
    return count;
  }
};

namespace {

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
    XMLParseBound* bound = tCurrentBound;
    const bool reader = inSize == ReaderBlockSize();
    if (bound != nullptr) {
      if (inSize > bound->fMemoryLimit - std::min(bound->fHeld, bound->fMemoryLimit)) {
        bound->fMemoryExceeded = true;
        // The library makes a reader's block just after the stream the reader
        // is to own, and loses the stream when the block is refused: a reader
        // past a bound is made, and the parse stops at its first characters.
        if (!reader) throw xercesc::OutOfMemoryException();
      }
      if (reader) bound->_TakeReader();
      bound->fHeld += inSize;
    }
    if (reader) ++tReadersMade;
    auto* header = static_cast<Header*>(reader && bound != nullptr ? tSpareReaders.Take() : nullptr);
    if (header == nullptr) header = static_cast<Header*>(std::malloc(sizeof(Header) + inSize));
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
    if (bound != nullptr && header->fSize == ReaderBlockSize() && tSpareReaders.Keep(header)) return;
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

XMLParseBound::~XMLParseBound() {
  tCurrentBound = fOuter;
  if (fOuter == nullptr) tSpareReaders.Clear();
}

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
  return !IsExceeded();
}

void XMLParseBound::_TakeReader() {
  // The document's own, then one per expansion.
  if (++fReaders > uint64_t{kMaxEntityExpansions} + 1) fExpansionsExceeded = true;
}

bool XMLParseBound::_TakeExpandedCharacters(size_t inCount) {
  fExpandedCharacters += inCount;
  if (fExpandedCharacters > fCharacterLimit) fCharactersExceeded = true;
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
  if (fExpansionsExceeded)
    return "the document expands more than " + std::to_string(kMaxEntityExpansions) + " entities";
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
