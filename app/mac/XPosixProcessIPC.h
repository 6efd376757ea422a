#pragma once
// The POSIX half of VProcessIPC: the handlers of SIGTERM, SIGINT and
// SIGQUIT, and SIGPIPE ignored. A handler does only what a signal handler
// may: it notes the signal for the waits that end on it
// (platform/PlatformQuitRequest.h), writes the ctrl-c line with write(2)
// and one byte into a pipe. A thread of this half reads the pipe and asks
// the process object to quit, outside any signal handler.
//
// Made and destroyed on the main thread; one at a time.

#include <thread>

#include "memory_strings/VObject.h"

namespace qorv {

class XPosixProcessIPC : public VObject {
 public:
  XPosixProcessIPC() = default;
  // Stops passing quit requests on; the handlers stay installed and do
  // nothing until the next Init.
  ~XPosixProcessIPC() override;
  XPosixProcessIPC(const XPosixProcessIPC&) = delete;
  XPosixProcessIPC& operator=(const XPosixProcessIPC&) = delete;

  // Installs the handlers in the order SIGTERM, SIGINT, SIGQUIT; false as
  // soon as one cannot be, or when the thread that passes the requests on
  // cannot be started (VE_THREAD_NOT_STARTED is raised then).
  bool Init();

 private:
  void _Stop();

  std::thread fWatcher;
};

}  // namespace qorv
