// The relay's command line and start-up.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/relay_process.h"
#include "support/tempdir.h"

namespace norvane::testing {
namespace {

// The relay is started on a chosen port, and its first stdout line must name that exact address.
TEST(RelayProcessStart, FirstLineNamesTheChosenPort) {
  RelayProcess relay;
  ASSERT_NE(relay.port(), 0);
  std::string out = relay.process().stdoutText();
  EXPECT_EQ(out.substr(0, out.find('\n')), "listening on 127.0.0.1:" + std::to_string(relay.port()));
  EXPECT_TRUE(relay.process().waitForOutput("[RELAY] listening on ws://127.0.0.1:"));
}

// Each bad command line exits with status 2, and stderr names the offending flag or problem.
TEST(RelayProcessStart, BadFlagsExitWithStatusTwo) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"-bogus"}, "not defined: -bogus"},
      {{"-listen", "nohost"}, "-listen"},
      {{"-listen", "127.0.0.1:99999"}, "-listen"},
      {{"-listen"}, "needs an argument"},
      {{"-ping-interval", "soon"}, "-ping-interval"},
      {{"-turn-secret", "s"}, "not taken from the command line"},
      {{"--turn-password=s"}, "not taken from the command line"},
      {{"-tls-cert", "cert.pem"}, "-tls-key"},
      {{"-turn-url", "turn:x", "-turn-user", "u"}, "password"},
      {{"-config", dir.file("missing.json")}, "missing.json"},
      {{"stray"}, "unexpected argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Process p(relayBinary(), c.args);
    // Every case exits with status 2 before any other check.
    EXPECT_EQ(p.wait(), 2);
    EXPECT_NE(p.stderrText().find(c.says), std::string::npos) << p.stderrText();
  }
}

TEST(RelayProcessStart, HelpListsTheFlags) {
  Process p(relayBinary(), {"-help"});
  EXPECT_EQ(p.wait(), 0);
  // Help exits with status 0 and lists each of these flags on stdout.
  for (const char* flag : {"-listen", "-tls-cert", "-turn-url", "-updates-dir", "-config"}) {
    EXPECT_NE(p.stdoutText().find(flag), std::string::npos) << flag;
  }
}

// A listen failure is a run-time error, status 1, unlike the usage errors above.
TEST(RelayProcessStart, PortInUseFailsWithStatusOne) {
  RelayProcess first;
  Process second(relayBinary(), {"-listen", "127.0.0.1:" + std::to_string(first.port())});
  EXPECT_EQ(second.wait(), 1);
}

}  // namespace
}  // namespace norvane::testing
