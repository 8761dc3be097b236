#pragma once

namespace proxytest {

// Standard output carries the reply body byte for byte. On Windows the C run time opens it in
// text mode, which would write every LF as CR LF; it is switched to binary here. Standard error
// stays text: its lines end as the platform's text does. Nothing to do on POSIX.
void SetStandardOutputBinary();

}  // namespace proxytest
