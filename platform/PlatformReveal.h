#pragma once
// Shows an entry to the user in the desktop's file manager: the folder
// holding it is opened with xdg-open, started detached (in a session of its
// own, its streams on /dev/null, no other descriptor of this process, never
// waited for; as root, in a desktop helper's environment of its own:
// platform/PlatformSpawn.h). Without a display (neither DISPLAY nor
// WAYLAND_DISPLAY) nothing is started, so that an unattended run never
// starts a program nobody sees; nor without xdg-open where FindDesktopTool
// looks (platform/PlatformProcesses.h: not along PATH for root). Either way
// the caller is told at once, never kept waiting.

namespace qorv::platform {

// 0 once xdg-open is started; ENXIO without a display, ENOPKG without
// xdg-open, EINVAL for a path without a folder, or the errno of the start.
int RevealInFileManager(const char* inPath);

// What RevealInFileManager answers before it starts anything: 0 where an
// entry can be shown, else ENXIO or ENOPKG; so that nobody is offered to
// see what cannot be shown.
int FileManagerRevealError();

}  // namespace qorv::platform
