// Messages between two tasks against a plain queue of heap jobs guarded by a
// std::mutex and a std::condition_variable, served by a std::thread:
// - post-to-execute throughput: the main task posts a batch of messages to
//   a target on another task and waits until all of them have run;
// - round trip: the main task sends one message and waits for its end.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "runtime/IMessageable.h"
#include "runtime/VMessage.h"
#include "runtime/VTask.h"

namespace {

using qorv::IMessageable;
using qorv::VMessage;
using qorv::VTask;

constexpr int kBatch = 1000;

// ------------------------------------------------------------------ ours

class Counting : public IMessageable {
 public:
  explicit Counting(VTask* inTask) { SetMessagingTask(inTask->GetID()); }
  void DoMessage(VMessage&) override { fExecuted.fetch_add(1, std::memory_order_release); }
  std::atomic<int64_t> fExecuted{0};
};

// A task that serves its messages until it is killed.
class Server {
 public:
  Server()
      : fTask(new VTask(0, qorv::eTaskStylePreemptive, [] {
          while (!VTask::GetCurrent()->IsDying()) VTask::WaitAndExecuteMessages();
        })) {
    fTask->Run();
  }
  ~Server() {
    fTask->Kill();
    fTask->SetMessageQueueEvent();
    fTask->WaitForDeath(10000);
    fTask->Release();
  }
  VTask* Task() const { return fTask; }

 private:
  VTask* fTask;
};

void PostThroughputOurs(benchmark::State& state) {
  Server server;
  Counting target(server.Task());
  int64_t posted = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      VMessage* message = new VMessage;
      message->PostTo(&target);
      message->Release();
    }
    posted += kBatch;
    while (target.fExecuted.load(std::memory_order_acquire) != posted) sched_yield();
  }
  state.SetItemsProcessed(posted);
}

void SendRoundTripOurs(benchmark::State& state) {
  Server server;
  Counting target(server.Task());
  qorv::VRefPtr<VMessage> message = qorv::AdoptRef(new VMessage);
  for (auto _ : state)
    if (!message->SendTo(&target)) state.SkipWithError("not sent");
}

// ------------------------------------------------------------------ the plain queue

class Job {
 public:
  virtual ~Job() = default;
  virtual void Execute() = 0;
};

class PlainQueue {
 public:
  PlainQueue() : fThread([this] { Serve(); }) {}
  ~PlainQueue() {
    {
      std::lock_guard lock(fMutex);
      fStop = true;
    }
    fCondition.notify_one();
    fThread.join();
  }
  void Push(Job* inJob) {
    {
      std::lock_guard lock(fMutex);
      fJobs.push_back(inJob);
    }
    fCondition.notify_one();
  }

 private:
  void Serve() {
    std::unique_lock lock(fMutex);
    for (;;) {
      fCondition.wait(lock, [this] { return fStop || !fJobs.empty(); });
      if (fStop) return;
      Job* job = fJobs.front();
      fJobs.pop_front();
      lock.unlock();
      job->Execute();
      lock.lock();
    }
  }

  std::mutex fMutex;
  std::condition_variable fCondition;
  std::deque<Job*> fJobs;
  bool fStop = false;
  std::thread fThread;
};

class CountingJob : public Job {
 public:
  explicit CountingJob(std::atomic<int64_t>* inExecuted) : fExecuted(inExecuted) {}
  void Execute() override {
    fExecuted->fetch_add(1, std::memory_order_release);
    delete this;
  }
  std::atomic<int64_t>* fExecuted;
};

// Sets its flag under its own mutex and wakes the sender.
class ReplyJob : public Job {
 public:
  void Execute() override {
    std::lock_guard lock(fMutex);
    fDone = true;
    fCondition.notify_one();
  }
  void Wait() {
    std::unique_lock lock(fMutex);
    fCondition.wait(lock, [this] { return fDone; });
    fDone = false;
  }
  std::mutex fMutex;
  std::condition_variable fCondition;
  bool fDone = false;
};

void PostThroughputPeer(benchmark::State& state) {
  std::atomic<int64_t> executed{0};
  PlainQueue queue;
  int64_t posted = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) queue.Push(new CountingJob(&executed));
    posted += kBatch;
    while (executed.load(std::memory_order_acquire) != posted) sched_yield();
  }
  state.SetItemsProcessed(posted);
}

void SendRoundTripPeer(benchmark::State& state) {
  PlainQueue queue;
  ReplyJob job;
  for (auto _ : state) {
    queue.Push(&job);
    job.Wait();
  }
}

BENCHMARK(PostThroughputOurs)->Name("PostThroughput/ours")->UseRealTime();
BENCHMARK(PostThroughputPeer)->Name("PostThroughput/peer")->UseRealTime();
BENCHMARK(SendRoundTripOurs)->Name("SendRoundTrip/ours")->UseRealTime();
BENCHMARK(SendRoundTripPeer)->Name("SendRoundTrip/peer")->UseRealTime();

}  // namespace
