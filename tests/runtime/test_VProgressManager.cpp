/*
 * Exercises the progress manager as a registry: an indicator constructed while a
 * ProgressManagerScope is alive can be found by UUID or user info and shows up in the listings. A
 * look-up returns a raw pointer that already carries a reference, so the tests either adopt it or
 * release it by hand. The bag listing and the snapshot list are checked against indicators in
 * different states. The last test runs look-ups on a second thread against the owner's final
 * release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/VProgressIndicator.h"
#include "runtime/VProgressManager.h"
#include "tests/runtime/ProgressTestSupport.h"
#include "values/VValueBag.h"

namespace qorv {
namespace {

using testing::FiguresOfElements;
using testing::LevelFigures;
using testing::ProgressManagerScope;
using testing::TextOf;

TEST(VProgressManager, FirstOfOneUUIDKeepsThePlaceUntilItGoes) {
  ProgressManagerScope scope;
  const VUUID uuid(true);
  VRefPtr<VProgressIndicator> first = AdoptRef(new VProgressIndicator(uuid, 0));
  VRefPtr<VProgressIndicator> second = AdoptRef(new VProgressIndicator(uuid, 0));
  VRefPtr<VProgressIndicator> found = AdoptRef(VProgressManager::RetainProgress(uuid));
  EXPECT_EQ(found.Get(), first.Get());

  // The second one leaving must not take the first one's place with it.
  second = nullptr;
  found = AdoptRef(VProgressManager::RetainProgress(uuid));
  EXPECT_EQ(found.Get(), first.Get()) << "unregistered by identity";
  // The look-up result holds a reference of its own. Unless it goes first, clearing `first` would
  // leave the indicator alive and still listed, and the null check below would fail.
  found = nullptr;
  first = nullptr;
  EXPECT_EQ(VProgressManager::RetainProgress(uuid), nullptr);
}

TEST(VProgressManager, IndicatorsMadeWithoutTheRegistryAreNeverListed) {
  // Order matters here: this indicator is constructed before the scope, and the scope does not
  // pick it up afterwards.
  VRefPtr<VProgressIndicator> before = AdoptRef(new VProgressIndicator);
  ProgressManagerScope scope;
  EXPECT_EQ(VProgressManager::RetainProgress(before->GetUUID()), nullptr);
  EXPECT_EQ(VProgressManager::CreateStdProgress(0, 0), nullptr) << "no factory";
}

TEST(VProgressManager, FindsByUserInfoAndWritesBagForms) {
  ProgressManagerScope scope;
  VRefPtr<VProgressIndicator> a = AdoptRef(new VProgressIndicator);
  VRefPtr<VProgressIndicator> b = AdoptRef(new VProgressIndicator);
  a->SetUserInfo(VString("Backup"));
  b->SetUserInfo(VString("import"));
  a->BeginSession(10, VString("saving"));
  b->BeginSession(20, VString("reading"));
  b->Progress(5);

  VRefPtr<VProgressIndicator> found = AdoptRef(VProgressManager::sProgressManager->_RetainProgressIndicator(VString("IMPORT")));
  EXPECT_EQ(found.Get(), b.Get()) << "case is ignored";
  EXPECT_EQ(VProgressManager::sProgressManager->_RetainProgressIndicator(VString("other")), nullptr);

  VRefPtr<VValueBag> all = AdoptRef(new VValueBag);
  // A null user info means no filter, so both indicators are listed; passing "import" below
  // narrows the list to one.
  VProgressManager::sProgressManager->_GetProgressInfo(*all, nullptr);
  VBagArray* list = all->GetElements(StaticKey("ProgressInfo"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), 2);
  VRefPtr<VValueBag> one = AdoptRef(new VValueBag);
  const VString userInfo("import");
  VProgressManager::sProgressManager->_GetProgressInfo(*one, &userInfo);
  list = one->GetElements(StaticKey("ProgressInfo"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 1);
  // GetNth counts from 1, so this is the only element. Its figures read message, value, maximum:
  // session "reading" was opened with 20 and moved to 5.
  EXPECT_EQ(FiguresOfElements(*list->GetNth(1), StaticKey("SessionInfo")),
            (std::vector<LevelFigures>{{"reading", 5, 20}}));
}

TEST(VProgressManager, GathersTheSnapshotsOfRunningIndicators) {
  ProgressManagerScope scope;
  // Three states are needed: no session, a session without a report, and a session that has
  // reported. The idle one stays out of both counts below.
  VRefPtr<VProgressIndicator> idle = AdoptRef(new VProgressIndicator);
  VRefPtr<VProgressIndicator> silent = AdoptRef(new VProgressIndicator);
  VRefPtr<VProgressIndicator> reporting = AdoptRef(new VProgressIndicator);
  silent->BeginSession(10, VString("never reports"));
  reporting->BeginSession(10, VString("reports"));
  reporting->Progress(1);

  std::vector<VRefPtr<VRefCountedSessionInfo>> infos;
  VProgressManager::sProgressManager->GetAllProgressInfo(infos);
  ASSERT_EQ(infos.size(), 1u) << "only the one that reported has a snapshot";
  EXPECT_EQ(TextOf(infos[0]->GetLevels().at(0).GetRawMessage()), "reports");

  // The request reached the silent one: its first report builds one.
  silent->Progress(3);
  infos.clear();
  VProgressManager::sProgressManager->GetAllProgressInfo(infos);
  EXPECT_EQ(infos.size(), 2u);
}

// An indicator of a host whose own clean-up takes a while.
class SlowToDestroy : public VProgressIndicator {
 public:
  // A derived destructor body runs before the base destructor, so the pause stretches the time in
  // which the count is already zero but the base part still exists. That makes a bad look-up far
  // more likely to show.
  ~SlowToDestroy() override { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
};

TEST(VProgressManager, NeverHandsOutAnIndicatorWhoseLastReferenceWent) {
  ProgressManagerScope scope;
  // Look-ups race with the owner's last release; a look-up that found the
  // indicator while it was being destroyed would use and free it again.
  for (int round = 0; round < 30; ++round) {
    VProgressIndicator* indicator = new SlowToDestroy;
    // Copied up front, because the indicator must not be touched once the owner has released it.
    const VUUID uuid = indicator->GetUUID();
    std::atomic<bool> released{false};
    std::atomic<bool> looking{false};
    std::thread looker([&] {
      while (!released.load()) {
        // Set before the look-up, so the owner releases only once this thread is in its loop and
        // the two can really overlap.
        looking.store(true);
        if (VProgressIndicator* found = VProgressManager::RetainProgress(uuid)) {
          found->BeginSession(1, VString("x"));
          found->EndSession();
          // Balances the reference from the look-up. If the owner has released meanwhile, this is
          // the last one and the indicator is destroyed on this thread.
          found->Release();
        }
      }
    });
    while (!looking.load()) std::this_thread::yield();
    indicator->Release();
    released.store(true);
    // The looker may still hold the last reference after the owner's release; only after the join
    // is the indicator certain to be gone.
    looker.join();
    EXPECT_EQ(VProgressManager::RetainProgress(uuid), nullptr);
  }
}

}  // namespace
}  // namespace qorv
