// zembo-modemsim's command line read into its Options: flags, valued options
// with their checks, the usage text, and the caller's script (the default
// one or a file's).
#include "tools/modemsim/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace modemsim {
namespace {

// Printed on standard output for --help and after the message on standard error for an unknown
// option or a missing value. The defaults in brackets are plain text that no code reads, so a
// changed default has to be changed here as well.
const char kUsage[] =
    "usage: zembo-modemsim [options]\n"
    "  --listen ADDR         address to listen on (127.0.0.1)\n"
    "  --door-port N         RFC 2217 port for the door (0: a free one)\n"
    "  --door-tty            the door's line is a pseudo-terminal instead, its\n"
    "                        modem lines served to the test rig's preload library\n"
    "  --dtr-delay MS        DTR low this long before the modem hangs up (50)\n"
    "  --caller-port N       a person on telnet is the caller (0: a free one);\n"
    "                        without it the scripted caller acts\n"
    "  --caller-tty          the caller's modem is (also) a pseudo-terminal, for\n"
    "                        a terminal program (minicom, picocom) to dial with\n"
    "  --caller-number D     digits that ring the caller (7361234)\n"
    "  --bbs-number D        digits that ring the BBS (5550100)\n"
    "  --script FILE         the caller's script (wait/type/pause/answer/hangup)\n"
    "  --caller-name NAME    name the scripted caller types (John Smith)\n"
    "  --menu-keys KEYS      keys he types at the menu (DYY)\n"
    "  --answer-delay MS     from RING to his ATA (2000)\n"
    "  --key-gap MS          between his keys (150)\n"
    "  --rate N              CONNECT rate (14400)\n"
    "  --connect-delay MS    handshake before CONNECT (3000)\n"
    "  --start-idle          the line starts idle instead of connected\n"
    "  --ignore-dtr          the BBS modem ignores DTR\n"
    "  --no-escape           the BBS modem takes no +++ escape (S2=128)\n"
    "  --quiet               the BBS modem sends no result codes (Q1)\n"
    "  --caller-screen FILE  write all the caller's screen showed to FILE at the end\n"
    "  --no-answer           the caller never answers\n"
    "  --busy                the caller's line is busy\n"
    "  --no-dialtone         the BBS line has no dial tone\n"
    "  --drop-at MS          the line breaks MS after the start\n"
    "  --drop-on TEXT        the line breaks once the caller sees TEXT\n"
    "  --noise-every MS      a noise byte reaches the BBS side this often\n"
    "  --keep-serving        serve the next door connection after one ends\n"
    "  --doors N             serve N doors at once, each on a line of its own\n"
    "                        with its own caller (1); persons on the caller\n"
    "                        port take the lines in turn\n"
    "  --trace               line events on standard error\n"
    "  --help, --version     this text, or the version, and nothing else\n"
    "Ports chosen are printed as \"door-port N\" and \"caller-port N\"; with\n"
    "--door-tty, \"door-tty PATH\", \"modem-lines PATH\" and \"preload PATH\" (the\n"
    "library the door is run with in LD_PRELOAD) instead of door-port; with\n"
    "--caller-tty, \"caller-tty PATH\" too.\n";

// Reads a whole decimal number no greater than max; out is left alone on failure, so callers see
// the value they started with.
bool read_number(const char* text, std::uint64_t max, std::uint64_t& out) {
  char* end = nullptr;
  // strtoull reports overflow only through errno and never clears it, so an older error would
  // otherwise look like one of this number.
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  // An end still at the start means no digits were found, and one short of the terminator means
  // something follows them: "50ms" stops at the m and is refused. The minus is tested because
  // strtoull accepts "-1" and wraps it to a huge value.
  if (errno != 0 || end == text || *end != '\0' || v > max || text[0] == '-') return false;
  out = v;
  return true;
}

// Telephone numbers stay text, so leading zeros and any length survive. The empty string needs its
// own test, as a search for a wrong character finds none in it.
bool digits_only(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// An option without a value; false when a is none of them.
bool take_flag(std::string_view a, Options& o) {
  struct Flag {
    const char* name;
    bool* field;
    bool value;
  };
  // The table is built on each call because it points into the Options given. Each entry carries
  // the value to store, since --start-idle clears its field where the others set theirs.
  const Flag flags[] = {
      {"--start-idle", &o.config.start_connected, false}, {"--ignore-dtr", &o.config.bbs_ignores_dtr, true},
      {"--no-answer", &o.config.caller_no_answer, true},  {"--busy", &o.config.caller_busy, true},
      {"--no-dialtone", &o.config.no_dialtone, true},     {"--keep-serving", &o.keep_serving, true},
      {"--trace", &o.config.trace, true},                 {"--no-escape", &o.no_escape, true},
      {"--door-tty", &o.door_tty, true},                  {"--quiet", &o.config.bbs_quiet, true},
      {"--caller-tty", &o.caller_tty, true},
  };
  for (const Flag& f : flags)
    if (a == f.name) {
      *f.field = f.value;
      return true;
    }
  return false;
}

// The number-valued options' fields, or nullptr.
std::uint32_t* number_field(std::string_view a, Options& o) {
  // Options listed here share one check and one store in take_valued, so another 32-bit number
  // needs only a line here and one in the usage text.
  return a == "--answer-delay"    ? &o.answer_delay_ms
         : a == "--key-gap"       ? &o.config.key_gap_ms
         : a == "--rate"          ? &o.config.connect_rate
         : a == "--connect-delay" ? &o.config.connect_delay_ms
         : a == "--noise-every"   ? &o.config.noise_every_ms
         : a == "--dtr-delay"     ? &o.dtr_delay_ms
                                  : nullptr;
}

// Bad and Unknown both end the parsing, but parse_options words its message differently for each.
enum class Valued { Ok, Bad, Unknown };

// An option with its value v.
Valued take_valued(std::string_view a, const char* v, Options& o) {
  std::uint64_t n = 0;
  bool ok = true;
  if (a == "--listen") {
    o.listen = v;
  } else if (a == "--doors") {
    // When the number is refused n is still 0 and is stored all the same; that does no harm, as
    // Bad makes parse_options fail before the options are used.
    ok = read_number(v, 1024, n) && n >= 1;
    o.doors = static_cast<int>(n);
  } else if (a == "--door-port" || a == "--caller-port") {
    ok = read_number(v, 65535, n);
    (a == "--door-port" ? o.door_port : o.caller_port) = static_cast<int>(n);
  } else if (a == "--caller-number" || a == "--bbs-number") {
    (a == "--caller-number" ? o.config.caller_number : o.config.bbs_number) = v;
    ok = digits_only(v);
  } else if (a == "--caller-screen") {
    o.screen_file = v;
    // The path only says where to write; the world must also be told to keep what the screen
    // shows.
    o.config.keep_screen = true;
  } else if (a == "--script") {
    o.script_file = v;
  } else if (a == "--caller-name") {
    o.caller_name = v;
  } else if (a == "--menu-keys") {
    o.menu_keys = v;
  } else if (a == "--drop-on") {
    o.config.drop_on_text = v;
    // An empty text is refused, since it could not name anything for the caller to see.
    ok = !o.config.drop_on_text.empty();
  } else if (a == "--drop-at") {
    ok = read_number(v, UINT32_MAX, n);
    o.config.drop_at_ms = n;
  } else if (std::uint32_t* field = number_field(a, o)) {
    // The limit makes the narrowing below exact: 4294967295 is accepted and 4294967296 is refused,
    // not cut to 0.
    ok = read_number(v, UINT32_MAX, n);
    *field = static_cast<std::uint32_t>(n);
  } else {
    return Valued::Unknown;
  }
  return ok ? Valued::Ok : Valued::Bad;
}

// The scripted caller: the default one, or the script file's.
bool load_script(Options& o) {
  if (o.script_file.empty()) {
    // The menu keys, the name and the answer delay go into the default script only; a script file
    // replaces it whole, and those three options then have no effect.
    o.config.script = sim_default_script(o.menu_keys, o.caller_name, o.answer_delay_ms);
    return true;
  }
  std::ifstream file(o.script_file, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string error;
  // A file that did not open is never parsed, which leaves error empty; the message then says
  // "cannot read" in its place.
  if (!file || !sim_parse_script(text.str(), o.config.script, error)) {
    std::fprintf(stderr, "zembo-modemsim: %s: %s\n", o.script_file.c_str(), file ? error.c_str() : "cannot read");
    return false;
  }
  return true;
}

}  // namespace

// Walks the arguments once, trying each as a flag and then as an option that takes the next
// argument. What depends on several options is settled after the loop, so their order on the
// command line does not matter.
bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "--version") {
      std::fputs(a == "--help" ? kUsage : "zembo-modemsim " ZEMBO_VERSION "\n", stdout);
      // The flush shows whether the text really went out: with standard output on a full disk the
      // exit status is 1, not 0.
      std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    }
    // Flags are tried first because they must not swallow the argument after them.
    if (take_flag(a, o)) continue;
    // The last argument may be a valued option without its value or a name nobody knows; the two
    // are not told apart here, so the message covers both.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zembo-modemsim: %s needs a value or is unknown\n%s", argv[i], kUsage);
      return false;
    }
    // The value is taken whatever it looks like, even if it begins with dashes. From here on
    // argv[i - 1] is the option's name, as the messages below use it.
    const char* v = argv[++i];
    switch (take_valued(a, v, o)) {
      case Valued::Ok: break;
      case Valued::Unknown:
        std::fprintf(stderr, "zembo-modemsim: unknown option %s\n%s", argv[i - 1], kUsage);
        return false;
      case Valued::Bad:
        std::fprintf(stderr, "zembo-modemsim: bad value for %s: %s\n", argv[i - 1], v);
        return false;
    }
  }
  // With both given, the message names --door-tty.
  if ((o.door_tty || o.caller_tty) && o.doors != 1) {
    std::fprintf(stderr, "zembo-modemsim: %s serves one line\n", o.door_tty ? "--door-tty" : "--caller-tty");
    return false;
  }
  // read_number refuses negative ports, so one below 0 means that --caller-port was not given. A
  // person or a terminal program in the caller's place leaves the script unloaded, and a --script
  // file is then not even opened.
  o.config.caller_scripted = o.caller_port < 0 && !o.caller_tty;
  return !o.config.caller_scripted || load_script(o);
}

}  // namespace modemsim
