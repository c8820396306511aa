// The Hayes modem: command mode with its AT line, data mode with the "+++"
// escape, DTR and carrier-detect handling, and the result codes.
#include <cctype>
#include <cstdio>

#include "sim/sim_parts.h"

namespace {

constexpr std::size_t kMaxCommandLine = 40;

struct RateCode {
  std::uint32_t rate;
  int code;
};
// This modem's numeric codes for CONNECT at each rate.
constexpr RateCode kRateCodes[] = {
    {300, 1},     {1200, 5},     {2400, 10},  {4800, 11},  {7200, 13},  {9600, 12},  {12000, 14},
    {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19},
};

int connect_code(std::uint32_t rate) {
  for (const auto& r : kRateCodes) {
    if (r.rate == rate) return r.code;
  }
  return 1;
}

const char* result_text(SimResult r) {
  switch (r) {
    case SimResult::Ok: return "OK";
    case SimResult::Connect: return "CONNECT";
    case SimResult::Ring: return "RING";
    case SimResult::NoCarrier: return "NO CARRIER";
    case SimResult::Error: return "ERROR";
    case SimResult::NoDialtone: return "NO DIALTONE";
    case SimResult::Busy: return "BUSY";
    case SimResult::NoAnswer: return "NO ANSWER";
    case SimResult::None: return "";
  }
  return "";
}

std::uint64_t guard_ms(const SimModem& m) {
  return std::uint64_t{m.set.s[12]} * 20;  // S12 counts fiftieths of a second
}

// Reads up to three digits at line[i]; none reads as 0.
int read_number(std::string_view line, std::size_t& i) {
  int value = 0;
  int digits = 0;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && digits < 3) {
    value = value * 10 + (line[i] - '0');
    ++i;
    ++digits;
  }
  return value;
}

void info_text(SimWorld& w, SimSide side, std::string_view text) {
  const SimModem& m = sim_modem(w, side);
  std::string crlf{static_cast<char>(m.set.s[3]), static_cast<char>(m.set.s[4])};
  modem_out(w, side, (m.set.verbose ? crlf : std::string{}) + std::string(text) + crlf);
}

void go_online(SimWorld& w, SimSide side) {
  SimModem& m = sim_modem(w, side);
  m.mode = SimMode::Online;
  m.last_data_at = w.now;
  m.plus_count = 0;
  m.escape_at = kSimNever;
}

// One command of an AT line, read from `at` on (just past its letter).
struct Command {
  SimWorld& w;
  SimSide side;
  std::string_view line;
  std::size_t at;
  SimModem& modem() { return sim_modem(w, side); }
  int number() { return read_number(line, at); }
};

// What a command leaves for the line: the next command, an ERROR for the
// whole line, or nothing more (it gave its own result, or the call took the
// rest of the line).
enum class Then : std::uint8_t { Next, Error, Done };

Then next_unless(bool error) { return error ? Then::Error : Then::Next; }

Then answer(Command& c, char) {
  if (!exchange_answer(c.w, c.side)) modem_result(c.w, c.side, SimResult::NoCarrier);
  return Then::Done;
}

Then dial(Command& c, char) {
  if (!exchange_dial(c.w, c.side, c.line.substr(c.at))) modem_result(c.w, c.side, SimResult::Error);
  return Then::Done;
}

// E, V and Q: echo, verbose result codes, quiet; 0 or 1.
Then on_off(Command& c, char letter) {
  int v = c.number();
  if (v > 1) return Then::Error;
  SimSettings& set = c.modem().set;
  (letter == 'E' ? set.echo : letter == 'V' ? set.verbose : set.quiet) = v == 1;
  return Then::Next;
}

Then result_level(Command& c, char) {
  int v = c.number();
  if (v > 4) return Then::Error;
  c.modem().set.x_level = v;
  return Then::Next;
}

// L and M: the speaker, with nothing to hear.
Then speaker(Command& c, char) { return next_unless(c.number() > 3); }

Then hook(Command& c, char) {
  SimModem& m = c.modem();
  int v = c.number();
  if (v == 0) {
    modem_hang_up(c.w, c.side, SimResult::None);
  } else if (v == 1 && m.mode == SimMode::OnHook) {
    m.mode = SimMode::OffHook;
  } else {
    return Then::Error;
  }
  return Then::Next;
}

Then online(Command& c, char) {
  if (c.number() > 1) return Then::Error;
  if (c.modem().mode == SimMode::Escaped && c.w.call.state == SimCallState::Up) {
    go_online(c.w, c.side);
    modem_result(c.w, c.side, SimResult::Connect);
  } else {
    modem_result(c.w, c.side, SimResult::NoCarrier);
  }
  return Then::Done;
}

// Z: hangs up and takes the stored profile.
Then reset(Command& c, char) {
  if (c.number() > 0) return Then::Error;
  modem_hang_up(c.w, c.side, SimResult::None);
  c.modem().set = c.modem().profile;
  return Then::Next;
}

// Sn? shows register n, Sn=v sets it.
Then s_register(Command& c, char) {
  SimModem& m = c.modem();
  if (c.at >= c.line.size() || !std::isdigit(static_cast<unsigned char>(c.line[c.at]))) return Then::Error;
  int reg = c.number();
  if (reg >= kSimRegisters || c.at >= c.line.size()) return Then::Error;
  char op = c.line[c.at++];
  if (op == '?') {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", m.set.s[reg]);
    info_text(c.w, c.side, buf);
    return Then::Next;
  }
  if (op != '=') return Then::Error;
  int v = c.number();
  if (v > 255) return Then::Error;
  m.set.s[reg] = static_cast<std::uint8_t>(v);
  return Then::Next;
}

// &F factory settings, &C carrier-detect mode, &D DTR mode, &W stores the
// settings as the profile ATZ restores; &K (flow control) is accepted with
// nothing to change.
Then ampersand(Command& c, char) {
  SimModem& m = c.modem();
  char a = c.at < c.line.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(c.line[c.at++]))) : '\0';
  if (a == 'F') {
    modem_factory(m.set);
    return Then::Next;
  }
  int v = c.number();
  if (a == 'C' && v <= 1) {
    m.set.dcd_mode = v;
  } else if (a == 'D' && v <= 3) {
    m.set.dtr_mode = v;
  } else if (a == 'W' && v <= 1) {
    m.profile = m.set;
  } else if (!(a == 'K' && v <= 6)) {
    return Then::Error;
  }
  return Then::Next;
}

struct CommandHandler {
  char letter;
  Then (*run)(Command& c, char letter);
};

constexpr CommandHandler kCommands[] = {
    {'A', answer},       {'D', dial},    {'E', on_off},  {'V', on_off}, {'Q', on_off},
    {'X', result_level}, {'L', speaker}, {'M', speaker}, {'H', hook},   {'O', online},
    {'Z', reset},        {'S', s_register}, {'&', ampersand},
};

// Executes one command line (the text after "AT"): each command in turn,
// then OK, or ERROR for an unknown command or a value out of its range.
void execute(SimWorld& w, SimSide side, std::string_view line) {
  SimModem& m = sim_modem(w, side);
  if (m.overflow) {
    m.overflow = false;
    modem_result(w, side, SimResult::Error);
    return;
  }
  Command c{w, side, line, 0};
  bool ok = true;
  while (ok && c.at < line.size()) {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[c.at++])));
    if (letter == ' ') continue;
    Then then = Then::Error;
    for (const CommandHandler& h : kCommands) {
      if (h.letter == letter) {
        then = h.run(c, letter);
        break;
      }
    }
    if (then == Then::Done) return;
    ok = then == Then::Next;
  }
  modem_result(w, side, ok ? SimResult::Ok : SimResult::Error);
}

void command_byte(SimWorld& w, SimSide side, std::uint8_t b) {
  SimModem& m = sim_modem(w, side);
  if (m.set.echo) modem_out(w, side, std::string_view(reinterpret_cast<const char*>(&b), 1));
  if (!m.in_command) {
    if (m.a_seen && (b == 'T' || b == 't')) {
      m.in_command = true;
      m.a_seen = false;
      m.line.clear();
      m.overflow = false;
    } else if (m.a_seen && b == '/') {
      m.a_seen = false;
      execute(w, side, m.last_line);
    } else {
      m.a_seen = b == 'A' || b == 'a';
    }
    return;
  }
  if (b == m.set.s[3]) {
    m.in_command = false;
    m.last_line = m.line;
    execute(w, side, m.line);
  } else if (b == m.set.s[5]) {
    if (!m.line.empty()) m.line.pop_back();
  } else if (b < 32 || b == 127) {
    // other control characters (the LF of a CR LF line end) are not part of a command
  } else if (m.line.size() >= kMaxCommandLine) {
    m.overflow = true;
  } else {
    m.line.push_back(static_cast<char>(b));
  }
}

// Data mode: the byte goes out on the line, and may be part of "+++": that
// escape needs S12 of silence before the first '+', the three '+' each within
// S12 of the one before, and S12 of silence after the third.
void data_byte(SimWorld& w, SimSide side, std::uint8_t b) {
  SimModem& m = sim_modem(w, side);
  std::uint64_t guard = guard_ms(m);
  bool plus = m.set.s[2] <= 127 && b == m.set.s[2];
  bool close_after_last = guard == 0 || w.now - m.last_plus_at < guard;
  if (plus && m.plus_count > 0 && m.plus_count < 3 && close_after_last) {
    ++m.plus_count;
  } else if (plus && w.now - m.last_data_at >= guard) {
    m.plus_count = 1;
  } else {
    m.plus_count = 0;
  }
  m.escape_at = m.plus_count == 3 ? w.now + guard : kSimNever;
  m.last_data_at = w.now;
  if (plus) m.last_plus_at = w.now;
  if (w.call.state == SimCallState::Up) {
    modem_from_line(w, sim_other(side), std::string_view(reinterpret_cast<const char*>(&b), 1));
  }
}

}  // namespace

void modem_factory(SimSettings& s) {
  s = SimSettings{};
  s.s[2] = '+';
  s.s[3] = '\r';
  s.s[4] = '\n';
  s.s[5] = 8;
  s.s[6] = 2;
  s.s[7] = 50;
  s.s[8] = 2;
  s.s[9] = 6;
  s.s[10] = 14;
  s.s[11] = 95;
  s.s[12] = 50;
}

void modem_feed(SimWorld& w, SimSide side, std::uint8_t b) {
  SimModem& m = sim_modem(w, side);
  switch (m.mode) {
    case SimMode::Online:
      data_byte(w, side, b);
      return;
    case SimMode::Dialing:
    case SimMode::Answering:
      sim_note(w, side, "key pressed: call abandoned");
      modem_hang_up(w, side, SimResult::NoCarrier);
      return;
    case SimMode::OnHook:
    case SimMode::OffHook:
    case SimMode::Escaped:
      command_byte(w, side, b);
      return;
  }
}

void modem_out(SimWorld& w, SimSide side, std::string_view bytes) {
  if (side == SimSide::Caller) {
    person_sees(w, bytes);
    if (w.config.caller_scripted) return;
  }
  sim_modem(w, side).to_dte.append(bytes);
}

void modem_from_line(SimWorld& w, SimSide side, std::string_view bytes) {
  if (sim_modem(w, side).mode == SimMode::Online) modem_out(w, side, bytes);
}

void modem_result(SimWorld& w, SimSide side, SimResult result) {
  const SimModem& m = sim_modem(w, side);
  int x = m.set.x_level;
  if ((result == SimResult::Busy || result == SimResult::NoAnswer) && x < 3) result = SimResult::NoCarrier;
  if (result == SimResult::NoDialtone && x != 2 && x != 4) result = SimResult::NoCarrier;
  std::string text = result_text(result);
  int code = static_cast<int>(result);
  if (result == SimResult::Connect && x > 0) {
    text += " " + std::to_string(m.rate);
    code = connect_code(m.rate);
  }
  if (result == SimResult::None) return;
  sim_note(w, side, text);
  if (m.set.quiet) return;
  std::string cr(1, static_cast<char>(m.set.s[3]));
  std::string lf(1, static_cast<char>(m.set.s[4]));
  modem_out(w, side, m.set.verbose ? cr + lf + text + cr + lf : std::to_string(code) + cr);
}

void modem_hang_up(SimWorld& w, SimSide side, SimResult result) {
  SimModem& m = sim_modem(w, side);
  m.mode = SimMode::OnHook;
  m.carrier = false;
  m.give_up_at = kSimNever;
  m.hang_up_at = kSimNever;
  m.escape_at = kSimNever;
  m.plus_count = 0;
  exchange_leave(w, side);
  modem_result(w, side, result);
}

void modem_fire(SimWorld& w, SimSide side) {
  SimModem& m = sim_modem(w, side);
  if (m.escape_at <= w.now) {
    m.escape_at = kSimNever;
    m.plus_count = 0;
    if (m.mode == SimMode::Online) {
      m.mode = SimMode::Escaped;
      modem_result(w, side, SimResult::Ok);
    }
  }
  if (m.give_up_at <= w.now) {
    m.give_up_at = kSimNever;
    bool rang = w.call.state == SimCallState::Ringing && w.call.from == side;
    modem_hang_up(w, side, rang ? SimResult::NoAnswer : SimResult::NoCarrier);
  }
  if (m.hang_up_at <= w.now) {
    m.hang_up_at = kSimNever;
    modem_hang_up(w, side, SimResult::NoCarrier);
  }
}

void sim_dte_send(SimWorld& w, SimSide side, std::string_view bytes) {
  for (char c : bytes) modem_feed(w, side, static_cast<std::uint8_t>(c));
  sim_settle(w);
}

std::string sim_dte_take(SimWorld& w, SimSide side) {
  std::string out;
  out.swap(sim_modem(w, side).to_dte);
  return out;
}

void sim_set_dtr(SimWorld& w, SimSide side, bool raised) {
  SimModem& m = sim_modem(w, side);
  bool dropped = m.dtr && !raised;
  m.dtr = raised;
  if (!dropped || m.ignores_dtr) return;
  sim_note(w, side, "DTR dropped");
  bool in_call = m.mode != SimMode::OnHook && m.mode != SimMode::OffHook;
  switch (m.set.dtr_mode) {
    case 1:
      if (m.mode == SimMode::Online) {
        m.mode = SimMode::Escaped;
        m.escape_at = kSimNever;
        modem_result(w, side, SimResult::Ok);
      }
      break;
    case 2:
    case 3:
      if (m.mode != SimMode::OnHook) modem_hang_up(w, side, in_call ? SimResult::NoCarrier : SimResult::None);
      if (m.set.dtr_mode == 3) m.set = m.profile;
      break;
    default:
      break;
  }
  sim_settle(w);
}

bool sim_dcd(const SimWorld& w, SimSide side) {
  const SimModem& m = sim_modem(w, side);
  return m.set.dcd_mode == 0 || m.carrier;
}

SimLines sim_lines(const SimWorld& w, SimSide side) {
  SimLines lines;
  lines.dcd = sim_dcd(w, side);
  lines.ring = w.now < sim_modem(w, side).ring_until;
  return lines;
}
