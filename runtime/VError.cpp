#include "runtime/VError.h"

#include "runtime/VTask.h"

namespace qorv {

void _ThrowError(VError inError, const VString*, const VString*, const VString*) {
  VTask::GetCurrent()->PushErrorCode(inError);
}

}  // namespace qorv
