#pragma once
// Error objects: the code, the task that raised it and a bag of named
// parameters, with the texts, bag and JSON forms of an error, the mapping
// of native failures onto toolbox codes and the registry of localizers that
// serve error texts.

#include <cstdint>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"
#include "runtime/VError.h"
#include "values/VPackedDictionary.h"

QORV_API_BEGIN
namespace qorv {

class ILocalizer;
class VJSONObject;
class VValueBag;

// Keys of an error's bag form.
namespace ErrorBagKeys {
inline constexpr StPackedDictionaryKey error_code = StaticKey("error_code");    // VLong8: the code
inline constexpr StPackedDictionaryKey task_id = StaticKey("task_id");          // VLong: the task id
inline constexpr StPackedDictionaryKey task_name = StaticKey("task_name");      // string
inline constexpr StPackedDictionaryKey parameters = StaticKey("parameters");    // element: the parameters bag
inline constexpr StPackedDictionaryKey error = StaticKey("error");              // element: one error of a context's bag form
inline constexpr StPackedDictionaryKey error_stack = StaticKey("error_stack");  // element
}  // namespace ErrorBagKeys

class VErrorBase : public VObject, public IRefCountable {
 public:
  VErrorBase();
  // Records the calling task's id when it has a task.
  explicit VErrorBase(VError inError);
  // The parameters are cloned.
  VErrorBase(const VErrorBase& inOther);
  VErrorBase& operator=(const VErrorBase&) = delete;
  ~VErrorBase() override;

  static bool Init() { return true; }
  static void DeInit() {}

  VError GetError() const { return fError; }
  int32_t GetTaskID() const { return fTaskID; }
  // Never null.
  VValueBag* GetBag() const { return fBag; }

  CharSet DebugDump(char* ioBuffer, int& ioSize) const override;
  // "Error code: %d (%.4s)".
  virtual void GetErrorString(VString& outText) const;
  virtual void GetErrorDescription(VString& outText) const;
  virtual void GetActionDescription(VString& outText) const;
  virtual void GetLocation(VString& outText) const;
  virtual void GetTaskName(VString& outName, int32_t* outTaskID = nullptr) const;
  virtual void DumpToString(VString& outText) const;

  // Nothing fills the crawl on this platform: the text stays as it was.
  void GetStackCrawl(VString&) const {}

  bool CallLocalizer(ILocalizer* inLocalizer, VError inError, VString& outText) const;

  VError LoadFromBag(const VValueBag& inBag);
  VError SaveToBag(VValueBag& ioBag) const;
  // A new object ("errCode", "componentSignature", "message") with one
  // reference for the caller.
  VJSONObject* CreateJSONObject() const;

  // The toolbox code under which a native failure is reported.
  static VError EncodedNativeErrorToVError(VError inNativeError, VError inDefault);
  static VError MAC_MapCarbonErrorToVError(int32_t inStatus);

  // The registry keeps plain pointers: a localizer stays alive until it is
  // unregistered.
  static void RegisterLocalizer(uint32_t inComponent, ILocalizer* inLocalizer);
  static void UnregisterLocalizer(uint32_t inComponent);
  static ILocalizer* GetLocalizer(uint32_t inComponent);

  struct NativeErrorMapping {
    VError fNative;
    VError fToolbox;
  };
  // Ends with the row (0, ('qorv', 1)).
  static const NativeErrorMapping sNativeErrorMap[];

 private:
  VError fError = VE_OK;
  int32_t fTaskID = 0;
  VString fTaskName;
  VValueBag* fBag = nullptr;
};

// An error whose text is a message given by the raiser.
class VErrorUserGenerated : public VErrorBase {
 public:
  VErrorUserGenerated(VError inError, const VString& inMessage) : VErrorBase(inError), fMessage(inMessage) {}
  void GetErrorDescription(VString& outText) const override { outText = fMessage; }
  void DumpToString(VString& outText) const override { outText = fMessage; }

 private:
  VString fMessage;
};

// An error received from elsewhere, carried with its message.
class VErrorImported : public VErrorBase {
 public:
  VErrorImported(VError inError, const VString& inMessage) : VErrorBase(inError), fMessage(inMessage) {}
  void GetErrorDescription(VString& outText) const override { outText = fMessage; }
  void DumpToString(VString& outText) const override { outText = fMessage; }
  void GetLocation(VString& outText) const override { outText = "REST Imported Error"; }

 private:
  VString fMessage;
};

}  // namespace qorv
QORV_API_END
