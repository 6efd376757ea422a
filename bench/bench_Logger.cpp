// Log records into a real file, from one and from four threads: through the
// process logger and the log file writer, against spdlog's synchronous
// basic file sink writing the same lines ("<sequence> <UTC time with
// milliseconds> [<source>] INFO - <message> ()"). Each iteration logs a batch
// of records and then flushes, so that every record is in the file when the
// iteration ends (the batches of four threads together stay below the
// logger's ring of 1000, which therefore drops nothing). Items per second
// are records per second. The "AtOnce" cases put each record in the file
// before the call that logs it returns: our logger delivering at once, the
// peer flushing after each record. "AtOnceWrittenOut" is the updater's log:
// each record written out to the disk too, against the same peer.
#include <benchmark/benchmark.h>
#include <spdlog/details/fmt_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/VLog4jMsgFileLogger.h"
#include "app/VLogger.h"
#include "app/VProcess.h"
#include "files/VFolder.h"
#include "files/mac/XMacFile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBatch = 200;
constexpr const char* kMessage = "Proceeding with up-to-date application install...";
constexpr const char* kSource = "bench";

fs::path MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "qorv-bench-logs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The process object, holding the process logger.
class BenchProcess : public qorv::VProcess {
 public:
  explicit BenchProcess(qorv::ILogger* inLogger) {
    fLogger.Set(inLogger);
    sInstance = this;
  }
  ~BenchProcess() { sInstance = nullptr; }
};

struct Ours {
  fs::path folder;
  // Lines are numbered as they are written: the numbers drawn while the
  // benchmark ran count the records that reached the file.
  uint64_t firstSequence = 0;
  std::atomic<uint64_t> logged{0};
  qorv::VLogger* logger = nullptr;
  std::unique_ptr<BenchProcess> process;
  std::unique_ptr<qorv::VLog4jMsgFileLogger> writer;
};
Ours* gOurs = nullptr;

void SetUpOurs(const benchmark::State&) {
  gOurs = new Ours;
  gOurs->folder = MakeTempFolder();
  gOurs->logger = new qorv::VLogger;
  gOurs->logger->Start();
  gOurs->process = std::make_unique<BenchProcess>(gOurs->logger);
  qorv::VFilePath path;
  qorv::XMacFile::GetFilePathFromPosixPath(gOurs->folder.c_str(), true, path);
  qorv::VFolder folder(path);
  gOurs->writer = std::make_unique<qorv::VLog4jMsgFileLogger>(folder, qorv::VString("bench_log"));
  gOurs->writer->Start();
  gOurs->firstSequence = qorv::ILogger::sSequenceNumber.load();
}

void TearDownOurs(const benchmark::State&) {
  gOurs->writer.reset();
  const uint64_t written = qorv::ILogger::sSequenceNumber.load() - gOurs->firstSequence;
  if (written != gOurs->logged.load())
    std::fprintf(stderr, "LogToFile/ours: %llu records logged, %llu written\n",
                 static_cast<unsigned long long>(gOurs->logged.load()), static_cast<unsigned long long>(written));
  // The reader task ends before the process it reports to.
  gOurs->logger->Release();
  gOurs->process.reset();
  std::error_code error;
  fs::remove_all(gOurs->folder, error);
  delete gOurs;
  gOurs = nullptr;
}

void LogOurs(benchmark::State& state) {
  if (!gOurs->writer->IsStarted()) {
    state.SkipWithError("the log file writer did not start");
    return;
  }
  const qorv::VString message(kMessage);
  const qorv::VString source(kSource);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) gOurs->logger->LogMessage(qorv::EML_Information, message, source);
    gOurs->logger->Flush();
    gOurs->logged.fetch_add(kBatch, std::memory_order_relaxed);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The peer's sequence number, as the "%*" of its pattern.
class SequenceFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& ioBuffer) override {
    spdlog::details::fmt_helper::append_int(sSequence.fetch_add(1, std::memory_order_relaxed) + 1, ioBuffer);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SequenceFlag>(); }

  static inline std::atomic<uint64_t> sSequence{0};
};

struct Peer {
  fs::path folder;
  std::shared_ptr<spdlog::logger> logger;
};
Peer* gPeer = nullptr;

void SetUpPeer(const benchmark::State&) {
  gPeer = new Peer;
  gPeer->folder = MakeTempFolder();
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((gPeer->folder / "bench_log_1.txt").string(), true);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<SequenceFlag>('*').set_pattern("%* %Y-%m-%dT%H:%M:%S.%e [%n] INFO - %v ()");
  sink->set_formatter(std::move(formatter));
  gPeer->logger = std::make_shared<spdlog::logger>(kSource, sink);
}

void TearDownPeer(const benchmark::State&) {
  gPeer->logger.reset();
  std::error_code error;
  fs::remove_all(gPeer->folder, error);
  delete gPeer;
  gPeer = nullptr;
}

void LogPeer(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) gPeer->logger->info(kMessage);
    gPeer->logger->flush();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Each record in the file before the call that logs it returns: our
// logger told to deliver at once, against the peer flushing after each
// record.
void SetUpOursAtOnce(const benchmark::State& inState) {
  SetUpOurs(inState);
  gOurs->logger->DeliverAtOnce(true);
}

void SetUpOursAtOnceWrittenOut(const benchmark::State& inState) {
  SetUpOursAtOnce(inState);
  gOurs->writer->SetWriteOut(true);
}

void SetUpPeerAtOnce(const benchmark::State& inState) {
  SetUpPeer(inState);
  gPeer->logger->flush_on(spdlog::level::info);
}

// Both sides warm up first: the files exist, and the logger has records to
// build new ones in.
void Register(const char* inName, void (*inRun)(benchmark::State&), void (*inSetUp)(const benchmark::State&),
              void (*inTearDown)(const benchmark::State&)) {
  benchmark::RegisterBenchmark(inName, inRun)
      ->Setup(inSetUp)
      ->Teardown(inTearDown)
      ->Threads(1)
      ->Threads(4)
      ->UseRealTime()
      ->MinWarmUpTime(0.2);
}

const bool kRegistered = [] {
  Register("LogToFile/ours", LogOurs, SetUpOurs, TearDownOurs);
  Register("LogToFile/peer", LogPeer, SetUpPeer, TearDownPeer);
  Register("LogToFileAtOnce/ours", LogOurs, SetUpOursAtOnce, TearDownOurs);
  Register("LogToFileAtOnce/peer", LogPeer, SetUpPeerAtOnce, TearDownPeer);
  Register("LogToFileAtOnceWrittenOut/ours", LogOurs, SetUpOursAtOnceWrittenOut, TearDownOurs);
  Register("LogToFileAtOnceWrittenOut/peer", LogPeer, SetUpPeerAtOnce, TearDownPeer);
  return true;
}();

}  // namespace
