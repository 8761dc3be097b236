#pragma once

#include <cstdint>
#include <string>

#include "platform/component.h"
#include "platform/exception.h"
#include "platform/string_list.h"

namespace proxytest {

// A numeric reply of a line-based protocol: a three-digit code and the text of its lines.
class TRFCReply : public platform::TCollectionItem {
 public:
  explicit TRFCReply(platform::TCollection* collection = nullptr);

  int32_t NumericCode() const { return numeric_code_; }
  // Stores the code; a value above 0 also sets TextCode to its decimal text.
  void SetNumericCode(int32_t code);
  const std::string& TextCode() const { return text_code_; }
  // Stores the code text; a non-empty text also sets NumericCode (0 when not an integer).
  void SetTextCode(const std::string& code);
  // Every reply line without its first four characters.
  platform::TStringList& Text() { return text_; }
  const platform::TStringList& Text() const { return text_; }
  void SetText(const platform::TStringList& lines) { text_.Assign(lines); }

  // Code 0, code text "", no lines.
  void ClearReply();
  // Fills the reply from the lines of one reply (the first line gives the code).
  void ParseReplyLines(const platform::TStringList& lines);

  // Copying from another reply takes its code, code text and lines as stored.
  void Assign(const platform::TPersistent& source) override;

 private:
  int32_t numeric_code_ = 0;
  platform::TStringList text_;
  std::string text_code_;
};

// A reply whose code is not among the accepted ones; carries that code.
class EProtocolReplyError : public EException {
 public:
  EProtocolReplyError(int32_t reply_status, std::string message)
      : EException(std::move(message)), ReplyStatus(reply_status) {}

  int32_t ReplyStatus;
};

}  // namespace proxytest
