/*
 * Finds the kind of a document from one fixed table, by identifier, by extension or by path. Both
 * lookups scan the table in order and return pointers into it, which the caller must not free. A
 * path is judged by its file status first: the extension counts only when the entry is neither a
 * folder nor a link, and the execute bits only when the extension gave no answer.
 */
#include "platform/PlatformTypeIdentifiers.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace qorv::platform {

namespace {

// Roots first; each kind names the kinds it conforms to.
const std::vector<TypeDeclaration>& Table() {
  // Built once, on the first call, and constant afterwards, so pointers to its rows stay good. The
  // views point at string literals and own nothing. Each row holds identifier, description,
  // extensions and parents. Parents are direct ones only, so the full conformance is found by
  // climbing: "public.shell-script" leads to "public.script", "public.source-code",
  // "public.plain-text" and "public.text", then to both "public.data" and "public.content".
  static const std::vector<TypeDeclaration> table = {
      {"public.item", "item", {}, {}},
      {"public.content", "content", {}, {}},
      {"public.composite-content", "mixed content", {}, {"public.content"}},
      {"public.data", "data", {}, {"public.item"}},
      {"public.directory", "directory", {}, {"public.item"}},
      {"public.folder", "folder", {}, {"public.directory"}},
      {"public.volume", "volume", {}, {"public.folder"}},
      {"public.symlink", "symbolic link", {}, {"public.item"}},
      {"public.executable", "executable", {}, {"public.item"}},
      {"public.unix-executable", "Unix executable", {}, {"public.data", "public.executable"}},
      {"public.text", "text", {}, {"public.data", "public.content"}},
      {"public.plain-text", "text document", {"txt", "text"}, {"public.text"}},
      {"public.utf8-plain-text", "Unicode text (UTF-8)", {}, {"public.plain-text"}},
      {"public.utf16-plain-text", "Unicode text (UTF-16)", {}, {"public.plain-text"}},
      {"public.log", "log", {"log"}, {"public.plain-text"}},
      {"public.rtf", "rich text document", {"rtf"}, {"public.text"}},
      {"public.html", "HTML text", {"html", "htm", "shtml"}, {"public.text"}},
      {"public.xml", "XML text", {"xml"}, {"public.text"}},
      {"public.json", "JSON text", {"json"}, {"public.text"}},
      {"public.comma-separated-values-text", "comma-separated values", {"csv"}, {"public.text"}},
      {"public.tab-separated-values-text", "tab-separated values", {"tsv"}, {"public.text"}},
      {"public.source-code", "source code", {}, {"public.plain-text"}},
      {"public.c-source", "C source", {"c"}, {"public.source-code"}},
      {"public.c-header", "C header", {"h"}, {"public.source-code"}},
      {"public.c-plus-plus-source", "C++ source", {"cpp", "cc", "cxx", "c++", "cp"}, {"public.source-code"}},
      {"public.c-plus-plus-header", "C++ header", {"hpp", "hh", "hxx", "h++"}, {"public.source-code"}},
      {"public.script", "script", {}, {"public.source-code"}},
      {"public.shell-script", "shell script", {"sh", "command"}, {"public.script"}},
      {"public.python-script", "Python script", {"py"}, {"public.script"}},
      {"public.perl-script", "Perl script", {"pl", "pm"}, {"public.script"}},
      {"public.image", "image", {}, {"public.data", "public.content"}},
      {"public.png", "PNG image", {"png"}, {"public.image"}},
      {"public.jpeg", "JPEG image", {"jpg", "jpeg", "jpe"}, {"public.image"}},
      {"public.tiff", "TIFF image", {"tiff", "tif"}, {"public.image"}},
      {"public.svg-image", "SVG image", {"svg"}, {"public.image"}},
      {"public.audiovisual-content", "audiovisual content", {}, {"public.data", "public.content"}},
      {"public.audio", "audio", {}, {"public.audiovisual-content"}},
      {"public.mp3", "MP3 audio", {"mp3"}, {"public.audio"}},
      {"public.movie", "movie", {}, {"public.audiovisual-content"}},
      {"public.mpeg-4", "MPEG-4 movie", {"mp4", "mpg4"}, {"public.movie"}},
      {"public.archive", "archive", {}, {}},
      {"public.zip-archive", "ZIP archive", {"zip"}, {"public.data", "public.archive"}},
      {"public.tar-archive", "tar archive", {"tar"}, {"public.data", "public.archive"}},
      {"public.database", "database", {}, {}},
      {"public.font", "font", {"ttf", "otf"}, {"public.data", "public.content"}},
  };
  return table;
}

// Folds only the letters A to Z, whatever the locale, so "JPG" equals "jpg" while bytes outside
// ASCII must match exactly.
bool SameExtension(std::string_view inA, std::string_view inB) {
  if (inA.size() != inB.size()) return false;
  for (size_t i = 0; i < inA.size(); ++i) {
    const char a = inA[i] >= 'A' && inA[i] <= 'Z' ? static_cast<char>(inA[i] - 'A' + 'a') : inA[i];
    const char b = inB[i] >= 'A' && inB[i] <= 'Z' ? static_cast<char>(inB[i] - 'A' + 'a') : inB[i];
    if (a != b) return false;
  }
  return true;
}

}  // namespace

const TypeDeclaration* FindTypeDeclaration(std::string_view inIdentifier) {
  // The loop variable must be a reference: the address of a copy would dangle after the return.
  for (const TypeDeclaration& declaration : Table())
    if (declaration.fIdentifier == inIdentifier) return &declaration;
  return nullptr;
}

const TypeDeclaration* FindTypeDeclarationForExtension(std::string_view inExtension) {
  if (inExtension.empty()) return nullptr;
  // The first row that lists the extension wins, so an extension added to a second row would never
  // be found there.
  for (const TypeDeclaration& declaration : Table())
    for (std::string_view extension : declaration.fExtensions)
      if (SameExtension(extension, inExtension)) return &declaration;
  return nullptr;
}

std::string TypeIdentifierOfPath(const char* inPath, int& outError) {
  outError = 0;
  struct stat status;
  // Null is tested before lstat is called, and gives EINVAL without looking at errno.
  if (inPath == nullptr || lstat(inPath, &status) != 0) {
    outError = inPath == nullptr ? EINVAL : (errno != 0 ? errno : EIO);
    return std::string();
  }
  // Folders and links are settled before the name is looked at: a folder called "notes.txt" is
  // still "public.folder".
  if (S_ISDIR(status.st_mode)) return "public.folder";
  if (S_ISLNK(status.st_mode)) return "public.symlink";
  std::string_view path(inPath);
  // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is the name.
  // Cutting at the last slash keeps a dot in a folder's name out of it: "v1.2/readme" has no
  // extension.
  std::string_view name = path.substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // A dot at the start (".txt") or at the end ("notes.") makes no extension. Only the last dot
  // counts: "a.tar.gz" is looked up as "gz", which the table lacks, so it goes on to the tests
  // below.
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) {
    if (const TypeDeclaration* declaration = FindTypeDeclarationForExtension(name.substr(dot + 1)))
      return std::string(declaration->fIdentifier);
  }
  // One execute bit, of owner, group or others, is enough: 0744 & 0111 leaves 0100, while 0644
  // leaves 0 and gives "public.data". An executable "run.sh" does not get here, since its
  // extension has already answered.
  if (S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0) return "public.unix-executable";
  return "public.data";
}

}  // namespace qorv::platform
