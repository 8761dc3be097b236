/*
 * Wraps each accepted connection in a handler that borrows one server context, built on first use.
 * That context names this object as its owner, so its callbacks reach the server's events.
 */
#include "tls/server_io_handler.h"

namespace proxytest {

std::unique_ptr<TIOHandler> TServerIOHandler::AcceptClient(TSocketId listening) {
  (void)listening;
  return nullptr;
}

TServerIOHandlerSSL::TServerIOHandlerSSL(platform::TFrameworkComponent* owner)
    : TServerIOHandler(owner), options_(std::make_unique<TSSLOptions>()) {}

TServerIOHandlerSSL::~TServerIOHandlerSSL() = default;

void TServerIOHandlerSSL::PrepareServer() {
  // Accepted handlers keep a raw pointer to the context, so rebuild only while none are alive.
  context_ = std::make_unique<TSSLContext>();
  context_->OwnerHandler = this;
  context_->CopySettings(*options_);
  // The build picks its callbacks from these flags, so an event first assigned later is not wired
  // in.
  context_->VerifyCallbackWanted = static_cast<bool>(OnVerifyPeer);
  context_->StatusInfoWanted = static_cast<bool>(OnStatusInfo);
  context_->BuildContext(tckServer);
  // Set last, so after a build that throws the next accept tries again.
  prepared_ = true;
}

std::unique_ptr<TIOHandler> TServerIOHandlerSSL::AcceptClient(TSocketId listening) {
  if (!prepared_) PrepareServer();
  auto handler = std::make_unique<TSSLIOHandlerSocket>();
  handler->ServerSide = true;
  handler->PrepareTransport();
  if (!handler->Endpoint()->AcceptFrom(listening)) return nullptr;
  handler->ShareServerSettings(options_.get(), context_.get());
  // AfterServerAccept throws EOSSLAcceptError without this session.
  handler->TlsSession = std::make_unique<TSSLSocket>(this);
  return handler;
}

void TServerIOHandlerSSL::NotifyStatusInfo(const std::string& message) {
  if (OnStatusInfo) OnStatusInfo(message);
}

void TServerIOHandlerSSL::AskKeyPassword(std::string& password) {
  if (OnGetPassword) OnGetPassword(password);
}

bool TServerIOHandlerSSL::AskVerifyPeer(TX509& certificate) {
  return OnVerifyPeer ? OnVerifyPeer(certificate) : true;
}

}  // namespace proxytest
