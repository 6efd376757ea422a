#pragma once
// The well-known folders of Linux, as POSIX paths (bytes) ending with '/'.
// For now the temporary folder; the others come with the folders.

#include <string>

namespace qorv::platform {

// $TMPDIR when it names a folder by an absolute path, else "/tmp/".
std::string GetTemporaryFolder();

}  // namespace qorv::platform
