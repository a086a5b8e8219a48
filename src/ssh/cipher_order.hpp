// The order in which our client offers ciphers. AES-GCM runs several times faster than
// ChaCha20-Poly1305 on a CPU with AES and carry-less multiply instructions, and slower
// without them; both are in every current OpenSSH server's default set.
#pragma once

#include <string>

namespace vorpex::ssh {

// Whether this CPU has the AES and carry-less multiply instructions that AES-GCM needs to
// be fast. False where we cannot tell.
bool cpu_has_fast_aes();

// The cipher list to offer, best first: AES-GCM ahead of ChaCha20-Poly1305 when
// `fast_aes`, otherwise the library's own default order (an empty string: leave it alone).
std::string preferred_ciphers(bool fast_aes);

}  // namespace vorpex::ssh
