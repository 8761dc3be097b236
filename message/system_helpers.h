#pragma once

#include <cstdint>

// Three small system helpers used across the layers.
namespace proxytest {

// b when b < a, else a.
int32_t SmallerOf(int32_t a, int32_t b);

// The operating system's sleep.
void PauseMs(int32_t milliseconds);

// True on the program's main thread (the anti-freeze hook only acts there).
bool IsMainThread();

}  // namespace proxytest
