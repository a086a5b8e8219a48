// Key generation through ssh-keygen, so the files are exactly what OpenSSH users have.
#include "rig/keys.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <sstream>

#include "rig/process.hpp"
#include "rig/workdir.hpp"

namespace vorpex::rig {
namespace {

// Maps each kind to the ssh-keygen type and size flags that generate_key appends after "-q"; the
// empty vector after the switch is reached only for a value outside the three enumerators.
std::vector<std::string> kind_args(KeyKind kind) {
  switch (kind) {
    case KeyKind::ed25519: return {"-t", "ed25519"};
    case KeyKind::rsa3072: return {"-t", "rsa", "-b", "3072"};
    case KeyKind::ecdsa256: return {"-t", "ecdsa", "-b", "256"};
  }
  return {};
}

// One row per ClientKeys member: `slot` is a pointer to that member, so the same table drives
// generate_set (which makes the files) and shared_client_keys (which loads them back into the
// struct).
struct Wanted {
  KeyFile ClientKeys::*slot;
  const char* name;
  KeyKind kind;
  const char* passphrase;
};

// The encrypted key is the only row with a passphrase. A set already on disk is reused as it is,
// so a row added here appears only in sets generated after it.
const Wanted kWanted[] = {
    {&ClientKeys::ed25519, "id_ed25519", KeyKind::ed25519, ""},
    {&ClientKeys::rsa, "id_rsa", KeyKind::rsa3072, ""},
    {&ClientKeys::ecdsa, "id_ecdsa", KeyKind::ecdsa256, ""},
    {&ClientKeys::ed25519_encrypted, "id_ed25519_encrypted", KeyKind::ed25519, "rig passphrase 7"},
};
// Its length must match ClientKeys::strangers, because shared_client_keys indexes this array up to
// strangers.size().
const char* const kStrangers[] = {"stranger_1", "stranger_2"};

// Builds both paths from `name` without checking that the files exist; a missing public key
// surfaces as the fingerprint error. `type` is the first field of the .pub line, e.g. "ssh-ed25519
// AAAA... comment" gives "ssh-ed25519".
Expected<KeyFile> load_key(const std::filesystem::path& dir, const std::string& name,
                           const std::string& passphrase) {
  KeyFile key;
  key.private_key = dir / name;
  key.public_key = dir / (name + ".pub");
  key.passphrase = passphrase;
  std::istringstream line(key.public_line());
  line >> key.type;
  auto fingerprint = fingerprint_of(key.public_key);
  if (!fingerprint) return tl::unexpected(fingerprint.error());
  key.fingerprint = std::move(*fingerprint);
  return key;
}

// Starts from an empty directory with mode 0700, then makes every wanted key and both strangers,
// stopping at the first key that fails.
Status generate_set(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directory(dir, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  for (const auto& w : kWanted) {
    if (auto key = generate_key(dir, w.name, w.kind, w.passphrase); !key) {
      return tl::unexpected(key.error());
    }
  }
  for (const char* name : kStrangers) {
    if (auto key = generate_key(dir, name, KeyKind::ed25519); !key)
      return tl::unexpected(key.error());
  }
  return {};
}

// One set for every test process on the machine, made by the first that needs it: an RSA
// key alone can take seconds on a busy machine, and ctest runs each test in its own process.
Expected<ClientKeys> shared_client_keys() {
  const std::filesystem::path root = kRigRoot;
  // Only the error of workdir() is used; the key directory itself is built from kRigRoot.
  if (auto dir = workdir(); !dir) return tl::unexpected(dir.error());
  const auto dir = root / "client-keys-1";
  {
    // The existence check, generation and rename all happen while this lock is held, so a process
    // that finds `dir` present reads a complete set.
    FileLock lock(root / "client-keys.lock");
    if (!lock.held()) return fail("cannot lock the rig's client keys");
    if (!std::filesystem::exists(dir)) {
      // Keys are made in a directory named after this pid and renamed into place only when all of
      // them exist, so `dir` never appears with part of a set.
      const auto staging = root / fmt::format("client-keys-1.new-{}", ::getpid());
      if (auto made = generate_set(staging); !made) {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        return tl::unexpected(made.error());
      }
      std::error_code ec;
      std::filesystem::rename(staging, dir, ec);
      if (ec) return fail(fmt::format("cannot move {} into place: {}", dir.string(), ec.message()));
    }
  }
  // Loading runs after the lock is released and only reads the files.
  ClientKeys keys;
  for (const auto& w : kWanted) {
    auto key = load_key(dir, w.name, w.passphrase);
    if (!key) return tl::unexpected(key.error());
    keys.*w.slot = std::move(*key);
  }
  for (std::size_t i = 0; i < keys.strangers.size(); ++i) {
    auto key = load_key(dir, kStrangers[i], "");
    if (!key) return tl::unexpected(key.error());
    keys.strangers[i] = std::move(*key);
  }
  return keys;
}

}  // namespace

std::string KeyFile::public_line() const {
  auto text = read_text(public_key);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

Expected<KeyFile> generate_key(const std::filesystem::path& dir, const std::string& name,
                               KeyKind kind, const std::string& passphrase) {
  // The absolute path is required by fork_exec, which runs the program without a PATH search.
  std::vector<std::string> argv{"/usr/bin/ssh-keygen", "-q"};
  for (auto& a : kind_args(kind)) argv.push_back(std::move(a));
  // An empty passphrase after -N leaves the private key unencrypted; -f names the private key, and
  // ssh-keygen writes the public key beside it with ".pub" added.
  argv.insert(argv.end(),
              {"-N", passphrase, "-C", "vorpex-rig " + name, "-f", (dir / name).string()});
  auto made = run_checked(argv);
  if (!made) return tl::unexpected(made.error());
  // Reads the files back so that type and fingerprint come from what ssh-keygen wrote.
  return load_key(dir, name, passphrase);
}

Expected<std::string> fingerprint_of(const std::filesystem::path& key) {
  auto out = run_checked({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", key.string()});
  if (!out) return tl::unexpected(out.error());
  // "256 SHA256:abc... comment (ED25519)"
  std::istringstream fields(*out);
  std::string bits;
  std::string fingerprint;
  fields >> bits >> fingerprint;
  // Also catches empty or truncated output, where the second field is empty.
  if (!fingerprint.starts_with("SHA256:")) {
    return fail(fmt::format("unexpected ssh-keygen -lf output for {}: {}", key.string(), *out));
  }
  return fingerprint;
}

Expected<ClientKeys> client_keys() {
  static std::mutex mutex;
  static std::optional<Expected<ClientKeys>> keys;
  std::lock_guard lock(mutex);
  // A failed attempt is stored too, but the `!*keys` test makes the next call try again; only a
  // success is kept for the rest of the process.
  if (!keys || !*keys) keys = shared_client_keys();
  // Returns a copy of the cached set, made while the mutex is still held.
  return **keys;
}

}  // namespace vorpex::rig
