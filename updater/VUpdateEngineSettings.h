#pragma once
// What one update run is told by its command line: the two bundles, the
// caller to wait for, where to log, how to restart, whether to keep quiet.
// ParseUpdaterCommandLine registers the updater's options with the parser
// and turns what it parsed into these settings; every refusal is a message
// on standard error and the result 1, the help or the version printed on
// standard output gives 2, and 0 means run.
//
// Paths are read as POSIX paths; one that does not begin with '/' is taken
// relative to the current folder, as a shell user means it. Bundle paths
// are compared byte for byte (Linux file names are case-sensitive).
//
// The updater's own names stand outside the toolbox's namespace.

#include <cstdint>
#include <string>

#include "files/VFilePath.h"

namespace qorv {
class VCommandLineParser;
}

struct VUpdaterSettings {
  // From --log-dir; empty when none was given (no log file then).
  qorv::VFilePath fLogFolderPath;
  // From --client-info; empty when none was given.
  qorv::VFilePath fClientInfoPath;
  // The two bundles, folder paths, and their POSIX bytes (absolute, without
  // a trailing '/') as the run acts on them.
  qorv::VFilePath fOutdatedPath;
  qorv::VFilePath fUpToDatePath;
  std::string fOutdatedPosix;
  std::string fUpToDatePosix;
  // Where the up-to-date bundle goes and is restarted from: always the
  // outdated bundle's path (--install-path is accepted and has no effect).
  qorv::VFilePath fInstallPath;
  // From --pid; -1 when none was given (no wait).
  int32_t fCallerPid = -1;
  // Whether --pid was on the command line at all.
  bool fPidGiven = false;
  // From --caller-log: any non-empty value asks for the caller line.
  bool fCallerLog = false;
  bool fSilent = false;
  // From --restart-params: a file passed to the restarted application.
  qorv::VFilePath fRestartParamsPath;
  bool fRestartHeadless = false;
};

// Registers the options, parses, and fills the settings. inVersion is what
// --version prints.
int ParseUpdaterCommandLine(qorv::VCommandLineParser& ioParser, const qorv::VString& inVersion,
                            VUpdaterSettings& outSettings);

// A folder path from a POSIX text ('/' appended when missing); an empty
// text clears the path. The style is not used: the text is always POSIX.
void FixFolderPathSpec(const qorv::VString& inText, qorv::FilePathStyle inStyle, qorv::VFilePath& outPath);
