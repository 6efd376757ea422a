#pragma once
// The calls that ask a disk to keep what was written (fsync, fdatasync,
// syncfs, sync_file_range, sync, msync), counted as a step of a test makes
// them: the step runs on a thread of its own, under a seccomp filter that
// holds each such call until this thread has counted it and let it go on.
// No tracer and no clock: the count is the calls themselves, whatever the
// load. Only the step's thread is filtered; it must start no process.
//
// A kernel without the filter's listener (before 5.5), or a system that
// forbids filters, is a reason to skip (fWhy).

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qorv::testing {

struct SyncCount {
  bool fCounted = false;  // else fWhy tells why nothing could be counted
  std::string fWhy;
  std::map<std::string, int> fCalls;  // by the call's name

  int Total() const {
    int total = 0;
    for (const auto& [name, count] : fCalls) total += count;
    return total;
  }
  std::string Text() const {
    std::string text;
    for (const auto& [name, count] : fCalls) text += name + " " + std::to_string(count) + "; ";
    return text.empty() ? "none" : text;
  }
};

inline SyncCount CountSyncCalls(const std::function<void()>& inStep) {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
  (void)inStep;
  return SyncCount{false, "no system call numbers known for this machine", {}};
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  const std::pair<long, const char*> calls[] = {
      {SYS_fsync, "fsync"}, {SYS_fdatasync, "fdatasync"}, {SYS_syncfs, "syncfs"},
      {SYS_sync_file_range, "sync_file_range"}, {SYS_sync, "sync"}, {SYS_msync, "msync"},
  };
  constexpr unsigned char kCalls = sizeof(calls) / sizeof(calls[0]);
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  // Each call jumps over the calls after it and the allow, to the hold.
  for (unsigned char i = 0; i < kCalls; ++i)
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(calls[i].first),
                               static_cast<unsigned char>(kCalls - i), 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};

  SyncCount count;
  seccomp_notif_sizes sizes;
  if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
    count.fWhy = std::string("no seccomp listener: ") + std::strerror(errno);
    return count;
  }
  // ready: the listener (or -errno) from the step's thread; done: a byte once the step returned.
  int ready[2];
  int done[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return SyncCount{false, std::strerror(errno), {}};
  if (pipe2(done, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return SyncCount{false, std::strerror(errno), {}};
  }
  std::thread step([&] {
    int listener = -1;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        (listener = static_cast<int>(
             syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter))) < 0)
      listener = -errno;
    if (write(ready[1], &listener, sizeof(listener)) != sizeof(listener) || listener < 0) return;
    inStep();
    const char byte = 0;
    while (write(done[1], &byte, 1) != 1 && errno == EINTR) {
    }
  });
  int listener = -EIO;
  while (read(ready[0], &listener, sizeof(listener)) < 0 && errno == EINTR) {
  }
  if (listener < 0) {
    count.fWhy = std::string("no seccomp filter: ") + std::strerror(-listener);
  } else {
    count.fCounted = true;
    std::vector<char> request(sizes.seccomp_notif);
    std::vector<char> response(sizes.seccomp_notif_resp);
    pollfd watched[] = {{listener, POLLIN, 0}, {done[0], POLLIN, 0}};
    while (true) {
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        count.fCounted = false;
        count.fWhy = std::string("poll: ") + std::strerror(errno);
        break;
      }
      // The step returned: each of its calls was answered.
      if (watched[1].revents != 0) break;
      std::memset(request.data(), 0, request.size());
      auto* held = reinterpret_cast<seccomp_notif*>(request.data());
      if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, held) != 0) continue;
      for (const auto& [number, name] : calls)
        if (held->data.nr == number) ++count.fCalls[name];
      std::memset(response.data(), 0, response.size());
      auto* answer = reinterpret_cast<seccomp_notif_resp*>(response.data());
      answer->id = held->id;
      answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
    }
    close(listener);
  }
  step.join();
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  return count;
#endif
}

}  // namespace qorv::testing
