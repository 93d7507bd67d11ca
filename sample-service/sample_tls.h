#pragma once
// The video site's TLS identity: a CA made at start and a certificate it signs
// for "localhost" and 127.0.0.1. Only the CA's certificate leaves the process,
// as a PEM file that clients name in CURL_CA_BUNDLE.
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

struct TlsIdentity {
  Key ca_key;
  Cert ca_cert;
  Key server_key;
  Cert server_cert;
};

// Empty members when OpenSSL could not make them.
TlsIdentity make_tls_identity();
// Writes the CA's certificate as PEM (replacing the file); false on failure.
bool write_ca_pem(const TlsIdentity& identity, const std::string& path);
