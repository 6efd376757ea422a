/*
 * Reads whole string lists through the single-string and name lookups that a concrete resource
 * file supplies, and writes pending changes when the last reference goes.
 */
#include "files/VResourceFile.h"

#include "values/VArrayValue.h"

namespace qorv {

bool VResourceFile::GetStringList(int32_t inListID, VArrayString& outList) const {
  outList.SetCount(0);
  VString text;
  for (int32_t index = 1; GetIndString(inListID, index, text); ++index) outList.AppendString(text);
  return true;
}

bool VResourceFile::GetStringList(const VString& inName, VArrayString& outList) const {
  int32_t id = 0;
  if (GetResourceID(Tag("STR#"), inName, &id) != VE_OK) return false;
  return GetStringList(id, outList);
}

void VResourceFile::DoOnRefCountZero() {
  // Saving comes first, while the object is still whole: the base call ends its life.
  if (HasUnsavedChanges()) SaveChanges();
  IRefCountable::DoOnRefCountZero();
}

}  // namespace qorv
