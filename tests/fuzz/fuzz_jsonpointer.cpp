// Hostile documents and pointers through the JSON pointer resolver, over a
// folder of referred files (one refers back, one is malformed, a link and a
// ".." lead outside). The first byte chooses merging and the pointer's
// walk through references; the rest is JSON text in UTF-8 whose "$ref"
// objects are resolved, then a reference made of the same text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "files/VFolder.h"
#include "json/VJSONClassStore.h"
#include "json/VJSONImporter.h"
#include "json/VJSONObject.h"
#include "json/VJSONPointerResolver.h"
#include "runtime/VErrorContext.h"

using namespace qorv;

namespace {

VFolder* sFolder = nullptr;
std::string sDocs;

void Write(const std::string& inPath, const std::string& inText) { std::ofstream(inPath) << inText; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::StartLikeTheUpdater();
  VJSONClassStore::InitProcessStore();
  char pattern[] = "/tmp/qorv-fuzz-pointer-XXXXXX";
  const std::string root = std::filesystem::canonical(mkdtemp(pattern)).string();
  std::filesystem::create_directories(root + "/docs/sub");
  Write(root + "/secret.json", "{\"secret\":1}");
  Write(root + "/docs/a.json", "{\"b\":{\"$ref\":\"sub/b.json#/c\"},\"list\":[1,{\"$ref\":\"#/b\"}],\"x\":{\"$ref\":\"a.json\"}}");
  Write(root + "/docs/sub/b.json", "{\"c\":{\"back\":{\"$ref\":\"../a.json#/list\"},\"up\":{\"$ref\":\"../../secret.json\"}}}");
  Write(root + "/docs/bad.json", "{\"unclosed\":");
  std::filesystem::create_symlink(root + "/secret.json", root + "/docs/link.json");
  sDocs = root + "/docs/";
  sFolder = new VFolder(VString(sDocs.c_str()), PosixPathStyle);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  if (inSize == 0) return 0;
  const bool merge = (inData[0] & 1) != 0;
  const bool follow = (inData[0] & 2) != 0;
  VString text;
  text.FromBlock(inData + 1, inSize - 1, VTC_UTF_8);
  StErrorContextInstaller errors(false, true);
  VJSONValue document;
  VJSONImporter::ParseString(text, document, 0);
  VJSONPointerResolver* resolver = new VJSONPointerResolver(document, sFolder, nullptr, nullptr);
  std::vector<VRefPtr<IFile>> files;
  resolver->ResolveRecursively(document, merge, &files);
  // No file read may lie outside the folder, by its name or by a link.
  for (const VRefPtr<IFile>& file : files) {
    VString path;
    file->GetPath().GetPosixPath(path);
    const std::string bytes = to_string(path);
    std::error_code failed;
    const std::string real = std::filesystem::weakly_canonical(bytes, failed).string();
    if (bytes.rfind(sDocs, 0) != 0 || (!failed && real.rfind(sDocs, 0) != 0)) std::abort();
  }
  VJSONValue reference(JSON_object);
  reference.GetObject()->SetProperty(VJSONPointerResolver::sRefPropertyName, VJSONValue(text));
  VJSONValue result;
  resolver->ResolveOnePointer(reference.GetObject(), follow, result);
  resolver->Release();
  return 0;
}
