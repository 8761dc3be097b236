#pragma once

#include "platform/connection_errors.h"
#include "platform/exception.h"

namespace proxytest {

// Failures of the buffered connection that concern its own state rather than the transport.
class ETCPConnectionError : public EException {
 public:
  using EException::EException;
};

// A read or write needs the transport, but the connection is not connected.
class ENotConnected : public ETCPConnectionError {
 public:
  ENotConnected() : ETCPConnectionError("Not Connected") {}
  using ETCPConnectionError::ETCPConnectionError;
};

// Taking or discarding more bytes than a buffer holds.
class ENotEnoughDataInBuffer : public ETCPConnectionError {
 public:
  ENotEnoughDataInBuffer() : ETCPConnectionError("Not enough data in buffer.") {}
  using ETCPConnectionError::ETCPConnectionError;
};

// A stream yielded no bytes before the end it was to be sent up to.
class ENoDataToRead : public ETCPConnectionError {
 public:
  ENoDataToRead() : ETCPConnectionError("No data to read.") {}
  using ETCPConnectionError::ETCPConnectionError;
};

// The file to send does not exist: "File "%s" not found".
class EFileNotFound : public ETCPConnectionError {
 public:
  using ETCPConnectionError::ETCPConnectionError;
};

// A line longer than the limit while the limit's action is to raise.
class EReadLnMaxLineLengthExceeded : public EException {
 public:
  EReadLnMaxLineLengthExceeded() : EException("Max line length exceeded.") {}
  using EException::EException;
};

}  // namespace proxytest
