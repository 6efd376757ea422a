#pragma once
// A progress indicator that long operations report to: a stack of sessions,
// each with its maximum (-1 when unknown) and title, the last opened being
// the current one. For now it only records the sessions and never asks an
// operation to stop; the indicators that show progress and take a stop
// request refine the three operations. Reference counted: a holder retains
// it for as long as it reports. One task reports at a time.

#include <cstdint>
#include <vector>

#include "memory_strings/IRefCountable.h"
#include "memory_strings/VObject.h"
#include "memory_strings/VString.h"

namespace qorv {

class VProgressIndicator : public VObject, public IRefCountable {
 public:
  VProgressIndicator() = default;
  VProgressIndicator(const VProgressIndicator&) = delete;
  VProgressIndicator& operator=(const VProgressIndicator&) = delete;

  virtual void BeginSession(int64_t inMaximum, const VString& inTitle);
  // Outside a session true; inside one the value is recorded and the answer
  // is whether the operation may go on.
  virtual bool Progress(int64_t inValue);
  // Closes the session opened last; nothing when none is open.
  virtual void EndSession();

 private:
  struct Session {
    int64_t fMaximum;
    int64_t fValue;
    VString fTitle;
  };
  std::vector<Session> fSessions;
};

}  // namespace qorv
