#pragma once

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <cstddef>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "http/http_client.h"
#include "http/http_errors.h"
#include "platform/stream.h"
#include "tests/support/open_handles.h"
#include "tests/support/scripted_server.h"

// The fault table's fixture: a reply played by the scripted loopback server under one fault,
// and the outcome the client must reach — the body it hands back, or the exception (class and
// exact message) it raises. Reads give up after kRowReadTimeoutMs, so no row can hang.
namespace proxytest::test {

// Every read of a row gives up after this long: a silent peer costs one such wait.
constexpr int32_t kRowReadTimeoutMs = 300;

enum class TFault {
  kNone,         // the reply, then an orderly close
  kDrip,         // the reply one byte per send, then an orderly close
  kStopSending,  // the reply, then silence with the connection left open
  kCloseAfter,   // the first Row::count bytes of the reply, then an orderly close
  kResetAfter,   // the first Row::count bytes of the reply, then a reset
};

// What a call ends in: a body, or an exception of a class with an exact message.
struct TOutcome {
  bool fails = false;
  std::string body;  // the sink's content (also checked on failure when checkBody)
  bool checkBody = true;
  std::string errorClass;  // for messages
  std::function<bool(const std::exception&)> isClass;
  std::string message;
  // The message only has to start with message (for one that ends in a free port).
  bool messagePrefix = false;
  // Extra checks on the exception (reply status, reply body).
  std::function<void(const std::exception&)> more;
};

inline TOutcome Body(std::string body) {
  TOutcome outcome;
  outcome.body = std::move(body);
  return outcome;
}

template <typename E>
TOutcome Fails(std::string message, const char* className) {
  TOutcome outcome;
  outcome.fails = true;
  outcome.checkBody = false;
  outcome.errorClass = className;
  outcome.isClass = [](const std::exception& e) { return dynamic_cast<const E*>(&e) != nullptr; };
  outcome.message = std::move(message);
  return outcome;
}
#define PROXYTEST_FAILS(E, message) ::proxytest::test::Fails<E>(message, #E)

template <typename E>
TOutcome FailsStarting(std::string prefix, const char* className) {
  TOutcome outcome = Fails<E>(std::move(prefix), className);
  outcome.messagePrefix = true;
  return outcome;
}
// A time-out names its step and the peer, whose port is a free one: "Read Timeout (reply from
// 127.0.0.1:" is checked, the port not.
#define PROXYTEST_FAILS_STARTING(E, prefix) ::proxytest::test::FailsStarting<E>(prefix, #E)

// An error reply: EHTTPProtocolException with the status line, its code and its body.
inline TOutcome ReplyError(const std::string& statusLine, int32_t status, const std::string& body) {
  TOutcome outcome = PROXYTEST_FAILS(EHTTPProtocolException, statusLine);
  outcome.more = [status, body](const std::exception& e) {
    const auto& error = dynamic_cast<const EHTTPProtocolException&>(e);
    EXPECT_EQ(error.ReplyStatus, status);
    EXPECT_EQ(error.ReplyBody, body);
  };
  return outcome;
}

// Plays bytes under a fault on a script that has read the request head.
inline void PlayFault(Script& script, const std::string& bytes, TFault fault,
                      std::size_t count = 0) {
  switch (fault) {
    case TFault::kNone:
      script.Send(bytes).Close();
      break;
    case TFault::kDrip:
      script.SendDrip(bytes, 0).Close();
      break;
    case TFault::kStopSending:
      script.Send(bytes).StayOpen();
      break;
    case TFault::kCloseAfter:
      if (count > 0) script.Send(bytes.substr(0, count));
      script.Close();
      break;
    case TFault::kResetAfter:
      if (count > 0) script.Send(bytes.substr(0, count));
      script.Reset();
      break;
  }
}

inline std::string ClassOf(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string text = status == 0 && name != nullptr ? name : typeid(e).name();
  std::free(name);
  return text;
}

// What the call did: the sink's content and the exception it raised, if any.
struct TObserved {
  std::string body;
  std::exception_ptr error;
};

inline TObserved Observe(const std::function<void(platform::TStringStream&)>& call) {
  TObserved observed;
  platform::TStringStream sink;
  try {
    call(sink);
  } catch (...) {
    observed.error = std::current_exception();
  }
  observed.body = sink.DataString();
  return observed;
}

// Compares what happened with the row's outcome (label names the row in failure messages).
inline void ExpectOutcome(const TObserved& observed, const TOutcome& expected,
                          const std::string& label) {
  SCOPED_TRACE(label);
  if (!observed.error) {
    EXPECT_FALSE(expected.fails) << "succeeded with body \"" << observed.body << "\"; expected "
                                 << expected.errorClass << " \"" << expected.message << "\"";
    if (!expected.fails) {
      EXPECT_EQ(observed.body, expected.body);
    }
    return;
  }
  try {
    std::rethrow_exception(observed.error);
  } catch (const std::exception& e) {
    const std::string message = e.what();
    if (!expected.fails) {
      ADD_FAILURE() << "failed with " << ClassOf(e) << " \"" << message
                    << "\"; expected the body \"" << expected.body << "\"";
      return;
    }
    EXPECT_TRUE(expected.isClass(e))
        << "raised " << ClassOf(e) << " \"" << message << "\"; expected " << expected.errorClass;
    if (expected.messagePrefix) {
      EXPECT_TRUE(message.starts_with(expected.message))
          << "raised " << ClassOf(e) << " \"" << message << "\"; expected it to start with \""
          << expected.message << "\"";
    } else {
      EXPECT_EQ(message, expected.message) << "raised " << ClassOf(e);
    }
    if (expected.checkBody) {
      EXPECT_EQ(observed.body, expected.body);
    }
    if (expected.more && expected.isClass(e)) expected.more(e);
  } catch (...) {
    ADD_FAILURE() << "raised something that is not a std::exception";
  }
}

// A client as the fault table runs it: HTTP/1.1, reads bounded by kRowReadTimeoutMs.
inline void PrepareClient(THTTP& client) {
  client.ReadTimeout = kRowReadTimeoutMs;
  client.ProtocolVersion = pv1_1;
}

// This process's open descriptors (handles on Windows).
inline int OpenDescriptors() {
  return OpenHandleCount();
}

}  // namespace proxytest::test
