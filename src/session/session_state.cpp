// Texts of the session states.
#include "session/session_state.hpp"

namespace vorpex::session {

std::string_view state_text(SessionState state) {
  switch (state) {
    case SessionState::connecting: return "connecting";
    case SessionState::connected: return "connected";
    case SessionState::failed: return "failed";
    case SessionState::disconnected: return "disconnected";
    case SessionState::reconnecting: return "reconnecting";
  }
  // Reached only by a value outside the five named enumerators, since each of those returns above;
  // such a value reads as failed.
  return "failed";
}

}  // namespace vorpex::session
