/*
 * Turns the program's arguments into flagValues and builds the usage text, both from the single
 * table that flagTable returns. Each table entry holds a name, a kind and a description. It also
 * holds a setter closure that writes one flagValues member and returns false on a malformed value,
 * and a default-text closure that only the usage reads. parseFlags reads the arguments from left
 * to right. It stops at the first non-flag or "--" and returns at once on the first error or help
 * request, keeping the values set so far.
 */
#include "app/flags.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>

#include "base/text.h"

namespace norvane::app {
namespace {

// The kind decides two things: whether a value is required (text and integer need one, boolean
// does not), and which type word the usage prints after the name.
enum class flagKind { text, integer, boolean };

struct flagDef {
  const char* name;
  flagKind kind;
  const char* description;
  std::function<std::string(const flagValues&)> defaultText;  // "" when the zero value
  std::function<bool(flagValues&, const std::string&)> set;    // false on a malformed value
};

// Only the twelve listed spellings are accepted; anything else, such as "yes" or "", gives
// nullopt, and the caller reports that as a parse error.
std::optional<bool> parseBool(const std::string& s) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// Decimal, or with a 0x, 0o, 0b or leading-0 base prefix; an optional sign.
std::optional<int64_t> parseInt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  std::string digits;
  // Underscores anywhere after the sign are dropped, so "1_000" becomes "1000"; "_" alone leaves
  // digits empty and is rejected below.
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] != '_') digits += s[k];
  }
  int base = 10;
  // With "0x1F", OR-ing 0x20 lower-cases 'X', so the prefix is stripped, leaving "1F" in base 16.
  // With "017" the 0 stays and base 8 gives 15. "0" alone is one character and stays decimal.
  if (digits.size() > 1 && digits[0] == '0') {
    char p = static_cast<char>(digits[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      digits = digits.substr(2);
    } else {
      base = 8;
    }
  }
  // A bare prefix such as "0x" leaves nothing to convert and is rejected here.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    // Letters map to 10–35 and any other character maps to 99, so a stray character or a second
    // sign rejects the string here rather than letting strtoll stop quietly at it.
    int d = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? (c | 0x20) - 'a' + 10 : 99;
    if (d >= base) return std::nullopt;
  }
  // errno is cleared so that ERANGE reflects only this conversion; the sign is put back before the
  // call so that the most negative int64 value is still in range.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll((negative ? "-" + digits : digits).c_str(), &end, base);
  if (errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(v);
}

// The table is rebuilt on every call; defaultRelay only affects the relay entry's default text,
// never a stored value.
std::vector<flagDef> flagTable(const std::string& defaultRelay) {
  // Each factory takes a pointer to member, so one closure shape serves every field of that type.
  auto text = [](std::string flagValues::*field) {
    return [field](flagValues& v, const std::string& s) {
      v.*field = s;
      return true;
    };
  };
  auto boolean = [](bool flagValues::*field) {
    return [field](flagValues& v, const std::string& s) {
      auto b = parseBool(s);
      // On a malformed value the field keeps its earlier value.
      if (b) v.*field = *b;
      return b.has_value();
    };
  };
  // An empty default text makes the usage print no "(default ...)" part.
  auto none = [](const flagValues&) { return std::string(); };
  // Sorted by name, as the usage lists them.
  return {
      {"capture", flagKind::text, "Screen capture method: auto, gdi, dxgi",
       [](const flagValues&) { return std::string("\"auto\""); }, text(&flagValues::capture)},
      {"elevate-resume", flagKind::text, "Resume session from elevation state file", none,
       text(&flagValues::elevateResume)},
      {"enable-devtools", flagKind::boolean, "Enable browser DevTools and context menus (for debugging)", none,
       boolean(&flagValues::enableDevtools)},
      {"headless", flagKind::boolean, "Internal: headless host mode (no WebView2)", none,
       boolean(&flagValues::headless)},
      {"minimized", flagKind::boolean, "Start minimized to system tray", none, boolean(&flagValues::minimized)},
      {"port", flagKind::integer, "Local HTTP port (0=auto)", none,
       [](flagValues& v, const std::string& s) {
         // The parsed value goes straight into the int64 port; any range beyond int64 limits is
         // not checked here.
         auto n = parseInt(s);
         if (n) v.port = *n;
         return n.has_value();
       }},
      {"relay", flagKind::text, "Relay server URL",
       [defaultRelay](const flagValues&) { return defaultRelay.empty() ? "" : base::quote(defaultRelay); },
       text(&flagValues::relay)},
      {"secure-input-helper", flagKind::text, "Internal: stage1 secure input helper (SYSTEM/sess0)", none,
       text(&flagValues::secureInputHelper)},
      {"secure-input-worker", flagKind::text, "Internal: stage2 secure input worker (SYSTEM/sess1)", none,
       text(&flagValues::secureInputWorker)},
  };
}

}  // namespace

flagOutcome parseFlags(const std::vector<std::string>& args, const std::string& defaultRelay) {
  flagOutcome out;
  // The values start from flagValues' own defaults, plus the caller's default relay.
  out.values.relay = defaultRelay;
  const auto table = flagTable(defaultRelay);
  // fail marks the outcome as an error and returns a copy of it, so each error site is just
  // "return fail(...)".
  auto fail = [&out](std::string message) {
    out.kind = flagOutcome::error;
    out.message = std::move(message);
    return out;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any argument without a leading dash ends parsing, and the remaining arguments
    // are not looked at.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string name = arg.substr(dashes);
    // Rejects forms such as "---x", "-=v" and "--=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::optional<std::string> value;
    // "-port=8080" splits into the name "port" and the value "8080"; "-relay=" gives an empty
    // value, which a text flag accepts.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto def = std::find_if(table.begin(), table.end(), [&](const flagDef& d) { return name == d.name; });
    if (def == table.end()) {
      // h and help are tried only after the table lookup fails; the outcome is help, with the
      // values parsed before it.
      if (name == "h" || name == "help") {
        out.kind = flagOutcome::help;
        return out;
      }
      return fail("flag provided but not defined: -" + name);
    }
    // A boolean never takes the next argument: with "-minimized false", minimized is set to true
    // and parsing stops at "false". Without "=", the setter gets "true", which always parses, so
    // the error line runs only when value holds a string.
    if (def->kind == flagKind::boolean) {
      if (!def->set(out.values, value.value_or("true"))) {
        return fail(fmt::format("invalid boolean value {} for -{}: parse error", base::quote(*value), name));
      }
      continue;
    }
    if (!value) {
      // A text or integer flag that comes last with no "=" fails. Otherwise the next argument is
      // taken as the value even if it starts with a dash, so "-relay -port" sets the relay to
      // "-port".
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (!def->set(out.values, *value)) {
      return fail(fmt::format("invalid value {} for flag -{}: parse error", base::quote(*value), name));
    }
  }
  return out;
}

// Flags appear in table order; text flags show " string", integer flags " int", and booleans show
// no type word.
std::string flagUsage(const std::string& program, const std::string& defaultRelay) {
  std::string usage = fmt::format("Usage of {}:\n", program);
  for (const auto& d : flagTable(defaultRelay)) {
    usage += fmt::format("  -{}", d.name);
    if (d.kind == flagKind::text) usage += " string";
    if (d.kind == flagKind::integer) usage += " int";
    usage += fmt::format("\n    \t{}", d.description);
    // Defaults are rendered from a default-constructed flagValues; only capture, and relay when
    // defaultRelay is non-empty, print one.
    std::string def = d.defaultText(flagValues{});
    if (!def.empty()) usage += fmt::format(" (default {})", def);
    usage += "\n";
  }
  return usage;
}

}  // namespace norvane::app
