#pragma once
// Error contexts and the task's error stack. A scope object pushes a fresh
// context when it begins and pops it when it ends; the errors raised while
// it lives are kept for the enclosing context or dropped, reported or
// silent, and codes the scope expects silence it.

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/QorvAPI.h"
#include "memory_strings/VObject.h"
#include "runtime/VError.h"

QORV_API_BEGIN
namespace qorv {

class VErrorBase;
class VJSONValue;
class VValueBag;

class VErrorContext : public VObject, public IRefCountable {
 public:
  explicit VErrorContext(bool inKeepingErrors = true, bool inSilent = false)
      : fSilent(inSilent), fKeepingErrors(inKeepingErrors) {}
  // Not silent, keeping, no filter; the source's parameters cloned and its
  // errors merged in.
  VErrorContext(const VErrorContext& inOther);
  VErrorContext& operator=(const VErrorContext&) = delete;
  ~VErrorContext() override;

  // Merges this context's parameters into the error and keeps it; false for
  // a null error or when memory runs out.
  bool PushError(VErrorBase* inError);
  // Appends the other context's errors and copies its failed-for-memory flag.
  void PushErrors(const VErrorContext& inOther);

  VValueBag* GetParametersForPushedErrors(bool inCreate);

  void AddErrorToFilter(VError inError) { fFilteredErrors.push_back(inError); }
  bool IsErrorFiltered(VError inError) const;
  bool HasFilteredErrors() const { return !fFilteredErrors.empty(); }

  // Drops every error and the failed-for-memory flag; flags and filter stay.
  void Flush();

  bool IsEmpty() const { return fErrors.empty(); }
  size_t GetErrorsCount() const { return fErrors.size(); }
  const std::vector<VErrorBase*>& GetErrors() const { return fErrors; }
  // No reference added; null when empty.
  VErrorBase* GetFirst() const { return fErrors.empty() ? nullptr : fErrors.front(); }
  VErrorBase* GetLast() const { return fErrors.empty() ? nullptr : fErrors.back(); }
  VError GetLastError() const;
  // The oldest error with the code, or null.
  VErrorBase* Find(VError inError) const;

  // Whether any error has any of the codes; the list ends at the end or at
  // the first 0, so FindAny(a, b, 0) and FindAny({a, b}) ask the same.
  template <class... Codes,
            std::enable_if_t<(std::is_integral_v<Codes> && ...), int> = 0>
  bool FindAny(VError inError, Codes... inOthers) const {
    const VError codes[] = {inError, static_cast<VError>(inOthers)...};
    return _FindAny(codes, sizeof(codes) / sizeof(codes[0]));
  }
  bool FindAny(std::initializer_list<VError> inErrors) const { return _FindAny(inErrors.begin(), inErrors.size()); }

  bool IsSilent() const { return fSilent; }
  void SetSilent(bool inSilent) { fSilent = inSilent; }
  bool IsKeepingErrors() const { return fKeepingErrors; }
  void SetKeepingErrors(bool inKeeping) { fKeepingErrors = inKeeping; }
  bool FailedForMemory() const { return fFailedForMemory; }
  void ClearFailedForMemory() { fFailedForMemory = false; }
  bool HasParametersBag() const { return fParameters != nullptr; }

  // Hands every error, oldest first, to the process logger, if any.
  void SendErrorsToLogger() const;
  bool DebugDisplay() const;

  VError SaveToBag(VValueBag& ioBag) const;
  VError LoadFromBag(const VValueBag& inBag);
  // The errors' JSON objects in order in a JSON array; undefined without
  // errors.
  void SaveToJSONArray(VJSONValue& outValue) const;

 private:
  friend class VErrorTaskContext;  // empties contexts for reuse

  bool _FindAny(const VError* inCodes, size_t inCount) const;
  void _MergeParametersInto(VErrorBase* inError) const;
  bool _Append(VErrorBase* inError);

  std::vector<VErrorBase*> fErrors;
  std::vector<VError> fFilteredErrors;
  VValueBag* fParameters = nullptr;
  bool fFailedForMemory = false;
  bool fSilent;
  bool fKeepingErrors;
};

// The error stack of one task, bottom first.
class VErrorTaskContext : public VObject, public IRefCountable {
 public:
  VErrorTaskContext();
  VErrorTaskContext(const VErrorTaskContext&) = delete;
  VErrorTaskContext& operator=(const VErrorTaskContext&) = delete;
  ~VErrorTaskContext() override;

  // Pushes into the top context (made when the stack is empty) and tells
  // whether a silent or filtering context hides the error.
  bool PushError(VErrorBase* inError, bool* outSilent = nullptr);
  void PushErrorsFromContext(const VErrorContext* inContext);
  void PushErrorsFromBag(const VValueBag& inBag);

  // The new top context with one reference for the caller; null when memory
  // runs out.
  VErrorContext* PushNewContext(bool inKeepingErrors, bool inSilent);
  void PopContext();
  // Takes over the caller's reference: a context that no one else holds is
  // emptied and becomes the spare when there is none.
  void RecycleContext(VErrorContext* inContext);
  // The stack must not be empty.
  void MergeAndFlushLastContext(bool inSilent);

  void Flush();

  bool IsEmpty() const { return fStack.empty(); }
  size_t GetContextsCount() const { return fStack.size(); }
  // Null when the stack is empty.
  VErrorContext* GetLastContext() const { return fStack.empty() ? nullptr : fStack.back(); }
  VErrorContext* GetSpareContext() const { return fSpare; }

  VErrorBase* GetLast() const;
  VErrorBase* GetFirst() const;
  VError GetLastError() const;
  VErrorBase* Find(VError inError) const;
  bool IsErrorFiltered(VError inError) const;
  bool FailedForMemory() const;
  void GetErrors(VErrorContext& outContext) const;

  // One "__ERROR" element per error of the calling task's stack.
  static void BuildErrorStack(VValueBag& outBag);

 private:
  VErrorContext* fSpare = nullptr;
  std::vector<VErrorContext*> fStack;
};

// A scope of errors on the calling task. Scopes end in the reverse order of
// their beginnings.
class StErrorContextInstaller {
 public:
  explicit StErrorContextInstaller(bool inKeepingErrors = true, bool inSilent = false) {
    _Init(inKeepingErrors, inSilent);
  }
  // A keeping, not silent scope that expects the codes, up to the first 0:
  // StErrorContextInstaller errs(VE_A, VE_B, 0).
  template <class... Codes,
            std::enable_if_t<(std::is_integral_v<Codes> && ...), int> = 0>
  explicit StErrorContextInstaller(VError inError, Codes... inOthers) {
    const VError codes[] = {inError, static_cast<VError>(inOthers)...};
    _InitFiltering(codes, sizeof(codes) / sizeof(codes[0]));
  }
  StErrorContextInstaller(std::initializer_list<VError> inErrors) {
    _InitFiltering(inErrors.begin(), inErrors.size());
  }
  StErrorContextInstaller(const StErrorContextInstaller&) = delete;
  StErrorContextInstaller& operator=(const StErrorContextInstaller&) = delete;
  ~StErrorContextInstaller();

  // The scope's own context; null when memory ran out making it.
  VErrorContext* GetContext() const { return fContext; }
  VError GetLastError() const;

 private:
  void _Init(bool inKeepingErrors, bool inSilent);
  void _InitFiltering(const VError* inCodes, size_t inCount);

  VErrorTaskContext* fTaskContext = nullptr;
  VErrorContext* fContext = nullptr;
  bool fSilent = false;
};

}  // namespace qorv
QORV_API_END
