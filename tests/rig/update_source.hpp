// An update source for the updater's tests: a throw-away certificate authority, a
// minisign key pair made with Debian's minisign, and HTTPS servers (update_server.py) with
// a certificate for 127.0.0.1 and one for another name, serving the files published here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "rig/common.hpp"
#include "rig/process.hpp"

namespace vorpex::rig {

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string pubkey_base64;  // the Base64 of the public key file, as the updater takes it

  static Expected<MinisignKey> generate(const std::filesystem::path& dir, std::string_view name);
  // The text of the .minisig file for `file`; `legacy` signs the bytes instead of their hash.
  Expected<std::string> sign(const std::filesystem::path& file, std::string_view trusted_comment,
                             bool legacy = false) const;
};

class UpdateSource {
 public:
  static Expected<UpdateSource> start();
  UpdateSource(UpdateSource&&) = default;
  UpdateSource& operator=(UpdateSource&&) = default;

  const std::filesystem::path& ca_file() const { return ca_file_; }
  const MinisignKey& key() const { return key_; }
  const std::filesystem::path& root() const { return root_; }

  // https://127.0.0.1:<port><path> on the server whose certificate fits, or on the one whose
  // certificate names another host.
  std::string url(std::string_view path) const;
  std::string wrong_name_url(std::string_view path) const;

  Status publish(std::string_view name, std::string_view content) const;
  // latest.json for `version` with an entry for `target`; the texts are put in as they are.
  static std::string manifest(std::string_view version, std::string_view target, std::string_view file_url,
                              std::string_view signature_base64, std::string_view notes = "新版本",
                              std::string_view pub_date = "2025-03-07T09:05:00Z");

 private:
  UpdateSource() = default;
  std::filesystem::path dir_, root_, ca_file_;
  MinisignKey key_;
  Process server_, wrong_name_server_;
  std::uint16_t port_ = 0, wrong_name_port_ = 0;
};

}  // namespace vorpex::rig
