/*
 * Computes MD5 digests as lower-case hexadecimal through OpenSSL's EVP interface, either of a byte
 * array in memory or of a file read in 1 MiB blocks. Both paths start a context with start_md5,
 * feed it, and turn it into text with finish_hex; any failure along the way gives "".
 */
#include "runtime/md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "runtime/paths.h"

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

// Gives an empty pointer when allocation or initialisation fails, so callers test a single value.
Digest start_md5() {
  Digest context(EVP_MD_CTX_new());
  if (context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
    context.reset();
  }
  return context;
}

Text finish_hex(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context, digest, &size) != 1) {
    return {};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  Text hex;
  for (unsigned int i = 0; i < size; ++i) {
    // High nibble first: the byte 0xA3 becomes "a3".
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 15]);
  }
  return hex;
}

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

} // namespace

Text data_md5_hex(const Bytes& data) {
  Digest context = start_md5();
  if (!context || EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1) {
    return {};
  }
  return finish_hex(context.get());
}

Text file_md5_hex(const Text& path) {
  // The closer shuts the descriptor on every return below, including the early ones.
  FileCloser file{open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC)};
  Digest context = start_md5();
  if (file.fd < 0 || !context) {
    return {};
  }
  std::vector<unsigned char> block(1 << 20);
  for (;;) {
    ssize_t got = read(file.fd, block.data(), block.size());
    // A read cut short by a signal is retried rather than failing the digest.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return {};
    }
    if (got == 0) {
      return finish_hex(context.get());
    }
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) {
      return {};
    }
  }
}
