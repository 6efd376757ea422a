/*
 * Checks what concrete value types inherit from their base classes: registration of kinds, null
 * and dirty flags, derived comparisons, default conversions and JSON handling. The small
 * subclasses here override only a few methods, so the results mostly come from the base code. A
 * descriptor registers its kind when constructed and removes it when destroyed, so the tests hold
 * descriptors as locals and give those that must coexist different kinds. The JSON error counts
 * and the debug dump also depend on shared state, namely the current task's error list and the
 * process object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "app/VProcess.h"
#include "json/VJSONArray.h"
#include "json/VJSONObject.h"
#include "json/VJSONValue.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "tests/runtime/TestProcess.h"
#include "values/VEmpty.h"
#include "values/VValueMultiple.h"
#include "values/VValueSingle.h"

using namespace qorv;

namespace {

// A scalar that counts the flag hooks and holds one double.
class Probe : public VValueSingle {
 public:
  Probe() = default;
  Probe* Clone() const override { return new Probe(*this); }
  // With a NaN on either side both tests fail and the answer is CR_EQUAL.
  CompareResult CompareTo(const VValueSingle& inValue, bool) const override {
    double other = inValue.GetReal();
    return fReal < other ? CR_SMALLER : (fReal > other ? CR_BIGGER : CR_EQUAL);
  }
  double GetReal() const override { return fReal; }
  void FromReal(double inReal) override { fReal = inReal; }
  // Clears the bit directly instead of calling SetDirty, so DoDirtyChanged does not run and the
  // counters are still zero when a test starts counting.
  void MakeClean() { fFlags &= ~kDirtyFlag; }

  int fNullChanges = 0;
  int fDirtyChanges = 0;
  double fReal = 0;

 protected:
  void DoNullChanged() override { ++fNullChanges; }
  void DoDirtyChanged() override { ++fDirtyChanges; }
};

// Keeps kKind registered for as long as the object lives. The kind is a template parameter so that
// a test can pick one that nothing else uses.
template <ValueKind kKind>
class ProbeInfo : public VValueInfo {
 public:
  ProbeInfo() : VValueInfo(kKind, kKind) {}
  VValue* Generate() const override { return new Probe; }
  VValue* Generate(VBlob*) const override { return new Probe; }
  VValue* LoadFromPtr(const void*, bool) const override { return new Probe; }
  void* ByteSwapPtr(void* inData, bool) const override { return inData; }
};

// An array that stores reals only: narrower setters must reach FromReal.
class RealArray : public VValueMultiple {
 public:
  int32_t GetCount() const override { return 5; }
  // Only records the call, without checking the index against GetCount, so a test can see which
  // value and position the base class passed on.
  void FromReal(double inValue, int32_t inIndex) override {
    fLastValue = inValue;
    fLastIndex = inIndex;
  }
  double fLastValue = -1;
  int32_t fLastIndex = 0;
};

}  // namespace

TEST(ValueRegistry, StringKindIsRegisteredAtStartUp) {
  // Registration by static objects must survive the link.
  EXPECT_EQ(VValue::ValueInfoFromValueKind(VK_STRING), &VString::sInfo);
  std::unique_ptr<VValue> value(VValue::NewValueFromValueKind(VK_STRING));
  ASSERT_NE(value, nullptr);
  ASSERT_NE(value->IsVValueSingle(), nullptr);
  EXPECT_EQ(value->GetValueInfo(), &VString::sInfo);
  // A fresh string is empty but not null, unlike the value made by the generic descriptor.
  EXPECT_FALSE(value->IsNull());
}

TEST(ValueRegistry, UnknownKindsGiveNothing) {
  // Having a named constant is not enough: VK_IMAGE has no descriptor here either.
  for (ValueKind kind : {ValueKind(7), VK_IMAGE, ValueKind(106), ValueKind(4242)}) {
    EXPECT_EQ(VValue::ValueInfoFromValueKind(kind), nullptr) << kind;
    EXPECT_EQ(VValue::NewValueFromValueKind(kind), nullptr) << kind;
  }
}

TEST(ValueRegistry, LastRegisteredWinsAndEitherDescriptorUnregistersTheKind) {
  constexpr ValueKind kKind = 4000;
  auto first = std::make_unique<ProbeInfo<kKind>>();
  EXPECT_EQ(VValue::ValueInfoFromValueKind(kKind), first.get());
  // Registering a kind again replaces the entry, although the first descriptor is still alive.
  auto second = std::make_unique<ProbeInfo<kKind>>();
  EXPECT_EQ(VValue::ValueInfoFromValueKind(kKind), second.get());
  // Removal goes by kind, not by descriptor: destroying the first also drops the entry that
  // pointed to the second, and the lookup finds nothing even though the second still exists.
  first.reset();
  EXPECT_EQ(VValue::ValueInfoFromValueKind(kKind), nullptr);
  second.reset();  // the kind is already gone: nothing happens
  EXPECT_EQ(VValue::ValueInfoFromValueKind(kKind), nullptr);
}

TEST(ValueRegistry, GenericDescriptorMakesEmptyValues) {
  Probe probe;
  // The qualified call bypasses virtual dispatch to reach the root's own descriptor, the one
  // registered under VK_UNDEFINED.
  const VValueInfo* generic = probe.VValue::GetValueInfo();
  EXPECT_EQ(generic->GetKind(), VK_UNDEFINED);
  EXPECT_EQ(VValue::ValueInfoFromValueKind(VK_UNDEFINED), generic);
  std::unique_ptr<VValue> empty(generic->Generate());
  EXPECT_TRUE(empty->IsNull());
  EXPECT_TRUE(empty->IsDirty());
  EXPECT_EQ(empty->IsVValueSingle()->CompareTo(probe), CR_UNRELEVANT);
}

TEST(ValueFlags, SetNullCallsTheHooksOnlyOnChange) {
  Probe probe;
  probe.MakeClean();
  // Becoming null also marks the value dirty, so one call fires both hooks.
  probe.SetNull(true);
  EXPECT_TRUE(probe.IsNull());
  EXPECT_TRUE(probe.IsDirty());
  EXPECT_EQ(probe.fNullChanges, 1);
  EXPECT_EQ(probe.fDirtyChanges, 1);

  probe.SetNull(true);  // no change: no hook
  EXPECT_EQ(probe.fNullChanges, 1);
  EXPECT_EQ(probe.fDirtyChanges, 1);

  probe.SetNull(false);  // already dirty: only the null hook
  EXPECT_FALSE(probe.IsNull());
  EXPECT_EQ(probe.fNullChanges, 2);
  EXPECT_EQ(probe.fDirtyChanges, 1);

  // The first call changes the flag and fires the hook, the second finds it already clear, so the
  // count goes from 1 to 2 and not to 3.
  probe.SetDirty(false);
  probe.SetDirty(false);
  EXPECT_FALSE(probe.IsDirty());
  EXPECT_EQ(probe.fDirtyChanges, 2);
}

TEST(ValueCompare, InvertCompResult) {
  struct Case {
    // Swapping the operands turns smaller into bigger and back. Equal and unrelevant have no
    // direction and stay as they are.
    CompareResult in, out;
  } cases[] = {{CR_SMALLER, CR_BIGGER}, {CR_BIGGER, CR_SMALLER}, {CR_EQUAL, CR_EQUAL}, {CR_UNRELEVANT, CR_UNRELEVANT}};
  for (const Case& c : cases) EXPECT_EQ(VValue::InvertCompResult(c.in), c.out) << c.in;
}

TEST(ValueCompare, BaseSameKindComparisonsDeriveFromTheirPrimaries) {
  // A value that only knows how to compare with a flat form: the swapped
  // and derived variants must follow from it.
  class PtrProbe : public Probe {
   public:
    CompareResult CompareToSameKindPtr(const void*, bool) const override { return CR_SMALLER; }
    // Deliberately the opposite of the plain answer, so that a derived method calling the wrong
    // primary would give a visibly wrong result.
    CompareResult CompareToSameKindPtrWithOptions(const void*, const VCompareOptions&) const override {
      return CR_BIGGER;
    }
  } value;
  VCompareOptions options;
  // The null pointers are harmless because the overrides above ignore them. The swapped forms
  // invert the primary's answer, while the beginning test returns it unchanged and the equality
  // tests accept only CR_EQUAL.
  EXPECT_EQ(value.Swap_CompareToSameKindPtr(nullptr), CR_BIGGER);
  EXPECT_EQ(value.Swap_CompareToSameKindPtr_Like(nullptr), CR_BIGGER);
  EXPECT_EQ(value.IsTheBeginingToSameKindPtr(nullptr), CR_SMALLER);
  EXPECT_FALSE(value.EqualToSameKindPtr(nullptr));
  EXPECT_EQ(value.Swap_CompareToSameKindPtrWithOptions(nullptr, options), CR_SMALLER);
  EXPECT_FALSE(value.EqualToSameKindPtrWithOptions(nullptr, options));
  // The base version takes nothing over and says so by returning false, even for a value of the
  // same class.
  EXPECT_FALSE(value.FromValueSameKind(&value));
}

TEST(ValueJSON, RootRaisesUnimplementedScalarsOnlyReturnIt) {
  // Errors left on the task by earlier code would spoil the counts below.
  VTask::GetCurrent()->FlushErrors();
  RealArray array;
  // Starts as JSON null, so that finding it undefined afterwards proves the failing call wrote to
  // it.
  VJSONValue json(JSON_null);
  VString text;
  EXPECT_EQ(array.GetJSONValue(json), VE_UNIMPLEMENTED);
  EXPECT_TRUE(json.IsUndefined());
  EXPECT_EQ(array.FromJSONString(text), VE_UNIMPLEMENTED);
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 2u);
  EXPECT_EQ(VTask::GetCurrent()->GetLastError(), VE_UNIMPLEMENTED);

  VTask::GetCurrent()->FlushErrors();
  Probe probe;
  probe.fReal = 3;
  // The scalar base reports the same error code but leaves the task's error list alone, and it
  // sets the result to null where the root set it to undefined.
  EXPECT_EQ(probe.GetJSONValue(json), VE_UNIMPLEMENTED);
  EXPECT_TRUE(json.IsNull());
  EXPECT_EQ(probe.FromJSONValue(json), VE_UNIMPLEMENTED);
  EXPECT_EQ(VTask::GetCurrent()->CountErrors(), 0u);
}

TEST(ValueJSON, CompareOptionsReadOnlyJSONBooleans) {
  VCompareOptions options;
  EXPECT_FALSE(options.IsDiacritical());
  EXPECT_EQ(options.GetEpsilon(), 1e-6);
  // AdoptRef takes over the reference that new created. Retaining it once more would leak the
  // object.
  VRefPtr<VJSONObject> object = AdoptRef(new VJSONObject);

  // The number and the string must come before the real boolean: while the option still has its
  // default of false, a value wrongly accepted would show.
  object->SetProperty(VString("diacritical"), VJSONValue(1.0));
  options.FromJSON(object.Get());
  EXPECT_FALSE(options.IsDiacritical());
  object->SetProperty(VString("diacritical"), VJSONValue(VString("true")));
  options.FromJSON(object.Get());
  EXPECT_FALSE(options.IsDiacritical());
  object->SetProperty(VString("diacritical"), VJSONValue(true));
  options.FromJSON(object.Get());
  EXPECT_TRUE(options.IsDiacritical());

  VRefPtr<VJSONObject> written = AdoptRef(new VJSONObject);
  // The option is true at this point. Turning it off checks that false is written out as a
  // property and not left out.
  options.SetDiacritical(false);
  options.ToJSON(written.Get());
  EXPECT_EQ(written->GetProperty(VString("diacritical")).GetType(), JSON_false);
}

TEST(ValueJSON, ValueKindToJsonType) {
  struct Case {
    ValueKind kind;
    // JSON_true stands for the boolean type as a whole. VK_LONG gives JSON_null although it is
    // numeric; of the kinds listed, only VK_REAL maps to a number.
    int32_t type;
  } cases[] = {{VK_EMPTY, JSON_null}, {VK_BOOLEAN, JSON_true}, {VK_REAL, JSON_number}, {VK_TIME, JSON_date},
               {VK_STRING, JSON_string}, {VK_BLOB, JSON_null}, {VK_LONG, JSON_null}, {VK_BAG, JSON_null}};
  for (const Case& c : cases) EXPECT_EQ(VValueSingle::ValueKindToJsonType(c.kind), c.type) << c.kind;
}

TEST(ValueMultiple, NarrowSettersReachFromReal) {
  RealArray array;
  array.FromBoolean(true, 3);
  EXPECT_EQ(array.fLastValue, 1.0);
  EXPECT_EQ(array.fLastIndex, 3);
  array.FromByte(-7, 2);
  EXPECT_EQ(array.fLastValue, -7.0);
  // 1LL << 40 is 1099511627776, too large for 32 bits, so a detour through a narrower integer
  // setter would lose it. A double holds it exactly.
  array.FromLong8(1LL << 40, 1);
  EXPECT_EQ(array.fLastValue, static_cast<double>(1LL << 40));
  EXPECT_EQ(array.Clone(), nullptr);
  EXPECT_EQ(array.GetValueKind(), VK_UNDEFINED);
  Probe probe;
  EXPECT_EQ(array.CompareTo(probe, false, 1), CR_UNRELEVANT);
}

TEST(ValueSingle, ConvertToMakesTheKindOrNothing) {
  Probe probe;
  // Made null so that the converted text can show that the null state is carried over.
  probe.SetNull(true);
  EXPECT_EQ(probe.ConvertTo(4242), nullptr);
  // The caller owns the converted value, hence the unique_ptr.
  std::unique_ptr<VValueSingle> text(probe.ConvertTo(VK_STRING));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetValueInfo(), &VString::sInfo);
  EXPECT_TRUE(text->IsNull());
}

TEST(ValueSingle, BaseConversionsClearOrAnswerZero) {
  Probe probe;
  // Starts non-empty so that the clearing is visible. The base call empties the text without
  // making it null.
  VString text("x");
  probe.VValueSingle::GetString(text);
  EXPECT_EQ(text.GetLength(), 0);
  EXPECT_FALSE(text.IsNull());
  EXPECT_FALSE(probe.GetBoolean());
  EXPECT_EQ(probe.GetLong8(), 0);
  EXPECT_TRUE(probe.CanBeStreamed());
  EXPECT_TRUE(probe.FromXMLString(text));
}

// A value's debug text is its text in native UTF-16, cut to the room; before
// the process object exists nothing is written.
TEST(ValueSingle, DebugDumpWritesTheTextOnlyWhileTheProcessExists) {
  class Named : public Probe {
   public:
    void GetString(VString& outValue) const override { outValue.FromCString("twelve"); }
  } named;
  UniChar buffer[8] = {};
  // Passed by reference: on entry the room in bytes, on return the bytes written.
  int size = sizeof(buffer);
  {
    // Takes the process object away until the end of this block. The dump still names its encoding
    // but reports 0 bytes.
    qorv::testing::StNoProcess noProcess;
    EXPECT_EQ(named.DebugDump(reinterpret_cast<char*>(buffer), size), VTC_UTF_16);
    EXPECT_EQ(size, 0);
  }

  // 8 bytes hold four UTF-16 units of two bytes each, so "twelve" is cut to "twel".
  size = 8;  // room for four units
  EXPECT_EQ(named.DebugDump(reinterpret_cast<char*>(buffer), size), VTC_UTF_16);
  EXPECT_EQ(size, 8);
  EXPECT_TRUE(VString(buffer, 4, size_t{10}).EqualToStringRaw(VString("twel")));
  size = sizeof(buffer);
  // With 16 bytes of room all six units fit, giving 12 bytes with no terminator counted.
  EXPECT_EQ(named.DebugDump(reinterpret_cast<char*>(buffer), size), VTC_UTF_16);
  EXPECT_EQ(size, 12);
}

namespace {

// A scalar whose flat form is one D.
template <class D>
class Flat : public Probe {
 public:
  Flat() = default;
  explicit Flat(D inDatum) : fDatum(inDatum) {}
  // Uses memcpy because the datum may be unaligned. The swap flag is ignored, so the bytes must
  // already be in the processor's order. Returns the address just past the datum, as a reader of
  // consecutive values needs.
  const void* LoadFromPtr(const void* inData, bool) override {
    std::memcpy(&fDatum, inData, sizeof(D));
    SetNull(false);
    return static_cast<const char*>(inData) + sizeof(D);
  }
  D fDatum{};
};

}  // namespace

TEST(ValueRegistry, ScalarDescriptorsReadSwapAndCompareOneDatum) {
  // This registers kind 4002 until the end of the test. The three descriptors declared further
  // down live alongside it and so use kinds of their own.
  VValueInfo_scalar<Flat<int16_t>, 4002, int16_t> shorts;
  EXPECT_EQ(VValue::ValueInfoFromValueKind(4002), &shorts);
  EXPECT_EQ(shorts.GetSizeOfValueDataPtr(nullptr), 2u);
  EXPECT_EQ(shorts.GetAvgSpace(), 2u);

  std::unique_ptr<VValue> generated(VValue::NewValueFromValueKind(4002));
  ASSERT_NE(generated, nullptr);
  EXPECT_FALSE(generated->IsNull());
  EXPECT_TRUE(generated->IsDirty());

  // Flat forms have no padding: the datum may sit at an odd address.
  uint8_t bytes[8] = {0};
  int16_t datum = -300;
  std::memcpy(bytes + 1, &datum, 2);
  std::unique_ptr<VValue> loaded(shorts.LoadFromPtr(bytes + 1));
  EXPECT_EQ(static_cast<Flat<int16_t>*>(loaded.get())->fDatum, -300);
  // The swap returns the address past the datum: it starts at offset 1 and takes 2 bytes, hence
  // offset 3.
  EXPECT_EQ(shorts.ByteSwapPtr(bytes + 1, true), bytes + 3);
  // A little-endian processor stores 0xFED4 as D4 FE, so after the swap FE comes first.
  EXPECT_EQ(bytes[1], 0xFE);  // -300 is 0xFED4
  // For a single datum both directions reverse the same bytes, so the second call undoes the
  // first.
  shorts.ByteSwapPtr(bytes + 1, false);
  int16_t back = 0;
  std::memcpy(&back, bytes + 1, 2);
  EXPECT_EQ(back, -300);

  // plain is the answer expected with the last argument false, exact the one with it true. 1.0 and
  // 1.0000005 differ by 5e-7, within the tolerance of 1e-6, so they are equal in the plain
  // comparison and ordered in the exact one.
  struct Case {
    const char* name;
    const VValueInfo* info;
    double a, b;
    CompareResult plain, exact;
  };
  VValueInfo_scalar<Flat<char>, 4003, char> chars;
  VValueInfo_scalar<Flat<unsigned char>, 4004, unsigned char> bytesInfo;
  VValueInfo_scalar<Flat<double>, 4005, double> reals;
  const Case cases[] = {
      {"short", &shorts, -300, 7, CR_SMALLER, CR_SMALLER},
      {"char is signed", &chars, -1, 1, CR_SMALLER, CR_SMALLER},
      {"unsigned char", &bytesInfo, 255, 1, CR_BIGGER, CR_BIGGER},
      {"reals within 1e-6", &reals, 1.0, 1.0000005, CR_EQUAL, CR_SMALLER},
      {"reals apart", &reals, 2.0, 1.0, CR_BIGGER, CR_BIGGER},
      {"NaN orders below", &reals, NAN, 1.0, CR_SMALLER, CR_SMALLER},
  };
  for (const Case& c : cases) {
    uint8_t a[8], b[8];
    size_t size = c.info->GetSizeOfValueDataPtr(nullptr);
    // Stores the number as the descriptor's own type, chosen by size: 8 bytes for a double, 2 for
    // an int16_t, otherwise a single byte. Only these bytes of the buffer are set.
    auto put = [size](uint8_t* outBytes, double inValue) {
      if (size == 8) {
        std::memcpy(outBytes, &inValue, 8);
      } else if (size == 2) {
        auto v = static_cast<int16_t>(inValue);
        std::memcpy(outBytes, &v, 2);
      } else {
        // The step through int is needed because converting a negative double straight to an
        // unsigned type is undefined. -1 becomes 0xFF, the same byte as 255, and only the
        // descriptor's type decides how it is ordered.
        outBytes[0] = static_cast<uint8_t>(static_cast<int>(inValue));
      }
    };
    put(a, c.a);
    put(b, c.b);
    EXPECT_EQ(c.info->CompareTwoPtrToData(a, b, false), c.plain) << c.name;
    EXPECT_EQ(c.info->CompareTwoPtrToDataBegining(a, b, false), c.plain) << c.name;
    EXPECT_EQ(c.info->CompareTwoPtrToData_Like(a, b, true), c.exact) << c.name;
  }
  uint8_t one = 1, two = 2;
  EXPECT_EQ(bytesInfo.CompareTwoPtrToDataWithOptions(&two, &one, VCompareOptions()), CR_BIGGER);
}
