#pragma once
// The platform half of the system services: the time zone's offsets and
// their renewal at its transitions, child processes, the system's version
// and processor texts, the search for programs and notices to the user.
// Static only.

#include <cstdint>
#include <string>

#include "runtime/VSystem.h"

namespace qorv {

class VString;

class XMacSystem {
 public:
  XMacSystem() = delete;

  // The zone's standard offset and the offset in force now, in seconds
  // east of UTC; arms the renewal for the zone's next transition.
  static void UpdateGMTOffset(int32_t* outStandard, int32_t* outWithDaylight);
  // Whether the offsets are due for renewal: the transition armed has come,
  // or the process follows another zone since.
  static bool _IsDstTransitionDue();

  // Whether the child has ended (and is collected). inBlock waits for it.
  // When false, outReason is 2 while it runs, 1 when it is not a child of
  // the caller (or already collected), 4 for any other failure.
  static bool WaitForSubProcess(int inPid, bool inBlock, int32_t& outReason);

  // The system's name and version, read afresh.
  static std::string GetMacOSXFormattedVersionString();
  static int32_t GetMacOSXVersionDecimal();
  // No translation of processor instructions happens here.
  static bool IsUnderRosettaTranslation() { return false; }
  // The processor's model (white space compacted when asked); "-" and the
  // failure's code when the system does not tell, else 0.
  static int32_t GetProcessorTypeString(std::string& outType, bool inCompact);
  // Leading and trailing white space removed and runs of spaces made one.
  static std::string _CompactProcessorTypeString(const std::string& inType);

  // The program along PATH first, then an application of that name.
  static bool SearchExecutablePath(const VString& inName, VString& outPath);

  // The buttons of a notice's flags.
  struct NotificationButtons {
    ENotificationResponse fDefault = ENR_OK;
    ENotificationResponse fAlternate = ENR_None;
    ENotificationResponse fOther = ENR_None;
    bool fTitled = false;  // false: the single untitled default button
  };
  static NotificationButtons _GetNotificationButtons(uint32_t inFlags);

  static bool DisplayNotification(const VString& inTitle, const VString& inMessage, uint32_t inFlags,
                                  ENotificationResponse* outResponse);
  static void CancelAllPendingUserNotifications();
  // Notices shown without waiting that are still open; ended ones are
  // collected first.
  static int32_t _CountPendingUserNotifications();
};

}  // namespace qorv
