/*
 * Keeps a registry of type declarations, links them into a graph of parents and children, and
 * answers which types carry a tag or conform to an identifier. Loading has two steps: the parser's
 * handler extracts declarations, whose parents may still be temporary entries known by identifier
 * only, then ProcessExtractedUTIs swaps those for the declared types and registers file kinds.
 * Queries walk the finished links, so they give full answers only after that second step. Links
 * hold references in both directions, which is why the manager must detach the types before it
 * lets them go.
 */
#include "xml_localization/VUTIManager.h"

#include <algorithm>
#include <unordered_set>

#include "files/VFile.h"
#include "files/VFileKind.h"
#include "xml_localization/VLocalizationManager.h"
#include "xml_localization/VUTIManagerXMLHandler.h"

namespace qorv {

// The tag classes the queries accept; _NearestWithTag compares them raw, so a differently written
// class matches nothing.
const VString kUTTagClassFilenameExtension("public.filename-extension");
const VString kUTTagClassMIMEType("public.mime-type");
const VString kUTTagClassOSType("com.apple.ostype");

// ====================================================================== VUTI

VUTI::~VUTI() { _Detach(); }

void VUTI::_AddTag(std::vector<VString>& ioTags, const VString& inTag) {
  for (const VString& tag : ioTags)
    if (tag.EqualToString(inTag, false)) return;
  ioTags.push_back(inTag);
}

// The first entry under an identifier stays. A reference is taken only for an entry really
// inserted, so that each map entry owns exactly one.
void VUTI::_Add(Map& ioMap, VUTI* inUTI) {
  if (inUTI == nullptr || inUTI->fIdentifier.IsEmpty()) return;
  if (ioMap.try_emplace(inUTI->fIdentifier, inUTI).second) inUTI->Retain();
}

// The maps are emptied before anything is released: a release can destroy a neighbour, whose own
// _Detach then releases this object in turn. The loops run over local maps and do not depend on
// the members.
void VUTI::_Detach() {
  Map parents;
  Map children;
  parents.swap(fParents);
  children.swap(fChildren);
  for (auto& [id, uti] : parents) uti->Release();
  for (auto& [id, uti] : children) uti->Release();
}

void VUTI::_Replace(Map& ioMap, const Map& inEntries) {
  Map old;
  old.swap(ioMap);
  for (const auto& [id, uti] : inEntries)
    if (ioMap.try_emplace(id, uti).second) uti->Retain();
  // The old entries are released last, so a type present in both maps does not lose its final
  // reference in between.
  for (auto& [id, uti] : old) uti->Release();
}

void VUTI::SetParentUTIsMap(const Map& inParents) { _Replace(fParents, inParents); }
void VUTI::SetChildrenUTIsMap(const Map& inChildren) { _Replace(fChildren, inChildren); }

// Drops the entry from either map only if it is temporary; a real link under the same identifier
// is left alone.
void VUTI::RemoveTemporaryUTI(const VString& inIdentifier) {
  for (Map* map : {&fParents, &fChildren}) {
    auto found = map->find(inIdentifier);
    if (found == map->end() || !found->second->IsTemporary()) continue;
    VUTI* uti = found->second;
    map->erase(found);
    uti->Release();
  }
}

// Walks depth first from this type through its real parents until inVisit returns true. Parents
// are pushed in reverse so that they are popped in map order: with parents A and B, and C above A,
// the order is this, A, C, B. The visited set keeps shared ancestors from being visited twice and
// ends the walk on a cycle.
template <class F>
bool VUTI::_VisitUpwards(F&& inVisit) const {
  std::unordered_set<const VUTI*> visited;
  std::vector<const VUTI*> pending{this};
  while (!pending.empty()) {
    const VUTI* uti = pending.back();
    pending.pop_back();
    if (!visited.insert(uti).second) continue;
    if (inVisit(uti)) return true;
    for (auto parent = uti->fParents.rbegin(); parent != uti->fParents.rend(); ++parent)
      if (!parent->second->IsTemporary()) pending.push_back(parent->second);
  }
  return false;
}

// Adds to what the caller's vector already holds, this type's own extensions before inherited
// ones.
void VUTI::GetAllExtensionsVector(std::vector<VString>& ioExtensions) const {
  _VisitUpwards([&ioExtensions](const VUTI* inUTI) {
    for (const VString& extension : inUTI->fExtensions) {
      const bool listed = std::any_of(ioExtensions.begin(), ioExtensions.end(),
                                      [&](const VString& inKnown) { return inKnown.EqualToStringRaw(extension); });
      if (!listed) ioExtensions.push_back(extension);
    }
    return false;
  });
}

bool VUTI::_Lists(Tags inTags, const VString& inTag) const {
  const std::vector<VString>& tags =
      inTags == Tags::kExtension ? fExtensions : (inTags == Tags::kOSType ? fOSTypes : fMIMETypes);
  return std::any_of(tags.begin(), tags.end(), [&](const VString& inKnown) { return inKnown.EqualToString(inTag, false); });
}

// The first match in the order of _VisitUpwards, which may be this type itself and need not be the
// closest by number of links. The caller owns the returned reference.
VUTI* VUTI::_NearestWithTag(Tags inTags, const VString& inTag) {
  const VUTI* found = nullptr;
  _VisitUpwards([&](const VUTI* inUTI) {
    if (inUTI->_Lists(inTags, inTag)) found = inUTI;
    return found != nullptr;
  });
  if (found == nullptr) return nullptr;
  found->Retain();
  return const_cast<VUTI*>(found);
}

// Whatever the name suggests, the search starts at this type and stops at the first match, not at
// the topmost one.
VUTI* VUTI::GetHighestParentThatConformsToExtension(const VString& inTag) {
  return _NearestWithTag(Tags::kExtension, inTag);
}
VUTI* VUTI::GetHighestParentThatConformsToOSType(const VString& inTag) { return _NearestWithTag(Tags::kOSType, inTag); }
VUTI* VUTI::GetHighestParentThatConformsToMIMEType(const VString& inTag) {
  return _NearestWithTag(Tags::kMIMEType, inTag);
}

bool VUTI::ConformsToExtension(const VString& inTag) {
  // The look-up returns a retained type; adopting it gives that reference back on return.
  VRefPtr<VUTI> found = AdoptRef(GetHighestParentThatConformsToExtension(inTag));
  return static_cast<bool>(found);
}
bool VUTI::ConformsToOSType(const VString& inTag) {
  VRefPtr<VUTI> found = AdoptRef(GetHighestParentThatConformsToOSType(inTag));
  return static_cast<bool>(found);
}
bool VUTI::ConformsToMIMEType(const VString& inTag) {
  VRefPtr<VUTI> found = AdoptRef(GetHighestParentThatConformsToMIMEType(inTag));
  return static_cast<bool>(found);
}

// A type conforms to itself. Temporary parents are not followed, so a parent not yet resolved does
// not count.
bool VUTI::ConformsToIdentifier(const VString& inIdentifier) const {
  if (inIdentifier.IsEmpty()) return false;
  return _VisitUpwards([&](const VUTI* inUTI) { return inUTI->fIdentifier.EqualToString(inIdentifier, false); });
}

// Searches along one direction, chosen by the member pointer, starting from the neighbours and not
// from this type. Temporary entries are never walked through; they can match only at the first
// level, and only when the caller asks for it.
bool VUTI::_Finds(const Map VUTI::*inMap, const VUTI* inUTI, bool inFirstLevelTemporaries) const {
  if (inUTI == nullptr) return false;
  std::unordered_set<const VUTI*> visited;
  std::vector<const VUTI*> pending;
  for (const auto& [id, next] : this->*inMap) {
    if (!next->IsTemporary())
      pending.push_back(next);
    else if (inFirstLevelTemporaries && VUTIManager::UTTypeEqual(next->fIdentifier, inUTI->fIdentifier))
      return true;
  }
  while (!pending.empty()) {
    const VUTI* uti = pending.back();
    pending.pop_back();
    if (!visited.insert(uti).second) continue;
    if (VUTIManager::UTTypeEqual(uti->fIdentifier, inUTI->fIdentifier)) return true;
    for (const auto& [id, next] : uti->*inMap)
      if (!next->IsTemporary()) pending.push_back(next);
  }
  return false;
}

// Asks whether inUTI is an ancestor of this type, at any distance. CouldBeAParent also accepts a
// direct parent that is still temporary.
bool VUTI::IsParent(const VUTI* inUTI) const { return _Finds(&VUTI::fParents, inUTI, false); }
bool VUTI::CouldBeAParent(const VUTI* inUTI) const { return _Finds(&VUTI::fParents, inUTI, true); }
bool VUTI::IsChild(const VUTI* inUTI) const { return _Finds(&VUTI::fChildren, inUTI, false); }
bool VUTI::CouldBeAChild(const VUTI* inUTI) const { return _Finds(&VUTI::fChildren, inUTI, true); }

// True for descendants of this type and of each of its ancestors, so siblings count as well.
bool VUTI::IsChildOrChildOfAParent(const VUTI* inUTI) const {
  if (inUTI == nullptr) return false;
  return _VisitUpwards([inUTI](const VUTI* inAncestor) { return inAncestor->IsChild(inUTI); });
}

// =============================================================== VUTIManager

VUTIManager::VUTIManager()
    : fParser(std::make_unique<VXMLParser>()), fHandler(AdoptRef(new VUTIManagerXMLHandler(this))) {}

// Parents and children retain each other, so releasing the registry's references alone would leave
// linked types alive. Each type is detached while the registry still holds it.
VUTIManager::~VUTIManager() {
  fHandler.Clear();
  VUTI::Map utis;
  utis.swap(fUTIs);
  for (auto& [id, uti] : utis) {
    uti->_Detach();
    uti->Release();
  }
}

// Created on first use. The reference belongs to fSingleton; callers get none to release.
VUTIManager* VUTIManager::GetUTIManager() {
  if (fSingleton == nullptr) fSingleton = new VUTIManager;
  return fSingleton;
}

bool VUTIManager::DeInit() {
  if (VUTIManager* singleton = fSingleton) {
    fSingleton = nullptr;
    singleton->Release();
  }
  return true;
}

// The first declaration of an identifier stays. False means nothing was taken and the caller's
// reference is untouched.
bool VUTIManager::AddNewUTI(VUTI* inUTI) {
  if (inUTI == nullptr || inUTI->GetIdentifier().IsEmpty()) return false;
  if (!fUTIs.try_emplace(inUTI->GetIdentifier(), inUTI).second) return false;
  inUTI->Retain();
  return true;
}

VUTI* VUTIManager::RetainUTI(const VString& inIdentifier) const {
  auto found = fUTIs.find(inIdentifier);
  if (found == fUTIs.end()) return nullptr;
  found->second->Retain();
  return found->second;
}

// Extracts declarations only; ProcessExtractedUTIs has to follow before parents resolve. The
// result is 0 whatever the parser met.
int32_t VUTIManager::AnalyzeXMLText(const VString& inText) {
  fParser->Parse(inText, fHandler.Get(), XML_ValidateNever);
  return 0;
}

int32_t VUTIManager::AnalyzeXMLFile(const VFile* inFile) {
  if (inFile != nullptr) fParser->Parse(const_cast<VFile*>(inFile), fHandler.Get(), XML_ValidateNever);
  return 0;
}

// True tells that the file exists, not that its contents parsed.
bool VUTIManager::LoadXMLFile(VFile* inFile) {
  if (inFile == nullptr || !inFile->Exists()) return false;
  AnalyzeXMLFile(inFile);
  ProcessExtractedUTIs();
  return true;
}

bool VUTIManager::LoadXMLText(const VString& inText) {
  AnalyzeXMLText(inText);
  ProcessExtractedUTIs();
  return true;
}

void VUTIManager::ProcessExtractedUTIs() {
  // Who names whom as a temporary parent, in registry order, so that each
  // declaration A meets the declarations B waiting for it.
  std::map<VString, std::vector<VUTI*>, VUTI::Less> waiting;
  for (const auto& [id, uti] : fUTIs)
    for (const auto& [parentID, parent] : uti->GetParentUTIsMap())
      if (parent->IsTemporary()) waiting[parentID].push_back(uti);
  for (const auto& [id, declared] : fUTIs) {
    auto found = waiting.find(id);
    if (found == waiting.end()) continue;
    for (VUTI* child : found->second) {
      if (UTTypeEqual(child->GetIdentifier(), declared->GetIdentifier())) continue;
      // A copy, because the links change below: temporary->first must still be readable after the
      // temporary type itself has been released.
      const VUTI::Map parents = child->GetParentUTIsMap();
      auto temporary = parents.find(declared->GetIdentifier());
      if (temporary == parents.end() || !temporary->second->IsTemporary()) continue;
      // No link is made when the child already descends from the declaration or one of its
      // ancestors, or when the declaration already has an ancestor of the temporary's identifier.
      // The temporary entry then stays.
      if (declared->IsChildOrChildOfAParent(child) || declared->IsParent(temporary->second)) continue;
      // A link that would make the declaration its own ancestor is left out.
      if (declared->ConformsToIdentifier(child->GetIdentifier())) continue;
      // The temporary goes first, since a map holds one entry per identifier and _Add keeps the
      // one it finds.
      child->RemoveTemporaryUTI(temporary->first);
      declared->AddChildUTI(child);
      child->AddParentUTI(declared);
    }
  }

  // Every declaration becomes a file kind of the application, described in
  // the user's language when the localizer knows its description.
  VFileKindManager* kinds = VFileKindManager::Get();
  if (kinds == nullptr) return;
  // Covers the whole registry at each load, so types from earlier loads are registered again with
  // their current parents, unresolved ones included.
  for (const auto& [id, uti] : fUTIs) {
    VString description;
    if (fLocalizationManager == nullptr ||
        !fLocalizationManager->LocalizeStringWithDotStringsKey(uti->GetDescription(), description))
      description = uti->GetDescription();
    std::vector<VString> parents;
    for (const auto& [parentID, parent] : uti->GetParentUTIsMap()) parents.push_back(parentID);
    kinds->RegisterPrivateFileKind(id, uti->GetOSTypesVector(), description, uti->GetExtensionsVector(), parents);
  }
}

VUTI* VUTIManager::_NearestWithTag(VUTI* inUTI, const VString& inTagClass, const VString& inTag) {
  if (inTagClass.EqualToStringRaw(kUTTagClassFilenameExtension))
    return inUTI->GetHighestParentThatConformsToExtension(inTag);
  if (inTagClass.EqualToStringRaw(kUTTagClassOSType)) return inUTI->GetHighestParentThatConformsToOSType(inTag);
  if (inTagClass.EqualToStringRaw(kUTTagClassMIMEType)) return inUTI->GetHighestParentThatConformsToMIMEType(inTag);
  return nullptr;
}

// Lists each type that has the tag itself or inherits it: if only P lists "txt" and Q is a child
// of P, both are returned. The caller owns the vector and one reference per element. No match
// gives an empty vector, an empty class or tag gives null.
std::vector<VUTI*>* VUTIManager::UTTypeCreateAllIdentifiersForTag(const VString& inTagClass, const VString& inTag,
                                                                  const VString&) {
  if (inTagClass.IsEmpty() || inTag.IsEmpty()) return nullptr;
  auto* result = new std::vector<VUTI*>;
  for (const auto& [id, uti] : fUTIs) {
    VRefPtr<VUTI> nearest = AdoptRef(_NearestWithTag(uti, inTagClass, inTag));
    if (!nearest) continue;
    uti->Retain();
    result->push_back(uti);
  }
  return result;
}

// Collects the types that carry the tag, not those inheriting it, so many descendants of one type
// yield a single candidate. The result is retained for the caller, or null.
VUTI* VUTIManager::UTTypeCreatePreferredIdentifierForTag(const VString& inTagClass, const VString& inTag,
                                                         const VString& inConformingToUTI) {
  if (inTagClass.IsEmpty() || inTag.IsEmpty() || fUTIs.empty()) return nullptr;
  std::vector<VRefPtr<VUTI>> kept;
  for (const auto& [id, uti] : fUTIs) {
    VRefPtr<VUTI> candidate = AdoptRef(_NearestWithTag(uti, inTagClass, inTag));
    if (!candidate) continue;
    if (!inConformingToUTI.IsEmpty() && !candidate->ConformsToIdentifier(inConformingToUTI)) continue;
    if (std::find(kept.begin(), kept.end(), candidate) == kept.end()) kept.push_back(candidate);
  }
  if (kept.empty()) return nullptr;
  const bool anyPublic = std::any_of(kept.begin(), kept.end(), [](const VRefPtr<VUTI>& u) { return u->IsPublic(); });
  const bool anyOther = std::any_of(kept.begin(), kept.end(), [](const VRefPtr<VUTI>& u) { return !u->IsPublic(); });
  // Public types win over others, and registry order decides among the rest. Candidates [A, P]
  // with only P public become [P]; if neither is public, A is returned.
  if (anyPublic && anyOther)
    kept.erase(std::remove_if(kept.begin(), kept.end(), [](const VRefPtr<VUTI>& u) { return !u->IsPublic(); }),
               kept.end());
  return kept.front().Forget();
}

// Decides by the file's extension alone, without reading its contents; a file without one conforms
// to nothing.
bool VUTIManager::UTTypeConformsTo(VFile* inFile, const VString& inUTI) {
  if (inFile == nullptr || !inFile->Exists() || inUTI.IsEmpty()) return false;
  VString extension;
  inFile->GetExtension(extension);
  if (extension.IsEmpty()) return false;
  VRefPtr<VUTI> deciding =
      AdoptRef(UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, extension, VString()));
  return deciding && deciding->ConformsToIdentifier(inUTI);
}

}  // namespace qorv
