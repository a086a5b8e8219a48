// What tests ask of an agent identity that the product never needs.
#pragma once

#include "ssh/agent_protocol.hpp"

namespace vorpex::ssh {

struct AgentIdentityTestSeam {
  static bool is_certificate(const AgentIdentity& identity) { return identity.is_certificate(); }
};

inline bool is_certificate(const AgentIdentity& identity) { return AgentIdentityTestSeam::is_certificate(identity); }

}  // namespace vorpex::ssh
