// The raw-body form of a command: the file bytes travel as the HTTP body and the other
// arguments as base64 JSON in the "x-vorpex-meta" header.
#pragma once

#include "bridge/call.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace vorpex::bridge {

// Checks, in this order: the header is present, is visible text, is valid base64, holds
// a JSON object, and the body did not arrive as JSON. Each failure is a parameter error.
// `raw` is null for calls that came over the page's socket (no header there).
Result<json::object> read_meta(const RawRequest* raw);

}  // namespace vorpex::bridge
