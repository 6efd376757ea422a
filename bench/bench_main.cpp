// Benchmark programs start like the entry point does (the block memory
// manager, the main task, the process object), run every benchmark,
// then print how our code compares with its peer: a benchmark named
// "Case/ours" is paired with "Case/peer" (the rest of the name, arguments
// included, must match) and the ratio ours / peer of their times is printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "app/VProcess.h"
#include "memory_strings/VCppMemMgr.h"
#include "runtime/VTaskMgr.h"

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& inRuns) override {
    ConsoleReporter::ReportRuns(inRuns);
    for (const Run& run : inRuns) {
      // With repetitions the median stands for the case (it comes last).
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      for (const char* side : {"/ours", "/peer"}) {
        size_t at = name.find(side);
        if (at == std::string::npos) continue;
        std::string key = name.substr(0, at) + name.substr(at + 5);
        if (median) key.erase(key.rfind("_median"));
        (side[1] == 'o' ? fOurs : fPeers)[key] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-60s %12s %12s %8s\n", "case", "ours", "peer", "ratio");
    for (const auto& [key, ours] : fOurs) {
      auto peer = fPeers.find(key);
      if (peer == fPeers.end() || peer->second <= 0) continue;
      std::printf("%-60s %12.1f %12.1f %7.2fx\n", key.c_str(), ours, peer->second, ours / peer->second);
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> fOurs;
  std::map<std::string, double> fPeers;
};

}  // namespace

int main(int argc, char** argv) {
  if (qorv::VObject::sCppMemMgr == nullptr)
    qorv::VObject::sCppMemMgr = new qorv::VCppMemMgr(qorv::VCppMemMgr::eAllocatorSystem);
  qorv::VTaskMgr::Init(nullptr);
  // Errors are raised only once the process object exists.
  qorv::VProcess process;
  qorv::VProcess::sInstance = &process;
  process.InitIntlManager();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  qorv::VProcess::sInstance = nullptr;
  return 0;
}
