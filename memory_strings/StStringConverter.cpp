#include "memory_strings/StStringConverter.h"

#include <cstring>

#include "memory_strings/VCppMemMgr.h"
#include "memory_strings/VString.h"
#include "memory_strings/VTextConverters.h"

namespace qorv {

StStringConverterBase::StStringConverterBase(CharSet inCharSet, ECarriageReturnMode inMode)
    : fBuffer(fInlineBuffer), fMode(inMode),
      fConverter(VTextConverters::Get()->RetainFromUnicodeConverter(inCharSet)) {
  fInlineBuffer[0] = 0;
  fInlineBuffer[1] = 0;
}

StStringConverterBase::StStringConverterBase(const StStringConverterBase& inOther, SharedPart)
    : VObject(inOther), fBuffer(fInlineBuffer), fSize(inOther.fSize), fMode(inOther.fMode), fOK(inOther.fOK),
      fCapacity(inOther.fCapacity), fConverter(inOther.fConverter) {
  if (fConverter != nullptr) fConverter->Retain();
  if (inOther.fBuffer == inOther.fInlineBuffer) std::memcpy(fInlineBuffer, inOther.fInlineBuffer, kInlineSize);
}

StStringConverterBase::StStringConverterBase(const StStringConverterBase& inOther)
    : StStringConverterBase(inOther, SharedPart()) {
  if (inOther.fBuffer == inOther.fInlineBuffer) return;
  // The heap room counts the terminator, so the copy is terminated too.
  VCppMemMgr* manager = VObject::GetMainMemMgr();
  void* block = manager != nullptr ? manager->Malloc(fCapacity, false, static_cast<int>(Tag("memb")), -1) : nullptr;
  if (block == nullptr) {
    // No room for the bytes: an empty text that says the conversion failed.
    _ResetToInline();
    fOK = false;
    return;
  }
  std::memcpy(block, inOther.fBuffer, fCapacity);
  fHeapBuffer = block;
  fBuffer = static_cast<char*>(block);
}

StStringConverterBase::StStringConverterBase(StStringConverterBase&& inOther) noexcept
    : StStringConverterBase(inOther, SharedPart()) {
  if (inOther.fBuffer == inOther.fInlineBuffer) return;
  fHeapBuffer = inOther.fHeapBuffer;
  fBuffer = inOther.fBuffer;
  inOther.fHeapBuffer = nullptr;
  inOther._ResetToInline();
}

StStringConverterBase::~StStringConverterBase() {
  if (fHeapBuffer != nullptr && VObject::sCppMemMgr != nullptr) VObject::sCppMemMgr->Free(fHeapBuffer);
  ReleaseRefCountable(&fConverter);
}

void StStringConverterBase::_ResetToInline() {
  fBuffer = fInlineBuffer;
  fCapacity = kInlineSize;
  fSize = 0;
  fInlineBuffer[0] = 0;
  fInlineBuffer[1] = 0;
}

bool StStringConverterBase::_ConvertString(const UniChar* inText, int inCount, size_t inTerminatorSize) {
  static const UniChar kNoText = 0;
  if (inText == nullptr || inCount < 0) {
    inText = &kNoText;
    inCount = 0;
  }
  bool ok = false;
  size_t produced = 0;
  if (fConverter != nullptr && inTerminatorSize <= fCapacity) {
    int consumed = 0;
    ok = fConverter->Convert(inText, inCount, &consumed, fBuffer, fCapacity - inTerminatorSize, &produced);
    if (ok && consumed < inCount) {
      // Too long for the buffer: the whole text again, into a block sized
      // by the converter.
      bool onHeap = fBuffer == fHeapBuffer;
      void* block = fHeapBuffer;
      size_t bytes = 0;
      ok = fConverter->ConvertRealloc(inText, inCount, block, bytes, inTerminatorSize);
      // The block may have moved even when the conversion then failed.
      fHeapBuffer = block;
      if (onHeap && block != nullptr) fBuffer = static_cast<char*>(block);
      if (ok && block != nullptr) {
        fBuffer = static_cast<char*>(block);
        fCapacity = bytes + inTerminatorSize;
        produced = bytes;
      } else {
        ok = false;
      }
    }
  }
  fOK = ok;
  // A failed conversion may have left part of its bytes: the text is empty.
  fSize = ok ? produced : 0;
  size_t zeros = inTerminatorSize <= fCapacity - fSize ? inTerminatorSize : fCapacity - fSize;
  std::memset(fBuffer + fSize, 0, zeros);
  return ok;
}

StStringConverter<char>::StStringConverter(const VString& inText, CharSet inCharSet, ECarriageReturnMode inMode)
    : StStringConverterBase(inCharSet, inMode) {
  ConvertString(inText);
}

const char* StStringConverter<char>::ConvertString(const VString& inText) {
  if (fMode == eCRM_CRLF || fMode == eCRM_CR || fMode == eCRM_LF) {
    // The line ends are changed on a copy: the caller's text stays.
    VString text(inText);
    text.ConvertCarriageReturns(fMode);
    _ConvertString(text.GetCPointer(), text.GetLength(), 1);
  } else {
    _ConvertString(inText.GetCPointer(), inText.GetLength(), 1);
  }
  return fBuffer;
}

}  // namespace qorv
