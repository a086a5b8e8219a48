// Protection of the vault's data key by the operating system's per-user secret: DPAPI on
// Windows; on Linux the desktop's Secret Service when it is usable, else a per-user key
// file outside the data directory.
#pragma once

#include <memory>
#include <string_view>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace vorpex::platform {

class KeyProtector {
 public:
  virtual ~KeyProtector() = default;
  // The `protector` column value: "keyfile", "secret-service" or "dpapi".
  virtual std::string_view name() const = 0;
  // Wraps the key; a failure is a crypto error with the protector's own text.
  virtual Result<Bytes> protect(ByteView key) = 0;
  // Unwraps; fails with a crypto error (the protector's own text) when the data
  // belongs to another user or was altered.
  virtual Result<SecretBytes> unprotect(ByteView wrapped) = 0;
};

// The protector a new data key is wrapped by, and that a key wrapped by another one
// moves to, for the current user.
std::unique_ptr<KeyProtector> default_key_protector();

// The protector a stored key names in its `protector` column; null for a name this
// platform does not know.
std::unique_ptr<KeyProtector> key_protector_named(std::string_view name);

}  // namespace vorpex::platform
