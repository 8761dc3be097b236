#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// OpenSSL's headers give the types and constants only: nothing is linked, every call goes
// through the entry table below, filled at run time with dlopen/dlsym.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/sync.h"
#include "tls/ssl_errors.h"

namespace proxytest {

// The library file names; a setting so that a test can point them at a missing file. They are
// read when a library is loaded (see LoadTlsLibraries).
extern std::string CryptoLibraryName;  // kCryptoLibraryFile (crypto/library_names.h)
extern std::string SslLibraryName;     // kSslLibraryFile

enum class TlsLibrary { tlCrypto, tlSsl };

// One bound function: its exported name, the library it comes from, whether loading fails
// without it, and its address (empty while unbound).
class TlsEntry {
 public:
  TlsEntry(const TlsEntry&) = delete;
  TlsEntry& operator=(const TlsEntry&) = delete;

  const char* const Name;
  const TlsLibrary Library;
  const bool Required;
  void* Address = nullptr;

  bool Bound() const { return Address != nullptr; }

  // Adds the entry to its table, in declaration order.
  TlsEntry(std::vector<TlsEntry*>& table, const char* name, TlsLibrary library, bool required)
      : Name(name), Library(library), Required(required) {
    table.push_back(this);
  }
};

// The typed call through an entry: Signature is the function type OpenSSL's header declares,
// so the arguments convert exactly as in a direct call. Calling an unbound entry raises
// "Could not load SSL library." rather than jumping through nothing.
template <typename Signature>
class TlsFunction : public TlsEntry {
 public:
  using TlsEntry::TlsEntry;

  template <typename... Args>
  decltype(auto) operator()(Args&&... args) const {
    if (Address == nullptr) throw EOSSLCouldNotLoadSSLLibrary();
    return reinterpret_cast<Signature*>(Address)(std::forward<Args>(args)...);
  }
};

inline constexpr bool kRequired = true;
inline constexpr bool kOptional = false;

// Exists only in the Windows builds of OpenSSL; bound when a library offers it.
using RandScreenSignature = void();

// The entry table: every OpenSSL function the system binds, in binding order. Names that
// OpenSSL 3 no longer exports are bound to their current equivalents: the SSLv2/SSLv3/SSLv23/
// TLSv1 methods to the TLS_* methods, library start and error strings to OPENSSL_init_ssl, the
// supplementary "_ext" names to the standard functions they stand for.
struct TlsEntryTable {
  std::vector<TlsEntry*> Entries;  // filled by the members below, in declaration order

  using L = TlsLibrary;
  // libssl
  TlsFunction<decltype(::SSL_CTX_set_cipher_list)> SSL_CTX_set_cipher_list{
      Entries, "SSL_CTX_set_cipher_list", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_new)> SSL_CTX_new{Entries, "SSL_CTX_new", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_free)> SSL_CTX_free{Entries, "SSL_CTX_free", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_set_fd)> SSL_set_fd{Entries, "SSL_set_fd", L::tlSsl, kRequired};
  // A session carried inside another one (TLS through a proxy reached over TLS) reads and
  // writes memory buffers that the carrying session fills and empties.
  TlsFunction<decltype(::SSL_set_bio)> SSL_set_bio{Entries, "SSL_set_bio", L::tlSsl, kRequired};
  TlsFunction<decltype(::BIO_read)> BIO_read{Entries, "BIO_read", L::tlCrypto, kRequired};
  TlsFunction<decltype(::BIO_write)> BIO_write{Entries, "BIO_write", L::tlCrypto, kRequired};
  TlsFunction<decltype(::SSL_CTX_use_PrivateKey_file)> SSL_CTX_use_PrivateKey_file{
      Entries, "SSL_CTX_use_PrivateKey_file", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_use_certificate_file)> SSL_CTX_use_certificate_file{
      Entries, "SSL_CTX_use_certificate_file", L::tlSsl, kRequired};
  // Stands for SSL_library_init and SSL_load_error_strings.
  TlsFunction<decltype(::OPENSSL_init_ssl)> OPENSSL_init_ssl{Entries, "OPENSSL_init_ssl", L::tlSsl,
                                                             kRequired};
  TlsFunction<decltype(::SSL_state_string_long)> SSL_state_string_long{
      Entries, "SSL_state_string_long", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_get1_peer_certificate)> SSL_get1_peer_certificate{
      Entries, "SSL_get1_peer_certificate", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_set_verify)> SSL_CTX_set_verify{Entries, "SSL_CTX_set_verify",
                                                                 L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_set_verify_depth)> SSL_CTX_set_verify_depth{
      Entries, "SSL_CTX_set_verify_depth", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_get_verify_depth)> SSL_CTX_get_verify_depth{
      Entries, "SSL_CTX_get_verify_depth", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_set_default_passwd_cb)> SSL_CTX_set_default_passwd_cb{
      Entries, "SSL_CTX_set_default_passwd_cb", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_set_default_passwd_cb_userdata)>
      SSL_CTX_set_default_passwd_cb_userdata{Entries, "SSL_CTX_set_default_passwd_cb_userdata",
                                             L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_check_private_key)> SSL_CTX_check_private_key{
      Entries, "SSL_CTX_check_private_key", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_new)> SSL_new{Entries, "SSL_new", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_free)> SSL_free{Entries, "SSL_free", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_accept)> SSL_accept{Entries, "SSL_accept", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_connect)> SSL_connect{Entries, "SSL_connect", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_read)> SSL_read{Entries, "SSL_read", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_peek)> SSL_peek{Entries, "SSL_peek", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_write)> SSL_write{Entries, "SSL_write", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_get_error)> SSL_get_error{Entries, "SSL_get_error", L::tlSsl,
                                                       kRequired};
  // Stand for every SSLv2/SSLv3/SSLv23/TLSv1 method: version-flexible TLS whose lowest version
  // is OpenSSL's configured minimum.
  TlsFunction<decltype(::TLS_method)> TLS_method{Entries, "TLS_method", L::tlSsl, kRequired};
  TlsFunction<decltype(::TLS_server_method)> TLS_server_method{Entries, "TLS_server_method",
                                                               L::tlSsl, kRequired};
  TlsFunction<decltype(::TLS_client_method)> TLS_client_method{Entries, "TLS_client_method",
                                                               L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_shutdown)> SSL_shutdown{Entries, "SSL_shutdown", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_set_connect_state)> SSL_set_connect_state{
      Entries, "SSL_set_connect_state", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_set_accept_state)> SSL_set_accept_state{
      Entries, "SSL_set_accept_state", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_set_shutdown)> SSL_set_shutdown{Entries, "SSL_set_shutdown", L::tlSsl,
                                                             kRequired};
  TlsFunction<decltype(::SSL_CTX_load_verify_locations)> SSL_CTX_load_verify_locations{
      Entries, "SSL_CTX_load_verify_locations", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_get_session)> SSL_get_session{Entries, "SSL_get_session", L::tlSsl,
                                                           kRequired};
  TlsFunction<decltype(::SSL_CTX_set_info_callback)> SSL_CTX_set_info_callback{
      Entries, "SSL_CTX_set_info_callback", L::tlSsl, kRequired};
  // With X509_STORE_CTX_get_ex_data: the SSL a certificate check belongs to.
  TlsFunction<decltype(::SSL_get_ex_data_X509_STORE_CTX_idx)> SSL_get_ex_data_X509_STORE_CTX_idx{
      Entries, "SSL_get_ex_data_X509_STORE_CTX_idx", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_SESSION_get_id)> SSL_SESSION_get_id{Entries, "SSL_SESSION_get_id",
                                                                 L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_SESSION_get0_id_context)> SSL_SESSION_get0_id_context{
      Entries, "SSL_SESSION_get0_id_context", L::tlSsl, kRequired};
  // The protocol version bounds of a context (SSL_CTX_get_min_proto_version and its kin).
  TlsFunction<decltype(::SSL_CTX_ctrl)> SSL_CTX_ctrl{Entries, "SSL_CTX_ctrl", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_set_options)> SSL_CTX_set_options{Entries, "SSL_CTX_set_options",
                                                                   L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_set_ex_data)> SSL_set_ex_data{Entries, "SSL_set_ex_data", L::tlSsl,
                                                           kRequired};
  TlsFunction<decltype(::SSL_get_ex_data)> SSL_get_ex_data{Entries, "SSL_get_ex_data", L::tlSsl,
                                                           kRequired};
  TlsFunction<decltype(::SSL_load_client_CA_file)> SSL_load_client_CA_file{
      Entries, "SSL_load_client_CA_file", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_set_client_CA_list)> SSL_CTX_set_client_CA_list{
      Entries, "SSL_CTX_set_client_CA_list", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_set_default_verify_paths)> SSL_CTX_set_default_verify_paths{
      Entries, "SSL_CTX_set_default_verify_paths", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_set_session_id_context)> SSL_CTX_set_session_id_context{
      Entries, "SSL_CTX_set_session_id_context", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CIPHER_description)> SSL_CIPHER_description{
      Entries, "SSL_CIPHER_description", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_get_current_cipher)> SSL_get_current_cipher{
      Entries, "SSL_get_current_cipher", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CIPHER_get_name)> SSL_CIPHER_get_name{Entries, "SSL_CIPHER_get_name",
                                                                   L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CIPHER_get_version)> SSL_CIPHER_get_version{
      Entries, "SSL_CIPHER_get_version", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CIPHER_get_bits)> SSL_CIPHER_get_bits{Entries, "SSL_CIPHER_get_bits",
                                                                   L::tlSsl, kRequired};
  // The server name and the host check of the handshake.
  TlsFunction<decltype(::SSL_ctrl)> SSL_ctrl{Entries, "SSL_ctrl", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_set1_host)> SSL_set1_host{Entries, "SSL_set1_host", L::tlSsl,
                                                       kRequired};
  TlsFunction<decltype(::SSL_get0_param)> SSL_get0_param{Entries, "SSL_get0_param", L::tlSsl,
                                                         kRequired};
  // Decrypted bytes already held by the session, which the socket no longer shows as readable.
  TlsFunction<decltype(::SSL_pending)> SSL_pending{Entries, "SSL_pending", L::tlSsl, kRequired};
  // Bytes read ahead from the socket, whole records or not, decrypted or not.
  TlsFunction<decltype(::SSL_has_pending)> SSL_has_pending{Entries, "SSL_has_pending", L::tlSsl,
                                                           kRequired};
  // Reading ahead: one receive takes as many records as the socket holds, up to the buffer.
  TlsFunction<decltype(::SSL_set_read_ahead)> SSL_set_read_ahead{Entries, "SSL_set_read_ahead",
                                                                 L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_set_default_read_buffer_len)> SSL_set_default_read_buffer_len{
      Entries, "SSL_set_default_read_buffer_len", L::tlSsl, kRequired};
  // Sharing one loaded trust store between contexts.
  TlsFunction<decltype(::SSL_CTX_get_cert_store)> SSL_CTX_get_cert_store{
      Entries, "SSL_CTX_get_cert_store", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_set1_cert_store)> SSL_CTX_set1_cert_store{
      Entries, "SSL_CTX_set1_cert_store", L::tlSsl, kRequired};

  // What the server presented and what verification made of it, for the explained refusal and
  // the chain shown on demand.
  TlsFunction<decltype(::SSL_get_peer_cert_chain)> SSL_get_peer_cert_chain{
      Entries, "SSL_get_peer_cert_chain", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_get0_verified_chain)> SSL_get0_verified_chain{
      Entries, "SSL_get0_verified_chain", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_get_verify_result)> SSL_get_verify_result{
      Entries, "SSL_get_verify_result", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_get_version)> SSL_get_version{Entries, "SSL_get_version", L::tlSsl,
                                                           kRequired};
  // Keeping a built context for later connections with the same settings.
  TlsFunction<decltype(::SSL_CTX_up_ref)> SSL_CTX_up_ref{Entries, "SSL_CTX_up_ref", L::tlSsl,
                                                         kRequired};
  // HTTP/1.1 offered by name (ALPN), so that a server speaking only HTTP/2 says so; a server's
  // request for a client certificate noted.
  TlsFunction<decltype(::SSL_CTX_set_alpn_protos)> SSL_CTX_set_alpn_protos{
      Entries, "SSL_CTX_set_alpn_protos", L::tlSsl, kRequired};
  TlsFunction<decltype(::SSL_CTX_set_client_cert_cb)> SSL_CTX_set_client_cert_cb{
      Entries, "SSL_CTX_set_client_cert_cb", L::tlSsl, kRequired};

  // libcrypto; the first three may be missing (a certificate is then shown without its
  // fingerprint).
  TlsFunction<decltype(::X509_NAME_hash_ex)> X509_NAME_hash_ex{Entries, "X509_NAME_hash_ex",
                                                               L::tlCrypto, kOptional};
  TlsFunction<decltype(::X509_digest)> X509_digest{Entries, "X509_digest", L::tlCrypto, kOptional};
  TlsFunction<decltype(::EVP_md5)> EVP_md5{Entries, "EVP_md5", L::tlCrypto, kOptional};
  TlsFunction<decltype(::X509_get0_notBefore)> X509_get0_notBefore{Entries, "X509_get0_notBefore",
                                                                   L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_get0_notAfter)> X509_get0_notAfter{Entries, "X509_get0_notAfter",
                                                                 L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_NAME_oneline)> X509_NAME_oneline{Entries, "X509_NAME_oneline",
                                                               L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_set_issuer_name)> X509_set_issuer_name{
      Entries, "X509_set_issuer_name", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_get_issuer_name)> X509_get_issuer_name{
      Entries, "X509_get_issuer_name", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_set_subject_name)> X509_set_subject_name{
      Entries, "X509_set_subject_name", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_get_subject_name)> X509_get_subject_name{
      Entries, "X509_get_subject_name", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_STORE_CTX_get_error)> X509_STORE_CTX_get_error{
      Entries, "X509_STORE_CTX_get_error", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_STORE_CTX_set_error)> X509_STORE_CTX_set_error{
      Entries, "X509_STORE_CTX_set_error", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_STORE_CTX_get_error_depth)> X509_STORE_CTX_get_error_depth{
      Entries, "X509_STORE_CTX_get_error_depth", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_STORE_CTX_get_current_cert)> X509_STORE_CTX_get_current_cert{
      Entries, "X509_STORE_CTX_get_current_cert", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_STORE_CTX_get_ex_data)> X509_STORE_CTX_get_ex_data{
      Entries, "X509_STORE_CTX_get_ex_data", L::tlCrypto, kRequired};
  TlsFunction<RandScreenSignature> RAND_screen{Entries, "RAND_screen", L::tlCrypto, kOptional};
  // SSL_get_error reads the thread's error queue, which must be empty before each operation.
  TlsFunction<decltype(::ERR_clear_error)> ERR_clear_error{Entries, "ERR_clear_error", L::tlCrypto,
                                                           kRequired};
  // The reason of a failed read or write, for its exception.
  TlsFunction<decltype(::ERR_get_error)> ERR_get_error{Entries, "ERR_get_error", L::tlCrypto,
                                                       kRequired};
  TlsFunction<decltype(::ERR_peek_error)> ERR_peek_error{Entries, "ERR_peek_error", L::tlCrypto,
                                                         kRequired};
  TlsFunction<decltype(::ERR_error_string_n)> ERR_error_string_n{Entries, "ERR_error_string_n",
                                                                 L::tlCrypto, kRequired};
  TlsFunction<decltype(::ERR_reason_error_string)> ERR_reason_error_string{
      Entries, "ERR_reason_error_string", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_free)> X509_free{Entries, "X509_free", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_check_host)> X509_check_host{Entries, "X509_check_host", L::tlCrypto,
                                                           kRequired};
  TlsFunction<decltype(::X509_check_ip_asc)> X509_check_ip_asc{Entries, "X509_check_ip_asc",
                                                               L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_VERIFY_PARAM_set1_ip_asc)> X509_VERIFY_PARAM_set1_ip_asc{
      Entries, "X509_VERIFY_PARAM_set1_ip_asc", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_STORE_up_ref)> X509_STORE_up_ref{Entries, "X509_STORE_up_ref",
                                                               L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_STORE_free)> X509_STORE_free{Entries, "X509_STORE_free", L::tlCrypto,
                                                           kRequired};
  TlsFunction<decltype(::X509_get_default_cert_file)> X509_get_default_cert_file{
      Entries, "X509_get_default_cert_file", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_get_default_cert_file_env)> X509_get_default_cert_file_env{
      Entries, "X509_get_default_cert_file_env", L::tlCrypto, kRequired};
  // Certificates described: names, alternative names, validity, fingerprint and PEM form.
  TlsFunction<decltype(::X509_verify_cert_error_string)> X509_verify_cert_error_string{
      Entries, "X509_verify_cert_error_string", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_NAME_print_ex)> X509_NAME_print_ex{Entries, "X509_NAME_print_ex",
                                                                 L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_get_ext_d2i)> X509_get_ext_d2i{Entries, "X509_get_ext_d2i",
                                                             L::tlCrypto, kRequired};
  TlsFunction<decltype(::GENERAL_NAMES_free)> GENERAL_NAMES_free{Entries, "GENERAL_NAMES_free",
                                                                 L::tlCrypto, kRequired};
  TlsFunction<decltype(::OPENSSL_sk_num)> OPENSSL_sk_num{Entries, "OPENSSL_sk_num", L::tlCrypto,
                                                         kRequired};
  TlsFunction<decltype(::OPENSSL_sk_value)> OPENSSL_sk_value{Entries, "OPENSSL_sk_value",
                                                             L::tlCrypto, kRequired};
  TlsFunction<decltype(::ASN1_STRING_get0_data)> ASN1_STRING_get0_data{
      Entries, "ASN1_STRING_get0_data", L::tlCrypto, kRequired};
  TlsFunction<decltype(::ASN1_STRING_length)> ASN1_STRING_length{Entries, "ASN1_STRING_length",
                                                                 L::tlCrypto, kRequired};
  TlsFunction<decltype(::ASN1_TIME_to_tm)> ASN1_TIME_to_tm{Entries, "ASN1_TIME_to_tm", L::tlCrypto,
                                                           kRequired};
  TlsFunction<decltype(::EVP_sha256)> EVP_sha256{Entries, "EVP_sha256", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_cmp)> X509_cmp{Entries, "X509_cmp", L::tlCrypto, kRequired};
  TlsFunction<decltype(::BIO_new)> BIO_new{Entries, "BIO_new", L::tlCrypto, kRequired};
  TlsFunction<decltype(::BIO_s_mem)> BIO_s_mem{Entries, "BIO_s_mem", L::tlCrypto, kRequired};
  TlsFunction<decltype(::BIO_new_file)> BIO_new_file{Entries, "BIO_new_file", L::tlCrypto,
                                                     kRequired};
  TlsFunction<decltype(::BIO_ctrl)> BIO_ctrl{Entries, "BIO_ctrl", L::tlCrypto, kRequired};
  TlsFunction<decltype(::BIO_free)> BIO_free{Entries, "BIO_free", L::tlCrypto, kRequired};
  TlsFunction<decltype(::PEM_write_bio_X509)> PEM_write_bio_X509{Entries, "PEM_write_bio_X509",
                                                                 L::tlCrypto, kRequired};
  TlsFunction<decltype(::PEM_read_bio_X509)> PEM_read_bio_X509{Entries, "PEM_read_bio_X509",
                                                               L::tlCrypto, kRequired};
  // The system's trust: certificates looked up by issuer in its hashed directory, the bundle
  // file only where there is no such directory.
  TlsFunction<decltype(::X509_STORE_add_lookup)> X509_STORE_add_lookup{
      Entries, "X509_STORE_add_lookup", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_LOOKUP_hash_dir)> X509_LOOKUP_hash_dir{
      Entries, "X509_LOOKUP_hash_dir", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_LOOKUP_file)> X509_LOOKUP_file{Entries, "X509_LOOKUP_file",
                                                             L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_LOOKUP_ctrl)> X509_LOOKUP_ctrl{Entries, "X509_LOOKUP_ctrl",
                                                             L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_get_default_cert_dir)> X509_get_default_cert_dir{
      Entries, "X509_get_default_cert_dir", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_get_default_cert_dir_env)> X509_get_default_cert_dir_env{
      Entries, "X509_get_default_cert_dir_env", L::tlCrypto, kRequired};
  // The Windows certificate stores' certificates, copied into the store as DER.
  TlsFunction<decltype(::d2i_X509)> d2i_X509{Entries, "d2i_X509", L::tlCrypto, kRequired};
  TlsFunction<decltype(::X509_STORE_add_cert)> X509_STORE_add_cert{Entries, "X509_STORE_add_cert",
                                                                   L::tlCrypto, kRequired};
};

// The process's entry table.
TlsEntryTable& Tls();

// Module handles of the two libraries; null while not loaded.
void* CryptoLibraryHandle();
void* SslLibraryHandle();

// Loads both libraries (crypto first) and binds every entry; true when every required entry
// is bound. Once the SSL library is loaded it is not bound again: a later call only repeats
// the required-entry check over the entries as they stand.
bool LoadTlsLibraries();
// Frees both libraries; the entries keep their addresses but nothing calls through them.
void UnloadTlsLibraries();
// Loads, seeds, initialises the library and creates the three callback locks; false when
// loading or OpenSSL's initialisation fails.
bool StartTlsLibrary();
// Runs the registered stop actions, frees the locks and unloads the libraries.
void StopTlsLibrary();
// Work that must run while the libraries are still loaded, before StopTlsLibrary unloads them
// (releasing shared OpenSSL objects). Registered once per action; safe from any thread.
void AddTlsStopAction(void (*action)());

// Calls RAND_screen when it was bound; OpenSSL 3 seeds itself otherwise.
void SeedFromScreen();

// Attaches the system's session object to an OpenSSL session (ex-data slot 0); a result below
// 1 is a failure.
int AttachSessionObject(SSL* session, void* object);
void* SessionObjectOf(const SSL* session);

// Serialise the three callbacks across every connection of the process; null before
// StartTlsLibrary and after StopTlsLibrary.
platform::TCriticalSection* StatusLock();
platform::TCriticalSection* PasswordLock();
platform::TCriticalSection* VerifyLock();

// Contexts created in this process; the library starts when a context is made while it is
// 0 or less. It never decreases. Atomic: contexts are made on several threads at once, and a
// thread that sees it above 0 sees the bound table too.
extern std::atomic<int32_t> TlsContextCount;

}  // namespace proxytest
