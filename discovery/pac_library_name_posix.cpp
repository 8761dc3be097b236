#include "discovery/pac_library_name.h"

namespace proxytest {

const char* const kPacParserLibraryFile = "libpacparser.so.1";

}  // namespace proxytest
