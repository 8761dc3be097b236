#include "discovery/pac_library_name.h"

namespace proxytest {

const char* const kPacParserLibraryFile = "pacparser.dll";

}  // namespace proxytest
