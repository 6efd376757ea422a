/*
 * Turns the kernel's mount table into entries and tells when it is worth reading again. HasChanged
 * keeps one descriptor open between calls, since the change flag belongs to that open file; Read
 * opens its own each time, takes the whole text and hands it to ParseMountInfo. Asking HasChanged
 * before Read means a change made during the reading is reported by the next call.
 */
#include "platform/PlatformVolumes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qorv::platform {

namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

std::string Unescape(std::string_view inField) {
  std::string out;
  out.reserve(inField.size());
  for (size_t i = 0; i < inField.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte: \377 is 255. For \040, a space,
    // the sum is 0, 4 << 3 and 0, so 32.
    if (inField[i] == '\\' && i + 3 < inField.size() && inField[i + 1] <= '3' && IsOctal(inField[i + 1]) &&
        IsOctal(inField[i + 2]) && IsOctal(inField[i + 3])) {
      out.push_back(
          static_cast<char>(((inField[i + 1] - '0') << 6) | ((inField[i + 2] - '0') << 3) | (inField[i + 3] - '0')));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
    } else {
      out.push_back(inField[i]);
    }
  }
  return out;
}

// The space-separated fields of one line.
std::vector<std::string_view> Fields(std::string_view inLine) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < inLine.size()) {
    while (at < inLine.size() && inLine[at] == ' ') ++at;
    if (at >= inLine.size()) break;
    size_t end = inLine.find(' ', at);
    if (end == std::string_view::npos) end = inLine.size();
    fields.push_back(inLine.substr(at, end - at));
    at = end;
  }
  return fields;
}

bool ParseInt(std::string_view inField, int32_t& outValue) {
  // Nine digits reach 999999999 at most, so the sum below cannot overflow an int32_t.
  if (inField.empty() || inField.size() > 9) return false;
  int32_t value = 0;
  for (char c : inField) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  outValue = value;
  return true;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view inText) {
  std::vector<MountEntry> entries;
  size_t at = 0;
  while (at < inText.size()) {
    size_t end = inText.find('\n', at);
    // A last line without its line end may have been cut by the read.
    if (end == std::string_view::npos) break;
    std::vector<std::string_view> fields = Fields(inText.substr(at, end - at));
    // Moves on before the checks below, whose continue would otherwise meet the same line forever.
    at = end + 1;
    // ID, parent, device, root, mount point, options, optional fields, "-",
    // type, source, super options.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // Without a "-" the search ends at fields.size(), so this drops the line too.
    if (fields.size() < 7 || separator + 2 >= fields.size()) continue;
    MountEntry entry;
    if (!ParseInt(fields[0], entry.fMountID) || !ParseInt(fields[1], entry.fParentID)) continue;
    entry.fMountPoint = Unescape(fields[4]);
    if (entry.fMountPoint.empty() || entry.fMountPoint[0] != '/') continue;
    entry.fType = Unescape(fields[separator + 1]);
    entry.fSource = Unescape(fields[separator + 2]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

MountTableWatcher::~MountTableWatcher() {
  if (fFD >= 0) close(fFD);
}

bool MountTableWatcher::HasChanged() {
  if (fFD < 0) fFD = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fFD < 0) return true;
  // The kernel flags the open file when the table changes; polling clears
  // the flag.
  struct pollfd watch = {fFD, POLLPRI, 0};
  int ready;
  do {
    ready = poll(&watch, 1, 0);
  } while (ready < 0 && errno == EINTR);
  // A failed poll leaves ready at -1, which counts as a change.
  bool changed = ready != 0 || fFirst;
  fFirst = false;
  return changed;
}

std::vector<MountEntry> MountTableWatcher::Read() {
  int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[16384];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    // An error ends the loop as the end of the file does; what was read until then is still
    // parsed.
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return ParseMountInfo(text);
}

}  // namespace qorv::platform
