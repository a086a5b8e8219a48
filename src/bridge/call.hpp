// What a command body may reach besides its arguments: the raw request of the
// raw-body form, events to the pages, and the calling page's channels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vorpex::bridge {

class StreamChannel;

// The HTTP form of a call whose body is not a JSON object of arguments.
struct RawRequest {
  std::optional<std::string> meta_header;  // "x-vorpex-meta", as received
  std::string content_type;
  std::string body;
};

struct Call {
  std::string_view command;
  const RawRequest* raw = nullptr;  // set only for POST /ipc with a non-JSON body
  // Sends an event to every page; events emitted while a command runs reach the
  // caller's page before that command's reply.
  std::function<void(std::string_view name, json::value payload)> emit;
  // Looks a channel up among the calling page's channels; null when unknown or closed,
  // and always null for calls made over plain HTTP.
  std::function<std::shared_ptr<StreamChannel>(std::uint64_t id)> channel;
};

}  // namespace vorpex::bridge
