#pragma once

namespace proxytest {

// The default file name of pacparser, the PAC evaluator loaded at run time (PacParserLibraryName
// is the setting): libpacparser.so.1 on Linux, pacparser.dll on Windows, which the Windows
// package does not ship (WinHTTP's evaluator stands in there later).
extern const char* const kPacParserLibraryFile;

}  // namespace proxytest
