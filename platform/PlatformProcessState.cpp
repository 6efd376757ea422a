/*
 * Writes a process's nice value, OOM score adjustment, processors and resource limits as one line
 * of text, reads such a line back, and applies the result to the running process. The text has a
 * fixed field order, and its parsers eat it from the front through NextField, so the order of
 * their calls is the order of the fields. Reading is strict and yields either a whole state or
 * none, while applying is lenient where the system refuses to grant more than the process already
 * has. A default state is built from the kernel's boot limits, lowered to what the process itself
 * holds. No state is kept between calls.
 */
#include "platform/PlatformProcessState.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/PlatformText.h"

namespace qorv::platform {

namespace {

// RLIM_INFINITY is the greatest rlim_t on Linux, so std::min and > below rank unlimited above any
// number without a special case.
constexpr rlim_t kNone = RLIM_INFINITY;
constexpr std::string_view kUnlimited = "unlimited";
// What the kernel takes: setpriority would bring any other nice value
// into this range, and oom_score_adj refuses any other.
constexpr int kLowestNice = -20, kHighestNice = 19;
constexpr int kLowestOomScoreAdjustment = -1000, kHighestOomScoreAdjustment = 1000;

// The kernel's limits at boot; 0:0 for those it sizes from the memory.
struct BootLimit {
  int fResource;
  rlim_t fSoft;
  rlim_t fHard;
  bool fSizedByTheKernel = false;
};
// KernelDefaultLimits fills only the resources listed here, so a row left out would leave that
// limit as the caller had it. The rows may stand in any order, as each is stored by its resource
// number.
constexpr BootLimit kBootLimits[] = {
    {RLIMIT_CPU, kNone, kNone},        {RLIMIT_FSIZE, kNone, kNone},       {RLIMIT_DATA, kNone, kNone},
    {RLIMIT_STACK, 8u << 20, kNone},   {RLIMIT_CORE, 0, kNone},            {RLIMIT_RSS, kNone, kNone},
    {RLIMIT_NPROC, 0, 0, true},        {RLIMIT_NOFILE, 1024, 4096},        {RLIMIT_MEMLOCK, 8u << 20, 8u << 20},
    {RLIMIT_AS, kNone, kNone},         {RLIMIT_LOCKS, kNone, kNone},       {RLIMIT_SIGPENDING, 0, 0, true},
    {RLIMIT_MSGQUEUE, 819200, 819200}, {RLIMIT_NICE, 0, 0},                {RLIMIT_RTPRIO, 0, 0},
    {RLIMIT_RTTIME, kNone, kNone}};

// Cuts the text up to the separator off the front of ioText and drops the separator: "a,b" gives
// "a" and leaves "b". Without a separator the whole text is the field. Both "a" and "a," leave
// nothing, so a caller that must refuse a trailing separator has to look for it beforehand.
std::string_view NextField(std::string_view& ioText, char inSeparator) {
  const size_t end = std::min(ioText.find(inSeparator), ioText.size());
  const std::string_view field = ioText.substr(0, end);
  ioText.remove_prefix(std::min(end + 1, ioText.size()));
  return field;
}

bool ParseLimit(std::string_view inText, rlim_t& outLimit) {
  if (inText == kUnlimited) {
    outLimit = kNone;
    return true;
  }
  // Digits that spell RLIM_INFINITY itself are refused, so that unlimited has a single spelling.
  return ParseDecimal(inText, outLimit) && outLimit != kNone;
}

std::string LimitText(rlim_t inLimit) { return inLimit == kNone ? std::string(kUnlimited) : std::to_string(inLimit); }

// "0-3,6" as the kernel lists processors.
std::string ProcessorsText(const cpu_set_t& inProcessors) {
  std::string text;
  for (int first = 0; first < CPU_SETSIZE; ++first) {
    if (!CPU_ISSET(first, &inProcessors)) continue;
    int last = first;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &inProcessors)) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(first);
    if (last > first) text += "-" + std::to_string(last);
    // The loop's own step then goes on after the run: for 0-3 it resumes at 4.
    first = last;
  }
  return text;
}

// A whole number as ProcessStateText writes it, within [inLowest,
// inHighest]: "-" and the digits ParseDecimal takes, never "-0".
bool ParseSigned(std::string_view inText, int inLowest, int inHighest, int& outValue) {
  const bool negative = inText.substr(0, 1) == "-";
  unsigned magnitude = 0;
  if (!ParseDecimal(inText.substr(negative ? 1 : 0), magnitude) || (negative && magnitude == 0)) return false;
  // Widened before the sign is applied, since negating an unsigned value would wrap around.
  const long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (value < inLowest || value > inHighest) return false;
  outValue = static_cast<int>(value);
  return true;
}

// Ranges may overlap or come unsorted, but "3-1" is refused. The set is filled as the ranges are
// read, so after a false it may hold part of the list.
bool ParseProcessors(std::string_view inText, cpu_set_t& outProcessors) {
  CPU_ZERO(&outProcessors);
  // A separator ends no list: "0," and "0-" are no text this writes.
  if (inText.empty() || inText.back() == ',') return false;
  while (!inText.empty()) {
    const std::string_view range = NextField(inText, ',');
    const size_t dash = range.find('-');
    const std::string_view from = range.substr(0, dash);
    const std::string_view to = dash == std::string_view::npos ? from : range.substr(dash + 1);
    int first = 0, last = 0;
    // The upper bound is checked before any bit is set, as the set has room only for processors
    // below CPU_SETSIZE.
    if (!ParseDecimal(from, first) || !ParseDecimal(to, last) || last < first || last >= CPU_SETSIZE) return false;
    for (int at = first; at <= last; ++at) CPU_SET(at, &outProcessors);
  }
  return CPU_COUNT(&outProcessors) > 0;
}

}  // namespace

// Reads the table of /proc/<pid>/limits, whose rows follow the resource numbers: the row's place,
// not its name, decides which limit it fills. The units after the two values are ignored. On
// false, the limits read so far are already overwritten.
bool ParseLimitsText(std::string_view inText, rlimit (&outLimits)[RLIM_NLIMITS]) {
  NextField(inText, '\n');  // the heading
  // The name fills the first 25 columns, and a blank follows.
  constexpr size_t kValues = 26;
  for (rlimit& limit : outLimits) {
    std::string_view line = NextField(inText, '\n');
    if (line.size() <= kValues) return false;
    line.remove_prefix(kValues);
    rlim_t values[2];
    for (rlim_t& value : values) {
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
      if (!ParseLimit(NextField(line, ' '), value)) return false;
    }
    limit = {values[0], values[1]};
  }
  return true;
}

// Gives for instance "nice=0;oom=0;processors=0-3,6;limits=" and then a soft:hard pair for each
// resource, in the order of their numbers and separated by commas.
std::string ProcessStateText(const ProcessState& inState) {
  std::string text = "nice=" + std::to_string(inState.fNice) + ";oom=" + std::to_string(inState.fOomScoreAdjustment) +
                     ";processors=" + ProcessorsText(inState.fProcessors) + ";limits=";
  for (size_t i = 0; i < RLIM_NLIMITS; ++i)
    text += (i == 0 ? "" : ",") + LimitText(inState.fLimits[i].rlim_cur) + ":" + LimitText(inState.fLimits[i].rlim_max);
  return text;
}

std::optional<ProcessState> ParseProcessState(std::string_view inText) {
  ProcessState state;
  const auto value = [&inText](std::string_view inName) -> std::optional<std::string_view> {
    std::string_view field = NextField(inText, ';');
    // The name is compared first, which proves the field long enough for the substr calls that
    // follow.
    if (field.substr(0, inName.size()) != inName || field.substr(inName.size(), 1) != "=") return std::nullopt;
    return field.substr(inName.size() + 1);
  };
  // The limits come last: a separator that ends the text ends no field.
  const bool separatorAtEnd = !inText.empty() && (inText.back() == ';' || inText.back() == ',');
  const auto nice = value("nice");
  const auto oom = value("oom");
  const auto processors = value("processors");
  auto limits = value("limits");
  if (separatorAtEnd || !nice || !oom || !processors || !limits || !inText.empty() ||
      !ParseSigned(*nice, kLowestNice, kHighestNice, state.fNice) ||
      !ParseSigned(*oom, kLowestOomScoreAdjustment, kHighestOomScoreAdjustment, state.fOomScoreAdjustment) ||
      !ParseProcessors(*processors, state.fProcessors))
    return std::nullopt;
  for (rlimit& limit : state.fLimits) {
    std::string_view pair = NextField(*limits, ',');
    const std::string_view soft = NextField(pair, ':');
    // A soft limit above its hard one is refused here, as setrlimit would refuse it later.
    if (!ParseLimit(soft, limit.rlim_cur) || !ParseLimit(pair, limit.rlim_max) || limit.rlim_cur > limit.rlim_max)
      return std::nullopt;
  }
  // Anything left means more pairs than there are resources.
  if (!limits->empty()) return std::nullopt;
  return state;
}

// Returns 0, or an errno value with *outWhat naming the step that failed; what was taken before
// that step stays taken. On Linux the nice value and the processors set here are the calling
// thread's, passed on to threads and children it starts later, while the limits hold for the whole
// process.
int TakeProcessState(const ProcessState& inState, const char** outWhat) {
  const auto fail = [outWhat](const char* inWhat) {
    *outWhat = inWhat;
    return errno != 0 ? errno : EPERM;
  };
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    rlimit limit = inState.fLimits[resource];
    const auto which = static_cast<__rlimit_resource>(resource);
    if (setrlimit(which, &limit) == 0) continue;
    // Root without CAP_SYS_RESOURCE (in a container) raises no hard limit:
    // the one it has, the soft one at most that.
    rlimit held{};
    if (errno != EPERM || getrlimit(which, &held) != 0) return fail("taking the resource limits");
    // Asked for 4096:8192 with a hard limit of 2048 held, this takes 2048:2048; asked for
    // 1024:8192, it takes 1024:2048.
    limit.rlim_max = std::min(limit.rlim_max, held.rlim_max);
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    if (setrlimit(which, &limit) != 0) return fail("taking the resource limits");
  }
  // A nice value or OOM score adjustment root may not lower (without
  // CAP_SYS_NICE or CAP_SYS_RESOURCE, in a container) stays as it is: no
  // more than the one given gets.
  errno = 0;
  // The answer -1 is a valid nice value too, so only errno, cleared just before, tells a failure.
  const int nice = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return fail("reading the nice value");
  if (setpriority(PRIO_PROCESS, 0, inState.fNice) != 0 && !((errno == EACCES || errno == EPERM) && inState.fNice < nice))
    return fail("taking the nice value");
  char text[24];
  const auto [end, ignored] = std::to_chars(text, text + sizeof(text), inState.fOomScoreAdjustment);
  const int adjustment = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
  if (adjustment < 0) return fail("taking the OOM score adjustment");
  // to_chars ends the text with no null, so the length comes from end. A short write counts as a
  // failure.
  const bool adjusted = write(adjustment, text, static_cast<size_t>(end - text)) == end - text;
  // Kept because close may change errno, which the check below and fail depend on.
  const int error = errno;
  close(adjustment);
  errno = error;
  if (!adjusted && !(error == EACCES && inState.fOomScoreAdjustment < NumberInProcFile("/proc/self/oom_score_adj", 0)))
    return fail("taking the OOM score adjustment");
  // Processors none of which its control group lets it use leave it on
  // those it has.
  if (sched_setaffinity(0, sizeof(inState.fProcessors), &inState.fProcessors) != 0 && errno != EINVAL)
    return fail("taking the processors");
  return 0;
}

// Gives inDefault when the file cannot be opened or read, is empty, or holds no number ParseNumber
// takes. The text passed on still has the newline that ends a number in /proc.
long NumberInProcFile(const char* inPath, long inDefault) {
  const int fd = open(inPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return inDefault;
  char text[32];
  ssize_t got;
  while ((got = read(fd, text, sizeof(text) - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  long number = inDefault;
  return got > 0 && ParseNumber(std::string_view(text, static_cast<size_t>(got)), number) ? number : inDefault;
}

void KernelDefaultLimits(rlimit (&outLimits)[RLIM_NLIMITS]) {
  for (const BootLimit& boot : kBootLimits) {
    rlimit& limit = outLimits[boot.fResource];
    limit = {boot.fSoft, boot.fHard};
    // The limits the kernel sizes from the memory are not known here, so this process's own stand
    // in for them, or unlimited when they cannot be read.
    if (boot.fSizedByTheKernel && getrlimit(static_cast<__rlimit_resource>(boot.fResource), &limit) != 0)
      limit = {kNone, kNone};
  }
}

ProcessState UsersDefaultProcessState() {
  ProcessState state;
  KernelDefaultLimits(state.fLimits);
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    rlimit own{};
    if (getrlimit(static_cast<__rlimit_resource>(resource), &own) != 0) continue;
    rlimit& limit = state.fLimits[resource];
    // The hard limit is settled first because it bounds the soft one. A default of 1024:4096 with
    // 512:1048576 held becomes 512:4096. A limit that cannot be read keeps the kernel's default.
    limit.rlim_max = std::min(limit.rlim_max, own.rlim_max);
    limit.rlim_cur = std::min({limit.rlim_cur, own.rlim_cur, limit.rlim_max});
  }
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  // A raised priority is not passed on, a lowered one is: -5 becomes 0, and 10 stays 10. The OOM
  // score adjustment below follows the same rule.
  state.fNice = errno == 0 ? std::max(nice, 0) : 0;
  state.fOomScoreAdjustment = static_cast<int>(std::max(NumberInProcFile("/proc/self/oom_score_adj", 0), 0L));
  // This fails when the kernel's processor mask is larger than cpu_set_t. All processors are then
  // named, which sched_setaffinity accepts, since it ignores those the machine does not have.
  if (sched_getaffinity(0, sizeof(state.fProcessors), &state.fProcessors) != 0) {
    CPU_ZERO(&state.fProcessors);
    for (int at = 0; at < CPU_SETSIZE; ++at) CPU_SET(at, &state.fProcessors);
  }
  return state;
}

}  // namespace qorv::platform
