#pragma once
// The seam by which tests of the updater program shorten its waits. Only the
// test build (BUILD_TESTING) has it: there the whole number (1 to 10000) in
// the environment variable QORV_UPDATER_TIME_DIVISOR divides every wait of
// a run. The updater of a build without tests ignores the variable, so that
// no caller's environment can cut its wait for the application short.

// The divisor of the run's waits: 1 unless the test build was given one.
long UpdaterTimeDivisor();
