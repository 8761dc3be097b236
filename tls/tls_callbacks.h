#pragma once

#include "tls/openssl_binding.h"

namespace proxytest {

// The three OpenSSL callbacks, each run under its lock. They reach the events of the handler
// that owns the context or session through its TTlsEventHandler.

// Copies the handler's password into OpenSSL's buffer, cut so that it and a NUL fit; returns
// the number of password characters copied. data is the TSSLContext.
int KeyPasswordCallback(char* buffer, int size, int rwflag, void* data);
// Reports "SSL status: \"<state>\"" for every state change of a session.
void StatusInfoCallback(const SSL* session, int where, int value);
// Asks the program about each certificate of the chain; refuses any deeper than VerifyDepth.
int PeerCertCallback(int preverify_ok, X509_STORE_CTX* store_context);
// Installed when the program asks nothing: keeps OpenSSL's verdict. Both callbacks note the
// first refusal (its error and chain position) in the session's report, and let a refused
// certificate through when the context accepts refused certificates.
int RecordingVerifyCallback(int preverify_ok, X509_STORE_CTX* store_context);

}  // namespace proxytest
