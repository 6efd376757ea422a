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

void IRefCountable::DoOnRefCountZero() { delete this; }

}  // namespace qorv
