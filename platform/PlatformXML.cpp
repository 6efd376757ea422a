#include "platform/PlatformXML.h"

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace qorv::platform {

namespace {

// Far above what any real document needs; the expansions of entities that
// expand into each other exponentially stop here.
constexpr XMLSize_t kEntityExpansionLimit = 20000;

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

}  // namespace

// Each block carries its size and the serial of the parse it was counted
// for, so that a block freed after its parse (a document's) counts nowhere.
class BoundedMemoryManager : public xercesc::MemoryManager {
 public:
  xercesc::MemoryManager* getExceptionMemoryManager() override { return xercesc::XMLPlatformUtils::fgMemoryManager; }

  void* allocate(XMLSize_t inSize) override {
    if (inSize > SIZE_MAX - sizeof(Header)) throw xercesc::OutOfMemoryException();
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
  fSecurity.setEntityExpansionLimit(kEntityExpansionLimit);
  tCurrentBound = this;
}

XMLParseBound::~XMLParseBound() { tCurrentBound = fOuter; }

xercesc::MemoryManager* XMLParseBound::GetMemoryManager() {
  static BoundedMemoryManager* const sManager = new BoundedMemoryManager;
  return sManager;
}

void XMLParseBound::_SetLimits() {
  const uint64_t bytes = fSourceBytes;
  fCharacterLimit = std::max(kCharacterFloor, kCharactersPerByte * bytes);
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

}  // namespace qorv::platform
