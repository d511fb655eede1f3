/*
 * Tests parseFlags on accepted spellings, on errors and help, and tests flagUsage's listing.
 * parseFlags takes the argument list and the relay default and returns a flagOutcome whose kind is
 * ok, help or error, carrying the parsed values or the message. Each case runs under a trace of
 * its arguments so a failure names the input.
 */
#include <gtest/gtest.h>

#include "app/flags.h"

namespace norvane::app {
namespace {

// Given as the relay default to both parseFlags and flagUsage, so the empty-argument case and the
// usage text both show it.
const std::string kRelay = "ws://relay.example:8787/ws";

TEST(Flags, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const flagValues&)> check;
  } cases[] = {
      {{}, [](const flagValues& v) {
         EXPECT_EQ(v.relay, kRelay);
         EXPECT_EQ(v.capture, "auto");
         // Port 0 is the default, which the usage text describes as automatic.
         EXPECT_EQ(v.port, 0);
         EXPECT_FALSE(v.headless);
       }},
      {{"-headless"}, [](const flagValues& v) { EXPECT_TRUE(v.headless); }},
      {{"--headless=false", "-minimized=true"}, [](const flagValues& v) {
         EXPECT_FALSE(v.headless);
         EXPECT_TRUE(v.minimized);
       }},
      {{"-port", "8080", "--capture=gdi", "-relay=ws://x/ws"}, [](const flagValues& v) {
         // Flags may start with one or two dashes and take a value either as the next argument or
         // after an equals sign.
         EXPECT_EQ(v.port, 8080);
         EXPECT_EQ(v.capture, "gdi");
         EXPECT_EQ(v.relay, "ws://x/ws");
       }},
      {{"--port=0x10"}, [](const flagValues& v) { EXPECT_EQ(v.port, 16); }},
      {{"-enable-devtools=1", "-elevate-resume", "/tmp/x.json"}, [](const flagValues& v) {
         // A string flag written without = takes the next argument as its value.
         EXPECT_TRUE(v.enableDevtools);
         EXPECT_EQ(v.elevateResume, "/tmp/x.json");
       }},
      // Parsing stops at the first argument that is not a flag.
      {{"norvane://connect?code=1", "-port", "9"}, [](const flagValues& v) { EXPECT_EQ(v.port, 0); }},
      {{"-port", "9", "--", "-headless"}, [](const flagValues& v) {
         // A lone -- ends parsing, so the -headless after it is never parsed.
         EXPECT_EQ(v.port, 9);
         EXPECT_FALSE(v.headless);
       }},
      // A boolean never takes the next argument as its value.
      {{"-headless", "false"}, [](const flagValues& v) { EXPECT_TRUE(v.headless); }},
      {{"-capture", "-headless"}, [](const flagValues& v) {
         // A string flag takes the next argument even when that argument looks like a flag.
         EXPECT_EQ(v.capture, "-headless");
         EXPECT_FALSE(v.headless);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    flagOutcome out = parseFlags(c.args, kRelay);
    // Asserting ok first keeps the check from running on default values after a failed parse; the
    // message shows why it failed.
    ASSERT_EQ(out.kind, flagOutcome::ok) << out.message;
    c.check(out.values);
  }
}

// Any help spelling wins, even after valid flags, and carries an empty message; a 20-digit port is
// too large for the int and reports the same parse error as non-digits; three leading dashes and
// an empty name are syntax errors.
TEST(Flags, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    flagOutcome::Kind kind;
    std::string message;
  } cases[] = {
      {{"-h"}, flagOutcome::help, ""},
      {{"--help"}, flagOutcome::help, ""},
      {{"-port", "8080", "-help"}, flagOutcome::help, ""},
      {{"-bogus"}, flagOutcome::error, "flag provided but not defined: -bogus"},
      {{"-port"}, flagOutcome::error, "flag needs an argument: -port"},
      {{"-port", "eighty"}, flagOutcome::error, R"(invalid value "eighty" for flag -port: parse error)"},
      {{"-port=99999999999999999999"}, flagOutcome::error,
       R"(invalid value "99999999999999999999" for flag -port: parse error)"},
      {{"-headless=maybe"}, flagOutcome::error, R"(invalid boolean value "maybe" for -headless: parse error)"},
      {{"---port=1"}, flagOutcome::error, "bad flag syntax: ---port=1"},
      {{"-=x"}, flagOutcome::error, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    flagOutcome out = parseFlags(c.args, kRelay);
    EXPECT_EQ(out.kind, c.kind);
    EXPECT_EQ(out.message, c.message);
  }
}

TEST(Flags, UsageListsEveryFlagWithTypeAndDefault) {
  std::string usage = flagUsage("norvane", kRelay);
  // rfind from position 0 can match only at the start, so this is a prefix check on the header
  // line.
  EXPECT_EQ(usage.rfind("Usage of norvane:\n", 0), 0u);
  // Each flag prints its name and type word, then a tab-indented description; string defaults are
  // shown quoted, while port's 0 and the booleans show no default and booleans have no type word.
  for (const char* line :
       {"  -capture string\n    \tScreen capture method: auto, gdi, dxgi (default \"auto\")\n",
        "  -port int\n    \tLocal HTTP port (0=auto)\n", "  -headless\n    \tInternal: headless host mode (no WebView2)\n",
        "  -relay string\n    \tRelay server URL (default \"ws://relay.example:8787/ws\")\n",
        "  -enable-devtools\n", "  -elevate-resume string\n", "  -minimized\n", "  -secure-input-helper string\n",
        "  -secure-input-worker string\n"}) {
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace norvane::app
