// Hostile URL texts through the parser, the part getters and setters, and the
// percent-encoding. The first byte chooses whether the text is given
// encoded; the rest are UTF-16 units. Besides not crashing: the encoded text
// of a URL parses back into the same parts, encoding then decoding gives
// the text back, and a port number is -1 to 65535.
#include <cstddef>
#include <cstdint>

#include "files/VFilePath.h"
#include "files/VURL.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace qorv;

namespace {

bool SameParts(const VURL& inA, const VURL& inB) {
  VString a, b;
  inA.GetScheme(a);
  inB.GetScheme(b);
  if (!a.EqualToStringRaw(b)) return false;
  inA.GetNetworkLocation(a, false);
  inB.GetNetworkLocation(b, false);
  if (!a.EqualToStringRaw(b)) return false;
  inA.GetPath(a, URLPosixStyle, false);
  inB.GetPath(b, URLPosixStyle, false);
  if (!a.EqualToStringRaw(b)) return false;
  inA.GetParameters(a, false);
  inB.GetParameters(b, false);
  if (!a.EqualToStringRaw(b)) return false;
  inA.GetQuery(a, false);
  inB.GetQuery(b, false);
  if (!a.EqualToStringRaw(b)) return false;
  inA.GetFragment(a, false);
  inB.GetFragment(b, false);
  return a.EqualToStringRaw(b);
}

// NUL and surrogates do not survive encoding: NUL escapes are not decoded,
// a lone surrogate is encoded as U+FFFD, or, for a file name's escaped
// byte, as that byte, which only a file URL's path decodes back.
bool Encodable(const VString& inText) {
  for (int i = 0; i < inText.GetLength(); ++i) {
    const UniChar c = inText.GetCPointer()[i];
    if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  return true;
}

void Exercise(const VURL& inURL) {
  VString text;
  for (bool encoded : {false, true}) {
    inURL.GetNetworkLocation(text, encoded);
    inURL.GetPath(text, URLHfsStyle, encoded);
    inURL.GetPath(text, URLWindowsStyle, encoded);
    inURL.GetResourceSpecifier(text, encoded);
    inURL.GetLastPathComponent(text, encoded);
    inURL.GetHostName(text, encoded);
    inURL.GetUserName(text, encoded);
    inURL.GetPassword(text, encoded);
    inURL.GetRelativeURL(text, encoded);
  }
  const int32_t port = inURL.GetPortNumber();
  if (port < -1 || port > 65535) __builtin_trap();
  VFilePath path;
  inURL.GetFilePath(path);
  inURL.IsRoot();

  VURL edited(inURL);
  edited.ToSubFolder(VString("sub"));
  edited.ToParent();
  edited.SetQuery(VString("a%3Bb"), true);
  edited.SetParameters(VString("p?"), false);
  edited.SetFragment(text, false);
  edited.SetRelativePath(text, URLHfsStyle, true);
  edited.SetNetWorkLocation(VString("u@h:1"), false);
  edited.SetScheme(VString("s"));
  edited.GetAbsoluteURL(text, true);
  delete edited.RetainParent();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartLikeTheUpdater();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (inSize == 0) return 0;
  const bool encoded = (inData[0] & 1) != 0;
  VString text;
  text.FromUniString(reinterpret_cast<const UniChar*>(inData + 1), static_cast<int>((inSize - 1) / 2));

  VURL url(text, encoded);
  Exercise(url);

  VString absolute;
  url.GetAbsoluteURL(absolute, true);
  VString scheme;
  url.GetScheme(scheme);
  // The scheme is never encoded: a '%' in it reads as an escape again.
  if (Encodable(text) && scheme.FindUniChar('%') == 0) {
    VURL reparsed(absolute, true);
    if (!SameParts(url, reparsed)) __builtin_trap();
  }

  if (Encodable(text)) {
    VString round(text);
    VURL::Encode(round, false, false, (inData[0] & 2) != 0, false);
    VURL::Decode(round);
    if (!round.EqualToStringRaw(text)) __builtin_trap();
  }
  VURL::Decode(text);
  fuzzing::DropErrors();
  return 0;
}
