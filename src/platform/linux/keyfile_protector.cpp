// Linux protection of the vault's data key: AES-256-GCM under a per-user 32-byte key in
// config_dir()/keyring (mode 0600, apart from the data directory, so a copied database
// alone cannot be read). Wrapped form: 0x01 || 12-byte nonce || ciphertext || 16-byte tag.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <tl/expected.hpp>

#include "core/crypto.hpp"
#include "core/os_text.hpp"
#include "platform/key_protector.hpp"
#include "platform/linux/fd.hpp"
#include "platform/linux/secret_service.hpp"
#include "platform/linux/wrapped_key.hpp"
#include "platform/paths.hpp"

namespace vorpex::platform {
namespace {

namespace fs = std::filesystem;

// Associated data of the wrapping; bound to the blob's format version.
constexpr std::string_view kAssociatedLabel = "vorpex-keyfile-v1";
constexpr std::string_view kForeignOrAltered = "该数据可能属于其他用户或已被篡改";

// Why the keyring could not be used, in words for the error text.
struct KeyringProblem {
  bool missing = false;
  std::string reason;
};
using KeyringResult = tl::expected<SecretBytes, KeyringProblem>;

tl::unexpected<KeyringProblem> problem(std::string reason) {
  return tl::unexpected(KeyringProblem{false, std::move(reason)});
}

KeyringResult read_keyring(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT)
      return tl::unexpected(KeyringProblem{true, fmt::format("密钥文件 {} 不存在", path.string())});
    return problem(fmt::format("无法打开密钥文件 {}: {}", path.string(), text::errno_text(error)));
  }
  // Checked on the open file, so that what was checked is what gets read.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return problem(fmt::format("无法读取密钥文件: {}", text::errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return problem(fmt::format("密钥文件 {} 不是普通文件", path.string()));
  if (st.st_uid != ::geteuid()) return problem(fmt::format("密钥文件 {} 不属于当前用户", path.string()));
  if ((st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0)
    return problem(fmt::format("密钥文件 {} 权限过宽，应只允许本人读写（0600）", path.string()));
  if (st.st_size != static_cast<off_t>(crypto::kKeySize))
    return problem(fmt::format("密钥文件 {} 长度异常", path.string()));

  std::uint8_t buffer[crypto::kKeySize];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = ::read(fd.get(), buffer + got, sizeof buffer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      OPENSSL_cleanse(buffer, sizeof buffer);
      return problem(fmt::format("无法读取密钥文件: {}", text::errno_text(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  SecretBytes key(ByteView(buffer, got));
  OPENSSL_cleanse(buffer, sizeof buffer);
  if (got != crypto::kKeySize) return problem(fmt::format("密钥文件 {} 长度异常", path.string()));
  return key;
}

// Creates every missing folder of `dir` for the owner alone.
tl::expected<void, KeyringProblem> make_private_dirs(const fs::path& dir) {
  fs::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      return problem(fmt::format("无法创建目录 {}: {}", prefix.string(), text::errno_text(errno)));
  }
  return {};
}

tl::expected<void, KeyringProblem> write_all(int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return problem(fmt::format("无法写入密钥文件: {}", text::errno_text(errno)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes a fresh key to a private temporary file and links it to `path`. link() never
// replaces an existing name, so when two starts race, the first link wins and both go
// on with the file that is there: the re-read at the end is what counts.
tl::expected<void, KeyringProblem> write_new_keyring(const fs::path& path) {
  const fs::path dir = path.parent_path();
  if (auto made = make_private_dirs(dir); !made) return made;

  std::string temp = (dir / "keyring.XXXXXX").string();
  // mkostemp creates the file exclusively with mode 0600.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return problem(fmt::format("无法创建临时密钥文件: {}", text::errno_text(errno)));
  struct Unlink {
    const std::string& name;
    ~Unlink() { ::unlink(name.c_str()); }
  } remove_temp{temp};

  Bytes raw = crypto::random_bytes(crypto::kKeySize);
  const SecretBytes fresh{ByteView(raw)};
  OPENSSL_cleanse(raw.data(), raw.size());
  if (auto written = write_all(fd.get(), fresh.view()); !written) return written;
  if (::fsync(fd.get()) != 0 || fd.close() != 0)
    return problem(fmt::format("无法写入密钥文件: {}", text::errno_text(errno)));

  if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    return problem(fmt::format("无法保存密钥文件 {}: {}", path.string(), text::errno_text(errno)));

  // The new name must survive a crash as surely as the database row that will depend on it.
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || ::fsync(folder.get()) != 0)
    return problem(fmt::format("无法保存密钥文件 {}: {}", path.string(), text::errno_text(errno)));
  return {};
}

class KeyfileProtector final : public KeyProtector {
 public:
  explicit KeyfileProtector(fs::path keyring) : keyring_(std::move(keyring)) {}

  std::string_view name() const override { return kKeyfileProtector; }

  Result<Bytes> protect(ByteView key) override {
    auto wrapping = keyring_for_protect();
    if (!wrapping) return errors::crypto(fmt::format("密钥文件加密失败：{}", wrapping.error().reason));
    auto sealed = seal_data_key(wrapping->view(), kAssociatedLabel, key);
    if (!sealed) return errors::crypto(fmt::format("密钥文件加密失败：{}", sealed.error()));
    return std::move(*sealed);
  }

  Result<SecretBytes> unprotect(ByteView wrapped) override {
    auto wrapping = read_keyring(keyring_);
    if (!wrapping)
      return errors::crypto(fmt::format("密钥文件解密失败（{}）：{}", wrapping.error().reason, kForeignOrAltered));
    auto plain = open_data_key(wrapping->view(), kAssociatedLabel, wrapped);
    if (plain) return std::move(*plain);
    if (plain.error() == OpenFailure::unknown_format)
      return errors::crypto(fmt::format("密钥文件解密失败（未知的数据格式）：{}", kForeignOrAltered));
    return errors::crypto(fmt::format("密钥文件解密失败：{}", kForeignOrAltered));
  }

 private:
  // Only wrapping a new data key may bring a keyring into being; unwrapping never does.
  KeyringResult keyring_for_protect() {
    auto existing = read_keyring(keyring_);
    if (existing || !existing.error().missing) return existing;
    if (auto written = write_new_keyring(keyring_); !written) return tl::unexpected(written.error());
    return read_keyring(keyring_);
  }

  fs::path keyring_;
};

}  // namespace

std::unique_ptr<KeyProtector> make_keyfile_protector() {
  return std::make_unique<KeyfileProtector>(config_dir() / "keyring");
}

}  // namespace vorpex::platform
