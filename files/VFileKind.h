#pragma once
// File kinds: VFileKind describes one type of document by its identifier
// (a type identifier such as "public.plain-text"), its description, its
// file-name extensions (the preferred one first), the identifiers of the
// kinds it conforms to, and whether the platform declared it (public) or
// the application registered it (private). There are no system type codes
// (OS kinds) on Linux: kinds carry them only when registered with them.
//
// VFileKindManager is the process's registry: public kinds are made on
// demand from the platform's table of type identifiers
// (platform/PlatformTypeIdentifiers.h) and kept; private ones are
// registered by the application and replace earlier ones of their
// identifier. Look-ups answer null when neither knows the kind; nothing is
// raised. Identifiers and extensions compare without regard to case.
//
// Kinds are reference counted and never change. The manager has no lock:
// it is filled and asked from one task at a time (the process start-up and
// the type-identifier registry run on the main task).

#include <atomic>
#include <map>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class VFileKind : public VObject, public IRefCountable {
 public:
  VFileKind(const VString& inID, const std::vector<VString>& inOsKinds, const VString& inDescription,
            const std::vector<VString>& inExtensions, const std::vector<VString>& inParentIDs, bool inIsPublic);
  // A new kind, one reference for the caller.
  static VFileKind* Create(const VString& inID, const std::vector<VString>& inOsKinds, const VString& inDescription,
                           const std::vector<VString>& inExtensions, const std::vector<VString>& inParentIDs,
                           bool inIsPublic);

  const VString& GetID() const { return fID; }
  const VString& GetDescription() const { return fDescription; }
  bool IsPublic() const { return fIsPublic; }
  // One of the extensions (case ignored) / OS kinds (exactly) is the text.
  bool MatchExtension(const VString& inExtension) const;
  bool MatchOsKind(const VString& inOsKind) const;
  // The first extension (OS kind) and true; an empty text and false when
  // there is none.
  bool GetPreferredExtension(VString& outExtension) const;
  bool GetPreferredOsKind(VString& outOsKind) const;
  // Replaces the list with the parents' identifiers; true when there is one.
  bool GetParentIDs(std::vector<VString>& outParentIDs) const;
  // The kind is the other one or descends from it through its parents.
  bool ConformsTo(const VFileKind& inKind) const;
  // The same with the kind of the identifier; false when none is known.
  bool ConformsTo(const VString& inID) const;

 private:
  VString fDescription;
  VString fID;
  std::vector<VString> fOsKinds;
  std::vector<VString> fExtensions;
  std::vector<VString> fParentIDs;
  bool fIsPublic;
};

class VFileKindManager : public VObject, public IRefCountable {
 public:
  // Makes the process's manager (true); DeInit releases it.
  static bool Init();
  static void DeInit();
  // The process's manager, or null outside Init and DeInit.
  static VFileKindManager* Get() { return sManager.load(std::memory_order_acquire); }

  VFileKindManager() = default;
  VFileKindManager(const VFileKindManager&) = delete;
  VFileKindManager& operator=(const VFileKindManager&) = delete;

  // The kind of the identifier (registered, else made from the platform's
  // table and kept), retained for the caller; null when none is known.
  VFileKind* RetainFileKind(const VString& inID);
  void RegisterPrivateFileKind(const VString& inID, const std::vector<VString>& inOsKinds,
                               const VString& inDescription, const std::vector<VString>& inExtensions,
                               const std::vector<VString>& inParentIDs);
  void RegisterPrivateFileKind(const VString& inID, const VString& inDescription,
                               const std::vector<VString>& inExtensions, const std::vector<VString>& inParentIDs);
  // The first kind, in identifier order, with the extension; else the
  // platform's kind of it (kept unless a kind of its identifier is there).
  VFileKind* RetainFirstFileKindMatchingWithExtension(const VString& inExtension);
  // The first kind with the OS kind; the platform knows none.
  VFileKind* RetainFirstFileKindMatchingWithOsKind(const VString& inOsKind);
  // The parents of a registered kind (none made); false when none is
  // registered under the identifier.
  bool GetRegisteredParentIDs(const VString& inID, std::vector<VString>& outParentIDs) const;

  // Texts of the file choosers: 0 "All", 1 "All readable documents"; an
  // empty text or another number changes nothing.
  void RegisterLocalizedString(long inWhich, const VString& inText);
  void GetLocalizedString(long inWhich, VString& outText) const;

 private:
  struct IDLess {
    bool operator()(const VString& inA, const VString& inB) const { return inA.CompareToString(inB, false) < 0; }
  };

  std::map<VString, VRefPtr<VFileKind>, IDLess> fKinds;
  VString fAllLabel{"All"};
  VString fAllReadableLabel{"All readable documents"};

  static std::atomic<VFileKindManager*> sManager;
};

}  // namespace qorv
QORV_API_END
