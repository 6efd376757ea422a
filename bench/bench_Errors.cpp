// A failing call inside an error scope: the callee raises an error and the
// caller reads the scope's last error, against a callee that hands back a
// std::error_code and against one that throws an exception the caller
// catches. Each iteration opens and closes one scope around one failure;
// the scope alone around a call that succeeds is measured too.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <system_error>

#include "runtime/VErrorBase.h"
#include "runtime/VErrorContext.h"
#include "runtime/VTask.h"

namespace {

constexpr qorv::VError kFailure = qorv::VE_FILE_NOT_FOUND;

[[gnu::noinline]] bool FailOurs() {
  qorv::_ThrowError(kFailure);
  return false;
}

[[gnu::noinline]] bool FailPeer(std::error_code& outError) {
  outError = std::make_error_code(std::errc::no_such_file_or_directory);
  return false;
}

[[gnu::noinline]] void FailPeerThrow() { throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory)); }

[[gnu::noinline]] bool SucceedOurs() { return true; }

[[gnu::noinline]] bool SucceedPeer(std::error_code& outError) {
  outError.clear();
  return true;
}

// A scope around a call that succeeds: what every guarded call pays.
void ScopeOnlyOurs(benchmark::State& state) {
  for (auto _ : state) {
    qorv::StErrorContextInstaller errs(false, false);
    benchmark::DoNotOptimize(SucceedOurs());
    benchmark::DoNotOptimize(errs.GetLastError());
  }
}

void ScopeOnlyPeer(benchmark::State& state) {
  for (auto _ : state) {
    std::error_code error;
    benchmark::DoNotOptimize(SucceedPeer(error));
    benchmark::DoNotOptimize(error.value());
  }
}

void RaiseInScopeOurs(benchmark::State& state) {
  qorv::VTask::FlushErrors();
  for (auto _ : state) {
    qorv::StErrorContextInstaller errs(false, false);
    benchmark::DoNotOptimize(FailOurs());
    benchmark::DoNotOptimize(errs.GetLastError());
  }
  // Scopes that keep nothing leave no error behind.
  if (qorv::VTask::GetCurrent()->CountErrors() != 0) state.SkipWithError("errors leaked out of the scopes");
}

void RaiseInScopePeer(benchmark::State& state) {
  for (auto _ : state) {
    std::error_code error;
    benchmark::DoNotOptimize(FailPeer(error));
    benchmark::DoNotOptimize(error.value());
  }
}

void RaiseInScopeThrowPeer(benchmark::State& state) {
  for (auto _ : state) {
    try {
      FailPeerThrow();
    } catch (const std::system_error& error) {
      benchmark::DoNotOptimize(error.code().value());
    }
  }
}

}  // namespace

BENCHMARK(ScopeOnlyOurs)->Name("ScopeOnly/ours");
BENCHMARK(ScopeOnlyPeer)->Name("ScopeOnly/peer");
BENCHMARK(RaiseInScopeOurs)->Name("RaiseInScope/ours");
BENCHMARK(RaiseInScopePeer)->Name("RaiseInScope/peer");
BENCHMARK(RaiseInScopeOurs)->Name("RaiseInScopeThrow/ours");
BENCHMARK(RaiseInScopeThrowPeer)->Name("RaiseInScopeThrow/peer");
