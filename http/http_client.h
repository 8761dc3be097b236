#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/body_sinks.h"
#include "http/cookie_manager.h"
#include "http/http_errors.h"
#include "http/http_protocol.h"
#include "http/http_types.h"
#include "message/authentication.h"
#include "message/header_list.h"
#include "message/proxy_connection_info.h"
#include "message/uri.h"
#include "platform/stream.h"
#include "platform/string_list.h"
#include "tcp/tcp_client.h"

namespace proxytest {

class TCustomHTTP;

// A redirect is about to be followed or reported. The handler may change the destination, the
// method and Handled; a change of NumRedirect has no effect.
using THTTPOnRedirectEvent =
    std::function<void(TCustomHTTP* Sender, std::string& dest, int32_t& NumRedirect, bool& Handled,
                       THTTPMethod& VMethod)>;
// A challenge is to be answered with the scheme class found for it; the handler may replace it.
using TOnSelectAuthorization =
    std::function<void(TCustomHTTP* Sender, const TAuthenticationClass*& AuthenticationClass,
                       const THeaderList& AuthInfo)>;
// Credentials are missing: the handler sets them on Authentication and sets Handled.
using TOnAuthorization =
    std::function<void(TCustomHTTP* Sender, TAuthentication* Authentication, bool& Handled)>;

// The HTTP/1.0 and HTTP/1.1 client: direct or through an HTTP proxy (absolute request targets,
// CONNECT tunnels), over TLS when a TLS IO handler is attached, with redirects, Basic
// authentication towards servers and proxies, and cookies. One call at a time, synchronously
// on the caller's thread; every exception reaches the caller unchanged.
class TCustomHTTP : public TTCPClient {
 public:
  explicit TCustomHTTP(platform::TFrameworkComponent* owner = nullptr);
  ~TCustomHTTP() override;

  // --- entry operations --------------------------------------------------------------------
  void GetToStream(const std::string& url, platform::TStream* sink);
  // The reply body as bytes; no character-set conversion. A body beyond MaxTextBodyBytes
  // fails the call with ETextBodyTooLarge.
  std::string GetAsText(const std::string& url);
  // Posts under HTTP/1.0 unless hoKeepOrigProtocol; an open connection is closed first.
  void PostStream(const std::string& url, platform::TStream* source, platform::TStream* sink);
  // Posts name=value fields as a form (switching a "text/html" or empty content type to
  // "application/x-www-form-urlencoded"). With hoForceEncodeParams the values in fields are
  // encoded in place.
  void PostFormToStream(const std::string& url, platform::TStringList* fields,
                        platform::TStream* sink);
  // The reply body as bytes, bounded as GetAsText's.
  std::string PostFormAsText(const std::string& url, platform::TStringList* fields);

  // The form body of fields: the lines joined by "&" (two or more lines end with one "&").
  std::string JoinFormFields(platform::TStringList* fields);
  // Encodes every non-empty value with TURI::EscapeParamValue, in place.
  static void EncodeFormValues(platform::TStringList& fields);

  // --- the request cycle -------------------------------------------------------------------
  virtual bool AnswerServerChallenge(THTTPRequest& request, THTTPResponse& response);
  virtual bool AnswerProxyChallenge(THTTPRequest& request, THTTPResponse& response);
  // Fires OnRedirect; true when the redirect is to be followed (or, at the end of the
  // allowed redirects, accepted as the result).
  virtual bool ConfirmRedirect(std::string& destination, THTTPMethod& method, int32_t count);
  // One call: every pass of redirects and authentication retries. Leaves RedirectsFollowed
  // at 0 on every path; closes the connection unless the last reply allows reuse, and always
  // after an exchange that broke off between its request and the end of its reply.
  virtual void ExecuteRequest(THTTPMethod method, const std::string& url, platform::TStream* source,
                              platform::TStream* sink);

  // Steps of a pass, in the order a pass runs them.
  void PrepareTarget(THTTPRequest& request);
  // Points the connection at the proxy or at the target, closes it when that endpoint changes
  // or when it still runs through a tunnel the new route cannot use, and switches the TLS IO
  // handler between plain transfer and TLS. Raises EIOHandlerPropInvalid for an https target
  // without a TLS IO handler.
  THTTPRouteKind SelectRoute();
  // Stores the route in the request, gives a proxied request its absolute target, and sets
  // the keep-alive header of an HTTP/1.0 request (left on the request for later calls).
  void PrepareRoute(THTTPRequest& request, THTTPRouteKind route);
  void ConnectAndSend(THTTPRequest& request, THTTPResponse& response);
  // look_first: look for a close the peer sent after the last reply before going on with the
  // connection (NoticePeerClose).
  void EnsureConnected(THTTPResponse& response, bool look_first = true);
  // Sends CONNECT for the target's host and port until the proxy answers 200 (answering its
  // challenges), then starts TLS inside the tunnel, checking the certificate for the target's
  // host. Gives up after RedirectMaximum attempts with the proxy's last status line.
  void OpenTunnel();
  // What the cycle does after the reply of exchange: reads or drains its body, follows or
  // reports a redirect, answers a 401 or 407; raises EHTTPProtocolException for a reply it
  // does not accept.
  THTTPNextStep DecideNextStep(THTTPProtocol& exchange);

  // Cookies: after every reply of the cycle, and for every request head (the "Cookie" value,
  // empty when none is due).
  void StoreReplyCookies(THTTPRequest& request, THTTPResponse& response);
  std::string CookieHeaderFor(const TURI& target, const THTTPRequest& request);

  // --- properties ---------------------------------------------------------------------------
  void SetHost(const std::string& host) override;
  void SetPort(int32_t port) override;
  // Sets the endpoint the connection goes to without touching TargetUri (the proxy route).
  void StoreEndpoint(const std::string& host, int32_t port);

  TCookieManager* CookieManager() const { return cookie_manager_; }
  // Destroys a manager the client created itself; links the new one with a removal notice.
  void SetCookieManager(TCookieManager* manager);
  bool CookieManagerOwned() const { return cookie_manager_owned_; }

  THTTPRequest& Request() { return current_exchange_->Request(); }
  // Copies the given request's values into the client's request.
  void SetRequest(const THTTPRequest& request) { Request().Assign(request); }
  THTTPResponse& Response() { return current_exchange_->Response(); }
  // The status line of the last reply.
  const std::string& ResponseText() { return Response().StatusLine; }

  TURI& TargetUri() { return *target_uri_; }
  THTTPProtocol& CurrentExchange() { return *current_exchange_; }
  TProxyConnectionInfo& ProxyParams() { return *proxy_params_; }

  // The most a body taken as text may have (GetAsText, PostFormAsText); a stream the caller
  // gives is not bounded.
  int64_t MaxTextBodyBytes = kDefaultMaxTextBodyBytes;

  int32_t ServerAuthAttempts = 0;
  int32_t ProxyAuthAttempts = 0;
  int32_t AuthRetries = 3;
  bool AllowCookies = true;
  THTTPProtocolVersion ProtocolVersion = pv1_1;
  int32_t RedirectsFollowed = 0;
  int32_t RedirectMaximum = 15;
  bool HandleRedirects = false;
  THTTPOptions HTTPOptions{hoForceEncodeParams};
  // The limit of opening a connection, in ms: 0 takes ReadTimeout's value (the long-standing
  // behaviour), NoTimeLimit waits as long as the connect takes, a positive value is a limit.
  int32_t ConnectTimeout = 0;
  // The limit of a whole call, in ms: from the name's lookup to the last byte of the body, every
  // redirect and authentication round included; 0 = none. Running out raises ETotalTimeout
  // naming the step it was in.
  int32_t TotalTimeout = 0;

  // The one scheme a challenge may be answered with ("Basic", "Digest", "NTLM", "Negotiate");
  // empty: the strongest the client can answer.
  std::string ForcedAuthScheme;
  // Why the last challenge was not answered, for the error raised about it ("" when the
  // reply's status line says enough); taken and cleared by the error.
  std::string PendingAuthFailure;

  // Calls made while a scope lives share one TotalTimeout that starts with it (the tries of a
  // failover); a call outside any scope starts its own.
  class TCallTimeScope {
   public:
    explicit TCallTimeScope(TCustomHTTP& client);
    ~TCallTimeScope();
    TCallTimeScope(const TCallTimeScope&) = delete;
    TCallTimeScope& operator=(const TCallTimeScope&) = delete;

   private:
    TCustomHTTP& client_;
  };

  THTTPOnRedirectEvent OnRedirect;
  TOnSelectAuthorization OnSelectAuthorization;
  TOnSelectAuthorization OnSelectProxyAuthorization;
  TOnAuthorization OnAuthorization;
  TOnAuthorization OnProxyAuthorization;

 protected:
  void Notification(platform::TFrameworkComponent* component,
                    platform::TOperation operation) override;
  // Releases a finished server authentication and restarts the proxy's.
  void NotifyDisconnected() override;

 private:
  // One side of authentication: the proxy's (407) or the server's (401).
  struct TChallengeSide {
    const char* Who;
    std::unique_ptr<TAuthentication>& Auth;
    std::string& User;
    std::string& Password;
    int32_t& Attempts;
    std::string Host;        // whom the credentials are for
    std::string SentScheme;  // the scheme of the credentials the request carried
  };
  static std::string SentScheme(THTTPRequest& request, const char* header);
  bool UsesLegacyBasic(TChallengeSide& side, const THeaderList& challenges);
  // The scheme to answer with; when none, PendingAuthFailure says what is missing.
  const TAuthenticationClass* SelectScheme(TChallengeSide& side, const THeaderList& challenges);
  // Notes that the credentials sent were refused, or what is missing when none were; false.
  bool NoteRefusal(TChallengeSide& side, const THeaderList& challenges);
  // A 401 that is the proxy's own (to a CONNECT, or from a product that is only a proxy after
  // credentials for it were sent): the proxy refusing them, as tinyproxy answers a wrong
  // password; the text that says so.
  bool IsProxyRefusal(THTTPRequest& request, const THTTPResponse& response);
  std::string ProxyRefusalText(THTTPRequest& request, const THTTPResponse& response);
  // Notes which schemes were offered and what each lacks.
  void NoteMissing(TChallengeSide& side, const std::vector<TAuthChallenge>& parsed);
  bool AnswerChallenge(TChallengeSide& side, THTTPRequest& request, const THeaderList& challenges,
                       const TOnSelectAuthorization& select, const TOnAuthorization& ask);

 public:
  // After the last allowed try: notes which credentials were refused, or that the nonce was
  // declared stale every time (challenges: those of the reply the try ended on).
  void NoteAttemptsUsedUp(THTTPRequest& request, const THeaderList& challenges, bool proxy);

 private:
  // The passes of one call until one is done; a pass that has left the origin of the URL
  // given to the call sends no "Authorization".
  void RunPasses(platform::TStream* sink);
  // Connects, sends the pass's request and reads the first line of its reply. A kept
  // connection that the server closed or reset before any byte of the reply gets the
  // request once more on a new connection, when resending it is harmless (MayResend).
  std::string SendAndReadStatusLine(THTTPRequest& request, THTTPResponse& response);
  // Writes the CONNECT and reads the proxy's answer, sending it again on a new connection when
  // the proxy closed a kept one before answering.
  void SendConnect(THTTPProtocol& tunnel);
  bool MayResend(const THTTPRequest& request) const;
  // A request without side effects and without a body: one that may go again.
  static bool Repeatable(const THTTPRequest& request);
  // Whether a kept connection is looked at for the peer's close before request goes on it:
  // not when the request may go again on a new connection (a close is then met by the read of
  // its reply, as one that comes while it is on its way) and a reply came on the connection a
  // moment ago, with nothing left behind. The look costs a system call per request.
  bool LookBeforeReuse(const THTTPRequest& request);
  // The status line, reported as the wait for the reply's first byte.
  std::string ReadStatusLine(const THTTPRequest& request);
  // Notices, without waiting, a close the peer sent after the last reply.
  void NoticePeerClose();
  // "host:port" of the target, as a tunnel to it is named.
  std::string TunnelTarget() const;
  // Whether the tunnel this call opened to the target is still open for the next request
  // (closing it first when the last reply did not allow reuse).
  bool KeepTunnel(THTTPResponse& response);
  // Raises (and clears) handshake_cut_.
  [[noreturn]] void RaiseHandshakeCut();
  // "host:port" of the peer that answers the request on its route.
  std::string HopPeer(const THTTPRequest& request) const;
  // The target the reference leads to from TargetUri, its protocol and port filled in. Raises
  // for a protocol other than http and https and for a target without a host.
  const TURI& ResolveTarget(const std::string& reference);

  // A kept connection is asked for the same URL again and again: the last reference resolved,
  // the target it was resolved from and the result, so that the same request is not resolved
  // again.
  struct TResolvedTarget {
    bool valid = false;
    std::string reference;
    TURI base;
    TURI resolved;
  };
  TResolvedTarget last_resolved_;

  TCookieManager* cookie_manager_ = nullptr;
  bool cookie_manager_owned_ = false;
  // The TCallTimeScopes alive; the outermost one set CallDeadline.
  int32_t call_time_scopes_ = 0;
  // From the connect of a pass until its reply is decided.
  bool exchange_in_flight_ = false;
  // The last EnsureConnected went on with the connection of an earlier reply.
  bool kept_connection_ = false;
  // Runs from the end of the last reply read to its end, for a short while.
  platform::TDeadline recent_reply_{0};
  // Set while the next request carries the answer to a connection-bound challenge (NTLM's type
  // 2, a Negotiate token): what to raise when that connection is gone before the answer reaches
  // it, instead of sending it on another one.
  std::unique_ptr<EHTTPProtocolException> handshake_cut_;
  // "host:port" of the target the tunnel of this call runs to; "" when none is open.
  std::string open_tunnel_;
  // The last KeepTunnel went on with the tunnel of an earlier reply.
  bool kept_tunnel_ = false;
  std::unique_ptr<TURI> target_uri_;
  std::unique_ptr<THTTPProtocol> current_exchange_;
  std::unique_ptr<TProxyConnectionInfo> proxy_params_;
};

// The component the window drops on its form; it adds nothing to TCustomHTTP.
class THTTP : public TCustomHTTP {
 public:
  using TCustomHTTP::TCustomHTTP;
};

}  // namespace proxytest
