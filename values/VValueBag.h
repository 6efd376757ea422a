#pragma once
// A tree of named data. For now only the node's named scalar attributes: set
// by name (replacing one of the same name), read by name into a value of
// the wanted kind, looked up and removed. Element lists come later.

#include <utility>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

namespace qorv {

class VValueSingle;

class VValueBag : public VObject, public IRefCountable {
 public:
  VValueBag() = default;
  // Copies every attribute; the copy starts with one reference.
  VValueBag(const VValueBag& inOther);
  VValueBag& operator=(const VValueBag&) = delete;
  ~VValueBag() override;

  bool IsEmpty() const { return fAttributes.empty(); }
  size_t GetAttributesCount() const { return fAttributes.size(); }

  // The bag keeps a copy of the value; an attribute of the same name is
  // replaced.
  void SetAttribute(const VString& inName, const VValueSingle& inValue);
  // Sets outValue from the attribute, converted to outValue's kind; false,
  // leaving outValue as it was, when the bag has no such attribute.
  bool GetAttribute(const VString& inName, VValueSingle& outValue) const;
  // The stored value, owned by the bag; null when there is none.
  const VValueSingle* GetAttribute(const VString& inName) const;
  // False when there was no such attribute.
  bool RemoveAttribute(const VString& inName);

 private:
  using Attribute = std::pair<VString, VValueSingle*>;
  std::vector<Attribute>::const_iterator _Find(const VString& inName) const;

  std::vector<Attribute> fAttributes;
};

}  // namespace qorv
