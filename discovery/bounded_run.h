#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace proxytest {

// How a piece of work run apart from the caller ended.
enum TChildOutcome {
  coAnswered,  // it returned its text
  coFailed,    // it raised; the text is the message
  coTimedOut,  // the limit passed and the work was stopped (or, on Windows, left behind)
  coCrashed,   // the work ended without saying either (a signal, an exit), or could not start;
               // the text says how
};

// What the work gives back: its outcome (coAnswered or coFailed), a code of the caller's own
// (0 to 255) and a text.
struct TChildResult {
  TChildOutcome Outcome = coCrashed;
  int Code = 0;
  std::string Text;
};

// Runs work apart from the caller and waits at most limit_ms (positive) for it, so that a
// script engine without a way to interrupt it cannot hold the caller. On POSIX the work runs in
// a child process of its own (fork), which is killed at the limit and takes its memory and its
// engine state along; the child only computes and writes its result back, never returning into
// the caller's code (it leaves with _exit). Windows has no fork: the work runs on a thread that
// is left behind at the limit, and until it ends no other work starts (coCrashed), since it
// may still hold the engine. work must own what it uses (capture by value). An exception from
// work comes back as coFailed with code 0 and its message.
TChildResult RunBounded(const std::function<TChildResult()>& work, int32_t limit_ms);

}  // namespace proxytest
