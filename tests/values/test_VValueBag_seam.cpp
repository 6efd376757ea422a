/*
 * Checks that a bag files attributes under case-sensitive names, replaces a value set twice,
 * converts stored values into the kind the reader passes in, and copies its values when it is
 * itself copied.
 */
#include <gtest/gtest.h>

#include "memory_strings/VString.h"
#include "values/VValueBag.h"

using namespace qorv;

namespace {

// A number that reads and writes its text, to watch conversions.
class Counter : public VValueSingle {
 public:
  explicit Counter(int64_t inValue = 0) : fValue(inValue) {}
  Counter* Clone() const override { return new Counter(fValue); }
  CompareResult CompareTo(const VValueSingle&, bool) const override { return CR_UNRELEVANT; }
  void GetString(VString& outValue) const override { outValue.FromLong8(fValue); }
  void FromString(const VString& inValue) override { fValue = inValue.GetLong8(); }
  void GetValue(VValueSingle& outValue) const override { outValue.FromLong8(fValue); }
  void FromLong8(int64_t inValue) override { fValue = inValue; }
  int64_t fValue;
};

}  // namespace

TEST(VValueBagSeam, AttributesAreSetReadAndRemovedByName) {
  VValueBag* bag = new VValueBag;
  EXPECT_EQ(bag->GetRefCount(), 1u);
  EXPECT_TRUE(bag->IsEmpty());

  bag->SetAttribute(VString("count"), VString("12"));
  bag->SetAttribute(VString("Count"), Counter(5));  // names keep their case
  // Same spelling as the first call, so this replaces "12"; "Count" is a second entry, which makes
  // two.
  bag->SetAttribute(VString("count"), VString("13"));
  EXPECT_EQ(bag->GetAttributesCount(), 2u);

  // Read into the wanted kind through the stored value's conversions.
  Counter number(-1);
  EXPECT_TRUE(bag->GetAttribute(VString("count"), number));
  EXPECT_EQ(number.fValue, 13);
  VString text("untouched");
  EXPECT_TRUE(bag->GetAttribute(VString("Count"), text));
  EXPECT_EQ(text.GetLong(), 5);
  // A miss leaves the output alone, so text still holds the 5 from the read before.
  EXPECT_FALSE(bag->GetAttribute(VString("missing"), text));
  EXPECT_EQ(text.GetLong(), 5);

  // This form lends the stored value: the bag keeps it, so the test does not release it.
  const VValueSingle* stored = bag->GetAttribute(VString("count"));
  ASSERT_NE(stored, nullptr);
  stored->GetString(text);
  EXPECT_TRUE(text.EqualToStringRaw(VString("13")));
  EXPECT_EQ(bag->GetAttribute(VString("COUNT")), nullptr);

  // A copy owns copies of the values.
  VValueBag* copy = new VValueBag(*bag);
  // The copy starts with its own count of one, so each bag needs its own Release below.
  EXPECT_EQ(copy->GetRefCount(), 1u);
  EXPECT_TRUE(bag->RemoveAttribute(VString("count")));
  EXPECT_FALSE(bag->RemoveAttribute(VString("count")));
  EXPECT_EQ(bag->GetAttributesCount(), 1u);
  ASSERT_NE(copy->GetAttribute(VString("count")), nullptr);
  EXPECT_EQ(copy->GetAttributesCount(), 2u);

  copy->Release();
  bag->Release();
}
