// A tool of the build: writes the updater's manual page, its options taken
// from the table the updater reads its own command line with.
//   manpage VERSION OUTPUT
#include <cstdio>
#include <string>
#include <vector>

#include "app/VCommandLineParser.h"
#include "memory_strings/StStringConverter.h"
#include "updater/VUpdateEngineSettings.h"

using namespace qorv;

namespace {

constexpr const char* kHead = R"(.TH UPDATER 1 "" "qorvbase %s" "User Commands"
.SH NAME
updater \- replace an application bundle with its up-to-date version and restart it
.SH SYNOPSIS
.B updater
[\fIOPTION\fR]... \fIOUTDATED-APP\fR \fIUPTODATE-APP\fR
.SH DESCRIPTION
Waits for the calling application to quit (\fB\-\-pid\fR), copies the up-to-date bundle beside the
outdated one and exchanges the two, restarts the application, moves the old bundle to the trash and
logs every step (\fB\-\-log\-dir\fR). At every instant the outdated bundle's path names a whole
bundle, old or new.
)";

constexpr const char* kTail = R"(.SH EXIT STATUS
.TP
.B 0
The update was made and the application restarted; or the help or the version was printed.
.TP
.B 1
The command line was refused, or the start-up failed.
.TP
.B 2
The update failed: see the log.
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s VERSION OUTPUT\n", argv[0]);
    return 1;
  }
  // The parser takes the options in while it reads a command line: one that
  // asks only for the version, whose answer is not wanted here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  const std::vector<VString> args{VString("updater"), VString("--version")};
  VCommandLineParser parser(args);
  VUpdaterSettings settings;
  ParseUpdaterCommandLine(parser, VString(argv[1]), settings);
  // The parser answers --help without an entry of its own.
  bool help = false;
  parser.AddOption('h', VString("help"), VString("Display the help and exit"), help);

  VString options;
  parser.ExportAsManPage(&options);
  StStringConverter<char> text(options, VTC_UTF_8, eCRM_NATIVE);
  FILE* page = std::fopen(argv[2], "w");
  if (page == nullptr || !text.IsOK()) return 1;
  std::fprintf(page, kHead, argv[1]);
  std::fwrite(text.GetCPointer(), 1, text.GetSize(), page);
  std::fputs(kTail, page);
  return std::fclose(page) == 0 ? 0 : 1;
}
