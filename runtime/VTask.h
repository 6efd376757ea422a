#pragma once
// Tasks. For now each thread is its own task, holding only its error
// stack; the task manager, states and messages come later.

#include <vector>

#include "runtime/VError.h"

namespace qorv {

class VErrorBase;
class VErrorContext;
class VErrorTaskContext;
class VIntlMgr;

class VTask {
 public:
  // The calling thread's task; never null.
  static VTask* GetCurrent();

  // The calling task's international settings manager, else the process's.
  static VIntlMgr* GetCurrentIntlManager();

  // Sleeps the calling thread for inMilliseconds; 0 or less only yields.
  static void Sleep(int32_t inMilliseconds);

  // ---------------------------------------------------------- error stack
  VTask() = default;
  VTask(const VTask&) = delete;
  VTask& operator=(const VTask&) = delete;
  ~VTask();

  // The calling task's error stack, made when absent and inCreate is true.
  static VErrorTaskContext* GetErrorContext(bool inCreate);
  // Pushes on the calling task's error stack and reports the error to the
  // debug manager unless a scope silences it; false for a null error.
  static bool PushError(VErrorBase* inError);
  // PushError, then releases the caller's reference.
  static bool PushRetainedError(VErrorBase* inError);
  static void PushErrors(const VErrorContext* inContext);
  // Empties the top context of the calling task's error stack.
  static void FlushErrors();

  // Code of the newest error of the task's top error context, 0 without one.
  VError GetLastError() const;
  // Errors in the top error context.
  size_t CountErrors() const;
  bool FailedForMemory() const;

 private:
  VErrorTaskContext* fErrorContext = nullptr;
};

}  // namespace qorv
