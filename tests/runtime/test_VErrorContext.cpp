/*
 * Checks how raised errors travel through a task's stack of error contexts. A scope pushes a
 * context with a keep flag and a silence flag, errors land in the top context, and when the scope
 * ends they move to the context below or are dropped. The fixture's tests share the calling task's
 * stack, so they start from a flushed bottom context and must leave the depth unchanged; tests
 * that need an empty stack run on a fresh task. The later tests drive contexts and stacks
 * directly, for lookup, copying, merging and the bag and JSON forms. Errors and contexts are
 * reference counted, and several checks read those counts to show who still holds an object.
 */
#include "runtime/VErrorContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "runtime/VDebugMgr.h"
#include "runtime/VErrorBase.h"
#include "runtime/VTask.h"
#include "tests/memory_strings/VStringTestSupport.h"
#include "tests/runtime/TestProcess.h"
#include "tests/runtime/TaskTestSupport.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

namespace qorv {
namespace {

using testing::Show;

constexpr VError kA = MakeVError(kCOMPONENT_QORV, 600);
constexpr VError kB = MakeVError(kCOMPONENT_QORV, 601);
constexpr VError kC = MakeVError(kCOMPONENT_QORV, 602);

// Raises on the calling task as _ThrowError does and tells whether the push
// was silent (not reported to the debug manager).
bool RaiseSilently(VError inError) {
  // The new error starts with one reference, held here. The context takes its own on a successful
  // push, so the Release below leaves the context as the holder.
  VErrorBase* error = new VErrorBase(inError);
  bool silent = false;
  EXPECT_TRUE(VTask::GetErrorContext(true)->PushError(error, &silent));
  error->Release();
  return silent;
}

// Lists the codes in the order of pushing, oldest first, so that one comparison checks both
// content and order.
std::vector<VError> Codes(const VErrorContext& inContext) {
  std::vector<VError> codes;
  for (const VErrorBase* error : inContext.GetErrors()) codes.push_back(error->GetError());
  return codes;
}

// Runs the body on a task of its own, which starts without an error stack.
template <class F>
void OnFreshTask(F inBody) {
  // Callers read results right after this call, so it relies on the body having ended when
  // RunOnTask returns.
  testing::RunOnTask(inBody);
}

// Gives each test a bottom context without errors and checks that the number of contexts is the
// same at the end. Tests may throw outside a scope, since the bottom context takes the error.
class VErrorScopes : public ::testing::Test {
 protected:
  void SetUp() override {
    fStack = VTask::GetErrorContext(true);
    // Without this, a test's first throw outside a scope would add the bottom context after fDepth
    // was read, and the check in TearDown would fail.
    if (fStack->IsEmpty()) _ThrowError(kA);  // the bottom context, made once
    // Flushing removes errors but not the context, so the depth read next still counts it.
    VTask::FlushErrors();
    fDepth = fStack->GetContextsCount();
  }
  void TearDown() override {
    EXPECT_EQ(fStack->GetContextsCount(), fDepth);  // every scope left the stack as it found it
    VTask::FlushErrors();
  }

  // Reads whatever context is on top at the moment of the call: inside a scope that is the scope's
  // own, after the scope it is the one that enclosed it. Without any context the list is empty.
  std::vector<VError> Enclosing() const {
    return fStack->GetLastContext() != nullptr ? Codes(*fStack->GetLastContext()) : std::vector<VError>{};
  }

  VErrorTaskContext* fStack = nullptr;
  size_t fDepth = 0;
};

TEST_F(VErrorScopes, PushOntoAnEmptyStackMakesAKeepingBottomContext) {
  // The fixture has already given the calling task a bottom context, so the first push can be
  // watched only on another task.
  OnFreshTask([] {
    EXPECT_EQ(VTask::GetErrorContext(false), nullptr);
    // With no stack at all, the task answers VE_OK and a count of 0.
    EXPECT_EQ(VTask::GetCurrent()->GetLastError(), VE_OK);
    EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 0u);
    _ThrowError(kA);
    VErrorTaskContext* stack = VTask::GetErrorContext(false);
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->GetContextsCount(), 1u);
    EXPECT_TRUE(stack->GetLastContext()->IsKeepingErrors());
    EXPECT_FALSE(stack->GetLastContext()->IsSilent());
    EXPECT_EQ(VTask::GetCurrent()->GetLastError(), kA);
  });
}

TEST_F(VErrorScopes, SilentScopeThatDropsItsErrors) {
  // Put in the bottom context first, so that the last check shows both that kA and kB were dropped
  // and that the dropping left older errors alone.
  _ThrowError(kC);
  {
    // The first argument is whether errors are kept, the second whether the scope is silent.
    StErrorContextInstaller errs(false, true);
    EXPECT_TRUE(RaiseSilently(kA));
    EXPECT_TRUE(RaiseSilently(kB));
    EXPECT_EQ(errs.GetLastError(), kB);
    EXPECT_EQ(VTask::GetCurrent()->GetLastError(), kB);
  }
  EXPECT_EQ(Enclosing(), std::vector<VError>{kC});
}

TEST_F(VErrorScopes, KeepingScopesPassTheirErrorsDown) {
  {
    // One code is raised at each level. When inner ends, kC joins kB in hidden; when hidden ends,
    // both follow kA in reported; the last step hands kA, kB, kC to the bottom context in that
    // order.
    StErrorContextInstaller reported(true, false);
    EXPECT_FALSE(RaiseSilently(kA));
    {
      StErrorContextInstaller hidden(true, true);
      EXPECT_TRUE(RaiseSilently(kB));
      {
        StErrorContextInstaller inner;  // keeping, but below a silent scope
        EXPECT_TRUE(RaiseSilently(kC));
      }
      EXPECT_EQ(Codes(*hidden.GetContext()), (std::vector<VError>{kB, kC}));
    }
    EXPECT_EQ(Codes(*reported.GetContext()), (std::vector<VError>{kA, kB, kC}));
  }
  EXPECT_EQ(Enclosing(), (std::vector<VError>{kA, kB, kC}));
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 3u);
}

TEST_F(VErrorScopes, ExpectedErrorSilencesAndEmptiesTheScopeOnTop) {
  // Every way of naming the expected codes filters kA and kC alike.
  auto check = [this](StErrorContextInstaller& errs, bool inFiltersC) {
    EXPECT_TRUE(errs.GetContext()->IsErrorFiltered(kA));
    EXPECT_EQ(errs.GetContext()->IsErrorFiltered(kC), inFiltersC);
    // VE_OK never matches a filter, not even in the forms whose list contains a 0.
    EXPECT_FALSE(errs.GetContext()->IsErrorFiltered(VE_OK));
    // The order of these three pushes matters: kB is reported, kA matches the filter and makes the
    // scope silent and no longer keeping, and from then on the same kB is silent.
    EXPECT_FALSE(RaiseSilently(kB));  // not expected: reported
    EXPECT_TRUE(RaiseSilently(kA));
    EXPECT_TRUE(RaiseSilently(kB));  // the scope is silent now
    EXPECT_TRUE(errs.GetContext()->IsSilent());
    EXPECT_FALSE(errs.GetContext()->IsKeepingErrors());
    EXPECT_EQ(errs.GetLastError(), kB);
    // The filter does not swallow the expected error: all three stay in the context until the
    // scope ends.
    EXPECT_EQ(Enclosing(), (std::vector<VError>{kB, kA, kB}));
  };
  {
    StErrorContextInstaller errs(kA, kC, 0);
    check(errs, true);
  }
  // The scope stopped keeping when kA came, so even the kB raised before it is dropped.
  EXPECT_TRUE(Enclosing().empty());
  {
    StErrorContextInstaller errs(kA, 0, kC);  // the list ends at the 0
    check(errs, false);
  }
  {
    StErrorContextInstaller errs(kA);
    check(errs, false);
  }
  {
    // The braced form filters both codes without a closing 0.
    StErrorContextInstaller errs{kA, kC};
    check(errs, true);
  }
  EXPECT_TRUE(Enclosing().empty());
}

TEST_F(VErrorScopes, ExpectedErrorInANestedScopeDropsOnlyThatScope) {
  {
    // The filter sits in the outer scope while kA is raised in the inner one. The inner context is
    // the one that turns silent and stops keeping, so kB and kA vanish with it.
    StErrorContextInstaller expecting(kA, 0);
    {
      StErrorContextInstaller inner(true, false);
      EXPECT_FALSE(RaiseSilently(kB));
      EXPECT_TRUE(RaiseSilently(kA));
      EXPECT_TRUE(inner.GetContext()->IsSilent());
      EXPECT_FALSE(inner.GetContext()->IsKeepingErrors());
    }
    EXPECT_TRUE(expecting.GetContext()->IsEmpty());
    EXPECT_FALSE(expecting.GetContext()->IsSilent());
    // The outer scope is still keeping and not silent, so kC is reported and later reaches the
    // enclosing context.
    EXPECT_FALSE(RaiseSilently(kC));
  }
  EXPECT_EQ(Enclosing(), std::vector<VError>{kC});
}

TEST_F(VErrorScopes, KeepingScopeAloneOnTheStackLeavesAFreshCopy) {
  OnFreshTask([] {
    // Kept for comparing addresses. After the scope it must not be dereferenced, because the
    // context it points to may be gone.
    VErrorContext* scopeContext = nullptr;
    {
      // On a fresh task this scope's context is the only one, so at its end there is nothing below
      // to merge into. The stack gets a new context with the same errors but without the silence
      // and the filter.
      StErrorContextInstaller errs(true, true);
      scopeContext = errs.GetContext();
      scopeContext->GetParametersForPushedErrors(true)->SetAttribute(VString("where"), VString("scope"));
      _ThrowError(kA);
      errs.GetContext()->AddErrorToFilter(kC);
    }
    VErrorTaskContext* stack = VTask::GetErrorContext(false);
    ASSERT_EQ(stack->GetContextsCount(), 1u);
    VErrorContext* bottom = stack->GetLastContext();
    EXPECT_NE(bottom, scopeContext);
    EXPECT_FALSE(bottom->IsSilent());
    EXPECT_TRUE(bottom->IsKeepingErrors());
    EXPECT_FALSE(bottom->IsErrorFiltered(kC));
    EXPECT_EQ(Codes(*bottom), std::vector<VError>{kA});
    EXPECT_EQ(bottom->GetLast()->GetRefCount(), 1u);  // the scope's context is gone
    // The filter for kC stayed behind with the scope, so kC is an ordinary, reported error again.
    EXPECT_FALSE(RaiseSilently(kC));
  });
}

TEST_F(VErrorScopes, SilentErrorsReachTheLoggerOnceWhenKeptBeyondTheSilence) {
  testing::TestLogger logger;
  testing::TestProcess process(&logger);
  // Errors raised outside silence reach the logger through the debug
  // manager when raised.
  VDebugMgr::Get().Init();
  {
    StErrorContextInstaller reported(true, false);
    _ThrowError(kA);
    {
      // Errors raised under this scope are not logged when raised. They are logged once they move
      // into a context that no silence covers, here when kept ends and its kB and kC enter
      // reported.
      StErrorContextInstaller kept(true, true);
      _ThrowError(kB);
      {
        StErrorContextInstaller inner(true, true);
        _ThrowError(kC);
      }
      // Still below a silent scope: not yet.
      EXPECT_EQ(logger.fErrors, std::vector<VError>{kA});
    }
    EXPECT_EQ(logger.fErrors, (std::vector<VError>{kA, kB, kC}));
    {
      // Neither logged when raised nor later, since its errors are never handed down.
      StErrorContextInstaller dropped(false, true);
      _ThrowError(kC);
    }
  }
  VDebugMgr::Get().DeInit();
  // The reported scope has ended too and passed its three errors down, yet the list is unchanged:
  // errors already logged are not logged a second time.
  EXPECT_EQ(logger.fErrors, (std::vector<VError>{kA, kB, kC}));
  EXPECT_EQ(Enclosing(), (std::vector<VError>{kA, kB, kC}));

  // Alone on its task's stack, a kept silent scope logs its errors at its
  // end, as does merging a silent top context.
  logger.fErrors.clear();
  OnFreshTask([] {
    StErrorContextInstaller kept(true, true);
    _ThrowError(kB);
  });
  EXPECT_EQ(logger.fErrors, std::vector<VError>{kB});
  VErrorTaskContext stack;
  VErrorBase* error = new VErrorBase(kC);
  stack.PushError(error);
  error->Release();
  // Merged with false, kC does not reach the logger. The same call with true further down logs kA,
  // which takes the list from {kB} to {kB, kA}.
  stack.MergeAndFlushLastContext(false);
  EXPECT_EQ(logger.fErrors, std::vector<VError>{kB});
  stack.PushError(error = new VErrorBase(kA));
  error->Release();
  stack.MergeAndFlushLastContext(true);
  EXPECT_EQ(logger.fErrors, (std::vector<VError>{kB, kA}));
}

TEST_F(VErrorScopes, ContextParametersAreMergedIntoPushedErrors) {
  {
    StErrorContextInstaller outer;
    // Set on the outer context only. An error receives the parameters of a context when it enters
    // that context, so one thrown in the inner scope gets the path when inner ends.
    outer.GetContext()->GetParametersForPushedErrors(true)->SetAttribute(VString("path"), VString("/tmp/x"));
    {
      StErrorContextInstaller inner;
      _ThrowError(kA);
      VString path;
      EXPECT_FALSE(inner.GetContext()->GetLast()->GetBag()->GetAttribute(VString("path"), path));
    }
    const VErrorBase* error = outer.GetContext()->GetLast();
    ASSERT_NE(error, nullptr);
    VString path;
    EXPECT_TRUE(error->GetBag()->GetAttribute(VString("path"), path));
    EXPECT_EQ(Show(path), "/tmp/x");
  }
}

TEST_F(VErrorScopes, AnUnusedScopeContextIsReusedByTheNextScope) {
  VErrorContext* first = nullptr;
  {
    StErrorContextInstaller errs;
    first = errs.GetContext();
  }
  EXPECT_EQ(fStack->GetSpareContext(), first);
  {
    // The reused context takes the flags of the new scope, not those it had before.
    StErrorContextInstaller errs(false, true);
    EXPECT_EQ(errs.GetContext(), first);
    EXPECT_TRUE(errs.GetContext()->IsSilent());
    EXPECT_FALSE(errs.GetContext()->IsKeepingErrors());
    // While a scope uses the context it is no longer the spare, so a nested scope cannot be given
    // the same one.
    EXPECT_EQ(fStack->GetSpareContext(), nullptr);
  }
  EXPECT_EQ(fStack->GetSpareContext(), first);

  // A context that ended with a filter, parameters or errors is emptied
  // for reuse, unless someone else still holds it.
  {
    // Leaves a filter and a parameters bag behind; the next scope gets the same context and must
    // find neither.
    StErrorContextInstaller errs(kA, 0);
    EXPECT_EQ(errs.GetContext(), first);
    errs.GetContext()->GetParametersForPushedErrors(true)->SetAttribute(VString("p"), VString("v"));
  }
  {
    StErrorContextInstaller errs(false, false);
    EXPECT_EQ(errs.GetContext(), first);
    EXPECT_FALSE(errs.GetContext()->HasFilteredErrors());
    EXPECT_FALSE(errs.GetContext()->HasParametersBag());
    _ThrowError(kA);
  }
  EXPECT_EQ(fStack->GetSpareContext(), first);
  EXPECT_TRUE(first->IsEmpty());
  EXPECT_FALSE(first->FailedForMemory());
  {
    StErrorContextInstaller errs;
    first->Retain();  // held elsewhere: not reused
    _ThrowError(kA);
  }
  EXPECT_EQ(fStack->GetSpareContext(), nullptr);
  // The scope and the stack have let go, and the reference taken by Retain is the last one. The
  // context keeps its error because it was not emptied for reuse, and it lives until the Release
  // below.
  EXPECT_EQ(first->GetRefCount(), 1u);
  EXPECT_EQ(Codes(*first), std::vector<VError>{kA});
  first->Release();

  VErrorContext* fresh = nullptr;
  {
    StErrorContextInstaller outer;
    fresh = outer.GetContext();
    StErrorContextInstaller inner;  // no spare while outer holds it: another one
    EXPECT_NE(inner.GetContext(), fresh);
  }
  // The inner one ended first and became the spare; the outer one was freed.
  EXPECT_NE(fStack->GetSpareContext(), nullptr);
}

TEST_F(VErrorScopes, FlushEmptiesOnlyTheTopContext) {
  _ThrowError(kA);
  {
    StErrorContextInstaller errs;
    _ThrowError(kB);
    // The task's own queries look at the top context alone, so kA below is not counted. The
    // stack's GetLast, GetFirst and Find also search the contexts underneath.
    EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 1u);
    VTask::FlushErrors();
    EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 0u);
    EXPECT_EQ(VTask::GetCurrent()->GetLastError(), VE_OK);
    EXPECT_EQ(fStack->GetLast()->GetError(), kA);  // from the context below
    EXPECT_EQ(fStack->GetFirst()->GetError(), kA);
    EXPECT_EQ(fStack->Find(kA), fStack->GetLast());
  }
  EXPECT_EQ(Enclosing(), std::vector<VError>{kA});
}

TEST_F(VErrorScopes, FailedForMemory) {
  {
    StErrorContextInstaller errs;
    _ThrowError(VE_NOT_ENOUGH_MEMORY);
    // Pushing VE_NOT_ENOUGH_MEMORY sets a flag in the context, which can be asked for apart from
    // the list of errors.
    EXPECT_TRUE(VTask::GetCurrent()->FailedForMemory());
    EXPECT_TRUE(errs.GetContext()->FailedForMemory());
  }
  // Kept by the enclosing context with the flag, which Flush clears.
  EXPECT_TRUE(VTask::GetCurrent()->FailedForMemory());
  VTask::FlushErrors();
  EXPECT_FALSE(VTask::GetCurrent()->FailedForMemory());

  // Merging copies the flag: a context without it clears it.
  VErrorContext failed;
  VErrorBase* error = new VErrorBase(VE_NOT_ENOUGH_MEMORY);
  failed.PushError(error);
  error->Release();
  VErrorContext other;
  error = new VErrorBase(kA);
  other.PushError(error);
  error->Release();
  // The flag is taken from the source and not worked out from the codes: failed still lists
  // VE_NOT_ENOUGH_MEMORY but its flag is now off. Merging it back gives other that code without
  // the flag.
  failed.PushErrors(other);
  EXPECT_FALSE(failed.FailedForMemory());
  EXPECT_EQ(Codes(failed), (std::vector<VError>{VE_NOT_ENOUGH_MEMORY, kA}));
  other.PushErrors(failed);
  EXPECT_FALSE(other.FailedForMemory());
}

TEST(VErrorContext, FindAnyReadsNoFurtherThanTheList) {
  VErrorContext context;
  EXPECT_FALSE(context.FindAny(kA, kB, 0));
  VErrorBase* error = new VErrorBase(kB);
  // A null error is refused and leaves the context as it was.
  EXPECT_FALSE(context.PushError(nullptr));
  EXPECT_TRUE(context.PushError(error));
  error->Release();

  EXPECT_TRUE(context.FindAny(kA, kB, 0));
  EXPECT_TRUE(context.FindAny(kB));
  EXPECT_TRUE(context.FindAny({kA, kB}));
  // The list ends at its first entry, so kB is never looked for although the context holds it.
  EXPECT_FALSE(context.FindAny(0, kB));
  EXPECT_FALSE(context.FindAny(kA, 0, kB));  // kB comes after the end
  EXPECT_FALSE(context.FindAny({kA, kC}));
  EXPECT_FALSE(context.FindAny({}));
  EXPECT_EQ(context.Find(kB), context.GetFirst());
  EXPECT_EQ(context.Find(kA), nullptr);
}

TEST(VErrorContext, CopyAndFlush) {
  // The flags, the filter and the parameters all differ from those of a new context, so that the
  // copy shows which of them carry over.
  VErrorContext source(false, true);
  source.AddErrorToFilter(kC);
  source.GetParametersForPushedErrors(true)->SetAttribute(VString("p"), VString("v"));
  for (VError code : {kA, VE_NOT_ENOUGH_MEMORY}) {
    VErrorBase* error = new VErrorBase(code);
    source.PushError(error);
    error->Release();
  }
  VErrorContext copy(source);
  EXPECT_FALSE(copy.IsSilent());
  EXPECT_TRUE(copy.IsKeepingErrors());
  EXPECT_FALSE(copy.IsErrorFiltered(kC));
  EXPECT_TRUE(copy.FailedForMemory());
  EXPECT_EQ(Codes(copy), Codes(source));
  // The copy shares the error objects by reference but has a parameters bag of its own.
  EXPECT_EQ(copy.GetFirst(), source.GetFirst());  // the same error objects
  EXPECT_NE(copy.GetParametersForPushedErrors(false), source.GetParametersForPushedErrors(false));

  // Flush drops the errors and the memory flag, and leaves the silence and the filter in place.
  // Each shared error then goes from two holders to one.
  source.Flush();
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_FALSE(source.FailedForMemory());
  EXPECT_TRUE(source.IsSilent());
  EXPECT_TRUE(source.IsErrorFiltered(kC));
  EXPECT_EQ(copy.GetFirst()->GetRefCount(), 1u);
  EXPECT_TRUE(copy.DebugDisplay());
  EXPECT_FALSE(source.DebugDisplay());
}

TEST(VErrorContext, BagFormRoundTrip) {
  VErrorContext context;
  const VString p1("a.txt");
  // The middle code has another component and a negative number, so both parts must survive the
  // trip through the bag.
  for (VError code : {kA, MakeVError(Tag("QzRT"), -10702), kC}) {
    VErrorBase* error = new VErrorBase(code);
    error->GetBag()->SetAttribute(VString("p1"), p1);
    context.PushError(error);
    error->Release();
  }
  VValueBag bag;
  EXPECT_EQ(context.SaveToBag(bag), VE_OK);
  ASSERT_NE(bag.GetElements(ErrorBagKeys::error), nullptr);
  EXPECT_EQ(bag.GetElements(ErrorBagKeys::error)->GetCount(), 3);

  VErrorContext loaded(false, true);
  EXPECT_EQ(loaded.LoadFromBag(bag), VE_OK);
  ASSERT_EQ(Codes(loaded), Codes(context));
  for (size_t i = 0; i < 3; ++i) {
    const VErrorBase* original = context.GetErrors()[i];
    const VErrorBase* copy = loaded.GetErrors()[i];
    // Loading builds new error objects, unlike copying a context, and each is held by the loaded
    // context alone.
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->GetTaskID(), original->GetTaskID());
    EXPECT_EQ(copy->GetRefCount(), 1u);
    VString value;
    EXPECT_TRUE(copy->GetBag()->GetAttribute(VString("p1"), value));
    EXPECT_EQ(Show(value), "a.txt");
  }
  EXPECT_TRUE(loaded.IsSilent());  // loading changes no flag

  // Pushed from the bag onto a stack, in order.
  VErrorTaskContext stack;
  stack.PushErrorsFromBag(bag);
  ASSERT_NE(stack.GetLastContext(), nullptr);
  EXPECT_EQ(Codes(*stack.GetLastContext()), Codes(context));
}

TEST(VErrorContext, JSONFormListsTheErrorsInOrder) {
  VErrorContext context;
  // Starts with a string to show that saving replaces the old content even when there are no
  // errors.
  VJSONValue value(VString("stale"));
  context.SaveToJSONArray(value);
  EXPECT_TRUE(value.IsUndefined());  // no errors: no array

  for (VError code : {kA, MakeVError(Tag("QzRT"), -10702)}) {
    VErrorBase* error = new VErrorBase(code);
    context.PushError(error);
    error->Release();
  }
  context.SaveToJSONArray(value);
  ASSERT_TRUE(value.IsArray());
  const VJSONArray* array = value.GetArray();
  ASSERT_EQ(array->GetCount(), 2u);
  EXPECT_EQ(array->GetRefCount(), 1u);  // held by the value alone
  const VJSONValue second = array->GetAt(1);
  ASSERT_TRUE(second.IsObject());
  EXPECT_EQ(second.GetObject()->GetProperty(VString("errCode")).GetNumber(), -10702.0);
  EXPECT_EQ(Show(second.GetObject()->GetProperty(VString("componentSignature")).GetStringRef()), "QzRT");
  EXPECT_EQ(array->GetAt(0).GetObject()->GetProperty(VString("errCode")).GetNumber(),
            static_cast<double>(NumberOfVError(kA)));
}

TEST(VErrorTaskContext, PopAndMergeAndFlush) {
  VErrorTaskContext stack;
  // The test keeps its own references to a and b until the end, which lets it push a a second time
  // after the first push has been merged.
  VErrorBase* a = new VErrorBase(kA);
  VErrorBase* b = new VErrorBase(kB);
  // Starts as true so that the check shows a refused push still writes the result.
  bool silent = true;
  EXPECT_FALSE(stack.PushError(nullptr, &silent));
  EXPECT_FALSE(silent);
  stack.MergeAndFlushLastContext(true);  // an empty stack: nothing
  EXPECT_TRUE(stack.IsEmpty());
  stack.PopContext();

  // Alone on the stack, the keeping top is copied below itself.
  stack.PushError(a);
  VErrorContext* top = stack.GetLastContext();
  // The copy with kA goes below, while the same context object stays on top, emptied. The argument
  // becomes the silence flag of the top.
  stack.MergeAndFlushLastContext(true);
  ASSERT_EQ(stack.GetContextsCount(), 2u);
  EXPECT_EQ(stack.GetLastContext(), top);
  EXPECT_TRUE(top->IsEmpty());
  EXPECT_TRUE(top->IsSilent());
  EXPECT_FALSE(stack.GetLastContext()->FailedForMemory());
  VErrorContext* bottom = nullptr;
  {
    VErrorContext all;
    // Gathers from the whole stack: the top is empty, so kA comes from the copy below.
    stack.GetErrors(all);
    EXPECT_EQ(Codes(all), std::vector<VError>{kA});
  }

  // With a context below, the top's errors merge into it.
  stack.PushError(b, &silent);
  EXPECT_TRUE(silent);
  // Moves kB into the bottom context behind kA, and the false takes the silence off the top again.
  stack.MergeAndFlushLastContext(false);
  EXPECT_FALSE(top->IsSilent());
  stack.PopContext();
  ASSERT_EQ(stack.GetContextsCount(), 1u);
  bottom = stack.GetLastContext();
  EXPECT_EQ(Codes(*bottom), (std::vector<VError>{kA, kB}));

  // A context that keeps nothing takes its errors with it.
  VErrorContext* scope = stack.PushNewContext(false, false);
  ASSERT_NE(scope, nullptr);
  // One reference belongs to the stack, the other to the caller, who gives it up through
  // RecycleContext.
  EXPECT_EQ(scope->GetRefCount(), 2u);
  stack.PushError(a);
  EXPECT_EQ(stack.GetLastError(), kA);
  stack.PopContext();
  // Must follow PopContext: while the stack still held the context it would have a second holder
  // and could not become the spare.
  stack.RecycleContext(scope);
  EXPECT_EQ(Codes(*stack.GetLastContext()), (std::vector<VError>{kA, kB}));
  EXPECT_EQ(stack.GetSpareContext(), scope);  // held by no one else: emptied for reuse
  EXPECT_TRUE(scope->IsEmpty());

  a->Release();
  b->Release();
}

TEST_F(VErrorScopes, BuildErrorStackListsEveryErrorBottomFirst) {
  _ThrowError(kA);
  StErrorContextInstaller errs;
  // On top of the scope's context, while kA lies in the bottom one, so the stack has to be walked
  // from the bottom up to give the expected order.
  _ThrowError(MakeVError(Tag("QzRT"), -10702));
  VValueBag bag;
  VErrorTaskContext::BuildErrorStack(bag);
  const VBagArray* elements = bag.GetElements(VString("__ERROR"));
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->GetCount(), 2);
  struct Expected {
    const char* message;
    const char* component;
    int32_t number;
  } expected[] = {// the library's own text needs the path, which this error lacks
                  {"Error code: 600 (qorv)", "qorv", 600},
                  {"Error code: -10702 (QzRT)", "QzRT", -10702}};
  for (size_t i = 0; i < 2; ++i) {
    // GetNth counts from 1, so index 0 asks for element 1.
    const VValueBag* element = elements->GetNth(static_cast<int>(i) + 1);
    VString text;
    EXPECT_TRUE(element->GetAttribute(VString("message"), text));
    EXPECT_EQ(Show(text), expected[i].message);
    EXPECT_TRUE(element->GetAttribute(VString("componentSignature"), text));
    EXPECT_EQ(Show(text), expected[i].component);
    VLong number;
    EXPECT_TRUE(element->GetAttribute(VString("errCode"), number));
    EXPECT_EQ(number.Get(), expected[i].number);
  }
  // The errors stay where they were.
  EXPECT_EQ(errs.GetContext()->GetErrorsCount(), 1u);
  // The bag holds a description of the error and no reference to it.
  EXPECT_EQ(errs.GetContext()->GetLast()->GetRefCount(), 1u);
}

TEST(VErrorScopesThreads, ScopesOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::atomic<int> failures{0};
  testing::RunOnTasks(kThreads, [&failures](int t) {
    // Codes run from 10000 to 10007, one for each task, so an error that strayed onto another
    // task's stack would show up in the comparison below.
    const VError own = MakeVError(kCOMPONENT_QORV, 10000 + t);
    for (int i = 0; i < 200; ++i) {
      StErrorContextInstaller outer;
      {
        StErrorContextInstaller expected(own, 0);
        _ThrowError(own);
        _ThrowError(kB);
        // Both errors are still in the scope: own matched the filter and ended the keeping, and kB
        // followed silently. They are dropped together, so outer receives nothing from here.
        if (expected.GetContext()->GetErrorsCount() != 2) ++failures;
      }
      {
        StErrorContextInstaller kept(true, true);
        _ThrowError(own);
      }
      // Exactly one error is left, the one the kept scope passed down.
      if (Codes(*outer.GetContext()) != std::vector<VError>{own}) ++failures;
    }
    // The first round's outer scope leaves a bottom context behind and the later rounds merge into
    // it, so the count stays at 1 after 200 rounds.
    if (VTask::GetErrorContext(false)->GetContextsCount() != 1) ++failures;
  });
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace qorv
