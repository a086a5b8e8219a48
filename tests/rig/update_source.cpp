#include "rig/update_source.hpp"

#include <fmt/format.h>

#include <thread>

#include "rig/workdir.hpp"

namespace vorpex::rig {
namespace fs = std::filesystem;
namespace {

// The CA is valid for two days. The CA:TRUE and keyCertSign extensions let it act as an issuer
// when clients verify the leaf certificates against ca.pem.
Status make_ca(const fs::path& dir) {
  auto made = run_checked({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-keyout", (dir / "ca.key").string(), "-out", (dir / "ca.pem").string(), "-days",
                           "2", "-subj", "/CN=vorpex test update CA", "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  if (!made) return tl::unexpected(made.error());
  return {};
}

// A certificate signed by the test CA for the names in `alt_names`.
Status make_certificate(const fs::path& dir, std::string_view name, std::string_view alt_names) {
  // All files derive from name; "local" gives local.key, local.csr, local.ext and the signed
  // local.pem.
  const auto key = dir / (std::string(name) + ".key"), csr = dir / (std::string(name) + ".csr");
  const auto ext = dir / (std::string(name) + ".ext");
  // The subject alternative names are passed through -extfile during signing, so the host check
  // depends only on alt_names, not on the common name.
  if (auto w = write_file(ext, fmt::format("subjectAltName={}\n", alt_names), 0600); !w) return w;
  auto request = run_checked({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", key.string(), "-out", csr.string(), "-subj", "/CN=vorpex test update source"});
  if (!request) return tl::unexpected(request.error());
  // Signs with ca.key and ca.pem, so make_ca must run first. -CAcreateserial creates the serial
  // file on the first signing.
  auto signed_cert = run_checked({"/usr/bin/openssl", "x509", "-req", "-in", csr.string(), "-CA", (dir / "ca.pem").string(),
                                  "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile",
                                  ext.string(), "-out", (dir / (std::string(name) + ".pem")).string()});
  if (!signed_cert) return tl::unexpected(signed_cert.error());
  return {};
}

// Starts update_server.py with the named certificate and the shared root. The server writes its
// port to name.port, and the function waits up to twenty seconds for that file before parsing its
// text as the port.
Expected<std::uint16_t> start_server(Process& process, const fs::path& dir, std::string_view name,
                                     const fs::path& root) {
  const auto port_file = dir / (std::string(name) + ".port");
  const auto log = dir / (std::string(name) + ".log");
  auto spawned = Process::spawn({{"/usr/bin/python3", VORPEX_RIG_DIR "/update_server.py", "--cert",
                                  (dir / (std::string(name) + ".pem")).string(), "--key",
                                  (dir / (std::string(name) + ".key")).string(), "--root", root.string(),
                                  "--port-file", port_file.string()},
                                 {},
                                 log});
  if (!spawned) return tl::unexpected(spawned.error());
  process = std::move(*spawned);
  auto ready = wait_until(process, [&] { return fs::exists(port_file); }, 20s, "update_server.py", log);
  if (!ready) return tl::unexpected(ready.error());
  return static_cast<std::uint16_t>(std::stoi(read_text(port_file)));
}

}  // namespace

// -W makes a secret key without a password, so sign() needs no input, and -f overwrites keys left
// by an earlier run. pubkey_base64 is the single-line Base64 of the whole .pub file.
Expected<MinisignKey> MinisignKey::generate(const fs::path& dir, std::string_view name) {
  MinisignKey key;
  key.public_file = dir / (std::string(name) + ".pub");
  key.secret_file = dir / (std::string(name) + ".key");
  auto made = run_checked({"/usr/bin/minisign", "-G", "-f", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
  if (!made) return tl::unexpected(made.error());
  auto encoded = run_checked({"/usr/bin/base64", "-w0", key.public_file.string()});
  if (!encoded) return tl::unexpected(encoded.error());
  key.pubkey_base64 = std::move(*encoded);
  return key;
}

// Writes the signature next to the file as file.minisig and returns that text. -t sets the trusted
// comment, and -l is added only for legacy signatures.
Expected<std::string> MinisignKey::sign(const fs::path& file, std::string_view trusted_comment, bool legacy) const {
  const auto out = fs::path(file.string() + ".minisig");
  std::vector<std::string> argv{"/usr/bin/minisign", "-S", "-s", secret_file.string(), "-m", file.string(), "-x", out.string(),
                                "-t", std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  if (auto signed_file = run_checked(argv); !signed_file) return tl::unexpected(signed_file.error());
  return read_text(out);
}

Expected<UpdateSource> UpdateSource::start() {
  auto dir = instance_dir("update-source");
  if (!dir) return tl::unexpected(dir.error());
  UpdateSource source;
  // Both servers serve root_, so one publish() is visible through url() and wrong_name_url()
  // alike.
  source.dir_ = *dir;
  source.root_ = *dir / "www";
  source.ca_file_ = *dir / "ca.pem";
  fs::create_directories(source.root_);
  if (auto ca = make_ca(*dir); !ca) return tl::unexpected(ca.error());
  if (auto c = make_certificate(*dir, "local", "IP:127.0.0.1,DNS:localhost"); !c) return tl::unexpected(c.error());
  if (auto c = make_certificate(*dir, "other", "DNS:other.invalid"); !c) return tl::unexpected(c.error());
  auto key = MinisignKey::generate(*dir, "release");
  if (!key) return tl::unexpected(key.error());
  source.key_ = std::move(*key);
  auto port = start_server(source.server_, *dir, "local", source.root_);
  if (!port) return tl::unexpected(port.error());
  source.port_ = *port;
  auto other = start_server(source.wrong_name_server_, *dir, "other", source.root_);
  if (!other) return tl::unexpected(other.error());
  source.wrong_name_port_ = *other;
  return source;
}

std::string UpdateSource::url(std::string_view path) const { return fmt::format("https://127.0.0.1:{}{}", port_, path); }

std::string UpdateSource::wrong_name_url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", wrong_name_port_, path);
}

Status UpdateSource::publish(std::string_view name, std::string_view content) const {
  // name is taken relative to the served root, with mode 0644.
  return write_file(root_ / name, content, 0644);
}

std::string UpdateSource::manifest(std::string_view version, std::string_view target, std::string_view file_url,
                                   std::string_view signature_base64, std::string_view notes,
                                   std::string_view pub_date) {
  // Doubled braces are literal braces in fmt. With version "1.2.0" and target "linux-x86_64", the
  // result begins {"version":"1.2.0" and nests the url and signature under
  // "platforms":{"linux-x86_64":{...}}; nothing is escaped.
  return fmt::format(R"({{"version":"{}","notes":"{}","pub_date":"{}","platforms":{{"{}":{{"url":"{}","signature":"{}"}}}}}})",
                     version, notes, pub_date, target, file_url, signature_base64);
}

}  // namespace vorpex::rig
