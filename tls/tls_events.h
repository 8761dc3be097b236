#pragma once

#include <string>

namespace proxytest {

class TX509;

// What the OpenSSL callbacks ask of the handler that owns a context or session: the client
// and the server IO handler both implement it, so a callback reaches either without asking
// which one it has.
class TTlsEventHandler {
 public:
  // A state change of the session, or the cipher once the handshake is done.
  virtual void NotifyStatusInfo(const std::string& message) = 0;
  // The private key's password; left empty when the program gives none.
  virtual void AskKeyPassword(std::string& password) = 0;
  // False when the program refuses this certificate of the peer's chain.
  virtual bool AskVerifyPeer(TX509& certificate) = 0;

 protected:
  // Never deleted through the interface: the handlers are owned as components.
  ~TTlsEventHandler() = default;
};

}  // namespace proxytest
