#include "tcp/rfc_reply.h"

#include "platform/text.h"

namespace proxytest {

// A reply line starts with the code and one separator (a blank or "-").
constexpr size_t kReplyPrefixLength = 4;
constexpr size_t kReplyCodeLength = 3;

TRFCReply::TRFCReply(platform::TCollection* collection) : platform::TCollectionItem(collection) {
  ClearReply();
}

void TRFCReply::SetNumericCode(int32_t code) {
  numeric_code_ = code;
  if (code > 0) text_code_ = platform::IntToStr(code);
}

void TRFCReply::SetTextCode(const std::string& code) {
  text_code_ = code;
  if (!code.empty()) numeric_code_ = platform::TryStrToInt(code).value_or(0);
}

void TRFCReply::ClearReply() {
  numeric_code_ = 0;
  text_code_.clear();
  text_.Clear();
}

void TRFCReply::ParseReplyLines(const platform::TStringList& lines) {
  ClearReply();
  if (lines.Empty()) return;
  std::string code = platform::Trim(std::string_view(lines[0]).substr(0, kReplyPrefixLength));
  if (code.size() == kReplyPrefixLength && code[kReplyCodeLength] == '-') {
    code.resize(kReplyCodeLength);
  }
  SetTextCode(code);
  for (int32_t i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    text_.Add(line.size() > kReplyPrefixLength ? line.substr(kReplyPrefixLength) : std::string());
  }
}

void TRFCReply::Assign(const platform::TPersistent& source) {
  const auto* reply = dynamic_cast<const TRFCReply*>(&source);
  if (reply == nullptr) {
    platform::TCollectionItem::Assign(source);
    return;
  }
  if (reply == this) return;
  ClearReply();
  numeric_code_ = reply->numeric_code_;
  text_.Assign(reply->text_);
  text_code_ = reply->text_code_;
}

}  // namespace proxytest
