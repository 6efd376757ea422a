#include "runtime/VMessageQueue.h"

#include <gtest/gtest.h>

#include <chrono>

#include "runtime/VMessage.h"

namespace qorv {
namespace {

using namespace std::chrono_literals;

TEST(VMessageQueue, AWakeUpStaysPendingUntilAWaitReportsIt) {
  VRefPtr<VMessageQueue> queue = AdoptRef(new VMessageQueue);
  VRefPtr<VMessage> message = AdoptRef(new VMessage);
  queue->SetEvent();
  ASSERT_TRUE(queue->AddMessage(message.Get()));
  // Taking the last message does not swallow the wake-up: the next wait
  // reports it at once.
  VMessage* taken = queue->RetainMessage();
  EXPECT_EQ(taken, message.Get());
  taken->Release();
  const auto start = std::chrono::steady_clock::now();
  bool timedOut = true;
  EXPECT_EQ(queue->RetainMessageWithTimeout(5000, &timedOut), nullptr);
  EXPECT_FALSE(timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  // Reported once.
  EXPECT_EQ(queue->RetainMessageWithTimeout(1, &timedOut), nullptr);
  EXPECT_TRUE(timedOut);
}

}  // namespace
}  // namespace qorv
