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
// A program run as root that opens a bundle for another user takes that
// user's identity first (TakeIdentity), so that nothing of the bundle is
// read, and nothing started, with root's rights.
//
// Paths, arguments and environment texts are bytes, passed on as they are.
// Any thread may call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformProcesses.h"

namespace qorv::platform {

// "<bundle>/Contents/MacOS/<program>": the program is the bundle's
// "CFBundleExecutable" information key, else the bundle's folder name
// without its extension. Empty for an empty path.
std::string BundleExecutablePath(const std::string& inBundlePath);

// Runs the bundle's program with the arguments (argument 0 is the
// program's path), in inEnvironment ("NAME=value" texts) when given, else
// in this process's. 0 once it runs; else the errno value of what failed,
// with in *outWhat (when given) what failed and why, in words:
// "<bundle>: no program", or "<program> could not be started: <why>".
int OpenApplicationBundle(const std::string& inBundlePath, const std::vector<std::string>& inArguments,
                          std::string* outWhat,
                          const std::optional<std::vector<std::string>>& inEnvironment = std::nullopt);

// Why the program could not be started, from the exec's errno and what the
// file is: "its interpreter /usr/bin/x is missing", "it is in no format this
// system runs"... rather than the exec's bare words, which tell of a
// missing file when the file is there and its interpreter is not.
std::string WhyProgramDoesNotStart(const std::string& inProgram, int inError);

// The identity "UID:GID:GROUP,GROUP..." (the groups may be none, the
// trailing ':' may not), each number decimal digits alone that a user or
// group id holds and not -1 (none); nullopt for any other text, as a whole.
std::optional<ProcessIdentity> ParseIdentity(std::string_view inText);
std::string IdentityText(const ProcessIdentity& inIdentity);
// The identity as messages give it: the text with its first eight groups
// only, and then how many there are, so that a user of thousands of groups
// gets a line, not a page.
std::string IdentityForMessages(const ProcessIdentity& inIdentity);

// Takes the identity for good: the supplementary groups, the group, then
// the user (real, effective and saved alike), each checked; then checks
// that no way back to root is left. 0, or the errno value of the step that
// failed (EPERM when a way back is left), whose words ("taking its
// supplementary groups") go to *outWhat. Every thread of the process takes
// it (the C library's calls change those it started), checked as the kernel
// shows each: a thread that kept another identity fails it (EPERM). A
// process that has it already (every id, the group and the groups) changes
// nothing.
int TakeIdentity(const ProcessIdentity& inIdentity, std::string* outWhat);

}  // namespace qorv::platform
