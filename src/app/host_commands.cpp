// Command handlers of the host area.
#include "app/commands.hpp"

namespace vorpex::app {

void register_host_commands(bridge::CommandTable& /*table*/, AppState& /*state*/) {}

}  // namespace vorpex::app
