#pragma once
// Tasks. For now each thread is its own task, holding only its stack of
// error codes; the task manager, states and messages come later.

#include <vector>

#include "runtime/VError.h"

namespace qorv {

class VIntlMgr;

class VTask {
 public:
  // The calling thread's task; never null.
  static VTask* GetCurrent();

  // The calling task's international settings manager, else the process's.
  static VIntlMgr* GetCurrentIntlManager();

  // Code of the newest error of the task's error stack, 0 without one.
  VError GetLastError() const { return fErrors.empty() ? VE_OK : fErrors.back(); }
  size_t CountErrors() const { return fErrors.size(); }
  void FlushErrors() { fErrors.clear(); }

  void PushErrorCode(VError inError) { fErrors.push_back(inError); }

 private:
  std::vector<VError> fErrors;
};

}  // namespace qorv
