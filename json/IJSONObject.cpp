/*
 * Gives the native hooks their default behaviour, none of which keeps state or touches the owner
 * object. Hooks with a status decline and leave their output arguments unwritten, so a caller must
 * check the status before reading them. Hooks without a status decline through a null, zero or
 * false result, or by doing nothing. Two defaults differ: the emptiness test relies on the name
 * listing, and the binary write reports a failure.
 */
#include "json/IJSONObject.h"

#include "json/VJSONValue.h"

namespace qorv {

EJSONStatus IJSONObject::IJSON_GetProperty(const VJSONObject*, const VString&, VJSONValue&, VDBLanguageContext*) {
  return eJSON_NotHandled;
}
EJSONStatus IJSONObject::IJSON_BeginChangeProperties() { return eJSON_NotHandled; }
EJSONStatus IJSONObject::IJSON_EndChangeProperties() { return eJSON_NotHandled; }
EJSONStatus IJSONObject::IJSON_SetProperty(VJSONObject*, const VString&, const VJSONValue&, VDBLanguageContext*) {
  return eJSON_NotHandled;
}
EJSONStatus IJSONObject::IJSON_RemoveProperty(VJSONObject*, const VString&) { return eJSON_NotHandled; }
EJSONStatus IJSONObject::IJSON_Clear(VJSONObject*) { return eJSON_NotHandled; }

// The listing call is virtual, so an override of it also decides emptiness. Its status is ignored:
// a listing that declines adds no names, and the object counts as empty even if another hook would
// answer for a property.
bool IJSONObject::IJSON_IsEmpty(const VJSONObject*) {
  std::vector<VString> names;
  IJSON_GetPropertyNames(names);
  return names.empty();
}

EJSONStatus IJSONObject::IJSON_Stringify(const VJSONObject*, VJSONWriter&, VString&, VError*) { return eJSON_NotHandled; }
EJSONStatus IJSONObject::IJSON_Clone(const VJSONObject*, VJSONCloner&, VJSONValue&, VError*) { return eJSON_NotHandled; }
uint32_t IJSONObject::IJSON_GetBinarySignature() { return 0; }
void IJSONObject::IJSON_GetValueToWriteToBuffer(VJSONValue&) {}

// Fails instead of declining, and leaves the buffer as it was. The error is raised even when
// outError is null; the pointer only receives a copy.
EJSONStatus IJSONObject::IJSON_WriteToBuffer(VMemoryBuffer<1024, 2, 1048576>&, VError* outError) {
  const VError error = vThrowError(VE_JSON_NO_BINARY_FORM);
  if (outError != nullptr) *outError = error;
  return eJSON_Failed;
}

EJSONStatus IJSONObject::IJSON_GetPropertyNames(std::vector<VString>&) { return eJSON_NotHandled; }
VValue* IJSONObject::IJSON_CreateVValue() { return nullptr; }
EJSONStatus IJSONObject::IJSON_GetPropertyStamp(const VString&, uint32_t&) { return eJSON_NotHandled; }
EJSONStatus IJSONObject::IJSON_TouchPropertyStamp(const VString&) { return eJSON_NotHandled; }
EJSONStatus IJSONObject::IJSON_GetDescription(const VJSONObject*, VString&) { return eJSON_NotHandled; }
EJSONStatus IJSONObject::IJSON_GetPropertyByIndex(const VJSONObject*, size_t, VJSONValue&) { return eJSON_NotHandled; }
EJSONStatus IJSONObject::IJSON_GetCountPropertiesByIndex(const VJSONObject*, size_t&) { return eJSON_NotHandled; }
VJSONIter* IJSONObject::IJSON_MakeIterator(VJSONObject*, size_t, size_t, bool) { return nullptr; }
EJSONStatus IJSONObject::IJSON_GetClassName(const VJSONObject*, VString&) { return eJSON_NotHandled; }
// Declining is not a verdict of unequal, as outEqual keeps whatever the caller put there.
EJSONStatus IJSONObject::IJSON_DeepEqualTo(const VJSONObject*, const VJSONObject*, bool&) { return eJSON_NotHandled; }

bool IJSONObject::IJSON_IsSharable(const VJSONObject*, bool& outJoinLocker) {
  // Set because the bool result carries no declined status, so the caller may read the flag in
  // either case.
  outJoinLocker = false;
  return false;
}

EJSONStatus IJSONObject::IJSON_CallAsFunction(VJSONObject*, IJSONFunctionContext&) { return eJSON_NotHandled; }
VJSONClass* IJSONObject::IJSON_GetFunctionClassOwner(const VJSONObject*) { return nullptr; }
EJSONStatus IJSONObject::IJSON_SetJSONStamp(VJSONStamp*) { return eJSON_NotHandled; }
void IJSONObject::IJSON_DoConnectDependencies(VJSONObject*) {}
void IJSONObject::IJSON_DoDisconnectDependencies(VJSONObject*) {}

}  // namespace qorv
