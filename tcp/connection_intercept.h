#pragma once

#include <functional>

#include "platform/base_component.h"
#include "platform/stream.h"

namespace proxytest {

class TConnectionIntercept;
class TTCPConnection;

using TInterceptNotifyEvent = std::function<void(TConnectionIntercept* sender)>;
using TInterceptStreamEvent =
    std::function<void(TConnectionIntercept* sender, platform::TStream* stream)>;

// Sees every block of bytes a connection receives or sends and may rewrite it. Intercepts
// chain through InnerIntercept (nearer to the wire): on receive the innermost runs first, on
// send the outermost, so a chain undoes on receive what it did on send.
class TConnectionIntercept : public TBaseComponent {
 public:
  explicit TConnectionIntercept(platform::TFrameworkComponent* owner = nullptr);
  ~TConnectionIntercept() override;

  virtual void Attach(TTCPConnection* connection);
  virtual void Detach();
  // The stream holds exactly the bytes of one receive or write, positioned at 0; handlers may
  // rewrite it and change its size.
  virtual void FilterIncoming(platform::TStream* stream);
  virtual void FilterOutgoing(platform::TStream* stream);

  TTCPConnection* AttachedConnection() const { return attached_connection_; }
  TConnectionIntercept* InnerIntercept() const { return inner_intercept_; }
  // Links the next intercept of the chain (not owned; dropped when it is destroyed).
  void SetInnerIntercept(TConnectionIntercept* inner);

  // Marks an intercept used on the client side; nothing reads it.
  bool ClientSide = true;
  TInterceptNotifyEvent OnConnect;
  TInterceptNotifyEvent OnDisconnect;
  TInterceptStreamEvent OnReceive;
  TInterceptStreamEvent OnSend;

 protected:
  virtual void InnerAttach(TTCPConnection* connection);
  virtual void InnerDetach();
  virtual void InnerFilterIncoming(platform::TStream* stream);
  virtual void InnerFilterOutgoing(platform::TStream* stream);
  void Notification(platform::TFrameworkComponent* component,
                    platform::TOperation operation) override;

 private:
  TTCPConnection* attached_connection_ = nullptr;
  TConnectionIntercept* inner_intercept_ = nullptr;
};

}  // namespace proxytest
