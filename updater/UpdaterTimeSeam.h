#pragma once
// The seams by which tests of the updater program shorten its waits and
// hold it at a moment of its run, and keep their runs in their own folders.
// Only the bundle the tests run has them (UpdaterForTests.app, built with
// the tests and never installed): there the whole number (1 to 10000) in
// the environment variable QORV_UPDATER_TIME_DIVISOR divides every wait of
// a run, the run stops itself (SIGSTOP) at the phase QORV_UPDATER_STOP_AT
// names, for a test to change the world there and let it go on (SIGCONT),
// the install lock's folder and the state folder are the tests' own, and a
// run as root keeps the variables that place the tests' trash, bus, sample
// application and those folders. Updater.app, with or without the tests,
// ignores them all, so that no caller's environment can cut its wait for
// the application short, stop it, or choose what a run as root uses.

#include <span>
#include <string>
#include <string_view>

// The divisor of the run's waits: 1 unless the tests' bundle was given one.
long UpdaterTimeDivisor();

// The run has reached the phase (a short word, as a test names it).
void UpdaterPhaseReached(const char* inPhase);

// The folders the tests' bundle puts the install lock's folder and the state
// folder in (platform/PlatformOwnFolders.h), from QORV_UPDATER_LOCK_FOLDER and
// QORV_UPDATER_STATE_FOLDER, so that a test can empty the one as a restart of
// the system does; empty where unset, and always in Updater.app.
std::string UpdaterLockFolderForTests();
std::string UpdaterStateFolderForTests();

// The second (since the epoch) the tests' bundle names the run's log by,
// from QORV_UPDATER_START_SECOND, so that a test can start two runs in one
// second whatever the clock does; -1 where unset, and always in Updater.app.
long long UpdaterStartSecondForTests();

// The variables a run as root keeps beside its settled environment: none
// but in the tests' bundle.
std::span<const std::string_view> UpdaterVariablesKeptForTests();
