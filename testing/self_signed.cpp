/*
 * Makes a P-256 key and a certificate signed with that same key, and returns both as PEM text; a
 * base64 helper stands beside it. Names, validity and extensions are all set before signing,
 * because the signature covers them. Smart pointers own the OpenSSL objects, so early error
 * returns free them.
 */
#include "testing/self_signed.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "common/format.h"

namespace tessaro::testing {
namespace {

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The BIO still owns these bytes, so they are copied into the string before the caller frees it.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

}  // namespace

Result<SelfSignedCert> GenerateSelfSignedCert(const std::vector<std::string>& dnsNames,
                                              const std::vector<std::string>& ipAddresses) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return Fail(NewError("generate key"));
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // The encoded version counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tessaro test"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);

  std::string san;
  for (const std::string& dns : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  for (const std::string& ip : ipAddresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, san}, std::pair{NID_basic_constraints, std::string("critical,CA:TRUE")}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value.c_str());
    if (!ext) return Fail(Errorf("certificate extension %q", value));
    // The certificate takes its own copy, so ext must still be freed here; -1 appends it.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return Fail(NewError("sign certificate"));

  SelfSignedCert out;
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(certBio.get(), cert.get());
  out.certPem = BioText(certBio.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
  // With no cipher given, the key is written unencrypted.
  PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.keyPem = BioText(keyBio.get());
  return out;
}

std::string Base64(std::string_view data) {
  // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes: 4
  // bytes need 4 * 2 + 1 = 9. The returned length leaves out the NUL, so the resize trims to 8.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace tessaro::testing
