#include <gtest/gtest.h>

#include "app/link.h"
#include "app/rawargs.h"

namespace norvane::app {
namespace {

// The scheme is matched in any letter case, and the host must be exactly "connect" (an empty host
// with a /connect path also works). Values are percent- and plus-decoded. A valid pass_hex wins
// over pass, while an empty or invalid pass_hex falls back to pass. For repeated keys the first
// one wins. A pair with a bad escape is skipped, a fragment is dropped, and any other host yields
// an empty code and password.
TEST(Link, Parsing) {
  struct Case {
    std::string link, code, pass;
  } cases[] = {
      {"norvane://connect?code=123-456-789-012-345&pass=abc", "123-456-789-012-345", "abc"},
      {"norvane://connect/?code=1&pass=a%20b+c", "1", "a b c"},
      {"norvane:///connect?code=2", "2", ""},
      {"NORVANE://connect?code=3&pass=x", "3", "x"},  // other letter case: host "connect"
      {"Norvane://connect?code=3b", "3b", ""},
      {"norvane://connect?code=4&pass_hex=c3a9&pass=plain", "4", "\xc3\xa9"},
      {"norvane://connect?code=5&pass_hex=zz&pass=plain", "5", "plain"},
      {"norvane://connect?code=5b&pass_hex=&pass=plain", "5b", "plain"},
      {"norvane://connect?code=6&code=7&pass=p&pass=q", "6", "p"},
      {"norvane://connect?pass=nocode", "", "nocode"},
      {"norvane://other?code=8&pass=p", "", ""},
      {"norvane://connectx?code=9", "", ""},
      {"norvane://connect?code=%zz&pass=ok", "", "ok"},  // a bad pair is skipped
      {"norvane://connect?code=10#frag", "10", ""},
      {"norvane://:bad", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    linkTarget t = parseNorvaneLink(c.link);
    EXPECT_EQ(t.code, c.code);
    EXPECT_EQ(t.pass, c.pass);
  }
}

// The values of pass and pass_hex become "***", in any letter case of the scheme. A
// percent-encoded key is shown decoded, and a fragment is kept. Arguments that are not links are
// returned unchanged, even when they contain "pass=".
TEST(Link, PasswordsAreMaskedForTheLog) {
  struct Case {
    std::string arg, shown;
  } cases[] = {
      {"norvane://connect?code=1&pass=secret", "norvane://connect?code=1&pass=***"},
      {"NORVANE://connect?pass_hex=414243&code=2", "NORVANE://connect?pass_hex=***&code=2"},
      {"norvane://connect?pa%73s=secret", "norvane://connect?pass=***"},
      {"norvane://connect?code=1&pass=s#frag", "norvane://connect?code=1&pass=***#frag"},
      {"-port", "-port"},
      {"pass=visible-because-not-a-link", "pass=visible-because-not-a-link"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskLinkSecrets(c.arg), c.shown);
}

// When several exit flags are present, the first in argument order decides. The secure-input flags
// match only with "=", and only the double-dash "--headless" counts. Of several links, the last
// one is kept, so the expected code is "2". Flag fields are checked only when there is no exit.
TEST(RawArgs, ExitsAndMarks) {
  struct Case {
    std::vector<std::string> args;
    rawExit exit;
    bool elevate, headless;
    std::string linkCode;
  } cases[] = {
      {{"x", "--send-sas"}, rawExit::sendSas, false, false, ""},
      {{"--prelogin-launcher", "--send-sas"}, rawExit::preloginLauncher, false, false, ""},
      {{"--send-sas", "--prelogin-launcher"}, rawExit::sendSas, false, false, ""},
      {{"--secure-input-worker=1", "--secure-input-helper=1"}, rawExit::secureInput, false, false, ""},
      {{"--secure-input-helper"}, rawExit::none, false, false, ""},  // the prefix includes "="
      {{"--elevate-resume=/tmp/s.json", "--headless"}, rawExit::none, true, true, ""},
      {{"-headless"}, rawExit::none, false, false, ""},  // one dash is not seen here
      {{"norvane://connect?code=1", "NORVANE://connect?code=2"}, rawExit::none, false, false, "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    rawScan s = prescanArgs(c.args);
    EXPECT_EQ(s.exit, c.exit);
    if (c.exit != rawExit::none) continue;
    EXPECT_EQ(s.elevateResume, c.elevate);
    EXPECT_EQ(s.headless, c.headless);
    EXPECT_EQ(s.link ? s.link->code : "", c.linkCode);
  }
}

}  // namespace
}  // namespace norvane::app
