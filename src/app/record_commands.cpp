// Command handlers of the record area.
#include "app/commands.hpp"

namespace vorpex::app {

void register_record_commands(bridge::CommandTable& /*table*/, AppState& /*state*/) {}

}  // namespace vorpex::app
