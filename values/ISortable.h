#pragma once
// In-place sorting by position: ISortable gives an engine a block of element
// storage and two operations on it (exchange and compare two positions from
// 0). MultiCriteriaQSort sorts a list of such objects together, criterion by
// criterion, applying every exchange to all of them; QSort sorts a plain
// array of numbers. Both run the same unstable, non-recursive quicksort,
// with a selection pass for ranges of two to nine elements; neither
// allocates beyond the multi-criteria engine's table of storage addresses.

#include <cstdint>

#include "memory_strings/QorvAPI.h"
#include "memory_strings/VTypes.h"

QORV_API_BEGIN
namespace qorv {

class ISortable {
 public:
  virtual ~ISortable() = default;

  // The element storage, held until UnlockData.
  virtual uint8_t* LockAndGetData() const { return nullptr; }
  virtual void UnlockData() const {}
  virtual void SwapElements(uint8_t* inData, int inA, int inB) = 0;
  // -1, 0, 1, or -1000 for elements that cannot be ordered.
  virtual CompareResult CompareElements(uint8_t* inData, int inA, int inB) = 0;

  // Sorts positions inFirst..inLast (both included) of every object of the
  // null-terminated list; the first inCriteriaCount objects decide, each
  // reversed when its descending flag is set, the others follow.
  static void MultiCriteriaQSort(ISortable** inList, const uint8_t* inDescending, int inCriteriaCount, int inFirst,
                                 int inLast);
  static void MultiCriteriaSwap(ISortable** inList, uint8_t** inData, int inA, int inB);
  static CompareResult MultiCriteriaCompare(ISortable** inList, uint8_t** inData, const uint8_t* inDescending,
                                            int inCriteriaCount, int inA, int inB);
};

namespace sorting {

// The engine over positions inFirst..inLast. inPivotLeft(i, p): element i
// belongs left of the pivot at p (ascending: i <= p); inPivotRight(j, p):
// element j belongs right of it (ascending: j >= p); inBigger(i, j): i goes
// after j; inSwap(i, j) exchanges.
template <class PivotLeft, class PivotRight, class Bigger, class Swap>
void QuickSortPositions(int inFirst, int inLast, PivotLeft inPivotLeft, PivotRight inPivotRight, Bigger inBigger,
                        Swap inSwap) {
  if (inLast - inFirst < 1) return;
  if (inLast - inFirst < 9) {
    // The biggest (the first of equal biggest ones) moves to the end of the
    // shrinking range.
    for (int k = inLast; k > inFirst; --k) {
      int best = inFirst;
      for (int i = inFirst + 1; i <= k; ++i)
        if (inBigger(i, best)) best = i;
      inSwap(best, k);
    }
    return;
  }
  // The larger part of each partition waits while the smaller one is
  // sorted, so at most log2 of the count ranges ever wait.
  struct Range {
    int fLow, fHigh;
  } pending[32];
  int waiting = 0;
  int low = inFirst, high = inLast;
  for (;;) {
    inSwap(low + (high - low + 1) / 2, low);
    int i = low, j = high + 1;
    for (;;) {
      do ++i;
      while (i <= high && inPivotLeft(i, low));
      do --j;
      while (j > low && inPivotRight(j, low));
      if (j < i) break;
      inSwap(i, j);
    }
    inSwap(low, j);
    // Left part low..j-1, right part i..high; what lies between equals the
    // pivot.
    if (j - 1 - low < high - i) {
      if (i < high) pending[waiting++] = {i, high};
      if (low + 1 < j) {
        high = j - 1;
        continue;
      }
    } else {
      if (low + 1 < j) pending[waiting++] = {low, j - 1};
      if (i < high) {
        low = i;
        continue;
      }
    }
    if (waiting == 0) return;
    --waiting;
    low = pending[waiting].fLow;
    high = pending[waiting].fHigh;
  }
}

}  // namespace sorting

// Sorts inCount numbers in place, ascending, or descending with the flag,
// by the type's own < and >.
template <class T>
void QSort(T* ioData, int inCount, bool inDescending) {
  if (inDescending)
    sorting::QuickSortPositions(
        0, inCount - 1, [ioData](int i, int p) { return ioData[i] >= ioData[p]; },
        [ioData](int j, int p) { return ioData[j] <= ioData[p]; }, [ioData](int i, int b) { return ioData[i] < ioData[b]; },
        [ioData](int a, int b) {
          T kept = ioData[a];
          ioData[a] = ioData[b];
          ioData[b] = kept;
        });
  else
    sorting::QuickSortPositions(
        0, inCount - 1, [ioData](int i, int p) { return ioData[i] <= ioData[p]; },
        [ioData](int j, int p) { return ioData[j] >= ioData[p]; }, [ioData](int i, int b) { return ioData[i] > ioData[b]; },
        [ioData](int a, int b) {
          T kept = ioData[a];
          ioData[a] = ioData[b];
          ioData[b] = kept;
        });
}

}  // namespace qorv
QORV_API_END
