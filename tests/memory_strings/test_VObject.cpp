/*
 * Tests intrusive reference counting, the holder built on it, and the debug hooks of the root
 * object class. An object starts with one count that belongs to its creator, and the release that
 * reaches zero deletes it. Counted records that deletion in an integer owned by the test, so
 * checks can still be made once the object is gone. The holder tests follow the same count through
 * copies, moves, adoption and reassignment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

using namespace qorv;

namespace {

// Counts its deletions so tests can tell exactly when the last release ran.
class Counted : public VObject, public IRefCountable {
 public:
  explicit Counted(int* ioDeleted) : fDeleted(ioDeleted) {}
  ~Counted() override { ++*fDeleted; }

 private:
  // Not owned. The integer must outlive the object, because the destructor writes through it.
  int* fDeleted;
};

class Derived : public Counted {
 public:
  using Counted::Counted;
};

}  // namespace

TEST(RefCount, RetainAndReleaseReturnNewCountAndDeleteAtZero) {
  int deleted = 0;
  Counted* object = new Counted(&deleted);
  EXPECT_EQ(object->GetRefCount(), 1u);
  EXPECT_EQ(object->Retain(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_EQ(deleted, 0);
  // This release deletes the object, so from here on only the test's own counter may be read.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(deleted, 1);
}

TEST(RefCount, ConcurrentRetainReleaseKeepsCountExact) {
  int deleted = 0;
  Counted* object = new Counted(&deleted);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([object] {
      // The creator's count is held throughout, so no thread can bring the count to zero. A lost
      // update would show as a final count other than 1.
      for (int i = 0; i < 10000; ++i) {
        object->Retain();
        object->Release();
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(object->GetRefCount(), 1u);
  object->Release();
  EXPECT_EQ(deleted, 1);
}

TEST(RefPtr, OwnsExactlyOneReference) {
  int deleted = 0;
  Counted* object = new Counted(&deleted);
  {
    VRefPtr<Counted> retained(object);  // retains
    EXPECT_EQ(object->GetRefCount(), 2u);
    VRefPtr<Counted> copy = retained;
    EXPECT_EQ(object->GetRefCount(), 3u);
    VRefPtr<Counted> moved = std::move(copy);
    // A move hands the reference over without touching the count, so the source must be empty or
    // the same reference would be released twice.
    EXPECT_FALSE(copy);
    EXPECT_EQ(object->GetRefCount(), 3u);
    moved = nullptr;
    EXPECT_EQ(object->GetRefCount(), 2u);
  }
  EXPECT_EQ(object->GetRefCount(), 1u);
  {
    // AdoptRef adds no count, so leaving this scope releases the last one and deletes the object.
    // A plain holder here would leave a count behind.
    VRefPtr<Counted> adopted = AdoptRef(object);  // takes over the creator's reference
    EXPECT_EQ(object->GetRefCount(), 1u);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(RefPtr, ReassigningReleasesThePreviousObjectAndSelfAssignmentIsHarmless) {
  int deletedA = 0, deletedB = 0;
  VRefPtr<Counted> holder = AdoptRef(new Counted(&deletedA));
  holder = AdoptRef(new Counted(&deletedB));
  EXPECT_EQ(deletedA, 1);
  VRefPtr<Counted>& self = holder;
  // With a count of 1, releasing the old object before retaining the new one would delete it here.
  holder = self;
  holder = std::move(self);
  EXPECT_EQ(deletedB, 0);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->GetRefCount(), 1u);
  VRefPtr<Counted> empty;  // destroying a null holder does nothing
}

TEST(RefPtr, ConvertsToBaseHolder) {
  int deleted = 0;
  VRefPtr<Derived> derived = AdoptRef(new Derived(&deleted));
  VRefPtr<Counted> base = derived;
  EXPECT_EQ(derived->GetRefCount(), 2u);
  // The base holder still has its own count, so the object goes only when that one is cleared too.
  derived = nullptr;
  base = nullptr;
  EXPECT_EQ(deleted, 1);
}

TEST(VObjectDebug, RootDumpsNothingAndHasNoClassName) {
  VObject object;
  VString dump("previous");
  object.DebugDump(dump);
  EXPECT_EQ(dump.GetLength(), 0);
  VString name("previous");
  object.DebugGetClassName(name);
  EXPECT_EQ(name.GetLength(), 0);
}

TEST(VObjectDebug, DumpDecodesTheBytesInTheirCharset) {
  class Dumper : public VObject {
   public:
    CharSet DebugDump(char* ioBuffer, int& ioSize) const override {
      const char text[] = "caf\xC3\xA9";
      std::memcpy(ioBuffer, text, sizeof(text) - 1);
      ioSize = sizeof(text) - 1;
      return VTC_UTF_8;
    }
  } dumper;
  VString dump;
  // The override hides the string overload, hence the qualified call. That overload gets its bytes
  // from the override: five bytes of UTF-8, which decode to four units.
  dumper.VObject::DebugDump(dump);
  EXPECT_TRUE(dump.EqualToStringRaw(VString("caf\xC3\xA9")));
  EXPECT_EQ(dump.GetLength(), 4);
}
