#pragma once
// The launcher's one SHA-256 (OpenSSL, which uses the processor's SHA instructions): fed piece by
// piece by whatever moves or reads bytes, so a file is hashed while it is written or read.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmoran {

// Lower-case SHA-256 of bytes in memory.
std::string sha256_hex(std::string_view bytes);

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(const char* bytes, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // 64 lower-case hexadecimal digits; the stream starts afresh afterwards.
  std::string finish_hex();
  // Forgets what it was fed and starts afresh.
  void restart();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace velmoran
