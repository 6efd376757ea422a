#pragma once
// Iterators over an object's property names: first the names the object's
// implementation supplies (or its class's getters), then its own
// properties. They hold no reference to the object: the caller keeps it
// alive. Iterators of unshared objects walk the live properties and must not
// outlive a change of the object; those of shared objects copy the names
// under the object's lock at construction and read values later.
//
//   for (VJSONPropertyConstOrderedIterator it(object, 3); it.IsValid(); it.Next())
//     use(it.GetName(), it.GetValue());

#include <cstdint>
#include <vector>

#include "json/VJSONObject.h"

namespace qorv {

// Walks the names of an object that the iterating task keeps in use (a
// shared object waits for its locker); SetValue writes through the object.
class VJSONPropertyIterator : public VObject {
 public:
  explicit VJSONPropertyIterator(VJSONObject* inObject);

  bool IsValid() const { return fNameIndex < fNames.size() || fOwnIndex < fObject->GetCount(); }
  void Next();
  VString GetName() const;
  VJSONValue GetValue(VDBLanguageContext* inContext = nullptr) const;
  // Sets the current property; an undefined value does not remove an own
  // property.
  void SetValue(const VJSONValue& inValue, VDBLanguageContext* inContext = nullptr);

 private:
  VJSONObject* fObject;
  VJSONUser fUser;
  std::vector<VString> fNames;
  size_t fNameIndex = 0;
  size_t fOwnIndex = 0;
};

// Walks the names of an object seen as constant, own properties in the
// object's own order.
class VJSONPropertyConstIterator : public VObject {
 public:
  explicit VJSONPropertyConstIterator(const VJSONObject* inObject);

  bool IsValid() const { return fNameIndex < fNames.size() || fOwnIndex < fOwnCount; }
  void Next();
  VString GetName() const;
  VJSONValue GetValue(VDBLanguageContext* inContext = nullptr) const;

 private:
  const VJSONObject* fObject;
  std::vector<VString> fNames;
  size_t fNameIndex = 0;
  size_t fOwnIndex = 0;
  // 0 when the own names were copied into fNames.
  size_t fOwnCount = 0;
};

// Own properties in insertion order. Option 0x1 leaves out the names the
// implementation supplies, 0x2 the class's getters; 3 gives the own
// properties alone.
class VJSONPropertyConstOrderedIterator : public VObject {
 public:
  static constexpr uint32_t kSkipImplementationNames = 0x1;
  static constexpr uint32_t kSkipGetters = 0x2;

  explicit VJSONPropertyConstOrderedIterator(const VJSONObject* inObject, uint32_t inOptions = 0);

  bool IsValid() const { return fNameIndex < fNames.size() || fOwnIndex < fOwnCount; }
  void Next() {
    if (fNameIndex < fNames.size())
      ++fNameIndex;
    else
      ++fOwnIndex;
  }
  VString GetName() const;
  VJSONValue GetValue(VDBLanguageContext* inContext = nullptr) const;
  // The current own property, or null while on a supplied name.
  const VJSONObject::Property* GetOwnProperty() const {
    return fNameIndex < fNames.size() ? nullptr : &fObject->_GetOwnProperties()[fOwnIndex];
  }

 private:
  const VJSONObject* fObject;
  std::vector<VString> fNames;
  size_t fNameIndex = 0;
  size_t fOwnIndex = 0;
  size_t fOwnCount = 0;
};

}  // namespace qorv
