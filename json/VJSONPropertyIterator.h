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
#include "memory_strings/QorvAPI.h"

QORV_API_BEGIN
namespace qorv {

// What the iterators share: the names first, then the own properties.
class VJSONPropertyWalk : public VObject {
 public:
  bool IsValid() const { return fNameIndex < fNames.size() || fOwnIndex < _OwnCount(); }
  void Next() {
    if (fNameIndex < fNames.size())
      ++fNameIndex;
    else
      ++fOwnIndex;
  }
  VString GetName() const;
  // While on a name, the object's GetProperty; on an own property, its value.
  VJSONValue GetValue(VDBLanguageContext* inContext = nullptr) const;
  // The current own property, or null while on a supplied name.
  const VJSONObject::Property* GetOwnProperty() const {
    return fNameIndex < fNames.size() ? nullptr : &fObject->_GetOwnProperties()[fOwnIndex];
  }

 protected:
  explicit VJSONPropertyWalk(const VJSONObject* inObject) : fObject(inObject) {}
  size_t _OwnCount() const { return fLive ? fObject->GetCount() : fOwnCount; }

  const VJSONObject* fObject;
  std::vector<VString> fNames;
  size_t fNameIndex = 0;
  size_t fOwnIndex = 0;
  // Own properties walked as they are now (live), or a count fixed at the
  // start (0 when their names were copied).
  bool fLive = false;
  size_t fOwnCount = 0;
};

// Walks the names of an object that the iterating task keeps in use (a
// shared object waits for its locker), own properties live; SetValue writes
// through the object.
class VJSONPropertyIterator : public VJSONPropertyWalk {
 public:
  explicit VJSONPropertyIterator(VJSONObject* inObject);

  // Sets the current property; an undefined value does not remove an own
  // property.
  void SetValue(const VJSONValue& inValue, VDBLanguageContext* inContext = nullptr);

 private:
  VJSONUser fUser;
};

// Walks the names of an object seen as constant, own properties in the
// object's own order.
class VJSONPropertyConstIterator : public VJSONPropertyWalk {
 public:
  explicit VJSONPropertyConstIterator(const VJSONObject* inObject);
};

// Own properties in insertion order. Option 0x1 leaves out the names the
// implementation supplies, 0x2 the class's getters; 3 gives the own
// properties alone.
class VJSONPropertyConstOrderedIterator : public VJSONPropertyWalk {
 public:
  static constexpr uint32_t kSkipImplementationNames = 0x1;
  static constexpr uint32_t kSkipGetters = 0x2;

  explicit VJSONPropertyConstOrderedIterator(const VJSONObject* inObject, uint32_t inOptions = 0);
};

}  // namespace qorv
QORV_API_END
