#include "runtime/VProgressIndicator.h"

namespace qorv {

void VProgressIndicator::BeginSession(int64_t inMaximum, const VString& inTitle) {
  fSessions.push_back(Session{inMaximum, 0, inTitle});
}

bool VProgressIndicator::Progress(int64_t inValue) {
  if (!fSessions.empty()) fSessions.back().fValue = inValue;
  return true;
}

void VProgressIndicator::EndSession() {
  if (!fSessions.empty()) fSessions.pop_back();
}

}  // namespace qorv
