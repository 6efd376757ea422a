#pragma once
// Loading objects from bags: the loader can give loaded bags new UUIDs,
// mapping every old UUID met to one new one, so that references between
// loaded objects keep pointing at each other.

#include <map>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "values/VUUID.h"
#include "values/VValueBag.h"

QORV_API_BEGIN
namespace qorv {

namespace BagKeys {
// A bag's identity; the null UUID when missing.
extern const StBagKeyWithDefault<VUUID, VUUID> uuid;
}  // namespace BagKeys

class VBagLoader : public VObject {
 public:
  // With inRegenerateUUIDs, loaded bags get new UUIDs.
  VBagLoader(bool inRegenerateUUIDs, bool);

  // The UUID of the bag, or the new one standing for it. False when the
  // bag has none (a new one is given) or the new one cannot be recorded.
  bool GetUUID(const VValueBag& inBag, VUUID& outUUID);
  // Replaces an old UUID by the new one recorded for it; false when none
  // is. Without regeneration, true and unchanged.
  bool ResolveUUID(VUUID& ioUUID) const;

 private:
  bool fRegenerate;
  std::map<VUUID, VUUID> fNewUUIDs;
};

}  // namespace qorv
QORV_API_END
