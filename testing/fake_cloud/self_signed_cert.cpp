/*
 * Makes a short-lived TLS server certificate that is its own issuer, and returns it with its
 * private key as PEM text. A key is generated first, then the certificate's fields and extensions
 * are filled in, and signing comes last. OpenSSL objects sit in owning pointers, so an early
 * return on failure releases them.
 */
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "common/format.h"
#include "testing/fake_cloud/fake_cloud.h"

namespace tessaro::testing {
namespace {

struct Freer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

// The BIO lends a pointer into its own buffer, without a terminating NUL, so the text is copied by
// length and outlives the BIO.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so ext still frees its own object.
bool AddExt(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

Result<SelfSignedCert> MakeSelfSignedCert(const std::vector<std::string>& dns_names,
                                          const std::vector<std::string>& ip_addresses) {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) return Fail(NewError("self-signed certificate: key generation failed"));
  Owned<X509> cert(X509_new());
  if (!cert) return Fail(NewError("self-signed certificate: out of memory"));

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return Fail(NewError("self-signed certificate: no random bytes"));
  // Clearing the top bit keeps the serial within 16 bytes of DER, with no leading zero byte needed
  // for the sign: a first byte of 0x9c becomes 0x1c.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  ok = ok && X509_set_version(cert.get(), 2) == 1;
  // Starting an hour in the past tolerates a client whose clock runs slightly behind.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600) != nullptr;
  ok = ok && X509_set_pubkey(cert.get(), key.get()) == 1;

  // This pointer belongs to the certificate, so adding entries edits its subject in place. The
  // issuer is a copy of it and must be set after both entries.
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = dns_names.empty() ? std::string("fake cloud") : dns_names.front();
  ok = ok && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("Tessaro fake cloud"), -1, -1, 0) == 1;
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()),
                                        -1, -1, 0) == 1;
  ok = ok && X509_set_issuer_name(cert.get(), name) == 1;

  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  ok = ok && AddExt(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  ok = ok && AddExt(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  ok = ok && AddExt(cert.get(), NID_ext_key_usage, "serverAuth");
  // The identifier is a hash of the subject's public key, so the key must already be set.
  ok = ok && AddExt(cert.get(), NID_subject_key_identifier, "hash");
  if (!san.empty()) ok = ok && AddExt(cert.get(), NID_subject_alt_name, san);
  // The signature covers all that was set above, so nothing may change after it. Success returns
  // the signature's length, hence the test for above zero.
  ok = ok && X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!ok) return Fail(NewError("self-signed certificate: building the certificate failed"));

  Owned<BIO> cert_bio(BIO_new(BIO_s_mem()));
  Owned<BIO> key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(NewError("self-signed certificate: writing PEM failed"));
  }
  return SelfSignedCert{BioText(cert_bio.get()), BioText(key_bio.get())};
}

}  // namespace tessaro::testing
