#pragma once

// How many descriptors (POSIX) or handles (Windows) this process has open, for tests that check
// that nothing was left behind: compare a count before and after, never an absolute number.
namespace proxytest::test {

int OpenHandleCount();

}  // namespace proxytest::test
