#include "app/form1_model.h"

#include <cstdio>
#include <fstream>
#include <utility>

#include "app/auto_proxy.h"
#include "app/catalogue.h"
#include "app/failed_step.h"
#include "app/fix_advice.h"
#include "app/reply_text.h"
#include "app/secret_mask.h"
#include "app/status_line.h"
#include "app/trusted_ca.h"
#include "component/anti_freeze.h"
#include "discovery/proxy_failover.h"
#include "http/http_client.h"
#include "http/http_protocol.h"
#include "socket/io_handler.h"
#include "stack/stack.h"

namespace proxytest {

namespace {

// The settings' texts, as the edits first show them; `auto` is replaced by what discovery finds
// for the settings' URL, and `source` says where that came from.
TProxyTestFields InitialFields(const TSettings& settings, std::string& source, bool& found_none) {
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
    // Nothing for Servidor: Porta stays empty too, rather than a port of no proxy.
    found_none = found.ProxyServer.empty();
    if (found_none) fields.ProxyPort.clear();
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
      failed_step_(std::make_unique<TFailedStepWatch>(*proxy_test_->Conexao)),
      progress_(std::make_unique<TClickProgress>(*proxy_test_->Conexao)) {
  bool found_none = false;
  fields_ = InitialFields(settings, proxy_source_, found_none);
  if (found_none) status_ = NoProxyFoundStatusText(proxy_source_);
  progress_->OnChange = [this] { ShowBusyStatus(); };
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
  reply_bytes_ = body.size();
  SetMemo(MemoForReply(body, proxy_test_->Conexao->Response().ContentType, proxy_test_->TlsNote()));
}

void TForm1Model::ButtonClicked() {
  if (busy_) {
    Cancel();
    return;
  }
  busy_ = true;
  close_requested_ = false;
  cancelled_ = false;
  progress_->Start();
  MarkCancel(false);
  // No earlier answer stays under a new one, or under its failure.
  SetMemo({});
  failed_step_->Clear();
  if (OnBusyChange) OnBusyChange(this);
  ShowBusyStatus();
  const std::exception_ptr failure = RunRequest();
  MarkCancel(false);
  busy_ = false;
  ShowEndStatus(failure);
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
      cancelled_ = true;
      SetMemo(TrMessage(cancel.what()));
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

void TForm1Model::TimePassed() {
  ShowBusyStatus();
}

void TForm1Model::ShowBusyStatus() {
  if (!busy_) return;
  const std::optional<TPhaseReport>& step = progress_->Step();
  if (!step) {
    SetStatus(StartingStatusText());
    return;
  }
  SetStatus(BusyStatusText(step->Phase, step->Peer, progress_->StepMs(),
                           StepLimitMs(step->Phase, proxy_test_->Settings())));
}

void TForm1Model::ShowEndStatus(const std::exception_ptr& failure) {
  const int64_t elapsed = progress_->ClickMs();
  if (cancelled_) {
    SetStatus(CancelledStatusText(elapsed));
    return;
  }
  if (failure) {
    const std::optional<TFailedStep> step = failed_step_->Failed();
    SetStatus(step ? FailedStatusText(step->Phase, step->Peer, elapsed)
                   : FailedStatusText(std::nullopt, {}, elapsed));
    return;
  }
  THTTP& client = *proxy_test_->Conexao;
  const THTTPStatus status = ParseStatusLine(client.ResponseText());
  TReplyRoute reply;
  reply.Status = std::to_string(status.Code) + (status.Reason.empty() ? "" : " " + status.Reason);
  reply.Milliseconds = elapsed;
  reply.Bytes = reply_bytes_;
  const TProxyConnectionInfo& proxy = client.ProxyParams();
  if (!proxy.ProxyServer().empty()) {
    reply.Proxy =
        TStack::BracketedHost(proxy.ProxyServer()) + ":" + std::to_string(proxy.ProxyPort());
    reply.Scheme = progress_->ProxyScheme();
  }
  SetStatus(ReplyStatusText(reply));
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

bool TForm1Model::SaveChain(const TErrorBoxContent& content, const std::string& path) {
  if (content.ChainPem.empty()) return false;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content.ChainPem;
  file.close();
  return static_cast<bool>(file);
}

TForm1Model::TTrustOutcome TForm1Model::TrustOfferedCa(
    const TErrorBoxContent& content,
    const std::function<bool(const std::string& question)>& confirm,
    const std::string& settings_path) {
  TTrustOutcome outcome;
  if (!content.OfferedCa || !confirm) return outcome;
  if (!confirm(TrustCaQuestion(*content.OfferedCa, settings_path))) return outcome;
  try {
    const std::string file = TrustCa(*content.OfferedCa, proxy_test_->Settings(), settings_path);
    proxy_test_->UseCaFile(file);
    outcome.Written = true;
    outcome.Message =
        TrArgs("CA written to %1; the CaFile of %2 points to it.", {file, settings_path});
  } catch (const std::exception& failure) {
    outcome.Message = TrMessage(failure.what());
  }
  return outcome;
}

void TForm1Model::SetMemo(std::string text) {
  memo_ = std::move(text);
  if (OnMemoChange) OnMemoChange(this);
}

void TForm1Model::SetStatus(std::string text) {
  if (text == status_) return;
  status_ = std::move(text);
  if (OnStatusChange) OnStatusChange(this);
}

void TForm1Model::MarkCancel(bool cancel) {
  if (OnCancelMark) OnCancelMark(this, cancel);
}

void TForm1Model::ShowFailure(std::exception_ptr failure) {
  try {
    const TSecretMask secrets = proxy_test_->Secrets();
    TErrorBoxContent content =
        ErrorBoxFor(failure, proxy_test_->Conexao, &secrets, failed_step_->Failed());
    content.Fix = WindowFixFor(failure, failed_step_->Failed(), !fields_.ProxyUser.empty());
    if (OnErrorBox) OnErrorBox(this, content);
  } catch (...) {
    // The box itself failed; the window must stay usable, so say it where it can be seen.
    std::fputs("proxytest: the error box could not be shown\n", stderr);
  }
}

}  // namespace proxytest
