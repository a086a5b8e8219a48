/*
 * Holds at most one verified download between the download and install commands and gives the
 * installer its bytes. store overwrites whatever the slot held. take moves the content out and
 * clears the slot, so a second take fails until the next store. install refuses a program that a
 * package manager owns before it stages anything.
 */
#include "update/install.hpp"

#include "platform/program.hpp"

namespace vorpex::update {
namespace {

// Failures from the lock or the platform keep their detail under the kind unknown.
UpdateError broken(const AppError& e) { return {"unknown", e.detail}; }

}  // namespace

UpdateResult<void> PendingUpdate::store(Downloaded downloaded) {
  auto slot = slot_.lock();
  if (!slot) return tl::unexpected(broken(slot.error()));
  **slot = std::move(downloaded);
  return {};
}

UpdateResult<Downloaded> PendingUpdate::take() {
  auto slot = slot_.lock();
  if (!slot) return tl::unexpected(broken(slot.error()));
  if (!slot->operator*()) return update_error("unknown", "没有已下载的更新");
  Downloaded out = std::move(*slot->operator*());
  slot->operator*().reset();
  return out;
}

std::optional<std::string> PendingUpdate::version() {
  auto slot = slot_.lock();
  if (!slot || !**slot) return std::nullopt;
  return (**slot)->release.version;
}

UpdateResult<std::filesystem::path> install(ByteView bytes) {
  auto program = platform::executable_path();
  if (!program) return tl::unexpected(broken(program.error()));
  if (platform::installed_by_package(*program))
    return update_error("unknown",
                        "此程序由系统的软件包管理器安装，不能自行替换。请下载新版本的 .deb 安装包，"
                        "用软件包管理器安装（例如 sudo apt install ./vorpex_新版本_amd64.deb）");
  auto staged = platform::stage_update(*program, bytes);
  if (!staged) return tl::unexpected(broken(staged.error()));
  return *staged;
}

}  // namespace vorpex::update
