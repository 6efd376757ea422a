#pragma once
// A request to quit, as the waits of a program see it. The program's
// handler of SIGTERM, SIGINT and SIGQUIT notes each such signal here (the
// call is async-signal-safe); the waits that must not outlast a request to
// quit (a notice's answer, the copy of a tree, the updater's own waits)
// look here. The first signal noted is kept until forgotten; any thread
// may call.

#include <atomic>
#include <string>

namespace qorv::platform {

// Async-signal-safe.
void NoteQuitSignal(int inSignal);
// The first signal noted; 0 when none was.
int GetQuitSignal();
// Becomes true when a signal is noted, for loops to poll.
const std::atomic<bool>& QuitRequested();
// For a new listener (a new process object, a test).
void ForgetQuitSignal();

// So that no signal ends the program without a word: those that report a
// condition the call also answers (SIGXFSZ, SIGPIPE) are ignored, so that
// the call fails with its error (EFBIG, EPIPE); every other whose default
// ends the process (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
// SIGXCPU, SIGIO, SIGSTKFLT, SIGPWR, the real-time signals) is noted here
// and passed on as inRelay (SIGTERM), whose handler ends the program's
// waits. So are SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP and
// SIGABRT when another process sends them, whatever sender it names; a
// fault of the program itself (its own raise and abort too), as the
// signal's code tells it, gets what they did before the call (the default,
// a sanitizer's report). A program started later
// gets the defaults back (platform/PlatformSpawn.h). False when one could
// not be set.
bool HandleEndingSignalsAsQuit(int inRelay);

// "SIGTERM" for SIGTERM, "SIGRTMIN+2" for a real-time signal; "signal <n>"
// for a number without a name.
std::string SignalName(int inSignal);

}  // namespace qorv::platform
