#pragma once
// The process-wide debug manager. For now only the door through which the
// task reports errors pushed without being silenced; the reports, the
// assertion log and the handlers come with the manager itself.

namespace qorv {

class VErrorBase;

class VDebugMgr {
 public:
  static VDebugMgr& Get() {
    static VDebugMgr sInstance;
    return sInstance;
  }

  void ErrorThrown(VErrorBase*) {}
};

}  // namespace qorv
