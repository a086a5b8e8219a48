// The vault's data key wrapped under a per-user key kept in the desktop's Secret Service
// (GNOME Keyring, KWallet) through libsecret. Nothing here may prompt or wait long: items
// are searched without unlocking, a new key is only stored into an unlocked default
// collection, and every call gives up when the service has not answered in time.
#include "platform/linux/secret_service.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/wrapped_key.hpp"
#include "platform/paths.hpp"
#include "platform/private_files.hpp"

namespace vorpex::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAssociatedLabel = "vorpex-secret-service-v1";
constexpr std::chrono::milliseconds kTimeout{5000};
constexpr std::string_view kUnreadable = "无法从 Secret Service 读取保险库密钥";

const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.vorpex.VaultKey", SECRET_SCHEMA_DONT_MATCH_NAME, {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

GHashTable* attributes() {
  GHashTable* a = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(a, const_cast<char*>("purpose"), const_cast<char*>("vault-key"));
  return a;
}

// Cancels libsecret's calls when the service has not answered in time: a stuck daemon
// must not hold the start.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), watchdog_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_one();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  GCancellable* cancellable_;
  std::thread watchdog_;
};

// The text of a GLib error (freed here), or the time-out's when it was the deadline.
std::string reason_of(GError* error, const Deadline& deadline) {
  std::string text = g_cancellable_is_cancelled(deadline.get())
                         ? fmt::format("Secret Service 未在 {} 秒内回应", kTimeout.count() / 1000)
                         : std::string(error ? error->message : "未知错误");
  if (error) g_error_free(error);
  return text;
}

bool bus_configured() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && fs::exists(fs::path(runtime) / "bus", ec);
}

// Asks the bus whether the service runs, without starting it by activation.
tl::expected<void, std::string> service_running(const Deadline& deadline) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.get(), &error);
  if (bus == nullptr) return tl::unexpected("无法连接会话总线: " + reason_of(error, deadline));
  // The shared session connection would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(kTimeout.count()), deadline.get(), &error);
  g_object_unref(bus);
  if (answer == nullptr) return tl::unexpected("无法查询会话总线: " + reason_of(error, deadline));
  gboolean running = FALSE;
  g_variant_get(answer, "(b)", &running);
  g_variant_unref(answer);
  if (!running) return tl::unexpected(std::string("会话总线上没有 Secret Service"));
  return {};
}

struct Service {
  SecretService* service = nullptr;
  Service() = default;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service() {
    if (service) g_object_unref(service);
  }
};

tl::expected<void, std::string> connect(Service& out, const Deadline& deadline) {
  if (!bus_configured()) return tl::unexpected(std::string("没有会话总线（未设置 DBUS_SESSION_BUS_ADDRESS）"));
  if (auto running = service_running(deadline); !running) return running;
  GError* error = nullptr;
  out.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &error);
  if (out.service == nullptr) return tl::unexpected("无法打开 Secret Service: " + reason_of(error, deadline));
  return {};
}

SecretBytes decode_key(const char* text) {
  auto raw = base64::decode(text ? text : "");
  if (!raw) return {};
  SecretBytes key{ByteView(*raw)};
  OPENSSL_cleanse(raw->data(), raw->size());
  return key;
}

// The per-user key: the oldest readable item. Locked items are never unlocked here (that
// would prompt); when only locked ones exist, that is the reason given.
tl::expected<std::optional<SecretBytes>, std::string> find_key(const Service& s, const Deadline& deadline) {
  GError* error = nullptr;
  GHashTable* attrs = attributes();
  GList* items = secret_service_search_sync(s.service, schema(), attrs,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            deadline.get(), &error);
  g_hash_table_unref(attrs);
  if (error) return tl::unexpected("无法搜索 Secret Service: " + reason_of(error, deadline));
  SecretItem* oldest = nullptr;
  bool locked = false;
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<SecretItem*>(i->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    if (!oldest || secret_item_get_created(item) < secret_item_get_created(oldest)) oldest = item;
  }
  std::optional<SecretBytes> key;
  if (oldest) {
    SecretValue* value = secret_item_get_secret(oldest);
    if (value) {
      key = decode_key(secret_value_get_text(value));
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  if (key && key->size() != crypto::kKeySize) return tl::unexpected(std::string("Secret Service 中的保险库密钥长度异常"));
  if (!key && locked) return tl::unexpected(std::string("钥匙环已锁定"));
  return key;
}

// Whether a new item could be stored without a prompt: the default collection exists
// and is unlocked.
tl::expected<void, std::string> default_collection_open(const Service& s, const Deadline& deadline) {
  GError* error = nullptr;
  SecretCollection* c = secret_collection_for_alias_sync(s.service, SECRET_COLLECTION_DEFAULT,
                                                         SECRET_COLLECTION_NONE, deadline.get(), &error);
  if (error) return tl::unexpected("无法打开默认钥匙环: " + reason_of(error, deadline));
  if (c == nullptr) return tl::unexpected(std::string("没有默认钥匙环"));
  const bool locked = secret_collection_get_locked(c);
  g_object_unref(c);
  if (locked) return tl::unexpected(std::string("默认钥匙环已锁定"));
  return {};
}

tl::expected<void, std::string> store_new_key(const Service& s, const Deadline& deadline) {
  if (auto open = default_collection_open(s, deadline); !open) return open;
  Bytes raw = crypto::random_bytes(crypto::kKeySize);
  std::string text = base64::encode(raw);
  OPENSSL_cleanse(raw.data(), raw.size());
  SecretValue* value = secret_value_new(text.c_str(), -1, "text/plain");
  OPENSSL_cleanse(text.data(), text.size());
  GError* error = nullptr;
  GHashTable* attrs = attributes();
  secret_service_store_sync(s.service, schema(), attrs, SECRET_COLLECTION_DEFAULT, "Vorpex 保险库密钥", value,
                            deadline.get(), &error);
  g_hash_table_unref(attrs);
  secret_value_unref(value);
  if (error) return tl::unexpected("无法把保险库密钥存入 Secret Service: " + reason_of(error, deadline));
  return {};
}

// Two first starts of this user (also on different data directories) must agree on one
// key: storing replaces an item with the same attributes, so the look and the store are
// made one step under a lock file beside the key file.
tl::expected<SecretBytes, std::string> find_or_store_key(const Service& s, const Deadline& deadline) {
  const fs::path dir = config_dir();
  if (auto ec = create_private_directories(dir)) return tl::unexpected("无法创建目录: " + ec.message());
  Fd lock(::open((dir / "secret-service.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) return tl::unexpected(std::string("无法锁定密钥创建"));
  auto found = find_key(s, deadline);
  if (!found) return tl::unexpected(found.error());
  if (*found) return std::move(**found);
  if (auto stored = store_new_key(s, deadline); !stored) return tl::unexpected(stored.error());
  auto again = find_key(s, deadline);
  if (!again) return tl::unexpected(again.error());
  if (!*again) return tl::unexpected(std::string(kUnreadable));
  return std::move(**again);
}

class SecretServiceProtector final : public KeyProtector {
 public:
  std::string_view name() const override { return kSecretServiceProtector; }

  Result<Bytes> protect(ByteView key) override {
    const Deadline deadline(kTimeout);
    Service s;
    auto wrapping = connect(s, deadline).and_then([&] { return find_or_store_key(s, deadline); });
    if (!wrapping) return errors::crypto(fmt::format("Secret Service 加密失败：{}", wrapping.error()));
    auto sealed = seal_data_key(wrapping->view(), kAssociatedLabel, key);
    if (!sealed) return errors::crypto(fmt::format("Secret Service 加密失败：{}", sealed.error()));
    return std::move(*sealed);
  }

  Result<SecretBytes> unprotect(ByteView wrapped) override {
    const Deadline deadline(kTimeout);
    Service s;
    auto found = connect(s, deadline).and_then([&] { return find_key(s, deadline); });
    if (!found) return errors::crypto(fmt::format("Secret Service 解密失败（{}）", found.error()));
    if (!*found) return errors::crypto(fmt::format("Secret Service 解密失败（{}）", "其中没有 Vorpex 的保险库密钥"));
    auto plain = open_data_key((*found)->view(), kAssociatedLabel, wrapped);
    if (plain) return std::move(*plain);
    return errors::crypto("Secret Service 解密失败：该数据可能属于其他用户或已被篡改");
  }
};

}  // namespace

std::unique_ptr<KeyProtector> make_secret_service_protector() { return std::make_unique<SecretServiceProtector>(); }

tl::expected<void, std::string> secret_service_usable() {
  const Deadline deadline(kTimeout);
  Service s;
  if (auto connected = connect(s, deadline); !connected) return connected;
  auto found = find_key(s, deadline);
  if (found && *found) return {};
  return default_collection_open(s, deadline);
}

}  // namespace vorpex::platform
