/*
 * Tests the two sorts of ISortable.h: MultiCriteriaQSort, which orders whole lists by comparing
 * and swapping through the ISortable interface, and QSort, which sorts plain number arrays. Probe
 * stands in for a sortable list and counts locks and unlocks; a second Probe filled with its own
 * positions follows along and shows where each element went. Beside the order of the result, the
 * tests pin down where equal elements end up and that the sorts return on values that have no
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "values/ISortable.h"

using namespace qorv;

namespace {

// A sortable list of numbers that records what the engine does to it.
class Probe : public ISortable {
 public:
  explicit Probe(std::vector<int> inValues) : fValues(std::move(inValues)) {}

  uint8_t* LockAndGetData() const override {
    ++fLocks;
    return reinterpret_cast<uint8_t*>(const_cast<int*>(fValues.data()));
  }
  void UnlockData() const override { ++fUnlocks; }
  // Checks that the engine hands back the pointer it got from LockAndGetData.
  void SwapElements(uint8_t* inData, int inA, int inB) override {
    EXPECT_EQ(inData, reinterpret_cast<uint8_t*>(fValues.data()));
    if (!fSwaps) return;
    std::swap(fValues[static_cast<size_t>(inA)], fValues[static_cast<size_t>(inB)]);
  }
  CompareResult CompareElements(uint8_t*, int inA, int inB) override {
    if (fUnordered) return CR_UNRELEVANT;
    const int a = fValues[static_cast<size_t>(inA)], b = fValues[static_cast<size_t>(inB)];
    return a < b ? CR_SMALLER : (a > b ? CR_BIGGER : CR_EQUAL);
  }

  std::vector<int> fValues;
  mutable int fLocks = 0, fUnlocks = 0;
  bool fSwaps = true;
  bool fUnordered = false;
};

std::vector<int> Positions(int inCount) {
  std::vector<int> positions(static_cast<size_t>(inCount));
  std::iota(positions.begin(), positions.end(), 0);
  return positions;
}

void SortOne(Probe& ioProbe, bool inDescending, int inFirst, int inLast) {
  // The null ends the list. Entries between the criteria and the null are followers: they are
  // swapped along but not compared.
  ISortable* list[] = {&ioProbe, nullptr};
  const uint8_t descending = inDescending ? 1 : 0;
  ISortable::MultiCriteriaQSort(list, &descending, 1, inFirst, inLast);
}

}  // namespace

// Positions count from 0 and both ends are included: 1 to 1 and 2 to 1 hold nothing to order and
// must not even lock the data, while 1 to 2 sorts the 2 and the 1 and leaves the 3 in front.
TEST(MultiCriteriaQSort, LeavesRangesOfOneElementAlone) {
  Probe probe({3, 2, 1});
  SortOne(probe, false, 1, 1);
  SortOne(probe, false, 2, 1);
  EXPECT_EQ(probe.fLocks, 0);
  EXPECT_EQ(probe.fValues, (std::vector<int>{3, 2, 1}));
  SortOne(probe, false, 1, 2);
  EXPECT_EQ(probe.fValues, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(probe.fLocks, 1);
  EXPECT_EQ(probe.fUnlocks, 1);
}

TEST(MultiCriteriaQSort, ExchangesEqualElementsByFixedPatterns) {
  // Ten equal elements: one partition, whose only exchange is that of the
  // first and the middle position.
  Probe equal(std::vector<int>(10, 7)), follower(Positions(10));
  ISortable* list[] = {&equal, &follower, nullptr};
  const uint8_t ascending[] = {0};
  ISortable::MultiCriteriaQSort(list, ascending, 1, 0, 9);
  EXPECT_EQ(follower.fValues, (std::vector<int>{5, 1, 2, 3, 4, 0, 6, 7, 8, 9}));

  // Nine: the selection pass, each round moving the first of the equal
  // biggest to the end of the shrinking range.
  Probe nine(std::vector<int>(9, 7)), nineFollower(Positions(9));
  ISortable* nineList[] = {&nine, &nineFollower, nullptr};
  ISortable::MultiCriteriaQSort(nineList, ascending, 1, 0, 8);
  // The first round swaps positions 0 and 8, the second 0 and 7, down to 0 and 1. Each number
  // brought to the front goes to the end of the next range, which leaves 1 to 8 in order and 0
  // last.
  EXPECT_EQ(nineFollower.fValues, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0}));
}

TEST(MultiCriteriaQSort, OrdersCriterionByCriterion) {
  Probe first({1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}), second({5, 3, 4, 9, 1, 2, 8, 6, 7, 0, 11, 10}),
      tag(Positions(12));
  ISortable* list[] = {&first, &second, &tag, nullptr};
  const uint8_t flags[] = {0, 1};  // second criterion descending
  ISortable::MultiCriteriaQSort(list, flags, 2, 0, 11);
  EXPECT_EQ(first.fValues, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(second.fValues, (std::vector<int>{10, 9, 6, 3, 2, 0, 11, 8, 7, 5, 4, 1}));
  // The follower kept its pairs.
  for (size_t i = 0; i < 12; ++i) {
    const size_t from = static_cast<size_t>(tag.fValues[i]);
    const std::vector<int> original = {5, 3, 4, 9, 1, 2, 8, 6, 7, 0, 11, 10};
    EXPECT_EQ(second.fValues[i], original[from]);
  }
}

TEST(MultiCriteriaQSort, SortsLikeTheStandardSort) {
  std::mt19937 random(4);
  for (int count : {2, 3, 9, 10, 11, 17, 100, 1000}) {
    for (bool descending : {false, true}) {
      std::vector<int> values(static_cast<size_t>(count));
      for (int& value : values) value = std::uniform_int_distribution<int>(0, count / 2)(random);
      Probe probe(values);
      SortOne(probe, descending, 0, count - 1);
      std::vector<int> expected = values;
      std::sort(expected.begin(), expected.end());
      if (descending) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(probe.fValues, expected) << count;
    }
  }
}

// The main point is that the sort returns when each comparison answers CR_UNRELEVANT. Five
// elements take the selection pass and forty the partition; swaps are off, so the values are bound
// to stay.
TEST(MultiCriteriaQSort, EndsOnElementsThatCannotBeOrdered) {
  for (bool descending : {false, true}) {
    for (int count : {5, 40}) {
      Probe probe(Positions(count));
      probe.fUnordered = true;
      probe.fSwaps = false;
      SortOne(probe, descending, 0, count - 1);
      EXPECT_EQ(probe.fValues, Positions(count));
    }
  }
}

TEST(QSort, SortsNumbersOfEveryKindBothWays) {
  std::mt19937 random(8);
  for (int count : {0, 1, 2, 9, 10, 33, 1000}) {
    std::vector<int> ints(static_cast<size_t>(count));
    for (int& value : ints) value = std::uniform_int_distribution<int>(-50, 50)(random);
    std::vector<double> reals(ints.begin(), ints.end());
    std::vector<long long> longs(ints.begin(), ints.end());
    std::vector<short> shorts(ints.begin(), ints.end());
    std::vector<char> chars(ints.begin(), ints.end());
    for (bool descending : {false, true}) {
      // Takes the vector by value, so each direction starts from the unsorted numbers. Count 0
      // passes whatever data() gives for an empty vector, so QSort must not touch it.
      auto check = [&](auto inValues) {
        auto expected = inValues;
        QSort(inValues.data(), count, descending);
        std::sort(expected.begin(), expected.end());
        if (descending) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(inValues, expected) << count;
      };
      check(ints);
      check(reals);
      check(longs);
      check(shorts);
      check(chars);
    }
  }
}

// NaN has no place in an order, so the test does not look at the sequence, just that no value is
// lost or doubled. For five elements the input is NaN, 4, 3, NaN, 1.
TEST(QSort, EndsOnNaNsKeepingEveryValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int count : {5, 12, 200}) {
    std::vector<double> values;
    for (int i = 0; i < count; ++i) values.push_back(i % 3 == 0 ? nan : count - i);
    for (bool descending : {false, true}) {
      std::vector<double> sorted = values;
      QSort(sorted.data(), count, descending);
      auto nans = [](const std::vector<double>& inValues) {
        return std::count_if(inValues.begin(), inValues.end(), [](double v) { return std::isnan(v); });
      };
      EXPECT_EQ(nans(sorted), nans(values));
      std::vector<double> a, b;
      // NaNs are taken out first because std::sort needs a consistent order and because NaN does
      // not equal itself, which would make the comparison of the vectors fail.
      std::copy_if(values.begin(), values.end(), std::back_inserter(a), [](double v) { return !std::isnan(v); });
      std::copy_if(sorted.begin(), sorted.end(), std::back_inserter(b), [](double v) { return !std::isnan(v); });
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b);
    }
  }
}
