/*
 * Counts references atomically, so that exactly one thread sees the count go from 1 to 0 and
 * destroys the object.
 */
#include "memory_strings/IRefCountable.h"

namespace qorv {

uint32_t IRefCountable::Retain(const char*) const {
  return fRefCount.fetch_add(1, std::memory_order_seq_cst) + 1;
}

uint32_t IRefCountable::Release(const char*) const {
  uint32_t previous = fRefCount.fetch_sub(1, std::memory_order_seq_cst);
  if (previous == 1) {
    const_cast<IRefCountable*>(this)->DoOnRefCountZero();
    return 0;
  }
  return previous - 1;
}

bool IRefCountable::RetainIfAlive() const {
  uint32_t count = fRefCount.load(std::memory_order_seq_cst);
  // A failed exchange reloads count, so the loop retries with the current value and gives up at 0.
  while (count != 0)
    if (fRefCount.compare_exchange_weak(count, count + 1, std::memory_order_seq_cst)) return true;
  return false;
}

void IRefCountable::DoOnRefCountZero() { delete this; }

}  // namespace qorv
