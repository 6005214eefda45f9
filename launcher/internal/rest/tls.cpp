/*
 * Builds the server-side TLS context from a certificate and key given as base64-encoded PEM.
 * getCert picks the source of the two texts, decodes them, splits the certificate text with
 * PemBlocks, then loads the leaf, the key and the rest of the chain in that order. A problem with
 * the leaf or key ends in an error result, while a chain certificate that does not parse is logged
 * and skipped. These steps share OpenSSL's per-thread error queue, which OpenSslError reads and
 * empties.
 */
#include "launcher/internal/rest/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>

#include "common/format.h"
#include "common/json/value.h"
#include "launcher/internal/log/log.h"
#include "launcher/internal/tls_files.h"

namespace tessaro::launcher::rest {
namespace {

namespace ssl = boost::asio::ssl;

// Takes the oldest queued error and drops the rest, so that a later failure is not reported with a
// leftover code.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// The PEM blocks of a text, each with its armour.
std::vector<std::string> PemBlocks(std::string_view pem, std::string_view label) {
  std::vector<std::string> blocks;
  std::string begin = Sprintf("-----BEGIN %s-----", label), end = Sprintf("-----END %s-----", label);
  size_t pos = 0;
  for (;;) {
    size_t b = pem.find(begin, pos);
    if (b == std::string_view::npos) break;
    size_t e = pem.find(end, b);
    // A BEGIN line without its END stops the search; blocks found before it are kept.
    if (e == std::string_view::npos) break;
    blocks.emplace_back(pem.substr(b, e + end.size() - b));
    pos = e + end.size();
  }
  return blocks;
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// The BIO reads block in place without copying it, so block must outlive the BIO. A parse failure
// yields a null pointer and leaves its reason in the error queue.
X509Ptr ParseCert(const std::string& block) {
  BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return X509Ptr(cert, X509_free);
}

std::string AsnTimeText(const ASN1_TIME* t) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return "?";
  char buf[64];
  // ASN1_TIME_to_tm gives UTC, so the zone can be fixed text.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  return buf;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> getCert(const ServerSettings& settings) {
  std::string certText = settings.CertText, keyText = settings.KeyText;
  if (UsesDevelopmentTLSFiles(settings.Version, certText, keyText)) {
    auto pair = ReadTLSKeyPairFiles();
    if (!pair) {
      log::Log().Errorf("Error generating local certificate: %v", pair.error());
      return Fail(pair.error());
    }
    certText = std::move(pair->certPEM);
    keyText = std::move(pair->keyPEM);
  }
  // Texts from the development files pass through the same base64 decoding as those from the
  // settings.
  auto certPem = json::Base64Decode(certText);
  if (!certPem) return Fail(certPem.error());
  auto keyPem = json::Base64Decode(keyText);
  if (!keyPem) return Fail(keyPem.error());

  std::vector<std::string> blocks = PemBlocks(*certPem, "CERTIFICATE");
  if (blocks.empty()) return Fail(NewError("tls: failed to find any PEM data in certificate input"));

  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);

  // The first certificate is the leaf and must match the key; the others
  // go into the chain when they parse and are logged when they do not.
  X509Ptr leaf = ParseCert(blocks[0]);
  if (!leaf) return Fail(Errorf("tls: failed to parse certificate: %s", OpenSslError()));
  if (SSL_CTX_use_certificate(native, leaf.get()) != 1) {
    return Fail(Errorf("tls: failed to use certificate: %s", OpenSslError()));
  }
  {
    BIO* bio = BIO_new_mem_buf(keyPem->data(), static_cast<int>(keyPem->size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return Fail(NewError("tls: failed to find any PEM data in key input"));
    // The context takes its own reference to the key, so ours is freed whether or not this
    // succeeds.
    int used = SSL_CTX_use_PrivateKey(native, key);
    EVP_PKEY_free(key);
    if (used != 1 || SSL_CTX_check_private_key(native) != 1) {
      // The returned text does not use the queued errors; left there, they would show up in a
      // later OpenSslError call.
      ERR_clear_error();
      return Fail(NewError("tls: private key does not match public key"));
    }
  }
  log::Log().Debugf("certificate issued at: %v", AsnTimeText(X509_get0_notBefore(leaf.get())));
  log::Log().Debugf("certificate expired at: %v", AsnTimeText(X509_get0_notAfter(leaf.get())));
  for (size_t i = 1; i < blocks.size(); ++i) {
    X509Ptr cert = ParseCert(blocks[i]);
    if (!cert) {
      log::Log().Errorf("Error parsing certificate: %v", Errorf("x509: malformed certificate: %s", OpenSslError()));
      continue;
    }
    log::Log().Debugf("certificate issued at: %v", AsnTimeText(X509_get0_notBefore(cert.get())));
    log::Log().Debugf("certificate expired at: %v", AsnTimeText(X509_get0_notAfter(cert.get())));
    // On success the context takes over this reference without adding one, unlike
    // SSL_CTX_use_certificate for the leaf, so release() prevents a double free. On failure cert
    // still frees it.
    if (SSL_CTX_add_extra_chain_cert(native, cert.get()) == 1) cert.release();
  }
  return ctx;
}

}  // namespace tessaro::launcher::rest
