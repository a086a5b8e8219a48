// Masking of typed command lines before they reach the history.
#include "store/command_mask.hpp"

#include <gtest/gtest.h>

namespace vorpex::store {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

TEST(MaskCommand, Cases) {
  const Case cases[] = {
      // whitespace: runs collapse, ends vanish, a full-width space separates too
      {"  ls   -la\t/tmp  ", "ls -la /tmp"},
      {"", ""},
      {" \t ", ""},
      {"echo\xE3\x80\x80hi", "echo hi"},
      // user options mask the next word; a glued option value matches no rule
      {"mysql -u root -psecret db", "mysql -u *** -psecret db"},
      {"curl -U root", "curl -U root"},
      {"curl --USER alice:pw https://x", "curl --USER *** https://x"},
      {"mysql -u", "mysql -u"},
      // secret options, separate and glued with '='
      {"tool --password hunter2 --verbose", "tool --password *** --verbose"},
      {"tool --password=hunter2", "tool --password=***"},
      {"tool --Api-Key=abc \"x\"", "tool --Api-Key=*** \"x\""},
      {"tool --password=", "tool --password=***"},
      {"tool --credentials a b", "tool --credentials *** b"},
      {"tool --passwords x", "tool --passwords x"},
      // assignments whose name holds a secret word
      {"export DB_PASSWORD=\"s3cr3t\"", "export DB_PASSWORD=***\""},
      {"export DB_PASSWORD='s3cr3t'", "export DB_PASSWORD=***'"},
      {"api_token=abc make", "api_token=*** make"},
      {"AccessKey=AKIA1 x=1", "AccessKey=*** x=1"},
      {"TOKEN=", "TOKEN="},
      {"a=b=c PASS=x=y", "a=b=c PASS=***"},
      {"\"PASSWD=a b\"", "\"PASSWD=*** b\""},
      // headers and authorization schemes
      {"curl -H \"Authorization: Bearer abc.def\" https://api", "curl -H \"Authorization: Bearer *** https://api"},
      {"curl -H Proxy-Authorization: Basic dXNlcjpw", "curl -H Proxy-Authorization: Basic ***"},
      {"http GET x Authorization:xyz", "http GET x Authorization:xyz"},
      {"echo bearer tok next", "echo bearer *** next"},
      {"echo BASIC Bearer tok", "echo BASIC Bearer ***"},
      // URLs with credentials
      {"git clone https://alice:pw@github.com/r.git", "git clone https://alice:***@github.com/r.git"},
      {"psql postgres://u:p%40ss@db:5432/app?sslmode=require", "psql postgres://u:***@db:5432/app?sslmode=require"},
      {"curl https://u:p@ss@host/x@y", "curl https://u:***@host/x@y"},
      {"curl https://host:8443/path", "curl https://host:8443/path"},
      {"curl https://user@host/", "curl https://user@host/"},
      {"curl https://host/a:b@c", "curl https://host/a:***@c"},
      {"ssh user@host", "ssh user@host"},
      // a masked word is consumed: the flag does not stay on
      {"tool --token a --token b c", "tool --token *** --token *** c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(mask_command(c.input), c.expected);
  }
}

}  // namespace
}  // namespace vorpex::store
