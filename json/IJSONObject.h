#pragma once
// IJSONObject: the native implementation behind a VJSONObject (class
// objects, class stores, blobs, member functions). The object asks it first
// at each read, write, listing, copy and text; every hook has a default that
// declines (eJSON_NotHandled), so an implementation overrides only what it
// answers itself.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VMemoryBuffer.h"
#include "memory_strings/VString.h"

QORV_API_BEGIN
namespace qorv {

class IJSONFunctionContext;
class VJSONClass;
class VJSONCloner;
class VJSONIter;
class VJSONObject;
class VJSONStamp;
class VJSONValue;
class VJSONWriter;
class VValue;

// Opaque handles of an embedding caller, passed through and never read.
class VDBLanguageContext;
class CDBQzBaseContext;

enum EJSONStatus : uint32_t {
  eJSON_Handled = 0,     // the hook did the work
  eJSON_NotHandled = 1,  // the hook declined: the object does its own work
  eJSON_Failed = 2       // the hook failed and pushed an error
};

class IJSONObject : public IRefCountable {
 public:
  ~IJSONObject() override = default;

  virtual EJSONStatus IJSON_GetProperty(const VJSONObject* inOwner, const VString& inName, VJSONValue& outValue,
                                        VDBLanguageContext* inContext);
  virtual EJSONStatus IJSON_BeginChangeProperties();
  virtual EJSONStatus IJSON_EndChangeProperties();
  virtual EJSONStatus IJSON_SetProperty(VJSONObject* inOwner, const VString& inName, const VJSONValue& inValue,
                                        VDBLanguageContext* inContext);
  virtual EJSONStatus IJSON_RemoveProperty(VJSONObject* inOwner, const VString& inName);
  virtual EJSONStatus IJSON_Clear(VJSONObject* inOwner);
  // Default: true when IJSON_GetPropertyNames gives no name.
  virtual bool IJSON_IsEmpty(const VJSONObject* inOwner);
  virtual EJSONStatus IJSON_Stringify(const VJSONObject* inOwner, VJSONWriter& inWriter, VString& outText,
                                      VError* outError);
  virtual EJSONStatus IJSON_Clone(const VJSONObject* inOwner, VJSONCloner& inCloner, VJSONValue& outValue,
                                  VError* outError);
  // The four-character code of the object's binary form; 0 for none.
  virtual uint32_t IJSON_GetBinarySignature();
  virtual void IJSON_GetValueToWriteToBuffer(VJSONValue& ioValue);
  // Default: raises ('qorv', 915) and fails.
  virtual EJSONStatus IJSON_WriteToBuffer(VMemoryBuffer<1024, 2, 1048576>& ioBuffer, VError* outError);
  virtual EJSONStatus IJSON_GetPropertyNames(std::vector<VString>& ioNames);
  // A new value for the caller, or null.
  virtual VValue* IJSON_CreateVValue();
  virtual EJSONStatus IJSON_GetPropertyStamp(const VString& inName, uint32_t& outStamp);
  virtual EJSONStatus IJSON_TouchPropertyStamp(const VString& inName);
  virtual EJSONStatus IJSON_GetDescription(const VJSONObject* inOwner, VString& outText);
  virtual EJSONStatus IJSON_GetPropertyByIndex(const VJSONObject* inOwner, size_t inIndex, VJSONValue& outValue);
  virtual EJSONStatus IJSON_GetCountPropertiesByIndex(const VJSONObject* inOwner, size_t& outCount);
  // A new iterator of the implementation's own, or null.
  virtual VJSONIter* IJSON_MakeIterator(VJSONObject* inOwner, size_t inStart, size_t inEnd, bool inFlag);
  virtual EJSONStatus IJSON_GetClassName(const VJSONObject* inOwner, VString& outName);
  virtual EJSONStatus IJSON_DeepEqualTo(const VJSONObject* inOwner, const VJSONObject* inOther, bool& outEqual);
  // True when the object may be shared without a locker; outJoinLocker asks
  // that it joins a locker all the same.
  virtual bool IJSON_IsSharable(const VJSONObject* inOwner, bool& outJoinLocker);
  virtual EJSONStatus IJSON_CallAsFunction(VJSONObject* inOwner, IJSONFunctionContext& ioContext);
  virtual VJSONClass* IJSON_GetFunctionClassOwner(const VJSONObject* inOwner);
  virtual EJSONStatus IJSON_SetJSONStamp(VJSONStamp* inStamp);
  virtual void IJSON_DoConnectDependencies(VJSONObject* inOwner);
  virtual void IJSON_DoDisconnectDependencies(VJSONObject* inOwner);
};

}  // namespace qorv
QORV_API_END
