#pragma once

#include <exception>
#include <string>

namespace proxytest::platform {

// The base of every exception the system raises: a message text and nothing else.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }

 private:
  std::string message_;
};

// Failed conversions: "'%s' is not a valid integer value", "Cannot assign a %s to a %s.".
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Stream failures: a short read or write, a list index out of range.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EListError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace proxytest::platform

namespace proxytest {

// The root of the system's own exception tree.
class EException : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// An exception that marks an expected, orderly condition rather than a fault.
class ESilentException : public EException {
 public:
  using EException::EException;
};

}  // namespace proxytest
