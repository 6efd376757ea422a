// Hostile bytes through the stream readers: values with their kinds, the
// charset guess, lines, tab-separated lines and whole and counted text. The
// first byte chooses the byte order and the charset.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "files/VStream.h"
#include "memory_strings/VString.h"
#include "runtime/VTask.h"
#include "values/VArrayValue.h"
#include "values/VValue.h"

namespace {

constexpr qorv::CharSet kCharSets[] = {qorv::VTC_UTF_8, qorv::VTC_UTF_16, qorv::VTC_UTF_16_BIGENDIAN,
                                       qorv::VTC_UTF_32, qorv::VTC_SYSTEM, qorv::VTC_US_ASCII};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  // Without this check, reading the choice byte would run past the input and inSize - 1 would wrap
  // round.
  if (inSize == 0) return 0;
  // One byte feeds overlapping choices: bit 0 the swap, bits 1 and up the charset, bits 4 and up
  // the reader. 0x35 turns the swap on, picks big-endian UTF-16 (26 % 6 = 2) and reads whole text
  // (3 % 5 = 3).
  const uint8_t choice = inData[0];
  qorv::VConstPtrStream stream(inData + 1, inSize - 1);
  stream.SetNeedSwap((choice & 1) != 0);
  stream.SetCharSet(kCharSets[(choice >> 1) % std::size(kCharSets)]);
  if (stream.OpenReading() != qorv::VE_OK) return 0;
  qorv::VString text;
  switch ((choice >> 4) % 5) {
    case 0:
      // The temporary owner deletes each value at once; an error ends the loop as well as the end
      // of the data.
      while (stream.GetLastError() == qorv::VE_OK && stream.GetPos() < stream.GetSize())
        std::unique_ptr<qorv::VValue>(stream.GetValue());
      break;
    case 1:
      stream.GuessCharSetFromLeadingBytes(qorv::VTC_US_ASCII, (choice & 0x80) != 0);
      while (stream.GetTextLine(text, (choice & 1) != 0) == qorv::VE_OK) {
      }
      break;
    case 2: {
      qorv::VArrayString fields;
      while (stream.GetTTRLine(fields) == qorv::VE_OK) {
      }
      break;
    }
    case 3:
      stream.GetText(text);
      break;
    case 4:
      // The count grows 1, 4, 13, 40, so requests soon outgrow a small input.
      for (int32_t count = 1; stream.GetText(text, count, (choice & 0x80) != 0) == qorv::VE_OK; count = count * 3 + 1) {
      }
      break;
  }
  stream.CloseReading();
  qorv::VTask::FlushErrors();
  return 0;
}
