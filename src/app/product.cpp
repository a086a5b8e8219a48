// The delivered build's product facts, from the build options (CMakeLists.txt).
#include "app/updates.hpp"

namespace vorpex::app {

update::Product delivered_product() {
  update::Product product;
  product.version = VORPEX_VERSION;
  product.updates.enabled = VORPEX_UPDATES_ENABLED;
  product.updates.endpoint = VORPEX_UPDATE_ENDPOINT;
  product.updates.pubkey = VORPEX_UPDATE_PUBKEY;
  return product;
}

}  // namespace vorpex::app
