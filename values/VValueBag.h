#pragma once
// A tree of named data: the node's named scalar attributes, set by name
// (replacing one of the same name), read by name into a value of the wanted
// kind, looked up and removed; and its named element lists of child bags,
// each child held with one reference.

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
  // Copies every attribute and clones every element; the copy starts with
  // one reference.
  VValueBag(const VValueBag& inOther);
  VValueBag& operator=(const VValueBag&) = delete;
  ~VValueBag() override;

  bool IsEmpty() const { return fAttributes.empty() && fElements.empty(); }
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

  // A deep copy, with one reference for the caller.
  virtual VValueBag* Clone() const { return new VValueBag(*this); }
  // Copies every attribute of inOther (replacing same-named ones) and
  // appends clones of its elements; null: nothing.
  bool UnionClone(const VValueBag* inOther);

  // Appends the child, retained, to the list of that name; null: nothing.
  void AddElement(const VString& inName, VValueBag* inChild);
  // Afterwards the list of that name holds exactly the child (retained);
  // a null child removes the name.
  void ReplaceElement(const VString& inName, VValueBag* inChild);
  size_t GetElementsCount(const VString& inName) const;
  // The inIndex-th child (from 1) of that list, not retained; null when out
  // of range.
  VValueBag* GetNthElement(const VString& inName, size_t inIndex) const;

 private:
  using Attribute = std::pair<VString, VValueSingle*>;
  std::vector<Attribute>::const_iterator _Find(const VString& inName) const;

  using Element = std::pair<VString, std::vector<VValueBag*>>;
  const std::vector<VValueBag*>* _FindElements(const VString& inName) const;
  void _RemoveElements(const VString& inName);

  std::vector<Attribute> fAttributes;
  std::vector<Element> fElements;
};

}  // namespace qorv
