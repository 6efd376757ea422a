#pragma once
// Process-wide spin lock on a 32-bit word: the top bit set means held, the
// lower 31 bits belong to whoever owns the word and change only while it is
// held. Taking and releasing go
// through two function pointers so that the waiting strategy can be chosen
// once at start-up.

#include <atomic>
#include <cstdint>

#include "memory_strings/QorvAPI.h"

// The thread checker sees no ordering in assembly: it gets the atomic call.
#if defined(__SANITIZE_THREAD__)
#define QORV_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QORV_THREAD_CHECKER 1
#endif
#endif

QORV_API_BEGIN
namespace qorv {

class VJSONValue;
class VString;

using SpinLockWord = std::atomic<uint32_t>;

class SpinLock {
 public:
  using Function = void (*)(SpinLockWord* ioWord);

  static constexpr uint32_t kHeldBit = 0x80000000u;

  // A function pointer that is read and written atomically, so that a
  // thread inside a lock never races with the one setting the strategy.
  class Pointer {
   public:
    constexpr explicit Pointer(Function inFunction) : fFunction(inFunction) {}
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;
    Pointer& operator=(Function inFunction) {
      fFunction.store(inFunction, std::memory_order_relaxed);
      return *this;
    }
    Function Get() const { return fFunction.load(std::memory_order_relaxed); }
    void operator()(SpinLockWord* ioWord) const { Get()(ioWord); }

   private:
    std::atomic<Function> fFunction;
  };

  // Takes the word, waiting as the current strategy says.
  static Pointer Lock;
  // Releases the word.
  static Pointer Unlock;

  // The three strategies.
  // Up to maximum-spins attempts, then yields before every further attempt.
  static void MaxSpinsThenLoopYields(SpinLockWord* ioWord);
  // Passes of maximum-spins attempts, each failed pass followed by a yield
  // and one more attempt.
  static void LoopMaxSpinsAndYields(SpinLockWord* ioWord);
  // One attempt, then yields, then sleeps a millisecond between attempts.
  static void AlwaysSleep(SpinLockWord* ioWord);

  // The release: clears the held bit, with release order. The lower bits
  // are left as they are.
  static void Release(SpinLockWord* ioWord);

  static int32_t GetMaxSpins() { return sMaxSpins.load(std::memory_order_relaxed); }
  static bool GetYieldAfterCheckEvent() { return sYieldAfterCheckEvent.load(std::memory_order_relaxed); }

  // Reads the settings file next to the executable, once, while the
  // process has a single task.
  static void Configure();

  // Applies the settings read from the file. Each argument is null when its
  // property is missing or of another kind. A mode matching none of the
  // three names changes neither function; the spin count is truncated
  // toward zero and saturated to 32 bits.
  static void ApplySettings(const VString* inMode, const double* inMaxSpins, const bool* inYieldAfterCheckEvent);
  // The same from the file's content: nothing unless it is an object; each
  // property counts only with its kind ("mode" a string, "maxSpins" a
  // number, "yieldAfterCheckEvent" a boolean).
  static void ApplySettings(const VJSONValue& inSettings);

 private:
  // One attempt: true when the word was free and is now held.
  static bool TryLock(SpinLockWord* ioWord) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(QORV_THREAD_CHECKER)
    // One bit-test-and-set: inlined in a loop, the fetch-or otherwise
    // becomes a compare-and-swap loop, which fails again and again while
    // other processors write the word.
    bool wasHeld;
    asm volatile("lock btsl $31, %0" : "+m"(*reinterpret_cast<uint32_t*>(ioWord)), "=@ccc"(wasHeld) : : "memory");
    return !wasHeld;
#else
    return (ioWord->fetch_or(kHeldBit, std::memory_order_acq_rel) & kHeldBit) == 0;
#endif
  }
  // A spinning attempt first looks without writing, so that waiters do not
  // keep pulling the word's cache line away from its holder.
  static bool SpinAttempt(SpinLockWord* ioWord) {
    return (ioWord->load(std::memory_order_relaxed) & kHeldBit) == 0 && TryLock(ioWord);
  }

  static std::atomic<int32_t> sMaxSpins;
  static std::atomic<bool> sYieldAfterCheckEvent;
};

}  // namespace qorv
QORV_API_END
