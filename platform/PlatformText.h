#pragma once
// Reading small texts (of /proc and /sys, and those the program hands
// itself): lines, fields and numbers.

#include <charconv>
#include <string_view>

namespace qorv::platform {

inline std::string_view TrimSpaces(std::string_view inText) {
  constexpr std::string_view kSpaces = " \t\r\n";
  const size_t first = inText.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return inText.substr(first, inText.find_last_not_of(kSpaces) - first + 1);
}

// Takes the first line of ioText (without its line end) into outLine; false
// when the text is used up.
inline bool TakeLine(std::string_view& ioText, std::string_view& outLine) {
  if (ioText.empty()) return false;
  const size_t end = ioText.find('\n');
  outLine = ioText.substr(0, end);
  ioText = end == std::string_view::npos ? std::string_view() : ioText.substr(end + 1);
  return true;
}

// Takes the next field of ioText that spaces or tabs delimit; false when
// none is left.
inline bool TakeField(std::string_view& ioText, std::string_view& outField) {
  constexpr std::string_view kBlanks = " \t";
  const size_t first = ioText.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    ioText = {};
    return false;
  }
  const size_t end = ioText.find_first_of(kBlanks, first);
  outField = ioText.substr(first, end == std::string_view::npos ? std::string_view::npos : end - first);
  ioText = end == std::string_view::npos ? std::string_view() : ioText.substr(end);
  return true;
}

// The whole text (white space around it aside) as a decimal number.
template <class T>
bool ParseNumber(std::string_view inText, T& outValue) {
  inText = TrimSpaces(inText);
  const auto [end, error] = std::from_chars(inText.data(), inText.data() + inText.size(), outValue);
  return error == std::errc() && end == inText.data() + inText.size() && !inText.empty();
}

inline bool ParseInt(std::string_view inText, long long& outValue) { return ParseNumber(inText, outValue); }

// The whole text as a decimal number of T, for a text the program wrote or
// hands itself (an identity, a record) or the kernel wrote: digits only, no
// sign, no blank, no leading zero (a number has one text), and within T's
// range, never cut to fit. False for anything else.
template <class T>
bool ParseDecimal(std::string_view inText, T& outValue) {
  if (inText.empty() || inText.find_first_not_of("0123456789") != std::string_view::npos ||
      (inText.size() > 1 && inText.front() == '0'))
    return false;
  const auto [end, error] = std::from_chars(inText.data(), inText.data() + inText.size(), outValue);
  return error == std::errc() && end == inText.data() + inText.size();
}

}  // namespace qorv::platform
