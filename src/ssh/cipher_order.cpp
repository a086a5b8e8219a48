#include "ssh/cipher_order.hpp"

namespace vorpex::ssh {

bool cpu_has_fast_aes() {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#else
  return false;
#endif
}

std::string preferred_ciphers(bool fast_aes) {
  if (!fast_aes) return {};
  // The library's default set, reordered; CBC modes stay out as they are there.
  return "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
         "aes256-ctr,aes192-ctr,aes128-ctr";
}

}  // namespace vorpex::ssh
