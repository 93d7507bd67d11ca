#include "sample_tls.h"

#include <cstdio>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace {

// The signer and the subject are set as context because the key identifier extensions read them.
// X509_add_ext stores its own copy, so the built extension is freed whether or not adding it
// worked.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) {
    return false;
  }
  bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
               long serial) {
  Cert cert(X509_new());
  if (!cert) {
    return {};
  }
  // The value 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour before now until 90 days later (90 * 24 * 3600 = 7,776,000 s).
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 90L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A null issuer makes a self-signed CA: it takes its own subject as the issuer name and is
  // signed with its own key.
  bool is_ca = issuer == nullptr;
  X509* signer = is_ca ? cert.get() : issuer;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // The server's "keyid" authority identifier is read from the CA's subject key identifier, which
  // the CA branch adds as "hash".
  bool extended =
      is_ca
          ? add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                add_extension(cert.get(), signer, NID_subject_key_identifier, "hash")
          : add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                add_extension(cert.get(), signer, NID_subject_alt_name,
                              "DNS:localhost,IP:127.0.0.1") &&
                add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
                add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  // If any extension fails, or X509_sign returns 0, the result is an empty certificate.
  if (!extended || X509_sign(cert.get(), is_ca ? key : issuer_key, EVP_sha256()) == 0) {
    return {};
  }
  return cert;
}

} // namespace

TlsIdentity make_tls_identity() {
  TlsIdentity identity;
  identity.ca_key.reset(EVP_EC_gen("P-256"));
  identity.server_key.reset(EVP_EC_gen("P-256"));
  if (!identity.ca_key || !identity.server_key) {
    return {};
  }
  // The two certificates share an issuer, so they take distinct serials: 1 for the CA and 2 for
  // the server.
  identity.ca_cert =
      make_cert(identity.ca_key.get(), "Brindex sample video site CA", nullptr, nullptr, 1);
  if (!identity.ca_cert) {
    return {};
  }
  identity.server_cert = make_cert(identity.server_key.get(), "localhost", identity.ca_cert.get(),
                                   identity.ca_key.get(), 2);
  if (!identity.server_cert) {
    return {};
  }
  return identity;
}

bool write_ca_pem(const TlsIdentity& identity, const std::string& path) {
  // fclose runs on every return path; the fflush result reports buffered write errors before the
  // file closes.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  return out && PEM_write_X509(out.get(), identity.ca_cert.get()) == 1 &&
         std::fflush(out.get()) == 0;
}
