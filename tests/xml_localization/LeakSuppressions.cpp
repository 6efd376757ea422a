// The XML library as Debian builds it keeps the declaration of every
// external DTD subset it reads (its mend of a use after free): a few bytes
// per parse that loads one, which the leak checker must not count against
// this program. Nothing of ours is allocated inside the library's prolog
// scanner.
extern "C" const char* __lsan_default_suppressions() { return "leak:xercesc_3_2::XMLScanner::scanProlog\n"; }
