#include "values/VValueBag.h"

#include "values/VValueSingle.h"

namespace qorv {

VValueBag::VValueBag(const VValueBag& inOther) : VObject(inOther), IRefCountable() {
  fAttributes.reserve(inOther.fAttributes.size());
  for (const Attribute& attribute : inOther.fAttributes)
    if (VValueSingle* copy = attribute.second->Clone()) fAttributes.emplace_back(attribute.first, copy);
  for (const Element& element : inOther.fElements)
    for (const VValueBag* child : element.second) {
      VValueBag* copy = child->Clone();
      AddElement(element.first, copy);
      copy->Release();
    }
}

VValueBag::~VValueBag() {
  for (Attribute& attribute : fAttributes) delete attribute.second;
  for (Element& element : fElements)
    for (VValueBag* child : element.second) child->Release();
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

bool VValueBag::UnionClone(const VValueBag* inOther) {
  if (inOther == nullptr || inOther == this) return true;
  for (const Attribute& attribute : inOther->fAttributes) SetAttribute(attribute.first, *attribute.second);
  for (const Element& element : inOther->fElements)
    for (const VValueBag* child : element.second) {
      VValueBag* copy = child->Clone();
      if (copy == nullptr) return false;
      AddElement(element.first, copy);
      copy->Release();
    }
  return true;
}

const std::vector<VValueBag*>* VValueBag::_FindElements(const VString& inName) const {
  for (const Element& element : fElements)
    if (element.first.EqualToStringRaw(inName)) return &element.second;
  return nullptr;
}

void VValueBag::_RemoveElements(const VString& inName) {
  for (auto it = fElements.begin(); it != fElements.end(); ++it)
    if (it->first.EqualToStringRaw(inName)) {
      std::vector<VValueBag*> children = std::move(it->second);
      fElements.erase(it);
      for (VValueBag* child : children) child->Release();
      return;
    }
}

void VValueBag::AddElement(const VString& inName, VValueBag* inChild) {
  if (inChild == nullptr) return;
  inChild->Retain();
  for (Element& element : fElements)
    if (element.first.EqualToStringRaw(inName)) {
      element.second.push_back(inChild);
      return;
    }
  fElements.emplace_back(inName, std::vector<VValueBag*>{inChild});
}

void VValueBag::ReplaceElement(const VString& inName, VValueBag* inChild) {
  const std::vector<VValueBag*>* children = _FindElements(inName);
  if (children != nullptr && children->size() == 1 && children->front() == inChild) return;
  // Retained first: the child may be held only by the list being replaced.
  if (inChild != nullptr) inChild->Retain();
  _RemoveElements(inName);
  if (inChild != nullptr) {
    AddElement(inName, inChild);
    inChild->Release();
  }
}

size_t VValueBag::GetElementsCount(const VString& inName) const {
  const std::vector<VValueBag*>* children = _FindElements(inName);
  return children != nullptr ? children->size() : 0;
}

VValueBag* VValueBag::GetNthElement(const VString& inName, size_t inIndex) const {
  const std::vector<VValueBag*>* children = _FindElements(inName);
  if (children == nullptr || inIndex < 1 || inIndex > children->size()) return nullptr;
  return (*children)[inIndex - 1];
}

}  // namespace qorv
