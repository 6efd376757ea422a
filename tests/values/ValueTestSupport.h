#pragma once
// Helpers of the value tests: texts shown as ASCII, stream forms as bytes,
// reading bytes back, time stamps as seven fields, and a time zone chosen
// for the length of a test.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "values/VTime.h"
#include "values/VValue.h"

namespace qorv::testing {

using Bytes = std::vector<uint8_t>;

// The units of an ASCII text.
inline std::string TextOf(const VString& inText) {
  std::string text;
  for (int i = 1; i <= inText.GetLength(); ++i) text += static_cast<char>(inText.GetUniChar(i));
  return text;
}

// Year, month, day, hour, minute, second, millisecond.
struct Fields {
  short year, month, day, hour, minute, second, millisecond;
  bool operator==(const Fields&) const = default;
};

inline std::ostream& operator<<(std::ostream& ioStream, const Fields& inFields) {
  return ioStream << inFields.year << "-" << inFields.month << "-" << inFields.day << " " << inFields.hour << ":"
                  << inFields.minute << ":" << inFields.second << "." << inFields.millisecond;
}

inline Fields UTCOf(const VTime& inTime) {
  Fields f{};
  inTime.GetUTCTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond);
  return f;
}

inline Fields LocalOf(const VTime& inTime) {
  Fields f{};
  inTime.GetLocalTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond);
  return f;
}

inline VTime MakeUTC(const Fields& inFields) {
  VTime time;
  time.FromUTCTime(inFields.year, inFields.month, inFields.day, inFields.hour, inFields.minute, inFields.second,
                   inFields.millisecond);
  return time;
}

// The value's stream form, in the processor's byte order or swapped.
inline Bytes StreamForm(const VValue& inValue, bool inSwap = false) {
  VPtrStream stream;
  stream.SetNeedSwap(inSwap);
  stream.OpenWriting();
  inValue.WriteToStream(&stream);
  stream.CloseWriting();
  const uint8_t* data = static_cast<const uint8_t*>(stream.GetDataPtr());
  return Bytes(data, data + stream.GetDataSize());
}

// Reads the value from the bytes; the stream's error is returned and, with
// outPosition, where the reading stopped.
inline VError ReadStreamForm(VValue& ioValue, const Bytes& inBytes, bool inSwap = false,
                             int64_t* outPosition = nullptr) {
  VConstPtrStream stream(inBytes.data(), inBytes.size());
  stream.SetNeedSwap(inSwap);
  stream.OpenReading();
  ioValue.ReadFromStream(&stream);
  VError error = stream.GetLastError();
  if (outPosition != nullptr) *outPosition = stream.GetPos();
  stream.CloseReading();
  return error;
}

// Runs a test in a time zone of its choosing and puts the process's back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* inZone) {
    if (const char* old = std::getenv("TZ")) fOld = old;
    setenv("TZ", inZone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (fOld)
      setenv("TZ", fOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> fOld;
};

}  // namespace qorv::testing
