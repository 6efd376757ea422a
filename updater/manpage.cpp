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

// Used as an fprintf format with one argument, the version: "1.2" turns the first line's "qorvbase
// %s" into "qorvbase 1.2". A literal percent sign added here must therefore be written twice. The
// raw string starts right at .TH, so no blank line comes before the title, and its backslashes
// reach the page as typed. It ends with a newline because the exported options follow directly,
// and a roff request counts only at the start of a line.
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

// Written with fputs, so percent signs need no doubling here, unlike in kHead. The sizes, folders,
// variables and exit statuses below are typed by hand: when the updater's behaviour changes, this
// text must be changed with it. No line of prose may begin with a dot or an apostrophe, which roff
// would take as a request. The "\e" in the example prints a backslash; a bare one at the end of
// the line would join it to the next.
constexpr const char* kTail = R"(.SH FILES
.TP
.IB LOG-DIR / YYYY-MM-DD_hh-mm-ss _log_ N .txt
The log of a run, named from the local time it started: a new file every 10 MiB, at most 50 kept.
Written only with \fB\-\-log\-dir\fR, whose folder is made when missing. Each run writes files of
its own: a run whose first name is taken (another run started in the same second) is named as a
later run of that second,
.IB YYYY-MM-DD_hh-mm-ss _log_run02_ N .txt
and so on to
.IR _run99 ,
then
.IB _log_run- RANDOM _ N .txt\fR.
.TP
.IB OUTDATED-APP-STEM _old NNNN . EXT
The outdated bundle set aside beside the installed one
(\fIMyApp.app\fR becomes \fIMyApp_old0001.app\fR, or the first number free), then moved to the trash.
.TP
.I $XDG_DATA_HOME/Trash
The trash (\fI~/.local/share/Trash\fR when \fBXDG_DATA_HOME\fR is not set); a bundle on another file
system goes to that file system's \fI.Trash/UID\fR or \fI.Trash\-UID\fR.
.TP
.I $XDG_RUNTIME_DIR/qorv\-updater
The lock that lets one run at a time install at a path; else \fI/run/user/UID/qorv\-updater\fR,
\fI~/.cache/qorv\-updater\fR or \fI/tmp/qorv\-updater\-UID\fR, the first that is the user's own;
\fI/run/qorv\-updater\fR for root.
.SH ENVIRONMENT
A run as an ordinary user reads:
.TP
.B HOME
The home folder, for the trash and the lock (the password database's when unset).
.TP
.B XDG_DATA_HOME
The folder of the trash.
.TP
.B XDG_RUNTIME_DIR
The folder of the lock.
.TP
.BR LANGUAGE ", " LC_ALL ", " LC_MESSAGES ", " LANG
The language of the log's error texts and of the notice (English or French).
.TP
.BR DISPLAY ", " WAYLAND_DISPLAY
With one of them, a failure is told in a dialog (zenity or kdialog); without, it is asked on the
terminal, or written to standard error and answered "No" (without a log to open, nothing is asked).
.TP
.B PATH
Where the dialog tools and \fBxdg\-open\fR are found.
.TP
.B TZ
The time zone of the log files' names; the records in them are timed in UTC.
.PP
A run as root takes its environment as another user's input: it settles itself what it keeps of
it, and keeps its trash and lock in root's own places; over an application of the user who started
it, it becomes that user for good and updates it as that user's own run would, with the trash and
lock of that user's home in the password database. It hands its umask and its folder on only to
the application restarted as the caller's user, with that user's own groups, in the environment that
user handed over when it asked (what the nearest process above the run whose program that user
executed, \fBsudo\fR itself, was started with; never what \fBsudo\fR made for root), and restarts it so
only when that user asked for the run: the caller is an ancestor of the run, every process between
them that user's or root's. For another user's caller it restarts nothing, and a run a user
started never restarts the application as root.
.SH EXIT STATUS
.TP
.B 0
The update was made and the application restarted; or the help or the version was printed. A line
on standard error beginning with \fBwarning:\fR tells what the run went on after.
.TP
.B 1
The command line was refused (a line on standard error says why), or the start-up failed.
.TP
.B 2
The update failed, or was not made: the log says why, and unless \fB\-\-silent\fR the notice too.
A run with no log (no \fB\-\-log\-dir\fR, or a log folder it could not make or write) says why in
its notice alone, written on standard error where no dialog can show it.
.SH EXAMPLES
An application whose process is 4242, its update downloaded to /opt/downloads, asks for the update and quits:
.PP
.RS
.nf
updater \-\-pid 4242 \-\-log\-dir "$HOME/.local/state/myapp/logs" \e
    /opt/MyApp.app /opt/downloads/MyApp.app
.fi
.RE
.PP
The updater waits up to a minute for 4242 to quit, puts the up-to-date \fIMyApp.app\fR in place of
\fI/opt/MyApp.app\fR, restarts it, and moves the old one to the trash.
)";

}  // namespace

// The page is built in three parts, kHead, the exported options and kTail, and a failure gives
// status 1 so that the calling build can notice it.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s VERSION OUTPUT\n", argv[0]);
    return 1;
  }
  // The parser takes the options in while it reads a command line: one that
  // asks only for the version, whose answer is not wanted here.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  // The first element stands where argv[0] would, the program's name.
  const std::vector<VString> args{VString("updater"), VString("--version")};
  VCommandLineParser parser(args);
  // Filled by the parse and not read afterwards; what counts here is what the parse leaves in the
  // parser.
  VUpdaterSettings settings;
  // Must run before the export, since this call gives the parser the updater's options. It must
  // also come after stdout went to /dev/null, or the version's answer would land in the build's
  // output.
  ParseUpdaterCommandLine(parser, VString(argv[1]), settings);
  // The parser answers --help without an entry of its own.
  bool help = false;
  // Added after the parse and before the export, so it serves the page alone; the variable is
  // never read here.
  parser.AddOption('h', VString("help"), VString("Display the help and exit"), help);

  VString options;
  parser.ExportAsManPage(&options);
  // Holds the UTF-8 bytes that fwrite takes below, so it has to live until then.
  StStringConverter<char> text(options, VTC_UTF_8, eCRM_NATIVE);
  // A stream of its own, as stdout now leads to /dev/null; "w" empties a page left by an earlier
  // build.
  FILE* page = std::fopen(argv[2], "w");
  if (page == nullptr || !text.IsOK()) return 1;
  std::fprintf(page, kHead, argv[1]);
  // Copied by size and not as a format, so a percent sign in an option's description comes out
  // unchanged.
  std::fwrite(text.GetCPointer(), 1, text.GetSize(), page);
  std::fputs(kTail, page);
  // Closing writes out what is still buffered, so a full disk may show only here; the status then
  // is 1.
  return std::fclose(page) == 0 ? 0 : 1;
}
