#pragma once

#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace proxytest {

// The secrets of one run (the access token, the proxy password, their Basic credentials) and
// the forms in which a server may send them back: as given, form- or URL-encoded with
// upper- or lower-case hexadecimal, HTML-escaped. Apply replaces every occurrence of any of
// them, so a trace line or an error page that reflects a query or a header shows "****"
// instead. A form shorter than six bytes is masked only where it stands as a word of its own. Shown
// texts go through it wherever they came from: nothing a server sends is trusted to leave the
// secrets out.
class TSecretMask {
 public:
  // Adds a secret and its encoded forms; an empty one is ignored.
  void Add(std::string_view secret);
  // Adds the Basic credentials "user:password" in Base64, as a Proxy-Authorization value
  // carries them (nothing when the password is empty).
  void AddBasicCredentials(std::string_view user, std::string_view password);

  std::string Apply(std::string_view text) const;
  bool Empty() const { return forms_.empty(); }

 private:
  void AddForm(std::string form);

  std::vector<std::string> forms_;  // longest first, so a longer form is never cut by a shorter
};

// An output that passes whatever is written to it through a mask on its way to the target,
// a line at a time, so that a secret is never split between two writes: the command-line
// twin's standard error, where the trace and the error line go. A flush writes the complete
// lines; the rest follows with its line end, or when the output is destroyed.
class TMaskedOutput : public std::streambuf {
 public:
  TMaskedOutput(std::ostream& target, const TSecretMask& mask) : target_(target), mask_(mask) {}
  ~TMaskedOutput() override;
  TMaskedOutput(const TMaskedOutput&) = delete;
  TMaskedOutput& operator=(const TMaskedOutput&) = delete;

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  // Writes the pending complete lines (all of it when everything), masked.
  void WritePending(bool everything);

  std::ostream& target_;
  const TSecretMask& mask_;  // outlives the output
  std::string pending_;
};

}  // namespace proxytest
