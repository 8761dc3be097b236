#pragma once

#include "platform/exception.h"

namespace proxytest {

// Failures of a front end's own, not of the exchange: each front end raises them, and the
// failure classes tell them from the stack's.

// A command line that cannot be used; the message says why.
class ECliUsageError : public EException {
 public:
  using EException::EException;
};

// The body could not be written out (a full disk, a closed pipe): the run fails, however
// well the exchange went.
class EBodyOutputError : public EException {
 public:
  using EException::EException;
};

}  // namespace proxytest
