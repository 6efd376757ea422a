#pragma once
// The XLIFF reader: element handlers that turn the translation units of an
// XLIFF 1.2 document into entries of a localization manager. A file whose
// target language does not fit the manager's language contributes nothing
// (unless language checking is avoided); each unit kept yields one text,
// its target, else its source, including the text of inline elements, and
// is stored by (group id, unit id), by a composite key of the enclosing
// groups' names, by its own resource name and by (group name, unit id).
// Groups with a resource type are also kept whole as value bags.
//
// Platform attributes "zq:excludeIf" and "zq:includeIf" list the words
// "mac", "win" and "linux"; this system is "linux".
//
// The handlers refer to their manager without owning it, run on the task
// that loads and raise no error: what they do not know they skip.

#include <cstdint>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "values/VValueBag.h"
#include "xml_localization/IXMLHandler.h"

QORV_API_BEGIN
namespace qorv {

class VLocalizationManager;

// The separator of composite keys.
extern const VString kLocalizationKeySeparator;

// The names of the open groups, outermost first.
using VResnameStack = std::vector<VString>;

// The document's handler; one per manager, reused for every file. Its
// language verdict stays from one file element to the next.
class VLocalizationXMLHandler : public VObject, public IXMLHandler {
 public:
  explicit VLocalizationXMLHandler(VLocalizationManager* inManager);

  // Around one file: read every group and unit whatever the language.
  void SetAvoidLanguageChecking(bool inAvoid) { fAvoidLanguageChecking = inAvoid; }

  IXMLHandler* StartElement(const VString& inElementName) override;
  void SetAttribute(const VString& inName, const VString& inValue) override;
  void SetText(const VString&) override {}

 private:
  VLocalizationManager* fManager;
  bool fLanguageAccepted = false;
  bool fOverride = true;
  // "file" while a file element's attributes arrive.
  VString fCurrentElement;
  bool fAvoidLanguageChecking = false;
};

// One top-level group element with the groups nested in it.
class VLocalizationGroupHandler : public VObject, public IXMLHandler {
 public:
  VLocalizationGroupHandler(bool inOverride, VLocalizationManager* inManager);

  IXMLHandler* StartElement(const VString& inElementName) override;
  void EndElement(const VString& inElementName) override;
  void SetAttribute(const VString& inName, const VString& inValue) override;
  void SetText(const VString&) override {}

 private:
  VLocalizationManager* fManager;
  bool fOverride;
  uint32_t fGroupID = 0;
  VResnameStack fResnames;
  VRefPtr<VValueBag> fGroupBag;
  VString fRestype;
};

// Shared by units and their alternative translations.
class VLocalizationUnitHandlerBase : public VObject, public IXMLHandler {
 public:
  void SetText(const VString& inText) override;

  // Whether the platform attribute's value excludes the unit on this
  // system; sets *ioExcluded then, never clears it.
  static void CheckPlatformTag(const VString& inValue, bool inInclude, bool* ioExcluded);

 protected:
  VLocalizationUnitHandlerBase(const VResnameStack& inResnames, VValueBag* inParentBag);

  // Keeps the attribute in the bag and reads those both kinds of unit know.
  void ReadAttribute(const VString& inName, const VString& inValue);
  // Starts a source, target or inline child; null for other children.
  IXMLHandler* StartChild(const VString& inElementName);
  // True when the element that ends is a child (or inline element) of the
  // unit, not the unit itself.
  bool EndChild();
  // The target when any arrived, else the source, else empty.
  VString Text() const;

  VString fCurrentElement;
  // Inline elements open inside the current source or target.
  int fInlineDepth = 0;
  VRefPtr<VValueBag> fParentBag;
  VRefPtr<VValueBag> fBag;
  uint32_t fID = 0;
  VString fResname;
  // The texts, and whether any text arrived for them.
  VString fSource;
  VString fTarget;
  bool fHasSource = false;
  bool fHasTarget = false;
  bool fExcluded = false;
  VResnameStack fResnames;
};

// One trans-unit element.
class VLocalizationTransUnitHandler : public VLocalizationUnitHandlerBase {
 public:
  // A unit outside any group.
  VLocalizationTransUnitHandler(bool inOverride, VLocalizationManager* inManager);
  // A unit inside a group; the group's bag only when the group has a
  // resource type.
  VLocalizationTransUnitHandler(uint32_t inGroupID, const VResnameStack& inResnames, VValueBag* inGroupBag,
                                bool inOverride, VLocalizationManager* inManager);

  IXMLHandler* StartElement(const VString& inElementName) override;
  void EndElement(const VString& inElementName) override;
  void SetAttribute(const VString& inName, const VString& inValue) override;

 private:
  VLocalizationManager* fManager;
  uint32_t fGroupID = 0;
  bool fOverride;
};

// One alt-trans element: kept only in the unit's bag.
class VLocalizationAltTransHandler : public VLocalizationUnitHandlerBase {
 public:
  VLocalizationAltTransHandler(const VResnameStack& inResnames, VValueBag* inParentBag);

  IXMLHandler* StartElement(const VString& inElementName) override;
  void EndElement(const VString& inElementName) override;
  void SetAttribute(const VString& inName, const VString& inValue) override;
};

}  // namespace qorv
QORV_API_END
