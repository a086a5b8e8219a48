// Pieces of the application commands that tests reach directly.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorpex::app {

std::string mask_secret(std::string_view secret);
json::object app_info(const std::string& version);

}  // namespace vorpex::app
