// Benchmark programs start like the entry point does (the block memory
// manager, the main task, the process object), run every benchmark,
// then print how our code compares with its peer: a benchmark named
// "Case/ours" is paired with "Case/peer" (the rest of the name, arguments
// included, must match) and the ratio ours / peer of their times is printed.
// A case with several peers names each "Case/peer_LABEL": one run of ours
// then gets a ratio per peer, printed as "Case vs LABEL".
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
      if (median) name.erase(name.rfind("_median"));
      for (const char* side : {"/ours", "/peer"}) {
        size_t at = name.find(side);
        if (at == std::string::npos) continue;
        size_t end = at + 5;
        std::string label;
        if (side[1] == 'p' && end < name.size() && name[end] == '_') {
          const size_t slash = name.find('/', end);
          label = name.substr(end + 1, slash == std::string::npos ? std::string::npos : slash - end - 1);
          end = slash == std::string::npos ? name.size() : slash;
        }
        std::string key = name.substr(0, at) + name.substr(end);
        if (side[1] == 'o')
          fOurs[key] = run.GetAdjustedRealTime();
        else
          fPeers[key][label] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-60s %12s %12s %8s\n", "case", "ours", "peer", "ratio");
    for (const auto& [key, ours] : fOurs) {
      auto peers = fPeers.find(key);
      if (peers == fPeers.end()) continue;
      for (const auto& [label, peer] : peers->second) {
        if (peer <= 0) continue;
        const std::string name = label.empty() ? key : key + " vs " + label;
        std::printf("%-60s %12.1f %12.1f %7.2fx\n", name.c_str(), ours, peer, ours / peer);
      }
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> fOurs;
  // By case, then by label ("" for the plain peer).
  std::map<std::string, std::map<std::string, double>> fPeers;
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
