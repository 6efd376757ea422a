/*
 * Sorts several parallel arrays as one table. The quicksort in sorting::QuickSortPositions works
 * on positions alone and calls back here: a comparison asks the criteria in list order until one
 * is not equal, and an exchange goes to every object of the null-terminated list, so that rows
 * stay together. The storage addresses are fetched once and stay locked until the sort ends.
 */
#include "values/ISortable.h"

#include "memory_strings/VMemory.h"

namespace qorv {

void ISortable::MultiCriteriaSwap(ISortable** inList, uint8_t** inData, int inA, int inB) {
  for (int k = 0; inList[k] != nullptr; ++k) inList[k]->SwapElements(inData[k], inA, inB);
}

CompareResult ISortable::MultiCriteriaCompare(ISortable** inList, uint8_t** inData, const uint8_t* inDescending,
                                              int inCriteriaCount, int inA, int inB) {
  for (int k = 0; k < inCriteriaCount; ++k) {
    const CompareResult result = inList[k]->CompareElements(inData[k], inA, inB);
    if (result == CR_EQUAL) continue;
    // Reversed, anything but "bigger" counts as bigger: -1000 too.
    if (inDescending[k] != 0) return result == CR_BIGGER ? CR_SMALLER : CR_BIGGER;
    return result;
  }
  return CR_EQUAL;
}

void ISortable::MultiCriteriaQSort(ISortable** inList, const uint8_t* inDescending, int inCriteriaCount, int inFirst,
                                   int inLast) {
  if (inLast - inFirst < 1) return;
  int count = 0;
  while (inList[count] != nullptr) ++count;
  uint8_t** data = static_cast<uint8_t**>(VMemory::NewPtr(sizeof(uint8_t*) * static_cast<size_t>(count), Tag("sort")));
  // Nothing is locked yet, so leaving here only means that the order stays as it was.
  if (data == nullptr) return;
  for (int k = 0; k < count; ++k) data[k] = inList[k]->LockAndGetData();
  auto compare = [&](int inA, int inB) {
    return MultiCriteriaCompare(inList, data, inDescending, inCriteriaCount, inA, inB);
  };
  // -1000 is below 1 but not at least 0: the left scan passes such an element, the right scan
  // stops at it.
  sorting::QuickSortPositions(
      inFirst, inLast, [&](int i, int p) { return compare(i, p) < 1; }, [&](int j, int p) { return compare(j, p) >= 0; },
      [&](int i, int b) { return compare(i, b) == CR_BIGGER; },
      [&](int a, int b) { MultiCriteriaSwap(inList, data, a, b); });
  for (int k = 0; k < count; ++k) inList[k]->UnlockData();
  VMemory::DisposePtr(data);
}

}  // namespace qorv
