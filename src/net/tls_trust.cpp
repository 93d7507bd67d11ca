#include "net/tls_trust.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>

namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using Store = std::unique_ptr<X509_STORE, StoreFree>;

// OpenSSL works out a certificate's digest, flags and key identifiers the first
// time a verification looks at it, and keeps them in the certificate, guarded
// by the certificate's lock and an atomic flag inside libcrypto. ThreadSanitizer
// sees neither in the uninstrumented library, so when the first handshakes run
// at once, the ones that read what another just filled in are reported as
// races. Worked out here, by the one thread that builds the store and before any
// other can see it, they are only ever read afterwards. For the system's 140 or
// so CAs this adds about half a millisecond to the loading's 15.
void prepare_for_shared_reads(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i))) {
      X509_check_purpose(cert, -1, 0);
    }
  }
}

Store load_store() {
  Store store(X509_STORE_new());
  if (!store) {
    return store;
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const char* bundle = std::getenv("CURL_CA_BUNDLE");
  if (bundle == nullptr || *bundle == '\0') {
    bundle = info != nullptr ? info->cainfo : nullptr;
  }
  if (bundle != nullptr) {
    X509_STORE_load_file(store.get(), bundle);
  }
  if (info != nullptr && info->capath != nullptr) {
    X509_STORE_load_path(store.get(), info->capath);
  }
  prepare_for_shared_reads(store.get());
  // A file that is missing or unreadable leaves nothing trusted, so every peer
  // fails verification; a malformed certificate is refused when a chain uses it.
  // The errors either queued belong to no one.
  ERR_clear_error();
  // As libcurl sets up its own stores: prefer the trusted issuers, and let an
  // intermediate in the store anchor a chain.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// Never freed: a TLS connection on a detached thread may still be set up while
// the process leaves, after static destructors have run.
X509_STORE* shared_store() {
  static X509_STORE* const store = load_store().release();
  return store;
}

CURLcode use_shared_store(CURL*, void* ssl_ctx, void*) {
  X509_STORE* store = shared_store();
  if (store == nullptr) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

} // namespace

bool curl_use_shared_trust(CURL* handle) {
  // No file or folder of its own: libcurl would parse them again for each handle.
  return curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, use_shared_store) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
}
