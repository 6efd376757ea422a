/*
 * Gathers the errors raised in nested scopes and decides, as each scope ends, whether they move
 * outward, are logged or are dropped. StErrorContextInstaller pushes a context on the calling
 * task's VErrorTaskContext, raised errors land in the top context, and PopContext merges them into
 * the context below or lets them go. Contexts share the error objects by reference count instead
 * of copying them, so parameters merged into an error show wherever it is held. One emptied
 * context is kept as a spare for the next scope. Scopes must end in reverse order, since popping
 * works on whichever context is on top.
 */
#include "runtime/VErrorContext.h"

#include <new>

#include "app/ILogger.h"
#include "app/VProcess.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "runtime/VErrorBase.h"
#include "runtime/VTask.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

namespace qorv {

// ---------------------------------------------------------------- VErrorContext

VErrorContext::VErrorContext(const VErrorContext& inOther)
    : VObject(inOther), IRefCountable(), fSilent(false), fKeepingErrors(true) {
  // The parameters have to be in place first, because PushErrors merges them into each error it
  // appends.
  if (inOther.fParameters != nullptr) fParameters = inOther.fParameters->Clone();
  PushErrors(inOther);
}

VErrorContext::~VErrorContext() {
  ReleaseRefCountable(&fParameters);
  for (VErrorBase* error : fErrors) error->Release();
}

// Changes the error object itself, so other contexts that hold the same error see the added
// parameters too.
void VErrorContext::_MergeParametersInto(VErrorBase* inError) const {
  if (fParameters != nullptr) inError->GetBag()->UnionClone(fParameters);
}

bool VErrorContext::_Append(VErrorBase* inError) {
  try {
    fErrors.push_back(inError);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The list's reference is taken only once the error is in the list, so a failed append leaves
  // the count as it was.
  inError->Retain();
  return true;
}

bool VErrorContext::PushError(VErrorBase* inError) {
  if (inError == nullptr) return false;
  // Set before the append, so the flag records the memory failure even when the list cannot grow
  // to hold the error.
  if (inError->GetError() == VE_NOT_ENOUGH_MEMORY) fFailedForMemory = true;
  _MergeParametersInto(inError);
  return _Append(inError);
}

void VErrorContext::PushErrors(const VErrorContext& inOther) {
  // A copy of the list: merging a context into itself must not walk the
  // list it grows.
  const std::vector<VErrorBase*> errors = inOther.fErrors;
  for (VErrorBase* error : errors) {
    _MergeParametersInto(error);
    // The first failed append ends the merge: errors already taken over stay, the rest are left
    // out.
    if (!_Append(error)) break;
  }
  // Copied rather than combined: a source whose flag is clear also clears it here.
  fFailedForMemory = inOther.fFailedForMemory;
}

// The context keeps ownership of the bag and adds no reference for the caller. What is put in it
// reaches errors pushed afterwards, not those already in the list. Null means there is no bag and
// none was asked for, or memory ran out.
VValueBag* VErrorContext::GetParametersForPushedErrors(bool inCreate) {
  if (fParameters == nullptr && inCreate) fParameters = new (std::nothrow) VValueBag;
  return fParameters;
}

bool VErrorContext::IsErrorFiltered(VError inError) const {
  for (VError filtered : fFilteredErrors)
    if (filtered == inError) return true;
  return false;
}

void VErrorContext::Flush() {
  std::vector<VErrorBase*> errors;
  // Swapped out first, so the context is already empty while the errors are being released.
  errors.swap(fErrors);
  for (VErrorBase* error : errors) error->Release();
  fFailedForMemory = false;
}

VError VErrorContext::GetLastError() const { return fErrors.empty() ? VE_OK : fErrors.back()->GetError(); }

VErrorBase* VErrorContext::Find(VError inError) const {
  for (VErrorBase* error : fErrors)
    if (error->GetError() == inError) return error;
  return nullptr;
}

bool VErrorContext::_FindAny(const VError* inCodes, size_t inCount) const {
  // The first VE_OK ends the list: for the codes (a, 0, b) only a is looked up.
  for (size_t i = 0; i < inCount && inCodes[i] != VE_OK; ++i)
    if (Find(inCodes[i]) != nullptr) return true;
  return false;
}

void VErrorContext::SendErrorsToLogger() const {
  ILogger* logger = VProcess::sInstance != nullptr ? VProcess::sInstance->GetLogger() : nullptr;
  if (logger == nullptr) return;
  for (VErrorBase* error : fErrors) logger->LogErrorIfNecessary(error);
}

bool VErrorContext::DebugDisplay() const {
  VString dump;
  for (const VErrorBase* error : fErrors) error->DumpToString(dump);
  return !fErrors.empty();
}

VError VErrorContext::SaveToBag(VValueBag& ioBag) const {
  for (const VErrorBase* error : fErrors) {
    VValueBag* errorBag = new VValueBag;
    error->SaveToBag(*errorBag);
    ioBag.AddElement(ErrorBagKeys::error, errorBag);
    errorBag->Release();
  }
  return VE_OK;
}

// Unlike PushError, this neither merges the context's parameters nor sets the failed-for-memory
// flag. Errors loaded before a failure stay in the context.
VError VErrorContext::LoadFromBag(const VValueBag& inBag) {
  const VBagArray* list = inBag.GetElements(ErrorBagKeys::error);
  const int count = list != nullptr ? list->GetCount() : 0;
  // Elements of a bag array count from 1, so the last one is number count.
  for (int i = 1; i <= count; ++i) {
    VErrorBase* error = new (std::nothrow) VErrorBase;
    if (error == nullptr) return VE_NOT_ENOUGH_MEMORY;
    const VError result = error->LoadFromBag(*list->GetNth(i));
    if (result != VE_OK) {
      error->Release();
      return result;
    }
    try {
      fErrors.push_back(error);  // takes over the creation reference
    } catch (const std::bad_alloc&) {
      error->Release();
      return VE_NOT_ENOUGH_MEMORY;
    }
  }
  return VE_OK;
}

// ---------------------------------------------------------------- VErrorTaskContext

VErrorTaskContext::VErrorTaskContext() : fSpare(new VErrorContext(true, false)) {}

VErrorTaskContext::~VErrorTaskContext() {
  ReleaseRefCountable(&fSpare);
  for (VErrorContext* context : fStack) context->Release();
}

bool VErrorTaskContext::PushError(VErrorBase* inError, bool* outSilent) {
  if (outSilent != nullptr) *outSilent = false;
  if (inError == nullptr) return false;
  if (fStack.empty()) {
    // An error raised outside any scope still needs a home: a keeping, not silent context that
    // stays at the bottom of the stack.
    VErrorContext* bottom = new (std::nothrow) VErrorContext(true, false);
    if (bottom == nullptr) return false;
    try {
      fStack.push_back(bottom);
    } catch (const std::bad_alloc&) {
      bottom->Release();
      return false;
    }
  }
  VErrorContext* top = fStack.back();
  if (!top->PushError(inError)) return false;

  bool silent = false;
  // Walks from the innermost scope outward, and the first context that is silent or expects the
  // code decides. Take a stack [A, B] where A filters code 5 and B is plain: pushing 5 stores it
  // in B, then finds the filter in A, so B turns silent and stops keeping. When B is popped its
  // errors are dropped, those with other codes included, and A receives none of them.
  for (auto it = fStack.rbegin(); it != fStack.rend(); ++it) {
    if ((*it)->IsSilent()) {
      silent = true;
      break;
    }
    if ((*it)->IsErrorFiltered(inError->GetError())) {
      // An expected error: the scope on top hides and drops all its errors.
      top->SetSilent(true);
      top->SetKeepingErrors(false);
      silent = true;
      break;
    }
  }
  if (outSilent != nullptr) *outSilent = silent;
  return true;
}

void VErrorTaskContext::PushErrorsFromContext(const VErrorContext* inContext) {
  if (inContext == nullptr) return;
  // A copy, because inContext may be the very context on top, whose list grows with each push.
  const std::vector<VErrorBase*> errors = inContext->GetErrors();
  // Goes through PushError, so the silence and filter rules of the current stack apply to each
  // error again.
  for (VErrorBase* error : errors) PushError(error);
}

void VErrorTaskContext::PushErrorsFromBag(const VValueBag& inBag) {
  const VBagArray* list = inBag.GetElements(ErrorBagKeys::error);
  const int count = list != nullptr ? list->GetCount() : 0;
  for (int i = 1; i <= count; ++i) {
    VErrorBase* error = new (std::nothrow) VErrorBase;
    if (error == nullptr) return;
    // The first element that cannot be read ends the loop; errors pushed before it stay on the
    // stack.
    const VError result = error->LoadFromBag(*list->GetNth(i));
    if (result == VE_OK) PushError(error);
    // The context that took the error holds its own reference, so the creation reference is given
    // up whether or not the push succeeded.
    error->Release();
    if (result != VE_OK) return;
  }
}

VErrorContext* VErrorTaskContext::PushNewContext(bool inKeepingErrors, bool inSilent) {
  VErrorContext* context = nullptr;
  if (fSpare != nullptr) {
    // The spare's single reference moves to this call. Its silent and keeping flags still have the
    // values of its last scope and are set anew here.
    context = fSpare;
    fSpare = nullptr;
    context->SetKeepingErrors(inKeepingErrors);
    context->SetSilent(inSilent);
    context->ClearFailedForMemory();
  } else {
    context = new (std::nothrow) VErrorContext(inKeepingErrors, inSilent);
    if (context == nullptr) return nullptr;
  }
  try {
    fStack.push_back(context);
  } catch (const std::bad_alloc&) {
    context->Release();
    return nullptr;
  }
  context->Retain();  // the stack's reference; the caller keeps the other
  return context;
}

// Takes the top context off and passes its errors on if it keeps them. With [A, B] and an error in
// B, the stack becomes [A] and A holds the error. With [A] alone the errors have nowhere lower to
// go, so a copy of A takes its place and the stack still has one context.
void VErrorTaskContext::PopContext() {
  if (fStack.empty()) return;
  VErrorContext* top = fStack.back();
  if (!top->IsEmpty() && top->IsKeepingErrors()) {
    if (fStack.size() > 1) {
      fStack.pop_back();  // the stack's reference now held here
      VErrorContext* below = fStack.back();
      // Errors are logged where they leave silence. If the context below is silent too, logging is
      // left to a later pop, so one merge after another does not log them again.
      if (top->IsSilent() && !below->IsSilent()) top->SendErrorsToLogger();
      below->PushErrors(*top);
      top->Release();
    } else {
      if (top->IsSilent()) top->SendErrorsToLogger();
      // The copy is not silent and has no filter, so the ended scope's settings do not outlive it.
      // It also frees the original for RecycleContext, which would otherwise empty the errors
      // still on the stack.
      VErrorContext* copy = new (std::nothrow) VErrorContext(*top);
      if (copy != nullptr) {
        fStack.back() = copy;
      } else {
        // Without memory for the copy the errors are lost, but the scope still ends.
        fStack.pop_back();
      }
      top->Release();
    }
  } else {
    // Nothing to hand on: the context is empty or does not keep its errors, which go with its last
    // reference.
    fStack.pop_back();
    top->Release();
  }
}

void VErrorTaskContext::RecycleContext(VErrorContext* inContext) {
  if (inContext == nullptr) return;
  if (fSpare == nullptr && inContext->GetRefCount() == 1) {
    // No one else sees it: emptied, it serves the next scope as well as a
    // new one, and failing calls need no allocation for their scope.
    inContext->Flush();
    // Flush leaves the filter and parameters alone; left in place they would act on the next scope
    // that gets this context.
    inContext->fFilteredErrors.clear();
    ReleaseRefCountable(&inContext->fParameters);
    fSpare = inContext;
  } else {
    inContext->Release();
  }
}

// Empties the top context without ending its scope. Errors it keeps go to the context below;
// errors it does not keep are dropped by the flush.
void VErrorTaskContext::MergeAndFlushLastContext(bool inSilent) {
  if (fStack.empty()) return;  // callers check; nothing to merge
  VErrorContext* top = fStack.back();
  if (top->IsEmpty()) return;
  if (top->IsKeepingErrors()) {
    if (inSilent) top->SendErrorsToLogger();
    if (fStack.size() > 1) {
      fStack[fStack.size() - 2]->PushErrors(*top);
    } else if (VErrorContext* copy = new (std::nothrow) VErrorContext(*top)) {
      try {
        // The only context gets a copy slipped in beneath it: [T] becomes [copy, T]. T stays on
        // top for its scope, and its later pop leaves the copy with the errors.
        fStack.insert(fStack.begin(), copy);
      } catch (const std::bad_alloc&) {
        copy->Release();
      }
    }
  }
  top->Flush();
  top->SetSilent(inSilent);
}

void VErrorTaskContext::Flush() {
  if (!fStack.empty()) fStack.back()->Flush();
}

VErrorBase* VErrorTaskContext::GetLast() const {
  for (auto it = fStack.rbegin(); it != fStack.rend(); ++it)
    if (!(*it)->IsEmpty()) return (*it)->GetLast();
  return nullptr;
}

VErrorBase* VErrorTaskContext::GetFirst() const {
  for (VErrorContext* context : fStack)
    if (!context->IsEmpty()) return context->GetFirst();
  return nullptr;
}

// Looks at the top context alone, so a scope that has just begun reports VE_OK even when enclosing
// contexts hold errors. GetLast searches downward instead.
VError VErrorTaskContext::GetLastError() const { return fStack.empty() ? VE_OK : fStack.back()->GetLastError(); }

// Searches from the bottom, so an enclosing scope's error is found before one of the innermost
// scope with the same code.
VErrorBase* VErrorTaskContext::Find(VError inError) const {
  for (VErrorContext* context : fStack)
    if (VErrorBase* error = context->Find(inError)) return error;
  return nullptr;
}

bool VErrorTaskContext::IsErrorFiltered(VError inError) const {
  for (VErrorContext* context : fStack)
    if (context->IsErrorFiltered(inError)) return true;
  return false;
}

bool VErrorTaskContext::FailedForMemory() const { return !fStack.empty() && fStack.back()->FailedForMemory(); }

void VErrorTaskContext::GetErrors(VErrorContext& outContext) const {
  // Each merge overwrites the failed-for-memory flag, so outContext ends up with the flag of the
  // top context.
  for (VErrorContext* context : fStack) outContext.PushErrors(*context);
}

void VErrorTaskContext::BuildErrorStack(VValueBag& outBag) {
  VErrorTaskContext* stack = VTask::GetErrorContext(false);
  if (stack == nullptr) return;
  VErrorContext all(true, false);
  // Gathered bottom first into a local context, so the elements come out from the outermost scope
  // to the innermost.
  stack->GetErrors(all);
  static constexpr StPackedDictionaryKey kError = StaticKey("__ERROR");
  static constexpr StPackedDictionaryKey kMessage = StaticKey("message");
  static constexpr StPackedDictionaryKey kComponent = StaticKey("componentSignature");
  static constexpr StPackedDictionaryKey kCode = StaticKey("errCode");
  for (const VErrorBase* error : all.GetErrors()) {
    VValueBag* element = new VValueBag;
    VString message;
    error->GetErrorDescription(message);
    element->SetAttribute(kMessage, message);
    VString component;
    component.FromOsType(ComponentOfVError(error->GetError()));
    element->SetAttribute(kComponent, component);
    element->SetAttribute(kCode, VLong(NumberOfVError(error->GetError())));
    outBag.AddElement(kError, element);
    element->Release();
  }
}

void VErrorContext::SaveToJSONArray(VJSONValue& outValue) const {
  if (fErrors.empty()) {
    outValue = VJSONValue();
    return;
  }
  VJSONArray* array = new VJSONArray;
  for (const VErrorBase* error : fErrors) {
    VJSONObject* object = error->CreateJSONObject();
    array->Push(VJSONValue(object));
    object->Release();
  }
  outValue.SetArray(array);
  array->Release();
}

// ---------------------------------------------------------------- StErrorContextInstaller

void StErrorContextInstaller::_Init(bool inKeepingErrors, bool inSilent) {
  fSilent = inSilent;
  // A thread that is no task has no error stack: the scope keeps its own
  // context.
  if (VTask::GetCurrent() != nullptr) {
    // If there is no error stack to be had, the scope falls through to a context of its own, as on
    // a thread without a task.
    fTaskContext = VTask::GetErrorContext(true);
    if (fTaskContext != nullptr) {
      fContext = fTaskContext->PushNewContext(inKeepingErrors, inSilent);
      return;
    }
  }
  fContext = new (std::nothrow) VErrorContext(inKeepingErrors, inSilent);
}

void StErrorContextInstaller::_InitFiltering(const VError* inCodes, size_t inCount) {
  _Init(true, false);
  if (fContext == nullptr) return;
  // The first code is added whatever its value; after it, a 0 ends the list. (VE_A, VE_B, 0) adds
  // two codes.
  for (size_t i = 0; i < inCount && (i == 0 || inCodes[i] != VE_OK); ++i) fContext->AddErrorToFilter(inCodes[i]);
}

StErrorContextInstaller::~StErrorContextInstaller() {
  // Null means that nothing was pushed, so a pop here would take away the context of an enclosing
  // scope.
  if (fContext == nullptr) return;
  if (fTaskContext != nullptr) {
    // The pop comes first: it gives up the stack's reference, which leaves this object's as the
    // only one, and RecycleContext reuses a context only at a count of 1.
    fTaskContext->PopContext();
    fTaskContext->RecycleContext(fContext);
  } else {
    // A context outside any stack has nowhere to pass its errors; they go with it unless someone
    // else holds a reference.
    fContext->Release();
  }
}

VError StErrorContextInstaller::GetLastError() const { return fContext != nullptr ? fContext->GetLastError() : VE_OK; }

}  // namespace qorv
