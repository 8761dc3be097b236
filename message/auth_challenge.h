#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/string_list.h"

// The challenges of "WWW-Authenticate" and "Proxy-Authenticate" lines (RFC 9110, section 11):
// one line may hold several comma-separated challenges, each a scheme followed by either a
// token68 (NTLM and Negotiate blobs) or name=value parameters whose values may be quoted
// strings with backslash escapes.
namespace proxytest {

struct TAuthChallenge {
  std::string Scheme;   // as received
  std::string Token68;  // empty when the challenge has parameters or nothing
  // Parameter names as received, values with quotes and escapes removed, in order.
  std::vector<std::pair<std::string, std::string>> Params;

  // The first parameter of that name (without regard to case); "" when absent.
  std::string Param(std::string_view name) const;
  bool HasParam(std::string_view name) const;
};

// Every challenge of one line, in order; malformed pieces are skipped up to the next comma.
std::vector<TAuthChallenge> ParseChallengeLine(std::string_view line);
// Every challenge of every line (each line one header value), in order.
std::vector<TAuthChallenge> ParseChallenges(const platform::TStringList& lines);
// The first challenge of that scheme (without regard to case), nullptr when none.
const TAuthChallenge* FindChallenge(const std::vector<TAuthChallenge>& challenges,
                                    std::string_view scheme);

// A value as a quoted string: quotes around it, '"' and '\' escaped.
std::string QuoteString(std::string_view value);

}  // namespace proxytest
