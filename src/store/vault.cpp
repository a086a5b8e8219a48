// The vault: the data key's one-time creation and unwrapping, and the AES-256-GCM rows
// of `vault_secrets`. The key lock and the database lock are taken one after the other.
#include "store/vault.hpp"

#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"
#include "core/time.hpp"

namespace vorpex::store {
namespace {

// Heads the associated data of every secret row, followed by the row's kind. Every
// stored row depends on it: it must never change.
constexpr std::string_view kAssociatedLabel = "vorpex-vault-1";
constexpr std::string_view kLog = "vorpex::store";
static_assert(kAssociatedLabel.size() == 14);

std::string associated_data(std::string_view kind) {
  std::string aad(kAssociatedLabel);
  aad.append(kind);
  return aad;
}

struct StoredKey {
  std::string protector;
  Bytes wrapped;
};

Result<std::optional<StoredKey>> read_wrapped_key(Database& db) {
  auto st = db.prepare("SELECT protector, wrapped_key FROM vault_key WHERE id = 1");
  if (!st) return tl::unexpected(st.error());
  auto row = st->step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<StoredKey>();
  return std::optional<StoredKey>(StoredKey{st->text(0), st->blob(1)});
}

Status write_wrapped_key(Database& db, std::string_view protector, ByteView wrapped) {
  auto st = db.prepare(
      "INSERT OR REPLACE INTO vault_key (id, protector, wrapped_key, created_at) VALUES (1, ?1, ?2, ?3)");
  if (!st) return tl::unexpected(st.error());
  return st->bind(1, protector).bind(2, wrapped).bind(3, now_unix()).run();
}

Result<DataKey> create_data_key(Database& db, platform::KeyProtector& protector) {
  Bytes raw = crypto::random_bytes(crypto::kKeySize);
  DataKey key{ByteView(raw)};
  OPENSSL_cleanse(raw.data(), raw.size());

  auto wrapped = protector.protect(key.view());
  if (!wrapped) return tl::unexpected(wrapped.error());
  if (auto s = write_wrapped_key(db, protector.name(), *wrapped); !s) return tl::unexpected(s.error());
  return key;
}

// The stored wrapped key, or the key this start has just created and stored.
using FoundKey = std::variant<StoredKey, DataKey>;

Result<FoundKey> find_or_create(Database& db, platform::KeyProtector& protector) {
  auto stored = read_wrapped_key(db);
  if (!stored) return tl::unexpected(stored.error());
  if (*stored) return FoundKey(std::move(**stored));
  auto key = create_data_key(db, protector);
  if (!key) return tl::unexpected(key.error());
  return FoundKey(std::move(*key));
}

Result<DataKey> unwrap(platform::KeyProtector& protector, ByteView wrapped) {
  auto key = protector.unprotect(wrapped);
  if (!key) return errors::crypto("无法读取保险库主密钥: " + key.error().display());
  if (key->size() != crypto::kKeySize) return errors::crypto("保险库主密钥长度异常，数据库可能已损坏");
  return std::move(*key);
}

// A key kept by another protector than the preferred one: unwrapped by the one that
// wrapped it, then wrapped anew by the preferred one in the same transaction. When the
// move fails the key stays where it was and the start goes on with it.
Result<DataKey> unwrap_and_move(Database& db, const StoredKey& stored, platform::KeyProtector& preferred,
                                const ProtectorLookup& recorded) {
  auto owner = recorded(stored.protector);
  if (!owner)
    return errors::crypto("无法读取保险库主密钥: " +
                          AppError{AppError::Kind::crypto, fmt::format("未知的密钥保护方式 {}", stored.protector)}.display());
  auto key = unwrap(*owner, stored.wrapped);
  if (!key) return key;
  auto moved = preferred.protect(key->view()).and_then([&](const Bytes& wrapped) {
    return write_wrapped_key(db, preferred.name(), wrapped);
  });
  if (moved)
    log::info(kLog, "保险库主密钥已从 {} 移到 {}", stored.protector, preferred.name());
  else
    log::warn(kLog, "保险库主密钥仍由 {} 保护，未能移到 {}: {}", stored.protector, preferred.name(),
              moved.error().display());
  return key;
}

}  // namespace

Result<DataKey> load_or_create_data_key(Database& db, platform::KeyProtector& preferred,
                                        const ProtectorLookup& recorded) {
  // Two processes starting on a fresh database at once must end up with one key. The
  // write lock taken up front makes the look and the insert one step: whoever comes
  // second finds the first one's row instead of replacing it, which would leave the
  // first process encrypting under a key nobody can load again.
  if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return tl::unexpected(s.error());
  auto found = find_or_create(db, preferred);
  Result<DataKey> moved = errors::internal("");
  const auto* stored = found ? std::get_if<StoredKey>(&*found) : nullptr;
  const bool moving = stored && stored->protector != preferred.name();
  if (moving) moved = unwrap_and_move(db, *stored, preferred, recorded);
  const bool keep = found && (!moving || moved);
  Status committed = keep ? db.exec("COMMIT") : Status{};
  if (!keep || !committed) {
    (void)db.exec("ROLLBACK");
    if (!found) return tl::unexpected(found.error());
    if (moving && !moved) return moved;
    return tl::unexpected(committed.error());
  }
  if (auto* created = std::get_if<DataKey>(&*found)) return std::move(*created);
  if (moving) return moved;
  return unwrap(preferred, stored->wrapped);
}

Result<std::int64_t> Vault::store_secret(std::string_view kind, std::string_view secret,
                                         std::string_view label) {
  const Bytes nonce = crypto::random_bytes(crypto::kNonceSize);
  Bytes sealed;
  {
    auto key = key_.lock();
    if (!key) return tl::unexpected(key.error());
    const std::string aad = associated_data(kind);
    auto out = crypto::aes256gcm_seal((*key)->view(), nonce, as_bytes(aad), as_bytes(secret));
    if (!out) return errors::crypto("加密失败: " + out.error());
    sealed = std::move(*out);
  }

  auto db = db_.lock();
  if (!db) return tl::unexpected(db.error());
  auto st = (*db)->prepare(
      "INSERT INTO vault_secrets (kind, nonce, ciphertext, label, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return tl::unexpected(st.error());
  if (auto s = st->bind(1, kind).bind(2, ByteView(nonce)).bind(3, ByteView(sealed)).bind(4, label)
                   .bind(5, now_unix()).run();
      !s)
    return tl::unexpected(s.error());
  return (*db)->last_insert_rowid();
}

Result<std::string> Vault::read_secret(std::int64_t id) {
  std::string kind;
  Bytes nonce;
  Bytes sealed;
  {
    auto db = db_.lock();
    if (!db) return tl::unexpected(db.error());
    auto st = (*db)->prepare("SELECT kind, nonce, ciphertext FROM vault_secrets WHERE id = ?1");
    if (!st) return tl::unexpected(st.error());
    auto row = st->bind(1, id).step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) return errors::not_found(fmt::format("凭据 {} 不存在", id));
    kind = st->text(0);
    nonce = st->blob(1);
    sealed = st->blob(2);
  }

  std::optional<SecretBytes> plain;
  {
    auto key = key_.lock();
    if (!key) return tl::unexpected(key.error());
    const std::string aad = associated_data(kind);
    if (nonce.size() != crypto::kNonceSize)
      return errors::crypto(
          fmt::format("密文数据损坏: 随机数长度为 {} 字节，应为 {} 字节", nonce.size(), crypto::kNonceSize));
    plain = crypto::aes256gcm_open((*key)->view(), nonce, as_bytes(aad), sealed);
  }
  if (!plain) return errors::crypto("解密失败: 密钥不匹配或数据已损坏");
  return text::to_valid_utf8(as_text(plain->view()));
}

}  // namespace vorpex::store
