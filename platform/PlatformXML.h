#pragma once
// The XML library (Xerces-C) as every reader of this tree uses it: the
// toolbox's XML layer and the property-list reader of the bundles, which
// also runs in small programs without the toolbox.
//
// The library is started and stopped under one lock, counted: nested pairs
// are allowed, from any thread.
//
// The work of one parse is bounded by the size of what it reads (the
// document and the entity files it pulls in), so that a few kilobytes of
// entities that expand into each other cannot make it hand on or build
// millions of characters. Four bounds, those of size with a floor:
// - the characters the parse hands on (text runs and attribute values):
//   4 times the bytes read, at least 1 M; the reader counts them
//   (TakeCharacters) and stops there;
// - the memory the library holds for the parse, which covers what it builds
//   before handing anything on (an attribute value, a default value of the
//   DTD, a whole DOM tree): 8 bytes for each character of the first bound
//   for a parse that hands events on, 24 for one that builds a tree; past
//   it the library's allocation throws OutOfMemoryException;
// - the entities the library expands, wherever they stand (the text, an
//   attribute value, a default value of the DTD, a parameter entity between
//   declarations or inside an entity value), at most kMaxEntityExpansions:
//   each gets a reader of its own, which costs far more than its characters
//   (the blocks of readers are kept for the next ones of the parse);
// - the characters those expansions produce, against the first bound's
//   limit: what the DTD expands (a default value, white space it collapses,
//   declarations a parameter entity holds) and what a handler is never
//   handed (a comment) cost as much as the text. Past either, the parse
//   stops at the next characters an entity produces or a reader hands on.
// The library's own count of entity expansions in the document stays on as
// well.
//
// The depth of elements is bounded too, at kMaxElementDepth: with
// namespaces on, the library looks each element's prefix up through every
// open element, so that each level costs more than the one above it.

#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

XERCES_CPP_NAMESPACE_BEGIN
class MemoryManager;
XERCES_CPP_NAMESPACE_END

namespace qorv::platform {

// False when the library cannot start.
bool StartXMLLibrary();
// An unmatched stop does nothing.
void StopXMLLibrary();
bool IsXMLLibraryStarted();

// Holds the library started for as long as it lives.
class StXMLLibrary {
 public:
  StXMLLibrary() : fStarted(StartXMLLibrary()) {}
  ~StXMLLibrary() {
    if (fStarted) StopXMLLibrary();
  }
  StXMLLibrary(const StXMLLibrary&) = delete;
  StXMLLibrary& operator=(const StXMLLibrary&) = delete;
  bool IsStarted() const { return fStarted; }

 private:
  bool fStarted;
};

// The bounds of one parse on the calling thread, from its construction to
// its destruction; a parse started inside another (from a handler) has its
// own. The parser must be made with GetMemoryManager() and
// GetSecurityManager().
class XMLParseBound {
 public:
  enum class Form { kEvents, kTree };
  // Far deeper than any real document nests.
  static constexpr uint32_t kMaxElementDepth = 4096;
  // Far above what any real document expands.
  static constexpr uint32_t kMaxEntityExpansions = 20000;
  // The characters a parse may hand on, and its entities expand to, for
  // what it reads.
  static uint64_t CharacterLimit(size_t inSourceBytes);

  XMLParseBound(size_t inDocumentBytes, Form inForm);
  ~XMLParseBound();
  XMLParseBound(const XMLParseBound&) = delete;
  XMLParseBound& operator=(const XMLParseBound&) = delete;

  // The manager for every parser and document of the library: counts what
  // a parse holds against the bound of the thread's current parse; outside
  // any parse it only passes the requests on. It lives as long as the
  // process, so that a document may outlive its parse.
  static xercesc::MemoryManager* GetMemoryManager();
  xercesc::SecurityManager* GetSecurityManager() { return &fSecurity; }

  // An entity file pulled in: its bytes raise both bounds.
  void AddSourceBytes(size_t inBytes);
  // Counts characters handed on; false once they pass the bound, or once a
  // bound the library could not be stopped at is passed.
  bool TakeCharacters(size_t inCount);
  // An element begins, and one ends (an empty one ends at once); false
  // when the element lies deeper than kMaxElementDepth.
  bool EnterElement();
  void LeaveElement() {
    if (fDepth > 0) --fDepth;
  }
  // Whether a bound stopped the parse, and a sentence saying which.
  bool IsExceeded() const { return fCharactersExceeded || fMemoryExceeded || fDepthExceeded || fExpansionsExceeded; }
  std::string GetMessage() const;

  // What the library requested through the manager on this thread, every
  // parse and document together: the work of a parse, for tests.
  static uint64_t GetBytesRequestedOnThisThread();
  // The readers the library made on this thread (one for each document and
  // one for each entity expanded), and the characters the entities' readers
  // produced: the work of expansions, for tests.
  static uint64_t GetReadersMadeOnThisThread();
  static uint64_t GetCharactersExpandedOnThisThread();

 private:
  friend class BoundedMemoryManager;
  friend class ExpansionTranscoder;
  void _SetLimits();
  // A reader made for the document or an entity. Past the bound the parse
  // stops at the next characters an entity's reader produces or a handler
  // is handed: a reader refused would leak what the library made for it.
  void _TakeReader();
  // Characters an entity's reader produced; false past the bound.
  bool _TakeExpandedCharacters(size_t inCount);

  size_t fSourceBytes;
  Form fForm;
  uint64_t fCharacterLimit = 0;
  uint64_t fMemoryLimit = 0;
  uint64_t fCharacters = 0;
  uint64_t fExpandedCharacters = 0;
  uint64_t fReaders = 0;
  uint64_t fHeld = 0;
  uint64_t fSerial;
  uint32_t fDepth = 0;
  bool fCharactersExceeded = false;
  bool fMemoryExceeded = false;
  bool fDepthExceeded = false;
  bool fExpansionsExceeded = false;
  XMLParseBound* fOuter;
  xercesc::SecurityManager fSecurity;
};

}  // namespace qorv::platform
