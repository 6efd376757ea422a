/*
 * Describes kinds of documents and keeps the process's registry of them. A look-up searches the
 * kinds held in fKinds first and asks XMacFile only when none fits; kinds found by identifier or
 * extension are then kept, so later look-ups can find them in the map. Init must run before Get
 * gives a manager, and DeInit gives up the process's reference. The Retain... methods hand the
 * caller one reference to release.
 */
#include "files/VFileKind.h"

#include "files/mac/XMacFile.h"

namespace qorv {

std::atomic<VFileKindManager*> VFileKindManager::sManager{nullptr};

// ---------------------------------------------------------------- VFileKind

VFileKind::VFileKind(const VString& inID, const std::vector<VString>& inOsKinds, const VString& inDescription,
                     const std::vector<VString>& inExtensions, const std::vector<VString>& inParentIDs,
                     bool inIsPublic)
    : fDescription(inDescription),
      fID(inID),
      fOsKinds(inOsKinds),
      fExtensions(inExtensions),
      fParentIDs(inParentIDs),
      fIsPublic(inIsPublic) {}

VFileKind* VFileKind::Create(const VString& inID, const std::vector<VString>& inOsKinds, const VString& inDescription,
                             const std::vector<VString>& inExtensions, const std::vector<VString>& inParentIDs,
                             bool inIsPublic) {
  return new VFileKind(inID, inOsKinds, inDescription, inExtensions, inParentIDs, inIsPublic);
}

// Extensions are compared whole and without a leading dot being added or removed: "txt" matches
// "TXT" but not ".txt".
bool VFileKind::MatchExtension(const VString& inExtension) const {
  for (const VString& extension : fExtensions)
    if (extension.EqualToString(inExtension, false)) return true;
  return false;
}

bool VFileKind::MatchOsKind(const VString& inOsKind) const {
  for (const VString& osKind : fOsKinds)
    if (osKind.EqualToString(inOsKind, true)) return true;
  return false;
}

bool VFileKind::GetPreferredExtension(VString& outExtension) const {
  outExtension.Clear();
  if (fExtensions.empty()) return false;
  outExtension = fExtensions.front();
  return true;
}

bool VFileKind::GetPreferredOsKind(VString& outOsKind) const {
  outOsKind.Clear();
  if (fOsKinds.empty()) return false;
  outOsKind = fOsKinds.front();
  return true;
}

bool VFileKind::GetParentIDs(std::vector<VString>& outParentIDs) const {
  outParentIDs = fParentIDs;
  return !outParentIDs.empty();
}

bool VFileKind::ConformsTo(const VFileKind& inKind) const { return XMacFile::IsFileKindConformsTo(*this, inKind); }

// Resolves the identifier through the manager, so asking may add a public kind to the registry as
// a side effect. Without a manager the answer is false, as for an unknown identifier.
bool VFileKind::ConformsTo(const VString& inID) const {
  VFileKindManager* manager = VFileKindManager::Get();
  if (manager == nullptr) return false;
  // AdoptRef takes over the reference RetainFileKind returned, which is given up when the method
  // ends.
  VRefPtr<VFileKind> kind = AdoptRef(manager->RetainFileKind(inID));
  return kind && ConformsTo(*kind);
}

// ---------------------------------------------------------------- VFileKindManager

bool VFileKindManager::Init() {
  // The exchange installs the new manager before the old one is released, so Get never returns
  // null during a second Init. That second Init starts with an empty registry: private kinds
  // registered earlier have to be registered again.
  VFileKindManager* old = sManager.exchange(new VFileKindManager, std::memory_order_acq_rel);
  if (old != nullptr) old->Release();
  return true;
}

void VFileKindManager::DeInit() {
  VFileKindManager* old = sManager.exchange(nullptr, std::memory_order_acq_rel);
  if (old != nullptr) old->Release();
}

VFileKind* VFileKindManager::RetainFileKind(const VString& inID) {
  auto found = fKinds.find(inID);
  // Copying the map's pointer adds a reference, and Forget passes it to the caller without
  // releasing it.
  if (found != fKinds.end()) return VRefPtr<VFileKind>(found->second).Forget();
  VFileKind* kind = XMacFile::CreatePublicFileKind(inID);
  if (kind == nullptr) return nullptr;
  // The map takes a reference of its own here; the one from the creation goes to the caller.
  fKinds[inID] = VRefPtr<VFileKind>(kind);
  return kind;
}

void VFileKindManager::RegisterPrivateFileKind(const VString& inID, const std::vector<VString>& inOsKinds,
                                               const VString& inDescription, const std::vector<VString>& inExtensions,
                                               const std::vector<VString>& inParentIDs) {
  // An identifier differing only in case finds the same entry: the kind is replaced while the map
  // keeps the key's first spelling. Callers holding the earlier kind keep it alive through their
  // own reference.
  fKinds[inID] = AdoptRef(VFileKind::Create(inID, inOsKinds, inDescription, inExtensions, inParentIDs, false));
}

void VFileKindManager::RegisterPrivateFileKind(const VString& inID, const VString& inDescription,
                                               const std::vector<VString>& inExtensions,
                                               const std::vector<VString>& inParentIDs) {
  RegisterPrivateFileKind(inID, std::vector<VString>(), inDescription, inExtensions, inParentIDs);
}

VFileKind* VFileKindManager::RetainFirstFileKindMatchingWithExtension(const VString& inExtension) {
  // Held kinds win over the platform's, in the map's identifier order. Public kinds count only
  // once an earlier look-up has put them there.
  for (const auto& [id, kind] : fKinds)
    if (kind->MatchExtension(inExtension)) return VRefPtr<VFileKind>(kind).Forget();
  VFileKind* kind = XMacFile::CreatePublicFileKindFromExtension(inExtension);
  // A held kind of the same identifier may lack this extension. It is not overwritten, and the
  // platform's kind then goes to the caller without being kept.
  if (kind != nullptr && fKinds.find(kind->GetID()) == fKinds.end()) fKinds[kind->GetID()] = VRefPtr<VFileKind>(kind);
  return kind;
}

VFileKind* VFileKindManager::RetainFirstFileKindMatchingWithOsKind(const VString& inOsKind) {
  for (const auto& [id, kind] : fKinds)
    if (kind->MatchOsKind(inOsKind)) return VRefPtr<VFileKind>(kind).Forget();
  return XMacFile::CreatePublicFileKindFromOsKind(inOsKind);
}

bool VFileKindManager::GetRegisteredParentIDs(const VString& inID, std::vector<VString>& outParentIDs) const {
  auto found = fKinds.find(inID);
  if (found == fKinds.end()) return false;
  // The result is ignored on purpose of the contract: a registered kind without parents gives an
  // empty list and still true. An unknown identifier leaves outParentIDs as it was.
  found->second->GetParentIDs(outParentIDs);
  return true;
}

void VFileKindManager::RegisterLocalizedString(long inWhich, const VString& inText) {
  if (inText.IsEmpty()) return;
  if (inWhich == 0) fAllLabel = inText;
  if (inWhich == 1) fAllReadableLabel = inText;
}

void VFileKindManager::GetLocalizedString(long inWhich, VString& outText) const {
  if (inWhich == 0) outText = fAllLabel;
  if (inWhich == 1) outText = fAllReadableLabel;
}

}  // namespace qorv
