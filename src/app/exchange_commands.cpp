// Command handlers of the exchange area.
#include "app/commands.hpp"

namespace vorpex::app {

void register_exchange_commands(bridge::CommandTable& /*table*/, AppState& /*state*/) {}

}  // namespace vorpex::app
