// The lifecycle state of a session as the registry keeps it and `session_state` reports it.
#pragma once

#include <string_view>

namespace vorpex::session {

enum class SessionState {
  connecting,    // never stored: the interface shows it itself while `connect_host` runs
  connected,     // the entry was created, or a reconnection succeeded
  failed,        // the link dropped with reconnection off, or reconnection gave up
  disconnected,  // the remote shell ended
  reconnecting,  // the link dropped and reconnection is under way
};

// "connecting", "connected", "failed", "disconnected", "reconnecting".
std::string_view state_text(SessionState state);

}  // namespace vorpex::session
