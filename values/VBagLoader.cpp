/*
 * Hands out the UUIDs of loaded bags as stored or, when regenerating, as fresh ones kept in a map
 * that GetUUID fills and ResolveUUID reads, so a reference resolves only after GetUUID has met its
 * target.
 */
#include "values/VBagLoader.h"

#include <new>

namespace qorv {

namespace BagKeys {
const StBagKeyWithDefault<VUUID, VUUID> uuid("uuid", VUUID());
}  // namespace BagKeys

VBagLoader::VBagLoader(bool inRegenerateUUIDs, bool) : fRegenerate(inRegenerateUUIDs) {}

bool VBagLoader::GetUUID(const VValueBag& inBag, VUUID& outUUID) {
  if (!fRegenerate) {
    if (inBag.GetAttribute(BagKeys::uuid, outUUID)) return true;
    outUUID.Clear();
    outUUID.Regenerate();
    return false;
  }
  VUUID old;
  if (!inBag.GetAttribute(BagKeys::uuid, old)) {
    outUUID.Regenerate();
    return false;
  }
  // A null UUID is not recorded, so two bags that both store null get different new ones.
  if (old.IsNull()) {
    outUUID.Regenerate();
    return true;
  }
  auto found = fNewUUIDs.find(old);
  if (found != fNewUUIDs.end()) {
    outUUID.FromVUUID(found->second);
    return true;
  }
  outUUID.Regenerate();
  try {
    fNewUUIDs.emplace(old, outUUID);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool VBagLoader::ResolveUUID(VUUID& ioUUID) const {
  if (!fRegenerate) return true;
  auto found = fNewUUIDs.find(ioUUID);
  if (found == fNewUUIDs.end()) return false;
  ioUUID.FromVUUID(found->second);
  return true;
}

}  // namespace qorv
