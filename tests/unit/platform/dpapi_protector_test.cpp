// The Windows key protector against the system's DPAPI: the wrapped key comes back for
// this user, and an altered wrapped key is refused with the protector's own text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/crypto.hpp"
#include "platform/key_protector.hpp"

namespace vorpex::platform {
namespace {

const std::string kRefused = "DPAPI 解密失败（错误码 ";
const std::string kForeign = "）：该数据可能属于其他 Windows 账户或已被篡改";

TEST(DpapiProtector, WrapsTheKeyForThisUserOnly) {
  auto protector = default_key_protector();
  EXPECT_EQ(protector->name(), "dpapi");
  const Bytes key = crypto::random_bytes(crypto::kKeySize);
  auto wrapped = protector->protect(key);
  ASSERT_TRUE(wrapped.has_value()) << wrapped.error().display();
  EXPECT_EQ(std::search(wrapped->begin(), wrapped->end(), key.begin(), key.end()), wrapped->end())
      << "the clear key is inside the wrapped one";
  auto again = protector->protect(key);
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *wrapped) << "two wrappings of one key must differ";

  for (const Bytes* blob : {&*wrapped, &*again}) {
    auto unwrapped = protector->unprotect(*blob);
    ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().display();
    EXPECT_TRUE(std::ranges::equal(unwrapped->view(), key));
  }
}

// A blob of another Windows user cannot be made under Wine (one prefix, one user), so the
// refusal is shown on blobs altered in their version and in their signature at the end, cut
// short, and empty. Wine checks less of a blob than Windows: it ignores the master key's id
// (bytes 24 to 39), by which Windows finds the user's key, and some changes inside the body
// go unnoticed too, so those places are not altered here.
TEST(DpapiProtector, RefusesAnAlteredKeyWithItsOwnText) {
  auto protector = default_key_protector();
  auto wrapped = protector->protect(crypto::random_bytes(crypto::kKeySize));
  ASSERT_TRUE(wrapped.has_value());
  std::vector<std::pair<std::string, Bytes>> altered;
  for (std::size_t at : {std::size_t{0}, wrapped->size() - 8, wrapped->size() - 1}) {
    Bytes blob = *wrapped;
    blob[at] ^= 0x01;
    altered.emplace_back("byte " + std::to_string(at) + " flipped", blob);
  }
  altered.emplace_back("cut short", Bytes(wrapped->begin(), wrapped->end() - 8));
  altered.emplace_back("empty", Bytes{});

  for (const auto& [what, blob] : altered) {
    auto unwrapped = protector->unprotect(blob);
    ASSERT_FALSE(unwrapped.has_value()) << what;
    EXPECT_EQ(unwrapped.error().kind, AppError::Kind::crypto) << what;
    const std::string& text = unwrapped.error().detail;
    EXPECT_TRUE(text.starts_with(kRefused) && text.ends_with(kForeign)) << what << ": " << text;
  }
}

}  // namespace
}  // namespace vorpex::platform
