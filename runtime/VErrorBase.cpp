/*
 * Holds one error as a 64-bit code, the task it arose on and a bag of parameters, and turns it
 * into text, dumps, bags and JSON. Descriptions come from a chain of sources, starting with a
 * localizer looked up by the code's component in a process-wide registry; the bag supplies the
 * values when a text is formatted. A fixed table maps native Carbon and POSIX codes to toolbox
 * codes. The registry has its own lock but the error objects have none, so an error must not be
 * changed by one thread while another reads it.
 */
#include "runtime/VErrorBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "app/VProcess.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "runtime/VErrorContext.h"
#include "runtime/VErrorTexts.h"
#include "runtime/VTask.h"
#include "runtime/VTaskMgr.h"
#include "values/VLong.h"
#include "values/VValueBag.h"
#include "xml_localization/ILocalizer.h"

namespace qorv {

namespace {

constexpr StPackedDictionaryKey kParamErrorDescription = StaticKey("error_description");
constexpr StPackedDictionaryKey kParamActionDescription = StaticKey("action_description");

// Lookups share the lock; registering and unregistering take it alone. The map holds plain
// pointers and takes no reference, so whoever registers a localizer must keep it alive while it
// can still be used.
struct LocalizerRegistry {
  std::shared_mutex fLock;
  std::map<uint32_t, ILocalizer*> fLocalizers;
};

LocalizerRegistry& Localizers() {
  // Made on first use: errors may be raised during static initialisation.
  static LocalizerRegistry* sRegistry = new LocalizerRegistry;
  // The registry is never deleted, so errors described from static destructors can still look
  // localizers up.
  return *sRegistry;
}

// Writes the highest byte first and no terminating zero, so callers must bound the text
// themselves, with "%.4s" or character by character.
void ComponentChars(OsType inComponent, char outChars[4]) {
  outChars[0] = static_cast<char>(inComponent >> 24);
  outChars[1] = static_cast<char>(inComponent >> 16);
  outChars[2] = static_cast<char>(inComponent >> 8);
  outChars[3] = static_cast<char>(inComponent);
}

}  // namespace

// Searched from the top, and the first matching row wins. The last row is never compared: its
// toolbox code is the answer for codes without a row, so new rows go above it. Several native
// codes may share one toolbox code, as the four access-denied rows do, so the table cannot be read
// backwards.
const VErrorBase::NativeErrorMapping VErrorBase::sNativeErrorMap[] = {
    {VE_OK, VE_OK},
    {MakeCarbonVError(-108), VE_NOT_ENOUGH_MEMORY},  // memFullErr
    {MakeCarbonVError(-39), VE_STREAM_EOF},          // eofErr
    {MakeCarbonVError(-34), VE_DISK_FULL},           // dskFulErr
    {MakeCarbonVError(-43), VE_FILE_NOT_FOUND},      // fnfErr
    {MakeCarbonVError(-120), VE_FOLDER_NOT_FOUND},   // dirNFErr
    {MakeCarbonVError(-45), VE_ACCESS_DENIED},       // fLckdErr
    {MakeCarbonVError(-46), VE_ACCESS_DENIED},       // vLckdErr
    {MakeCarbonVError(-192), VE_RES_NOT_FOUND},      // resNotFound
    {MakeCarbonVError(-37), VE_FILE_BAD_NAME},       // bdNamErr
    {MakeCarbonVError(-54), VE_ACCESS_DENIED},       // permErr
    {MakeCarbonVError(-128), VE_USER_ABORT},         // userCanceledErr
    {MakePosixVError(2), VE_FILE_NOT_FOUND},         // ENOENT
    {MakePosixVError(13), VE_ACCESS_DENIED},         // EACCES
    {VE_OK, VE_UNKNOWN_ERROR},                       // end mark
};

namespace {

// The table's toolbox code for a native code; the end mark's code when the
// table has no row for it.
VError LookUpNativeError(VError inNativeError) {
  constexpr size_t kRows = sizeof(VErrorBase::sNativeErrorMap) / sizeof(VErrorBase::sNativeErrorMap[0]);
  // With 15 rows, indexes 0 to 13 are compared and index 14, the end mark, is left as the default.
  for (size_t i = 0; i + 1 < kRows; ++i)
    if (VErrorBase::sNativeErrorMap[i].fNative == inNativeError) return VErrorBase::sNativeErrorMap[i].fToolbox;
  return VErrorBase::sNativeErrorMap[kRows - 1].fToolbox;
}

}  // namespace

VErrorBase::VErrorBase() : fBag(new VValueBag) {}

// An error raised before the task manager is ready carries only its code and an empty bag. The
// task's name is stored in the error, so it can be printed later without asking the task again.
VErrorBase::VErrorBase(VError inError) : fError(inError), fBag(new VValueBag) {
  if (!VTaskMgr::sInstanceInited.load(std::memory_order_acquire)) return;
  if (VTask* task = VTask::GetCurrent()) {
    fTaskID = task->GetID();
    task->GetName(fTaskName);
  }
}

// IRefCountable is built afresh, not copied, so the copy does not take over the source's reference
// count. The bag is cloned so that later parameter changes on one error do not show in the other.
VErrorBase::VErrorBase(const VErrorBase& inOther)
    : VObject(inOther),
      IRefCountable(),
      fError(inOther.fError),
      fTaskID(inOther.fTaskID),
      fTaskName(inOther.fTaskName),
      fBag(inOther.fBag->Clone()) {}

VErrorBase::~VErrorBase() { ReleaseRefCountable(&fBag); }

// ---------------------------------------------------------------- texts

void VErrorBase::GetErrorString(VString& outText) const {
  // The array has no terminator; the precision in "%.4s" keeps Printf inside it. VE_FILE_NOT_FOUND
  // gives "Error code: 600 (qorv)".
  char component[4];
  ComponentChars(ComponentOfVError(fError), component);
  outText.Printf("Error code: %d (%.4s)", static_cast<int>(NumberOfVError(fError)), component);
}

void VErrorBase::GetLocation(VString& outText) const {
  const OsType component = ComponentOfVError(fError);
  if (component == kCOMPONENT_QORV) {
    outText = "qorvbase";
    return;
  }
  char chars[4];
  ComponentChars(component, chars);
  outText.Printf("component: '%c%c%c%c'", chars[0], chars[1], chars[2], chars[3]);
}

void VErrorBase::GetTaskName(VString& outName, int32_t* outTaskID) const {
  outName = fTaskName;
  if (outTaskID != nullptr) *outTaskID = fTaskID;
}

// Looks up inError, which may differ from this error's own code, but formats with this error's
// bag. VE_OK answers true and leaves outText as it was; a failure clears it.
bool VErrorBase::CallLocalizer(ILocalizer* inLocalizer, VError inError, VString& outText) const {
  if (inError == VE_OK) return true;
  if (inLocalizer != nullptr && inLocalizer->LocalizeErrorMessage(inError, outText)) {
    outText.Format(fBag, true);
    return true;
  }
  outText.Clear();
  return false;
}

void VErrorBase::GetErrorDescription(VString& outText) const {
  // The sources are tried in order: localizer, system errno text, the bag's own description,
  // built-in text, and last the bare number. POSIX 2 without a localizer gives "No such file or
  // directory" at the second step.
  ILocalizer* localizer = GetLocalizer(ComponentOfVError(fError));
  if (fError == VE_OK) {
    // Whatever the caller's string held is no text of this error.
    outText.Clear();
  } else {
    if (localizer != nullptr && localizer->LocalizeErrorMessage(fError, outText)) {
      outText.Format(fBag, true);
    } else {
      outText.Clear();
      // Only errno values have a system text here: Mach, OSStatus and Cocoa
      // texts do not exist on this platform and fall through.
      if (ComponentOfVError(fError) == kCOMPONENT_POSIX) {
        // Unlike strerror_r, this gives nothing for an unknown number, so
        // that the next source applies.
        const char* text = strerrordesc_np(NumberOfVError(fError));
        if (text != nullptr && text[0] != 0) outText = VString(text);
      }
    }
  }
  // Also lets a localizer that answered true with an empty text fall through to the next source.
  if (!outText.IsEmpty() && !outText.IsNull()) return;

  outText.Clear();
  if (fBag->GetAttribute(kParamErrorDescription, outText) && !outText.IsEmpty()) {
    outText.Format(fBag, true);
    return;
  }
  outText.Clear();
  // Nobody set texts up for the component: the library's own, rather than
  // a number.
  if (localizer == nullptr && GetBuiltInErrorText(fError, *fBag, outText)) {
    outText.Format(fBag, true);
    return;
  }
  // Also reached when a localizer is registered but has no text for the code: the built-in texts
  // serve only components without a localizer.
  GetErrorString(outText);
}

void VErrorBase::GetActionDescription(VString& outText) const {
  outText.Clear();
  if (fBag->GetAttribute(kParamActionDescription, outText)) outText.Format(fBag, true);
}

void VErrorBase::DumpToString(VString& outText) const {
  GetErrorString(outText);
  outText.AppendUniChar('\n');
  // Skips empty texts, so an error without an action description leaves no blank line in the dump.
  auto appendLine = [&outText](const VString& inLine) {
    if (inLine.IsEmpty()) return;
    outText.AppendString(inLine);
    outText.AppendUniChar('\n');
  };
  VString line;
  GetErrorDescription(line);
  appendLine(line);
  line.Clear();
  GetLocation(line);
  appendLine(line);
  line.Clear();
  GetActionDescription(line);
  appendLine(line);
  // "%S" here takes the address of a VString, the string class's own meaning, not the wide text of
  // the standard printf.
  if (!fTaskName.IsEmpty())
    outText.AppendPrintf("task %d, name: '%S'\n", static_cast<int>(fTaskID), &fTaskName);
  else
    outText.AppendPrintf("task %d\n", static_cast<int>(fTaskID));
}

// ioSize is the buffer's size in bytes on entry and the bytes of text written on return; the
// returned character set tells how to read them. The UTF-16 form gets no terminating zero.
CharSet VErrorBase::DebugDump(char* ioBuffer, int& ioSize) const {
  if (VProcess::sInstance == nullptr) {
    // Before the process exists the string machinery may not be ready yet:
    // a short 8-bit form.
    char component[4];
    ComponentChars(ComponentOfVError(fError), component);
    int written = 0;
    if (ioSize > 0) {
      written = std::snprintf(ioBuffer, static_cast<size_t>(ioSize), "Error code: %ld, component: '%.4s', task ID: %d",
                              static_cast<long>(NumberOfVError(fError)), component, static_cast<int>(fTaskID));
      // snprintf returns the length the full text would have had. With room for 10 bytes the
      // result is clipped to 9, the characters stored before the terminating zero.
      written = written < 0 ? 0 : std::min(written, ioSize - 1);
    }
    ioSize = written;
    return VTC_UTF_8;
  }
  VString dump;
  DumpToString(dump);
  // Bytes become whole UTF-16 units: a size of 21 leaves room for 10 units, so at most 20 bytes
  // are reported.
  const int room = ioSize > 0 ? ioSize / 2 : 0;
  const int units = dump.GetLength() < room ? dump.GetLength() : room;
  if (units > 0) std::memcpy(ioBuffer, dump.GetCPointer(), static_cast<size_t>(units) * sizeof(UniChar));
  ioSize = units * static_cast<int>(sizeof(UniChar));
  return VTC_UTF_16;
}

// ---------------------------------------------------------------- bag and JSON forms

VError VErrorBase::LoadFromBag(const VValueBag& inBag) {
  // A missing code or task ID keeps the present value, while a missing task name clears it.
  VLong8 code;
  if (inBag.GetAttribute(ErrorBagKeys::error_code, code)) fError = static_cast<VError>(code.Get());
  VLong taskID;
  if (inBag.GetAttribute(ErrorBagKeys::task_id, taskID)) fTaskID = taskID.Get();
  if (!inBag.GetAttribute(ErrorBagKeys::task_name, fTaskName)) fTaskName.Clear();
  const VBagArray* list = inBag.GetElements(ErrorBagKeys::parameters);
  if (const VValueBag* parameters = list != nullptr ? list->GetNth(1) : nullptr) {
    // Cloned so that this error and the source bag do not share parameters. The old bag is
    // released only once the copy exists, so a failed clone leaves fBag usable.
    VValueBag* copy = parameters->Clone();
    if (copy != nullptr) {
      fBag->Release();
      fBag = copy;
    }
  }
  return VE_OK;
}

VError VErrorBase::SaveToBag(VValueBag& ioBag) const {
  // The signed cast keeps all 64 bits, and LoadFromBag casts them back to the same code.
  ioBag.SetAttribute(ErrorBagKeys::error_code, VLong8(static_cast<int64_t>(fError)));
  ioBag.SetAttribute(ErrorBagKeys::task_id, VLong(fTaskID));
  ioBag.SetAttribute(ErrorBagKeys::task_name, fTaskName);
  ioBag.ReplaceElement(ErrorBagKeys::parameters, fBag);
  return VE_OK;
}

VJSONObject* VErrorBase::CreateJSONObject() const {
  VJSONObject* object = new VJSONObject;
  // Number and component go out separately: a double holds any 32-bit number exactly, but not
  // every 64-bit code. The caller gets the new object and must release it.
  object->SetProperty(VString("errCode"), VJSONValue(static_cast<double>(NumberOfVError(fError))));
  VString component;
  component.FromOsType(ComponentOfVError(fError));
  object->SetProperty(VString("componentSignature"), VJSONValue(component));
  VString message;
  GetErrorDescription(message);
  object->SetProperty(VString("message"), VJSONValue(message));
  return object;
}

// ---------------------------------------------------------------- native codes

VError VErrorBase::EncodedNativeErrorToVError(VError inNativeError, VError inDefault) {
  // POSIX and Carbon codes go through the table, non-zero Mach and Cocoa numbers give inDefault,
  // and other components pass unchanged. POSIX 13 gives VE_ACCESS_DENIED, POSIX 5 has no row and
  // gives inDefault, and VE_DISK_FULL comes back as itself.
  const OsType component = ComponentOfVError(inNativeError);
  VError result = inNativeError;
  if (component == kCOMPONENT_POSIX || component == kCOMPONENT_CARBON)
    result = LookUpNativeError(inNativeError);
  else if ((component == kCOMPONENT_MACH || component == kCOMPONENT_COCOA) && NumberOfVError(inNativeError) != 0)
    return inDefault;
  // VE_UNKNOWN_ERROR doubles as the "no row" answer, so passing that code in also yields
  // inDefault.
  return result == VE_UNKNOWN_ERROR ? inDefault : result;
}

// Unlike EncodedNativeErrorToVError, keeps the native code when the table has no row: -43 becomes
// VE_FILE_NOT_FOUND, but -50 stays a Carbon code.
VError VErrorBase::MAC_MapCarbonErrorToVError(int32_t inStatus) {
  // Needs its own test: a Carbon code with number 0 still has its component in the high bits, so
  // it would not match the table's VE_OK row.
  if (inStatus == 0) return VE_OK;
  const VError native = MakeCarbonVError(inStatus);
  const VError mapped = LookUpNativeError(native);
  return mapped == VE_UNKNOWN_ERROR ? native : mapped;
}

// ---------------------------------------------------------------- localizers

void VErrorBase::RegisterLocalizer(uint32_t inComponent, ILocalizer* inLocalizer) {
  LocalizerRegistry& registry = Localizers();
  std::unique_lock lock(registry.fLock);
  // A second registration for the same component replaces the first; the earlier localizer is not
  // released.
  registry.fLocalizers[inComponent] = inLocalizer;
}

// Only removes the entry and leaves the localizer itself alone; an unknown component is ignored.
void VErrorBase::UnregisterLocalizer(uint32_t inComponent) {
  LocalizerRegistry& registry = Localizers();
  std::unique_lock lock(registry.fLock);
  registry.fLocalizers.erase(inComponent);
}

ILocalizer* VErrorBase::GetLocalizer(uint32_t inComponent) {
  LocalizerRegistry& registry = Localizers();
  std::shared_lock lock(registry.fLock);
  // Uses find rather than operator[], which would insert a missing component while only the shared
  // lock is held.
  auto found = registry.fLocalizers.find(inComponent);
  return found != registry.fLocalizers.end() ? found->second : nullptr;
}

}  // namespace qorv
