#include "values/VValueBag.h"

#include "values/VValueSingle.h"

namespace qorv {

VValueBag::VValueBag(const VValueBag& inOther) : VObject(inOther), IRefCountable() {
  fAttributes.reserve(inOther.fAttributes.size());
  for (const Attribute& attribute : inOther.fAttributes)
    if (VValueSingle* copy = attribute.second->Clone()) fAttributes.emplace_back(attribute.first, copy);
}

VValueBag::~VValueBag() {
  for (Attribute& attribute : fAttributes) delete attribute.second;
}

std::vector<VValueBag::Attribute>::const_iterator VValueBag::_Find(const VString& inName) const {
  // Names are keys: compared unit by unit, case included.
  for (auto it = fAttributes.begin(); it != fAttributes.end(); ++it)
    if (it->first.EqualToStringRaw(inName)) return it;
  return fAttributes.end();
}

void VValueBag::SetAttribute(const VString& inName, const VValueSingle& inValue) {
  VValueSingle* copy = inValue.Clone();
  if (copy == nullptr) return;
  auto found = _Find(inName);
  if (found != fAttributes.end()) {
    auto& attribute = fAttributes[static_cast<size_t>(found - fAttributes.begin())];
    delete attribute.second;
    attribute.second = copy;
  } else {
    fAttributes.emplace_back(inName, copy);
  }
}

bool VValueBag::GetAttribute(const VString& inName, VValueSingle& outValue) const {
  const VValueSingle* value = GetAttribute(inName);
  if (value == nullptr) return false;
  value->GetValue(outValue);
  return true;
}

const VValueSingle* VValueBag::GetAttribute(const VString& inName) const {
  auto found = _Find(inName);
  return found != fAttributes.end() ? found->second : nullptr;
}

bool VValueBag::RemoveAttribute(const VString& inName) {
  auto found = _Find(inName);
  if (found == fAttributes.end()) return false;
  delete found->second;
  fAttributes.erase(found);
  return true;
}

}  // namespace qorv
