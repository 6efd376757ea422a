#pragma once
// Shows an entry to the user in the desktop's file manager: its folder is
// opened with xdg-open. Nothing happens without a display or without
// xdg-open, so that an unattended run never starts a program nobody sees.

namespace qorv::platform {

// Whether the file manager was asked; the call does not wait for it.
bool RevealInFileManager(const char* inPath);

}  // namespace qorv::platform
