/*
 * Turns the start, attribute, text and end events of an XLIFF document into calls on the
 * localization manager's insertion methods. The document handler judges a file element's target
 * language, then gives groups and units handlers of their own, built with the override flag of
 * that moment. A group collects its id, names and value bag and passes them to its units at
 * construction, so they must have arrived before its first unit starts. A unit gathers attributes
 * and text and stores them when its own end arrives, while an alternative translation reports only
 * to its unit's bag.
 */
#include "xml_localization/VLocalizationXMLHandler.h"

#include "memory_strings/VIntlMgr.h"
#include "xml_localization/VLocalizationManager.h"

namespace qorv {

// Callers that look up a composite key must join the names with these same characters.
const VString kLocalizationKeySeparator("#}[{@");

namespace {

bool Is(const VString& inName, const char* inASCII) { return inName.EqualToUSASCIICString(inASCII); }

bool IsSourceOrTarget(const VString& inName) { return Is(inName, "source") || Is(inName, "target"); }

// The word this system answers to in platform attributes.
constexpr const char* kThisPlatform = "linux";

}  // namespace

// ================================================== VLocalizationXMLHandler

VLocalizationXMLHandler::VLocalizationXMLHandler(VLocalizationManager* inManager) : fManager(inManager) {}

IXMLHandler* VLocalizationXMLHandler::StartElement(const VString& inElementName) {
  // Remembered so that SetAttribute reads target-language from a file element alone; the next
  // element to start here clears it.
  if (Is(inElementName, "file"))
    fCurrentElement = inElementName;
  else
    fCurrentElement.Clear();
  const bool read = fLanguageAccepted || fAvoidLanguageChecking;
  if (read && Is(inElementName, "group")) return new VLocalizationGroupHandler(fOverride, fManager);
  if (read && Is(inElementName, "trans-unit")) return new VLocalizationTransUnitHandler(fOverride, fManager);
  // The document's outer elements pass their content through; the units of
  // a rejected file come back here and are skipped with their text.
  Retain();
  return this;
}

void VLocalizationXMLHandler::SetAttribute(const VString& inName, const VString& inValue) {
  if (!Is(fCurrentElement, "file") || !Is(inName, "target-language")) return;
  VString tag;
  if (!VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(fManager->GetLocalizationLanguage(), tag, '-')) return;
  // A result of 4 accepts the file and lets its texts replace stored ones; 1 to 3 accept it
  // without replacing; anything else rejects it. This must be settled before the first group or
  // unit starts, because their handlers copy fOverride when built.
  switch (VIntlMgr::Compare2RFC3066LanguageCodes(tag, inValue)) {
    case 4:
      fLanguageAccepted = true;
      fOverride = true;
      break;
    case 3:
    case 2:
    case 1:
      fLanguageAccepted = true;
      fOverride = false;
      break;
    default:
      fLanguageAccepted = false;
      break;
  }
}

// ================================================ VLocalizationGroupHandler

VLocalizationGroupHandler::VLocalizationGroupHandler(bool inOverride, VLocalizationManager* inManager)
    : fManager(inManager), fOverride(inOverride) {
  // An empty slot for this group's own name: SetAttribute fills it and EndElement pops it, so the
  // stack stays balanced for a group without a resname.
  fResnames.emplace_back();
}

IXMLHandler* VLocalizationGroupHandler::StartElement(const VString& inElementName) {
  if (Is(inElementName, "trans-unit"))
    return new VLocalizationTransUnitHandler(fGroupID, fResnames, fRestype.IsEmpty() ? nullptr : fGroupBag.Get(),
                                             fOverride, fManager);
  if (Is(inElementName, "group")) {
    // This handler reads nested groups too. With group A holding group B, the name stack goes [A],
    // [A, B], then [A] again.
    fResnames.emplace_back();
    Retain();
    return this;
  }
  return nullptr;
}

void VLocalizationGroupHandler::SetAttribute(const VString& inName, const VString& inValue) {
  if (!fGroupBag) fGroupBag = AdoptRef(new VValueBag);
  if (Is(inName, "id")) {
    // An id of 0 is ignored, so 0 keeps meaning "no numeric key"; a nested group without an id
    // goes on with the enclosing group's.
    if (const int32_t id = inValue.GetLong(); id != 0) fGroupID = static_cast<uint32_t>(id);
  } else if (Is(inName, "resname")) {
    if (!inValue.IsEmpty() && !fResnames.empty()) fResnames.back() = inValue;
  } else if (Is(inName, "restype")) {
    fRestype = inValue;
  }
  fGroupBag->SetAttribute(StPackedDictionaryKey(inName), inValue);
}

// Runs for nested groups as well. The bag is handed over only at the end because the units add
// their elements to it while the group is open.
void VLocalizationGroupHandler::EndElement(const VString&) {
  const VString resname = fResnames.empty() ? VString() : fResnames.back();
  if (fGroupBag && !fRestype.IsEmpty()) {
    if (!resname.IsEmpty()) fGroupBag->SetAttribute(StaticKey("resname"), resname);
    fManager->_InsertGroupBag(resname, fRestype, fGroupBag.Get());
  }
  fGroupBag.Clear();
  fRestype.Clear();
  if (!fResnames.empty()) fResnames.pop_back();
}

// ============================================= VLocalizationUnitHandlerBase

VLocalizationUnitHandlerBase::VLocalizationUnitHandlerBase(const VResnameStack& inResnames, VValueBag* inParentBag)
    : fParentBag(inParentBag), fResnames(inResnames) {
  // A unit keeps a bag only when it has a parent bag to put it in, so a non-null fBag also means a
  // non-null fParentBag.
  if (fParentBag) fBag = AdoptRef(new VValueBag);
}

// On "linux", an exclude list "mac win" leaves the unit in (false against false), "mac linux"
// excludes it (false against true), and an include list "mac win" excludes it (true against
// false). A value naming none of the three platforms changes nothing.
void VLocalizationUnitHandlerBase::CheckPlatformTag(const VString& inValue, bool inInclude, bool* ioExcluded) {
  std::vector<VString> words;
  inValue.GetSubStrings(' ', words, false, true);
  bool anyPlatform = false;
  bool listsThisOne = false;
  for (const VString& word : words) {
    for (const char* platform : {"mac", "win", "linux"}) {
      if (!word.EqualToString(VString(platform), false)) continue;
      anyPlatform = true;
      if (std::string_view(platform) == kThisPlatform) listsThisOne = true;
    }
  }
  if (anyPlatform && inInclude != listsThisOne) *ioExcluded = true;
}

void VLocalizationUnitHandlerBase::ReadAttribute(const VString& inName, const VString& inValue) {
  // The attributes of inline elements are theirs, not the unit's.
  if (fInlineDepth > 0) return;
  if (fBag) fBag->SetAttribute(StPackedDictionaryKey(inName), inValue);
  if (Is(inName, "id")) {
    // Ids below 1 leave fID at 0, which EndElement takes as having no numeric key.
    if (const int32_t id = inValue.GetLong(); id >= 1) fID = static_cast<uint32_t>(id);
  } else if (Is(inName, "resname")) {
    fResname = inValue;
  } else if (Is(inName, "zq:excludeIf")) {
    CheckPlatformTag(inValue, false, &fExcluded);
  } else if (Is(inName, "zq:includeIf")) {
    CheckPlatformTag(inValue, true, &fExcluded);
  }
}

IXMLHandler* VLocalizationUnitHandlerBase::StartChild(const VString& inElementName) {
  if (IsSourceOrTarget(fCurrentElement)) {
    // An inline element (g, mrk, ph...): its text is part of the unit's.
    ++fInlineDepth;
  } else {
    fCurrentElement = inElementName;
    if (!IsSourceOrTarget(inElementName)) return nullptr;
  }
  Retain();
  return this;
}

// Mirrors StartChild. For a source holding one "g", the end of "g" brings the depth from 1 to 0,
// the end of the source clears fCurrentElement, and the next end finds neither and is the unit's
// own.
bool VLocalizationUnitHandlerBase::EndChild() {
  if (fInlineDepth > 0) {
    --fInlineDepth;
    return true;
  }
  if (IsSourceOrTarget(fCurrentElement)) {
    fCurrentElement.Clear();
    return true;
  }
  fCurrentElement.Clear();
  return false;
}

// Appends because text arrives in pieces, for instance before, inside and after an inline element.
// Text outside source and target is dropped.
void VLocalizationUnitHandlerBase::SetText(const VString& inText) {
  if (Is(fCurrentElement, "source")) {
    fSource.AppendString(inText);
    fHasSource = true;
  } else if (Is(fCurrentElement, "target")) {
    fTarget.AppendString(inText);
    fHasTarget = true;
  }
}

// The flags are set by arriving text, not by the element, so a target for which no text arrived
// falls back to the source.
VString VLocalizationUnitHandlerBase::Text() const {
  if (fHasTarget) return fTarget;
  if (fHasSource) return fSource;
  return VString();
}

// ============================================ VLocalizationTransUnitHandler

VLocalizationTransUnitHandler::VLocalizationTransUnitHandler(bool inOverride, VLocalizationManager* inManager)
    : VLocalizationUnitHandlerBase(VResnameStack(), nullptr), fManager(inManager), fOverride(inOverride) {}

VLocalizationTransUnitHandler::VLocalizationTransUnitHandler(uint32_t inGroupID, const VResnameStack& inResnames,
                                                             VValueBag* inGroupBag, bool inOverride,
                                                             VLocalizationManager* inManager)
    : VLocalizationUnitHandlerBase(inResnames, inGroupBag),
      fManager(inManager),
      fGroupID(inGroupID),
      fOverride(inOverride) {}

IXMLHandler* VLocalizationTransUnitHandler::StartElement(const VString& inElementName) {
  // Inside a source or target the name is treated as an inline element instead, so that the depth
  // count stays right.
  if (!IsSourceOrTarget(fCurrentElement) && Is(inElementName, "alt-trans")) {
    fCurrentElement = inElementName;
    return new VLocalizationAltTransHandler(fResnames, fBag.Get());
  }
  return StartChild(inElementName);
}

void VLocalizationTransUnitHandler::SetAttribute(const VString& inName, const VString& inValue) {
  ReadAttribute(inName, inValue);
}

void VLocalizationTransUnitHandler::EndElement(const VString&) {
  // EndChild has to run first, even for an excluded unit, since it keeps the element state in
  // step.
  if (EndChild() || fExcluded) return;
  const VString text = Text();
  if (fBag) {
    fBag->SetAttribute(StaticKey("target"), text);
    fParentBag->AddElement(StaticKey("trans-unit"), fBag.Get());
  }
  // Comes before the empty-text return, so an empty text is still passed on under its numeric key.
  if (fID != 0 && fGroupID != 0)
    fManager->_InsertSTRSharpCodeAndString(STRSharpCodes(static_cast<int32_t>(fGroupID), fID), text, fOverride);
  if (text.IsEmpty()) return;

  // Only the two innermost groups count, and the outer one must be named in brackets. Groups
  // "[Main]" and "OK" with unit "title" give "[Main]#}[{@OK#}[{@title". Such a unit is stored
  // under neither its plain name nor its groups' names.
  if (fResnames.size() >= 2 && !fResname.IsEmpty()) {
    const VString& inner = fResnames[fResnames.size() - 1];
    const VString& outer = fResnames[fResnames.size() - 2];
    if (!inner.IsEmpty() && !outer.IsEmpty() && outer.GetUniChar(1) == '[' &&
        outer.GetUniChar(outer.GetLength()) == ']') {
      VString key(outer);
      key.AppendString(kLocalizationKeySeparator);
      key.AppendString(inner);
      key.AppendString(kLocalizationKeySeparator);
      key.AppendString(fResname);
      fManager->_InsertObjectURLAndString(key, text, fOverride);
      return;
    }
  }
  if (!fResname.IsEmpty()) fManager->_InsertObjectURLAndString(fResname, text, fOverride);
  // Each open group receives the text, innermost first, so an outer group also lists the units of
  // the groups nested in it.
  for (auto name = fResnames.rbegin(); name != fResnames.rend(); ++name)
    fManager->_InsertIDAndStringInAGroup(fID, text, *name, fOverride);
}

// ============================================= VLocalizationAltTransHandler

VLocalizationAltTransHandler::VLocalizationAltTransHandler(const VResnameStack& inResnames, VValueBag* inParentBag)
    : VLocalizationUnitHandlerBase(inResnames, inParentBag) {}

IXMLHandler* VLocalizationAltTransHandler::StartElement(const VString& inElementName) {
  return StartChild(inElementName);
}

void VLocalizationAltTransHandler::SetAttribute(const VString& inName, const VString& inValue) {
  ReadAttribute(inName, inValue);
}

// Without a bag the alternative is dropped; its text never reaches the manager's string tables.
void VLocalizationAltTransHandler::EndElement(const VString&) {
  if (EndChild() || fExcluded) return;
  if (fBag) {
    fBag->SetAttribute(StaticKey("target"), Text());
    fParentBag->AddElement(StaticKey("alt-trans"), fBag.Get());
  }
}

}  // namespace qorv
