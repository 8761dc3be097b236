#pragma once

#include <string>

#include "app/settings.h"
#include "platform/exception.h"
#include "tls/certificate_info.h"

namespace proxytest {

// Trusting a CA could not be written: the message names the file and why.
class ETrustCaError : public EException {
 public:
  using EException::EException;
};

// Where "Confiar nesta CA" writes, for the user's settings at settings_path: a CA file of the
// user's own beside them ("trusted-ca.pem"), which those settings then name as CaFile.
std::string OwnCaFilePath(const std::string& settings_path);

// The confirmation a window shows before anything is written: the CA's subject, its SHA-256
// fingerprint and the files it goes to.
std::string TrustCaQuestion(const TCertificateInfo& ca, const std::string& settings_path);

// Adds ca to the user's own CA file and points the user's settings (settings_path) at it;
// returns that file's path. Nothing already trusted is lost: the own file keeps its
// certificates, and those of a CaFile the settings named before (which is left as it is) are
// carried into it; a certificate already there is not added twice. The user's settings keep
// every other line; a new file holds CaFile alone (the files are read key by key). Each file is
// written whole to a new file first and then renamed over the old. Raises ETrustCaError.
std::string TrustCa(const TCertificateInfo& ca, const TSettings& settings,
                    const std::string& settings_path);

}  // namespace proxytest
