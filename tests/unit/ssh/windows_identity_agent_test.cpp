// The one-identity agent on Windows, the way agent authentication would use it: over the
// loopback socket pair it lists its one identity, relays a signature request for it to the
// OpenSSH agent's pipe (a fake agent here) and answers with the agent's signature, and
// refuses to ask the agent about any other key.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/sockets.hpp"
#include "ssh/identity_agent.hpp"
#include "windows/fake_pipe_agent.hpp"

namespace vorpex::ssh {
namespace {

using namespace std::chrono_literals;
using test::FakePipeAgent;
using test::framed;

// One request to the one-identity agent and the body of its reply.
Bytes talk(platform::NativeSocket socket, ByteView body) {
  if (!platform::send_all(socket, agent::frame(body))) return {};
  std::uint8_t header[4];
  if (!platform::receive_exact(socket, header)) return {};
  auto length = agent::frame_length(header);
  if (!length) return {};
  Bytes reply(*length);
  if (!platform::receive_exact(socket, reply)) return {};
  return reply;
}

const AgentIdentity kOurs{Bytes{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 1}, "ours"};
const AgentIdentity kOther{Bytes{0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9', 2}, "other"};
const Bytes kSignature = {'s', 'i', 'g'};

TEST(WindowsIdentityAgent, OffersOneIdentityAndRelaysItsSignatureToTheOpenSshPipe) {
  FakePipeAgent fake(R"(\\.\pipe\openssh-ssh-agent)",
                     [](const Bytes&) { return framed(agent::sign_response(kSignature)); });
  auto started = IdentityAgent::start(kOurs, std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(started) << started.error().display();
  const auto socket = (*started)->client_fd();

  auto listed = agent::parse_identities_answer(talk(socket, agent::request_identities()));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, std::vector<AgentIdentity>{kOurs});

  const agent::SignRequest request{kOurs.key_blob, Bytes{'s', 'e', 's', 's', 'i', 'o', 'n'}, 0};
  auto signature = agent::parse_sign_response(talk(socket, agent::sign_request(request)));
  ASSERT_TRUE(signature) << signature.error() << " / " << (*started)->sign_failure().value_or("");
  EXPECT_EQ(*signature, kSignature);

  EXPECT_EQ(talk(socket, agent::sign_request({kOther.key_blob, request.data, 0})), agent::failure());
  EXPECT_EQ(fake.requests(), std::vector<Bytes>{agent::sign_request(request)}) << "only our key reaches the agent";
}

}  // namespace
}  // namespace vorpex::ssh
