// The program as an update-enabled build, for the update tests: the same libraries as the
// delivered program, with the version this executable was made for and the update source,
// key and certificate authority the test names in the environment.
#include <cstdlib>
#include <string>

#include "app/command_line.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

int main(int argc, char** argv) {
  vorpex::update::Product product;
  product.version = VORPEX_TEST_VERSION;
  product.updates.enabled = true;
  product.updates.endpoint = env("VORPEX_TEST_UPDATE_ENDPOINT");
  product.updates.pubkey = env("VORPEX_TEST_UPDATE_PUBKEY");
  if (auto ca = env("VORPEX_TEST_UPDATE_CA"); !ca.empty()) product.updates.test_ca_file = ca;
  return vorpex::app::main_with(argc, argv, std::move(product));
}
