#pragma once
// The XML parser front: parses a byte buffer or a string into a tree of
// element handlers (IXMLHandler) with the XML library's SAX parser. Parse
// errors go onto the calling task's error stack as ('xmlc', 2) for errors
// and ('xmlc', 3) for fatal errors, with the library's "message", the
// "systemID" and "publicID" of the document or entity, and its "line" and
// "column"; Parse answers false when there was any.
//
// Entities: a system identifier that begins with an entities base (of the
// current handler, else of the parser) is read from the local folder given
// with it, the rest of the identifier naming a file below that folder; a
// name that would leave the folder ("..", "." or empty steps) reads as
// empty. Other identifiers are left to the library.
//
// Limits: no entity is ever fetched from the network (a system identifier
// with a scheme other than "file" reads as empty), and the work of a parse
// is bounded by the size of what it reads, entity files included (the
// characters handed to handlers, the memory the library holds, the count
// of entity expansions), and so is the depth of elements; past a bound the
// parse stops with ('xmlc', 3) and a "message" naming it.
//
// The library is started by Init and stopped by the matching DeInit (the
// library counts them); the owners that keep a parser call them once each.
// A parse outside any Init..DeInit starts the library for its own time.
// One parser object serves one parse at a time; parses of different parser
// objects may run on different tasks at once.

#include <cstddef>
#include <cstdint>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class IFile;
class IXMLHandler;
class VFile;
class VFolder;

constexpr OsType kCOMPONENT_XML = Tag("xmlc");
// The library reported an error: the parse went on.
constexpr VError VE_XML_ERROR = MakeVError(kCOMPONENT_XML, 2);
// The library reported a fatal error: the parse stopped there.
constexpr VError VE_XML_FATAL_ERROR = MakeVError(kCOMPONENT_XML, 3);

// A parse stopped outside the library's own errors (no memory, a bound of
// the parse passed, a file that cannot be read): pushes ('xmlc', 3) with
// the "message" and, when given, the "systemID" of the document.
void PushXMLFailure(const VString& inMessage, const char16_t* inSystemID = nullptr);

// Option bits of Parse.
enum : uint32_t {
  XML_ValidateAlways = 0x1,
  XML_ValidateNever = 0x2,  // when XML_ValidateAlways is not given; neither: automatic
  XML_DoNamespaces = 0x4,   // handlers then see local names of elements
  XML_LoadExternalDTD = 0x8,
  XML_ReportAllAttributes = 0x10  // also attributes the document did not write (DTD defaults)
};

class VXMLParser : public VObject {
 public:
  VXMLParser();
  VXMLParser(const VXMLParser&) = delete;
  VXMLParser& operator=(const VXMLParser&) = delete;
  ~VXMLParser() override;

  // The file's bytes, read through the file layer; its path names the
  // document. A file that cannot be read leaves the file layer's error on
  // the task, then ('xmlc', 3) with the path as "systemID".
  bool Parse(IFile* inFile, IXMLHandler* inHandler, uint32_t inOptions);
  // The bytes as they stand: the document's declaration or byte order mark
  // decides the encoding.
  bool Parse(const void* inBuffer, size_t inSize, IXMLHandler* inHandler, uint32_t inOptions);
  // The string's UTF-16 units, whatever encoding the text declares.
  bool Parse(const VString& inText, IXMLHandler* inHandler, uint32_t inOptions);

  // The code of what made the last Parse answer false, the last error it
  // raised (the same with or without a task to raise it on); 0 after a
  // Parse that answered true.
  VError GetFailure() const { return fFailure; }

  bool ReportsAllAttributes() const { return fReportAllAttributes; }

  // The parser-wide entity mapping, used when the handler maps nothing.
  void SetEntitiesLocalFolder(const VString& inBase, VFolder* inFolder);
  VFile* ResolveEntity(const VString& inSystemID);
  bool ClaimsEntity(const VString& inSystemID) const;
  // The file below the folder that the identifier names after the base, a
  // new reference; null for a null folder, an identifier that does not
  // begin with the base, or a name that would leave the folder. Whether
  // the file exists is not asked.
  static VFile* ResolveEntityFromFolder(const VString& inBase, VFolder* inFolder, const VString& inSystemID);

  // Starts and stops the XML library; nested pairs are allowed. False when
  // the library cannot start.
  static bool Init();
  static void DeInit();
  // Whether an owner holds the library started.
  static bool IsStarted();

 private:
  bool _Parse(const void* inBytes, size_t inSize, const char16_t* inEncoding, const char16_t* inSystemID,
              IXMLHandler* inHandler, uint32_t inOptions, VFolder* inDocumentFolder = nullptr);

  VString fEntitiesBase;
  VRefPtr<VFolder> fEntitiesFolder;
  bool fReportAllAttributes = false;
  VError fFailure = VE_OK;
};

// Holds the XML library started for as long as it lives: the owners of a
// parser keep one, and a parse outside any owner makes its own. Starts and
// stops nest, from any thread.
class StXMLLibraryUser {
 public:
  StXMLLibraryUser();
  ~StXMLLibraryUser();
  StXMLLibraryUser(const StXMLLibraryUser&) = delete;
  StXMLLibraryUser& operator=(const StXMLLibraryUser&) = delete;
  // False when the library could not start.
  bool IsStarted() const { return fStarted; }

 private:
  bool fStarted;
};

}  // namespace qorv
QORV_API_END
