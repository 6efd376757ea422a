/*
 * Follows a progress state from a source indicator to one that mirrors it. GetProgressInfo fills a
 * state relative to the previous one, Shipped passes it through a bag as a peer would receive it,
 * and UpdateFromRemoteInfo applies it to the mirror. The first tests pin down the flags, the bag
 * form, the opening and ending of mirrored levels, and the abort. The last drives random steps
 * through MirrorHarness while two threads read the mirror, comparing it with the source after the
 * states that are shipped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/VProgressIndicator.h"
#include "runtime/VProgressManager.h"
#include "runtime/VRemoteProgressSessionInfo.h"
#include "tests/runtime/ProgressTestSupport.h"
#include "tests/runtime/TaskTestSupport.h"
#include "values/VLong.h"
#include "values/VValueBag.h"

namespace qorv {
namespace {

using testing::FiguresOfBag;
using testing::FiguresOfElements;
using testing::LevelFigures;
using testing::ProgressManagerScope;
using testing::TextOf;

// The levels of an indicator, outermost first, from its bag form.
std::vector<LevelFigures> LevelsOf(VProgressIndicator& inIndicator) {
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  inIndicator.SaveInfoToBag(*bag);
  return FiguresOfElements(*bag, StaticKey("SessionInfo"));
}

// A state as it reaches the peer: written to a bag and read back.
VRemoteProgressSessionInfo Shipped(const VRemoteProgressSessionInfo& inState,
                                   const VRemoteProgressSessionInfo* inPrevious) {
  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  VString kind;
  inState.SaveToBag(*bag, kind, inPrevious);
  EXPECT_EQ(TextOf(kind), "DistantSessionInfo");
  // Starts from a fresh object, so that only what the bag carried can appear in the result.
  VRemoteProgressSessionInfo received;
  received.LoadFromBag(*bag);
  return received;
}

TEST(VRemoteProgressSession, NothingIsProducedTwiceWithoutAChange) {
  VRefPtr<VProgressIndicator> source = AdoptRef(new VProgressIndicator);
  source->BeginSession(10, VString("a"));
  VRemoteProgressSessionInfo first;
  ASSERT_TRUE(source->GetProgressInfo(first, nullptr));
  // Bit 0x80 stands for the whole stack and 0x40 for the current level alone. With no previous
  // state the stack is sent: 0xBF has 0x80 set and 0x40 clear. After a mere change of value it is
  // the reverse, 0x4F.
  EXPECT_EQ(first.fFlags, 0xBFu) << "every field and the whole stack";
  VRemoteProgressSessionInfo second;
  EXPECT_FALSE(source->GetProgressInfo(second, &first));
  source->Progress(4);
  ASSERT_TRUE(source->GetProgressInfo(second, &first));
  EXPECT_EQ(second.fFlags, 0x4Fu) << "the counts and the current level alone";
  ASSERT_EQ(second.fSessionStack.size(), 1u);
  EXPECT_EQ(second.fSessionStack.back().GetValue(), 4);
}

TEST(VRemoteProgressSession, BagFormCarriesTheFlaggedFieldsOnly) {
  VRemoteProgressSessionInfo state;
  // The stack holds the outer levels only; the current level is handed over separately. One entry
  // here plus `current` makes the session count of 2.
  std::deque<VProgressIndicatorInfo> stack(1);
  stack[0].SetRawMessage(VString("outer"));
  VProgressIndicatorInfo current;
  current.SetRawMessage(VString("inner"));
  current.SetValue(3);
  state.FromProgressInfo(&current, &stack, 2, 11, 12, 13);
  // Adds the current-level form to a state that was also given a stack, to see which of the two is
  // written.
  state.fFlags |= VRemoteProgressSessionInfo::eCurrentLevel;

  VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
  VString kind;
  state.SaveToBag(*bag, kind, nullptr);
  EXPECT_EQ(bag->GetElements(StaticKey("fSessionStack")), nullptr) << "the current level wins over the stack";
  ASSERT_NE(bag->GetElements(StaticKey("fCurrent")), nullptr);
  EXPECT_EQ(FiguresOfElements(*bag, StaticKey("fCurrent")), (std::vector<LevelFigures>{{"inner", 3, 0}}));

  VRemoteProgressSessionInfo loaded;
  loaded.LoadFromBag(*bag);
  EXPECT_EQ(loaded.fSessionCount, 2);
  EXPECT_EQ(loaded.fChangesVersion, 11u);
  EXPECT_EQ(loaded.fSessionVersion, 12u);
  EXPECT_EQ(loaded.fMasterSessionVersion, 13u);
  EXPECT_EQ(loaded.fCurrentUpdateFlags, 0x400u);
  ASSERT_EQ(loaded.fSessionStack.size(), 1u);
  EXPECT_FALSE(loaded.fSessionStack[0].IsRemote()) << "the current level alone is not marked";

  // Without the level bits nothing is loaded; the whole stack is marked
  // remote.
  for (uint32_t flags : {0x0Fu, 0x8Fu}) {
    VRefPtr<VValueBag> other = AdoptRef(new VValueBag);
    VRemoteProgressSessionInfo whole;
    whole.FromProgressInfo(&current, &stack, 2, 1, 1, 1);
    // Overwrites the flags to force the case: 0x0F has neither level bit, 0x8F has the whole-stack
    // bit.
    whole.fFlags = flags;
    whole.SaveToBag(*other, kind, nullptr);
    loaded.LoadFromBag(*other);
    // `loaded` still holds a level from the load before, so a size of 0 for 0x0F also shows that
    // loading replaces old levels. For 0x8F the two are "outer" from the stack and "inner" as the
    // current level.
    EXPECT_EQ(loaded.fSessionStack.size(), flags == 0x0F ? 0u : 2u) << flags;
    for (const VProgressIndicatorInfo& level : loaded.fSessionStack) EXPECT_TRUE(level.IsRemote());
  }
}

TEST(VRemoteProgressSession, MirrorOpensTheRemoteLevelsAboveItsOwnAndEndsThem) {
  VRefPtr<VProgressIndicator> source = AdoptRef(new VProgressIndicator);
  VRefPtr<VProgressIndicator> mirror = AdoptRef(new VProgressIndicator);
  source->BeginSession(10, VString("remote outer"));
  source->BeginSession(5, VString("remote inner"));
  source->Progress(2);
  VRemoteProgressSessionInfo state;
  ASSERT_TRUE(source->GetProgressInfo(state, nullptr));
  mirror->UpdateFromRemoteInfo(Shipped(state, nullptr));
  EXPECT_TRUE(mirror->IsRemoteSessionActive());
  EXPECT_EQ(mirror->GetSessionCount(), 2);
  EXPECT_EQ(mirror->GetSessionVersion(), source->GetSessionVersion());
  EXPECT_EQ(LevelsOf(*mirror), LevelsOf(*source));

  // While the mirroring holds the levels, a summary reads them live.
  VProgressSessionInfo summary;
  ASSERT_TRUE(mirror->GetProgressInfo(summary));
  EXPECT_EQ(summary.fLevelCount, 2);
  // The outer level is at 0 of 10 and the inner at 2 of 5. The inner counts as a fraction of one
  // outer step: 0.4 of 1/10 gives 0.04.
  EXPECT_NEAR(summary.fPercentDone, 0.04f, 1e-6);
  EXPECT_TRUE(summary.fSecond.IsRemote());

  // A local end ends the mirrored sessions.
  mirror->EndSession();
  EXPECT_FALSE(mirror->IsRemoteSessionActive());
  EXPECT_EQ(mirror->GetSessionCount(), 0);

  // A peer that has no session left ends the mirroring.
  VRemoteProgressSessionInfo again;
  // Asked for without a previous state, since the source has not changed and a comparison would
  // produce nothing. The mirror has dropped its levels and needs the whole stack again.
  ASSERT_TRUE(source->GetProgressInfo(again, nullptr));
  mirror->UpdateFromRemoteInfo(Shipped(again, nullptr));
  EXPECT_EQ(mirror->GetSessionCount(), 2);
  source->EndSession();
  source->EndSession();
  VRemoteProgressSessionInfo none;
  // Compared with `again`, the drop from two sessions to none is itself a change, so a state is
  // produced although there is no level left to describe.
  ASSERT_TRUE(source->GetProgressInfo(none, &again));
  mirror->UpdateFromRemoteInfo(Shipped(none, &again));
  EXPECT_FALSE(mirror->IsRemoteSessionActive());
  EXPECT_EQ(mirror->GetSessionCount(), 0);
}

TEST(VRemoteProgressSession, UserAbortTravelsOnceAndStaysSet) {
  VRefPtr<VProgressIndicator> source = AdoptRef(new VProgressIndicator);
  VRefPtr<VProgressIndicator> mirror = AdoptRef(new VProgressIndicator);
  source->BeginSession(10, VString("a"));
  source->UserAbort();
  VRemoteProgressSessionInfo state;
  source->GetProgressInfo(state, nullptr);
  mirror->UpdateFromRemoteInfo(Shipped(state, nullptr));
  EXPECT_TRUE(mirror->IsUserAborted());
  // The copy keeps the flags of the first state and differs only in the abort. It is applied
  // directly, without the trip through a bag.
  VRemoteProgressSessionInfo cleared = state;
  cleared.fUserAbort = false;
  mirror->UpdateFromRemoteInfo(cleared);
  EXPECT_TRUE(mirror->IsUserAborted()) << "a stop asked for is not taken back";
}

// Feeds random sequences of a peer's states, and of local sessions and
// ends, to a mirroring indicator, and checks after each step that the
// counts agree, that the mirrored levels are the peer's, and that summaries
// are sound. Other tasks observe the mirror all along.
class MirrorHarness {
 public:
  explicit MirrorHarness(uint32_t inSeed) : fRandom(inSeed) {}

  // Makes one random change out of ten equally likely draws, then usually ships the result. Ends
  // and progress on the source are not guarded, so they also run with no session open or with
  // values beyond the maximum.
  void Step() {
    switch (Draw(10)) {
      case 0:
      case 1:
        // The depth is capped at six. A third of the sessions get a maximum of -1, the others 0 to
        // 19, so a maximum of zero occurs too. Numbered names let a comparison tell one level from
        // another.
        if (fSource->GetSessionCount() < 6)
          fSource->BeginSession(Draw(3) == 0 ? -1 : Draw(20), VString(("s" + std::to_string(fNames++)).c_str()));
        break;
      case 2:
      case 3:
        fSource->EndSession();
        break;
      case 4:
      case 5:
        fSource->Progress(Draw(20));
        break;
      case 6:
        fSource->SetMessageAndIncrementValue(VString(("m" + std::to_string(fNames++)).c_str()), 1);
        break;
      case 7:
        // Local sessions start only while nothing is mirrored, so they always lie below the remote
        // levels. Check relies on this when it splits the levels at fLocalCount.
        if (!fMirror->IsRemoteSessionActive() && fLocalCount < 2) {
          fMirror->BeginSession(10, VString("local"));
          ++fLocalCount;
        }
        break;
      case 8:
        // A local end while mirroring ends the mirrored sessions and one
        // local session.
        fMirror->EndSession();
        if (fLocalCount > 0) --fLocalCount;
        break;
      default:
        fSource->SetAttribute(VString("k"), VLong(Draw(100)));
        break;
    }
    // A third of the steps ship nothing, so the next state may have to cover several changes at
    // once.
    if (Draw(3) != 0) Ship();
  }

  void Ship() {
    VRemoteProgressSessionInfo state;
    const VRemoteProgressSessionInfo* previous = fHasPrevious ? &fPrevious : nullptr;
    // Without a change there is nothing to send, and fPrevious stays the state that was last
    // shipped.
    if (!fSource->GetProgressInfo(state, previous)) return;
    fMirror->UpdateFromRemoteInfo(Shipped(state, previous));
    // Must follow the shipping: `previous` points at fPrevious, and writing it earlier would
    // compare the new state with itself. The next difference is then taken from what the mirror
    // last received.
    fPrevious = state;
    fHasPrevious = true;
    Check();
  }

  void Check() {
    const std::vector<LevelFigures> mirrored = LevelsOf(*fMirror);
    ASSERT_EQ(static_cast<int>(mirrored.size()), fMirror->GetSessionCount());
    // Both outcomes are legal after a shipment, so the expected count depends on what the mirror
    // reports. With two local sessions and a source three deep, an active mirror must have five
    // levels, an inactive one two.
    if (fMirror->IsRemoteSessionActive()) {
      ASSERT_EQ(fMirror->GetSessionCount(), fLocalCount + fSource->GetSessionCount());
      // The count check above guarantees at least fLocalCount levels, so the iterator stays in
      // range. What remains is the remote part, outermost first.
      const std::vector<LevelFigures> remote(mirrored.begin() + fLocalCount, mirrored.end());
      ASSERT_EQ(remote, LevelsOf(*fSource));
      ++fMirroredChecks;
    } else {
      ASSERT_EQ(fMirror->GetSessionCount(), fLocalCount);
    }
  }

  // The harness keeps ownership; threads using this pointer must be joined before the harness
  // goes.
  VProgressIndicator* Mirror() const { return fMirror.Get(); }
  int MirroredChecks() const { return fMirroredChecks; }

 private:
  // The distribution includes both ends, hence the minus one: Draw(10) gives 0 to 9. The bound
  // must be at least 1.
  int Draw(int inBound) { return std::uniform_int_distribution<int>(0, inBound - 1)(fRandom); }

  std::mt19937 fRandom;
  VRefPtr<VProgressIndicator> fSource = AdoptRef(new VProgressIndicator);
  VRefPtr<VProgressIndicator> fMirror = AdoptRef(new VProgressIndicator);
  VRemoteProgressSessionInfo fPrevious;
  bool fHasPrevious = false;
  // The model's own count of local sessions, kept apart from the mirror so that Check has
  // something independent to compare with.
  int fLocalCount = 0;
  int fNames = 0;
  int fMirroredChecks = 0;
};

// What an observer may rely on in a summary.
void CheckSummary(const VProgressSessionInfo& inSummary) {
  ASSERT_GE(inSummary.fLevelCount, 1);
  // At most three levels are shown however deep the nesting: a count of 2 shows 2, a count of 8
  // shows 3.
  ASSERT_EQ(inSummary.fLevelsShown, std::min(inSummary.fLevelCount, 3));
  ASSERT_TRUE(std::isfinite(inSummary.fPercentDone));
}

TEST(VRemoteProgressSession, RandomStatesKeepTheMirrorConsistentWhileObserved) {
  // Must come before the harness: the observers go through sProgressManager, and the harness's
  // indicators are listed only if they are made under the scope.
  ProgressManagerScope scope;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    MirrorHarness harness(seed);
    VProgressIndicator* mirror = harness.Mirror();
    std::atomic<bool> done{false};
    std::atomic<int> summaries{0};
    std::vector<std::thread> observers;
    for (int i = 0; i < 2; ++i) {
      // `i` is captured by value because the loop goes on changing it while the thread runs; the
      // rest is shared by reference and outlives the threads, which are joined below.
      observers.emplace_back([&, i] {
        std::vector<VRefPtr<VRefCountedSessionInfo>> snapshots;
        while (!done.load()) {
          VProgressSessionInfo summary;
          if (mirror->GetProgressInfo(summary)) {
            CheckSummary(summary);
            ++summaries;
          }
          // The observers take different paths: one writes the bag form of the listed indicators,
          // the other gathers snapshots and reads a single level by UUID.
          if (i == 0) {
            VRefPtr<VValueBag> bag = AdoptRef(new VValueBag);
            VProgressManager::sProgressManager->_GetProgressInfo(*bag, nullptr);
          } else {
            snapshots.clear();
            VProgressManager::sProgressManager->GetAllProgressInfo(snapshots);
            VProgressIndicatorInfo level;
            mirror->GetProgressInfo(mirror->GetUUID(), level);
          }
          std::this_thread::yield();
        }
      });
    }
    // A fatal assertion only returns from the function it stands in, so the loop has to ask for
    // failures itself. This also notices those raised in CheckSummary on the observer threads.
    for (int step = 0; step < 300 && !::testing::Test::HasFatalFailure(); ++step) harness.Step();
    done.store(true);
    // Joined before the assertion below, which may leave the test: destroying a thread that is
    // still joinable would terminate the process.
    for (std::thread& observer : observers) observer.join();
    ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "seed " << seed;
    // Guards against an empty success: a seed that never reached the comparison of remote levels
    // would otherwise pass.
    EXPECT_GT(harness.MirroredChecks(), 0) << "seed " << seed << " never mirrored";
  }
}

}  // namespace
}  // namespace qorv
