// Key pairs made with ssh-keygen: the client keys every launcher authorises, and the
// fingerprints as `ssh-keygen -lf` prints them.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "rig/common.hpp"

namespace vorpex::rig {

enum class KeyKind { ed25519, rsa3072, ecdsa256 };

struct KeyFile {
  // The public key's algorithm name: "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256".
  std::string type;
  std::filesystem::path private_key;
  std::filesystem::path public_key;
  std::string passphrase;   // empty when the private key is not encrypted
  std::string fingerprint;  // "SHA256:<unpadded base64>"

  // The public key's line, as authorized_keys holds it.
  std::string public_line() const;
};

// Writes <dir>/<name> (0600) and <dir>/<name>.pub.
Expected<KeyFile> generate_key(const std::filesystem::path& dir, const std::string& name,
                               KeyKind kind, const std::string& passphrase = {});

// The "SHA256:..." field of `ssh-keygen -lf <path>`.
Expected<std::string> fingerprint_of(const std::filesystem::path& key);

struct ClientKeys {
  KeyFile ed25519;
  KeyFile rsa;
  KeyFile ecdsa;
  KeyFile ed25519_encrypted;         // has a passphrase
  std::array<KeyFile, 2> strangers;  // valid keys that no launcher authorises

  std::vector<KeyFile> authorised() const { return {ed25519, rsa, ecdsa, ed25519_encrypted}; }
};

// Made once per machine under /run/vorpex-rig/client-keys-1 and shared by every test
// process; loaded once per process.
Expected<ClientKeys> client_keys();

}  // namespace vorpex::rig
