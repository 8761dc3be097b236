#include "app/form1_model.h"

#include <cstdio>
#include <utility>

#include "app/auto_proxy.h"
#include "app/failed_step.h"
#include "app/reply_text.h"
#include "app/secret_mask.h"
#include "component/anti_freeze.h"
#include "discovery/proxy_failover.h"
#include "http/http_client.h"
#include "socket/io_handler.h"

namespace proxytest {

namespace {

// The settings' texts, as the edits first show them; `auto` is replaced by what discovery finds
// for the settings' URL, and `source` says where that came from.
TProxyTestFields InitialFields(const TSettings& settings, std::string& source) {
  TProxyTestFields fields;
  fields.Url = settings.Url;
  fields.ProxyServer = settings.ProxyServer;
  fields.ProxyPort = settings.ProxyPort;
  fields.ProxyUser = settings.ProxyUser;
  fields.ProxyPassword = settings.DefaultProxyPassword;
  if (IsAutoProxy(settings.ProxyServer)) {
    TProxyTestFields found;
    source = FillAutoProxyFields(settings, found);
    fields.ProxyServer = found.ProxyServer;
    fields.ProxyPort = found.ProxyPort;
  }
  return fields;
}

// The memo's text for a reply body: read by the charset the reply declares, else by the guess.
// A certificate issued by an inspecting proxy's CA is worth saying even when it is trusted.
std::string MemoForReply(const std::string& body, const std::string& content_type,
                         const std::string& tls_note) {
  std::string text = ReplyTextAsUtf8(body, content_type);
  if (!tls_note.empty()) text = "[" + tls_note + "]\n\n" + text;
  return text;
}

std::string TProxyTestFields::*FieldMember(TFormField field) {
  switch (field) {
    case ffUrl:
      return &TProxyTestFields::Url;
    case ffProxyServer:
      return &TProxyTestFields::ProxyServer;
    case ffProxyPort:
      return &TProxyTestFields::ProxyPort;
    case ffProxyUser:
      return &TProxyTestFields::ProxyUser;
    case ffProxyPassword:
      break;
  }
  return &TProxyTestFields::ProxyPassword;
}

}  // namespace

TForm1Model::TForm1Model(const TSettings& settings)
    : proxy_test_(std::make_unique<TProxyTest>(settings)),
      failed_step_(std::make_unique<TFailedStepWatch>(*proxy_test_->Conexao)) {
  fields_ = InitialFields(settings, proxy_source_);
}

TForm1Model::~TForm1Model() = default;

const std::string& TForm1Model::FieldText(TFormField field) const {
  return fields_.*FieldMember(field);
}

void TForm1Model::SetFieldText(TFormField field, std::string text) {
  fields_.*FieldMember(field) = std::move(text);
}

void TForm1Model::Button1Click() {
  const TProxyTestFields fields = fields_;
  const std::string body = proxy_test_->Button1Click(fields);
  SetMemo(MemoForReply(body, proxy_test_->Conexao->Response().ContentType, proxy_test_->TlsNote()));
}

void TForm1Model::ButtonClicked() {
  if (busy_) {
    Cancel();
    return;
  }
  busy_ = true;
  close_requested_ = false;
  MarkCancel(false);
  // No earlier answer stays under a new one, or under its failure.
  SetMemo({});
  failed_step_->Clear();
  if (OnBusyChange) OnBusyChange(this);
  const std::exception_ptr failure = RunRequest();
  MarkCancel(false);
  busy_ = false;
  if (OnBusyChange) OnBusyChange(this);
  if (close_requested_) {
    if (OnClose) OnClose(this);
    return;
  }
  if (failure) ShowFailure(failure);
}

std::exception_ptr TForm1Model::RunRequest() {
  std::exception_ptr failure;
  // Other input is dropped for the whole request; the error box after it must see it again.
  const std::function<void()> request = [this, &failure] {
    try {
      Button1Click();
    } catch (const ECancelled& cancel) {
      SetMemo(cancel.what());
    } catch (...) {
      failure = std::current_exception();
    }
  };
  if (OnRequest) {
    OnRequest(this, request);
  } else {
    request();
  }
  return failure;
}

void TForm1Model::Cancel() {
  if (busy_) MarkCancel(true);
}

bool TForm1Model::PassesWhileBusy(TFormInput input) {
  if (!busy_) return true;
  switch (input) {
    case fiButtonMouse:
    case fiWindowClose:
      return true;
    case fiEscapeKey:
      Cancel();
      return false;
    case fiOtherMouse:
    case fiOtherKey:
    case fiOtherInput:
      break;
  }
  return false;
}

bool TForm1Model::CloseAsked() {
  if (!busy_) return true;
  close_requested_ = true;
  Cancel();
  return false;
}

void TForm1Model::CloseTransport() {
  if (TIOHandler* handler = proxy_test_->Conexao->IOHandler()) handler->CloseTransport();
}

TFormDiagnosisRequest TForm1Model::DiagnosisRequest() const {
  const TSettings& settings = proxy_test_->Settings();
  TFormDiagnosisRequest request;
  request.Settings = settings;
  request.Fields = fields_;
  request.ProxySource = "the window's fields";
  request.CaFile = settings.CaFile;  // the click's added roots
  request.TimeoutMs = settings.ReadTimeout > 0 ? settings.ReadTimeout : kDiagnosisTimeoutMs;
  return request;
}

void TForm1Model::SetMemo(std::string text) {
  memo_ = std::move(text);
  if (OnMemoChange) OnMemoChange(this);
}

void TForm1Model::MarkCancel(bool cancel) {
  if (OnCancelMark) OnCancelMark(this, cancel);
}

void TForm1Model::ShowFailure(std::exception_ptr failure) {
  try {
    const TSecretMask secrets = proxy_test_->Secrets();
    const TErrorBoxContent content =
        ErrorBoxFor(failure, proxy_test_->Conexao, &secrets, failed_step_->Failed());
    if (OnErrorBox) OnErrorBox(this, content);
  } catch (...) {
    // The box itself failed; the window must stay usable, so say it where it can be seen.
    std::fputs("proxytest: the error box could not be shown\n", stderr);
  }
}

}  // namespace proxytest
