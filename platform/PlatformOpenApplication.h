#pragma once
// Starts an application bundle the way the desktop opens one: the program
// the bundle names in "Contents/MacOS" runs with the given arguments in a
// session of its own, its standard streams on /dev/null and no other
// descriptor of the caller, so that the caller neither waits for it nor
// takes it down when it ends. The call answers as soon as the program runs
// (its exec succeeded), never later: the spawn (platform/PlatformSpawn.h)
// reports the failure of the exec itself, so that a missing or
// non-executable program is told to the caller, not lost in the child.
//
// Paths and arguments are bytes, passed on as they are. Any thread may
// call.

#include <string>
#include <vector>

namespace qorv::platform {

// "<bundle>/Contents/MacOS/<program>": the program is the bundle's
// "CFBundleExecutable" information key, else the bundle's folder name
// without its extension. Empty for an empty path.
std::string BundleExecutablePath(const std::string& inBundlePath);

// Runs the bundle's program with the arguments (argument 0 is the
// program's path). 0 once it runs; else the errno value of what failed,
// with the step in *outWhat (when given): "no program" (ENOENT before any
// start), or "exec <path>".
int OpenApplicationBundle(const std::string& inBundlePath, const std::vector<std::string>& inArguments,
                          std::string* outWhat);

}  // namespace qorv::platform
