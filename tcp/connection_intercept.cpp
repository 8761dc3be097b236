#include "tcp/connection_intercept.h"

namespace proxytest {

TConnectionIntercept::TConnectionIntercept(platform::TFrameworkComponent* owner)
    : TBaseComponent(owner) {}

TConnectionIntercept::~TConnectionIntercept() = default;

void TConnectionIntercept::SetInnerIntercept(TConnectionIntercept* inner) {
  inner_intercept_ = inner;
  if (inner != nullptr) FreeNotification(inner);
}

void TConnectionIntercept::Attach(TTCPConnection* connection) {
  attached_connection_ = connection;
  if (OnConnect) OnConnect(this);
  InnerAttach(connection);
}

void TConnectionIntercept::Detach() {
  InnerDetach();
  if (OnDisconnect) OnDisconnect(this);
  attached_connection_ = nullptr;
}

void TConnectionIntercept::FilterIncoming(platform::TStream* stream) {
  InnerFilterIncoming(stream);
  if (OnReceive) {
    OnReceive(this, stream);
    stream->SetPosition(0);
  }
}

void TConnectionIntercept::FilterOutgoing(platform::TStream* stream) {
  if (OnSend) {
    OnSend(this, stream);
    stream->SetPosition(0);
  }
  InnerFilterOutgoing(stream);
}

void TConnectionIntercept::InnerAttach(TTCPConnection* connection) {
  if (inner_intercept_ != nullptr) inner_intercept_->Attach(connection);
}

void TConnectionIntercept::InnerDetach() {
  if (inner_intercept_ != nullptr) inner_intercept_->Detach();
}

void TConnectionIntercept::InnerFilterIncoming(platform::TStream* stream) {
  if (inner_intercept_ != nullptr) inner_intercept_->FilterIncoming(stream);
}

void TConnectionIntercept::InnerFilterOutgoing(platform::TStream* stream) {
  if (inner_intercept_ != nullptr) inner_intercept_->FilterOutgoing(stream);
}

void TConnectionIntercept::Notification(platform::TFrameworkComponent* component,
                                        platform::TOperation operation) {
  TBaseComponent::Notification(component, operation);
  if (operation == platform::TOperation::opRemove && component == inner_intercept_) {
    inner_intercept_ = nullptr;
  }
}

}  // namespace proxytest
