#include "app/error_report.h"

#include "app/catalogue.h"
#include "http/http_client.h"
#include "tls/peer_report.h"
#include "tls/ssl_errors.h"
#include "tls/ssl_io_handler.h"

namespace proxytest {

namespace {

constexpr const char* kUnknownFailure = "Unknown failure";

}  // namespace

std::string WithFullStop(std::string_view message) {
  std::string text(message);
  if (text.empty() || text.back() != '.') text += '.';
  return text;
}

namespace {

std::string MessageOf(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return kUnknownFailure;
  }
}

}  // namespace

std::string ErrorText(std::exception_ptr failure) {
  return WithFullStop(MessageOf(failure));
}

// Translated before the full stop is added, so an original is found as it was raised.
std::string ShownErrorText(std::exception_ptr failure) {
  return WithFullStop(TrMessage(MessageOf(failure)));
}

std::string OneLine(const std::string& text) {
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      line += ": ";
      ++i;
    } else if (text[i] == '\r' || text[i] == '\n') {
      line += ' ';
    } else {
      line += text[i];
    }
  }
  return line;
}

namespace {

TErrorDetails DetailsOf(std::exception_ptr failure, THTTP* client) {
  try {
    std::rethrow_exception(failure);
  } catch (const EHTTPProtocolException& error) {
    TErrorDetails details;
    details.Head = error.Message() + "\n";
    if (error.StatusLine != error.Message()) details.Head += error.StatusLine + "\n";
    // The tunnel's CONNECT reply lives in an exchange of its own: the client's response then
    // holds other lines, which must not be shown as this reply's.
    if (client != nullptr && client->Response().StatusLine == error.StatusLine) {
      const THeaderList& lines = client->Response().HeaderLines();
      for (int32_t i = 0; i < lines.Count(); ++i)
        details.Head += lines[i] + "\n";
    }
    details.Head += "\n";
    details.Body = error.ReplyBody;
    details.ContentType = error.ContentType;
    return details;
  } catch (const EOSSLConnectError& error) {
    // The chain the server presented, for whoever is asked to look at the refusal.
    return {error.Report != nullptr ? PeerReportText(*error.Report) : std::string(), {}, {}};
  } catch (...) {
    return {};
  }
}

// A certificate accepted by its common name only is worth saying whatever failed after it:
// browsers refuse it.
std::string CommonNameOnlyNote(std::exception_ptr failure, THTTP* client) {
  try {
    std::rethrow_exception(failure);
  } catch (const EOSSLConnectError&) {
    return std::string();  // its report says it already
  } catch (...) {
    // The handshake of the connection that failed, if it had one.
  }
  const auto* tls =
      client != nullptr ? dynamic_cast<const TSSLIOHandlerSocket*>(client->IOHandler()) : nullptr;
  if (tls == nullptr || !tls->PeerReport().Completed) return std::string();
  const std::string note = CommonNameOnlyText(tls->PeerReport());
  return note.empty() ? note : note + "\n";
}

}  // namespace

TErrorDetails ErrorDetails(std::exception_ptr failure, THTTP* client) {
  TErrorDetails details = DetailsOf(failure, client);
  details.Head = CommonNameOnlyNote(failure, client) + details.Head;
  return details;
}

}  // namespace proxytest
