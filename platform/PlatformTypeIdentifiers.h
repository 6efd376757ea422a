#pragma once
// The public type identifiers ("public.data", "public.plain-text"...) that
// name kinds of documents, with their descriptions, file-name extensions
// (the preferred one first) and the identifiers each conforms to. Linux
// keeps no registry of them, so the table is ours and fixed; it holds no
// system type codes (OS kinds), which do not exist here. Identifiers compare
// exactly; extensions compare without regard to ASCII case.

#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

struct TypeDeclaration {
  std::string_view fIdentifier;
  std::string_view fDescription;
  std::vector<std::string_view> fExtensions;
  std::vector<std::string_view> fParents;
};

// The declaration of the identifier; null when the table has none.
const TypeDeclaration* FindTypeDeclaration(std::string_view inIdentifier);

// The declaration whose extensions hold the extension (without its dot);
// null when none does.
const TypeDeclaration* FindTypeDeclarationForExtension(std::string_view inExtension);

// The identifier of an entry: "public.folder" for a folder,
// "public.symlink" for a link (not followed), the declaration of a regular
// file's extension, else "public.unix-executable" for a file someone may
// execute and "public.data" for any other. Empty, with an errno value in
// outError, when the entry's status cannot be read.
std::string TypeIdentifierOfPath(const char* inPath, int& outError);

}  // namespace qorv::platform
