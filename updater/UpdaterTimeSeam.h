#pragma once
// The seams by which tests of the updater program shorten its waits and
// hold it at a moment of its run, and keep their runs in their own folders.
// Only the bundle the tests run has them (UpdaterForTests.app, built with
// the tests and never installed): there the whole number (1 to 10000) in
// the environment variable QORV_UPDATER_TIME_DIVISOR divides every wait of
// a run, the run stops itself (SIGSTOP) at the phase QORV_UPDATER_STOP_AT
// names, for a test to change the world there and let it go on (SIGCONT),
// and a run as root keeps the variables that place the tests' trash, bus
// and sample application. Updater.app, with or without the tests, ignores
// them all, so that no caller's environment can cut its wait for the
// application short, stop it, or choose what a run as root uses.

#include <span>
#include <string_view>

// The divisor of the run's waits: 1 unless the tests' bundle was given one.
long UpdaterTimeDivisor();

// The run has reached the phase (a short word, as a test names it).
void UpdaterPhaseReached(const char* inPhase);

// The variables a run as root keeps beside its settled environment: none
// but in the tests' bundle.
std::span<const std::string_view> UpdaterVariablesKeptForTests();
