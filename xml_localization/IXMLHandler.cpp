/*
 * Gives an element handler its default behaviour in a SAX parse: child elements are skipped and
 * text and attributes dropped, while external entities are looked up in a local folder.
 * ClaimsEntity and ResolveEntity both rely on the base and folder that SetEntitiesLocalFolder
 * stores. A stylesheet instruction is cut into name and value pairs, reported between a start and
 * an end call.
 */
#include "xml_localization/IXMLHandler.h"

#include <xercesc/util/XMLChar.hpp>

#include "files/VFile.h"
#include "files/VFolder.h"
#include "xml_localization/VXMLParser.h"

namespace qorv {

IXMLHandler::IXMLHandler() = default;
IXMLHandler::~IXMLHandler() = default;

void IXMLHandler::SetEntitiesLocalFolder(const VString& inBase, VFolder* inFolder) {
  if (fEntitiesFolder.Get() != inFolder) fEntitiesFolder.Set(inFolder);
  fEntitiesBase = inBase;
}

bool IXMLHandler::ClaimsEntity(const VString& inSystemID) const {
  return fEntitiesFolder && inSystemID.BeginsWith(fEntitiesBase, false);
}

VFile* IXMLHandler::ResolveEntity(const VString& inSystemID) {
  return VXMLParser::ResolveEntityFromFolder(fEntitiesBase, fEntitiesFolder.Get(), inSystemID);
}

IXMLHandler* IXMLHandler::StartElement(const VString&) { return nullptr; }
void IXMLHandler::EndElement(const VString&) {}
void IXMLHandler::SetAttribute(const VString&, const VString&) {}
void IXMLHandler::SetText(const VString&) {}
void IXMLHandler::SetCharacterData(const VString& inText, bool) { SetText(inText); }
void IXMLHandler::StartStyleSheet() {}
void IXMLHandler::SetStyleSheetAttribute(const VString&, const VString&) {}
void IXMLHandler::EndStyleSheet() {}

bool IXMLHandler::WCharIsSpace(UniChar inChar) {
  return inChar == 0x20 || inChar == 0x09 || inChar == 0x0A || inChar == 0x0C || inChar == 0x0D;
}

bool IXMLHandler::IsXMLChar(UniChar inChar) {
  return xercesc::XMLChar1_0::isXMLChar(static_cast<XMLCh>(inChar));
}

void IXMLHandler::processingInstruction(const VString& inTarget, const VString& inData) {
  if (inTarget.IsEmpty() || inData.IsEmpty() || !inTarget.EqualToString(VString("xml-stylesheet"), true)) return;
  StartStyleSheet();
  VString token;
  VString name;
  bool sawEquals = false;
  // A quoted value runs to its closing quote, spaces included.
  UniChar openQuote = 0;
  auto finish = [&]() {
    const int length = token.GetLength();
    // A lone quote must not count as both opening and closing mark. Positions start at 1, so "ab"
    // with its quotes has length 4 and keeps 2 units from position 2.
    if (length >= 2) {
      const UniChar first = token.GetUniChar(1);
      if ((first == '"' || first == '\'') && token.GetUniChar(length) == first) token.SubString(2, length - 2);
    }
    token.RemoveWhiteSpaces(true, true);
    if (!sawEquals)
      name = token;
    else if (!name.IsEmpty())
      SetStyleSheetAttribute(name, token);
    token.Clear();
    sawEquals = false;
  };
  const UniChar* units = inData.GetCPointer();
  for (int i = 0; i < inData.GetLength(); ++i) {
    const UniChar unit = units[i];
    if (openQuote != 0) {
      token.AppendUniChar(unit);
      if (unit == openQuote) openQuote = 0;
    } else if ((unit == '"' || unit == '\'') && token.IsEmpty()) {
      token.AppendUniChar(unit);
      openQuote = unit;
    } else if (WCharIsSpace(unit)) {
      if (!token.IsEmpty()) finish();
    } else if (unit == '=') {
      // In href = "a" the space has already stored href as the name, so the token is empty here
      // and the name must be left alone.
      if (!token.IsEmpty()) name = token;
      token.Clear();
      sawEquals = true;
    } else {
      token.AppendUniChar(unit);
    }
  }
  // The last value has no space after it to end it; a trailing word without an equals sign is
  // dropped.
  if (!token.IsEmpty() && sawEquals) finish();
  EndStyleSheet();
}

IXMLHandler* VNullXMLHandler::StartElement(const VString&) {
  // The caller owns the reference it gets, so each nested element needs one more; otherwise their
  // releases would use up the handler's own.
  Retain();
  return this;
}

}  // namespace qorv
