// The phone exchange and the world's clock: a dialled number rings the modem
// registered at it, an answer leads to CONNECT on both ends after the
// handshake, and a hang-up or a broken line drops the far end's carrier.
#include <algorithm>
#include <cstdio>

#include "sim/sim_parts.h"

namespace {

// Settling runs at most this many rounds at one instant; every event clears
// its own deadline, so the bound is never reached by a sound world.
constexpr int kMaxRounds = 100000;

// An empty number matches nothing, even when a configured number is empty too; side is written
// only on success.
bool number_of(const SimWorld& w, std::string_view digits, SimSide& side) {
  if (!digits.empty() && digits == w.config.bbs_number) {
    side = SimSide::Bbs;
    return true;
  }
  if (!digits.empty() && digits == w.config.caller_number) {
    side = SimSide::Caller;
    return true;
  }
  return false;
}

void connect_both(SimWorld& w) {
  SimCall& c = w.call;
  c.state = SimCallState::Up;
  c.next_at = kSimNever;
  for (SimSide side : {c.from, c.to}) {
    SimModem& m = sim_modem(w, side);
    m.mode = SimMode::Online;
    m.carrier = true;
    m.rate = w.config.connect_rate;
    m.last_data_at = w.now;
    m.plus_count = 0;
    m.escape_at = kSimNever;
    // The S7 wait has to end here, or it would hang up the connected call when it ran out.
    m.give_up_at = kSimNever;
    m.set.s[1] = 0;
  }
  if (w.config.noise_every_ms > 0) w.noise_at = w.now + w.config.noise_every_ms;
  modem_result(w, c.from, SimResult::Connect);
  modem_result(w, c.to, SimResult::Connect);
}

void ring(SimWorld& w) {
  SimCall& c = w.call;
  SimModem& m = sim_modem(w, c.to);
  // Set before the answer below, because exchange_answer replaces next_at with the end of the
  // handshake.
  c.next_at = w.now + w.config.ring_period_ms;
  m.ring_until = w.now + w.config.ring_on_ms;
  if (m.set.s[1] < 255) ++m.set.s[1];
  modem_result(w, c.to, SimResult::Ring);
  bool dtr_allows = m.dtr || m.ignores_dtr || m.set.dtr_mode < 2;
  // S0 is the ring to answer on, 0 for never: with S0=2 the first ring makes S1 1 and goes on, the
  // second makes it 2 and answers. Under &D2 or &D3 a lowered DTR prevents this, unless the modem
  // ignores DTR.
  if (m.set.s[0] > 0 && m.set.s[1] >= m.set.s[0] && dtr_allows) exchange_answer(w, c.to);
}

void route(SimWorld& w) {
  SimCall& c = w.call;
  SimSide target;
  if (c.from == SimSide::Bbs && w.config.no_dialtone) {
    modem_hang_up(w, c.from, SimResult::NoDialtone);
    return;
  }
  if (!number_of(w, c.number, target) || target == c.from) {
    sim_note(w, c.from, "no such number: " + c.number);
    c.state = SimCallState::Dead;  // the caller hears nothing until S7 runs out
    c.next_at = kSimNever;
    return;
  }
  bool busy = sim_modem(w, target).mode != SimMode::OnHook || (target == SimSide::Caller && w.config.caller_busy);
  if (busy) {
    modem_hang_up(w, c.from, SimResult::Busy);
    return;
  }
  c.state = SimCallState::Ringing;
  c.to = target;
  ring(w);
}

// The line breaks: both ends lose carrier and hang up after S10.
void break_line(SimWorld& w) {
  if (w.call.state != SimCallState::Up) return;
  // The call is cleared before the ends hang up, so when S10 runs out exchange_leave finds this
  // call gone and neither end drops the other again. With S10 at 14 the hang-up comes 1400 ms
  // later.
  SimCall c = w.call;
  w.call = SimCall{};
  for (SimSide side : {c.from, c.to}) {
    SimModem& m = sim_modem(w, side);
    m.carrier = false;
    m.hang_up_at = w.now + std::uint64_t{m.set.s[10]} * 100;
    sim_note(w, side, "line broken: carrier lost");
  }
}

void noise(SimWorld& w) {
  if (w.call.state != SimCallState::Up) {
    w.noise_at = kSimNever;
    return;
  }
  // The byte is bits 16 to 23 of a linear congruential generator, so the same seed gives the same
  // sequence of noise bytes.
  w.noise_state = w.noise_state * 1103515245u + 12345u;
  char byte = static_cast<char>((w.noise_state >> 16) & 0xFF);
  modem_from_line(w, SimSide::Bbs, std::string_view(&byte, 1));
  w.noise_at = w.now + w.config.noise_every_ms;
}

// The earliest deadline, including those due now or earlier.
std::uint64_t earliest(const SimWorld& w) {
  std::uint64_t t = std::min({w.call.next_at, w.drop_at, w.noise_at});
  if (w.config.caller_scripted) t = std::min(t, w.person.next_at);
  for (const SimModem& m : w.modems) t = std::min({t, m.escape_at, m.give_up_at, m.hang_up_at});
  return t;
}

void fire_due(SimWorld& w) {
  // The modems go first, so an S7 wait that ends at the same instant as the handshake gives the
  // call up instead of connecting.
  modem_fire(w, SimSide::Bbs);
  modem_fire(w, SimSide::Caller);
  if (w.call.next_at <= w.now) exchange_fire(w);
  if (w.drop_at <= w.now) {
    w.drop_at = kSimNever;
    break_line(w);
  }
  if (w.noise_at <= w.now) noise(w);
}

}  // namespace

// Returns false only for a character that cannot be dialled, before anything has changed; a busy
// line is reported here and returns true. Punctuation and letters such as T are skipped: with S8
// at 2, "T555,12" dials 55512 with a pause of 2000 ms.
bool exchange_dial(SimWorld& w, SimSide side, std::string_view dial) {
  std::string digits;
  std::uint32_t pause_ms = 0;
  for (char c : dial) {
    if ((c >= '0' && c <= '9') || c == '*' || c == '#') {
      digits.push_back(c);
    } else if (c == ',') {
      pause_ms += std::uint32_t{sim_modem(w, side).set.s[8]} * 1000;
    } else if (std::string_view("TtPpWw-() ;").find(c) == std::string_view::npos) {
      return false;
    }
  }
  SimModem& m = sim_modem(w, side);
  if (w.call.state != SimCallState::None) {  // the exchange's one line is taken
    modem_hang_up(w, side, SimResult::Busy);
    return true;
  }
  sim_note(w, side, "dialling " + digits);
  m.mode = SimMode::Dialing;
  // The pauses are added to the S7 limit as well as to the dialling time, so commas do not eat
  // into the wait for an answer: S7=50 and one 2 s comma give 52 s.
  m.give_up_at = w.now + std::uint64_t{m.set.s[7]} * 1000 + pause_ms;
  w.call = SimCall{};
  w.call.state = SimCallState::Dialing;
  w.call.from = side;
  w.call.number = digits;
  w.call.next_at = w.now + w.config.dial_ms + pause_ms;
  return true;
}

bool exchange_answer(SimWorld& w, SimSide side) {
  SimCall& c = w.call;
  if (c.state != SimCallState::Ringing || c.to != side) return false;
  SimModem& m = sim_modem(w, side);
  m.mode = SimMode::Answering;
  // Only the answering end's S7 wait starts afresh; the caller's still runs from its dialling and
  // can end the handshake.
  m.give_up_at = w.now + std::uint64_t{m.set.s[7]} * 1000;
  c.state = SimCallState::Handshake;
  c.next_at = w.now + w.config.connect_delay_ms;
  sim_note(w, side, "answering");
  return true;
}

void exchange_leave(SimWorld& w, SimSide side) {
  SimCall c = w.call;
  if (c.state == SimCallState::None) return;
  bool from_here = c.from == side;
  // A phone that rings is not part of the call until it answers.
  bool to_here = c.to == side && (c.state == SimCallState::Handshake || c.state == SimCallState::Up);
  if (!from_here && !to_here) return;
  // The call must be gone before the other end hangs up: modem_hang_up calls this function again,
  // which then returns at once.
  w.call = SimCall{};
  SimSide other = from_here ? c.to : c.from;
  SimModem& m = sim_modem(w, other);
  switch (c.state) {
    case SimCallState::Ringing:
      if (from_here) m.set.s[1] = 0;  // the ringing stops
      break;
    case SimCallState::Handshake:
      modem_hang_up(w, other, SimResult::NoCarrier);
      break;
    case SimCallState::Up:
      m.carrier = false;
      m.hang_up_at = w.now + std::uint64_t{m.set.s[10]} * 100;
      sim_note(w, other, "far end hung up: carrier lost");
      break;
    case SimCallState::None:
    case SimCallState::Dialing:
    case SimCallState::Dead:
      break;
  }
}

void exchange_fire(SimWorld& w) {
  switch (w.call.state) {
    case SimCallState::Dialing:
      route(w);
      break;
    case SimCallState::Ringing:
      ring(w);
      break;
    case SimCallState::Handshake:
      connect_both(w);
      break;
    case SimCallState::None:
    case SimCallState::Dead:
    case SimCallState::Up:
      w.call.next_at = kSimNever;
      break;
  }
}

void sim_settle(SimWorld& w) {
  // A call made from within a fired event returns at once, and the outer loop picks up whatever it
  // left due.
  if (w.settling) return;
  w.settling = true;
  person_run(w);
  for (int round = 0; round < kMaxRounds && earliest(w) <= w.now; ++round) {
    fire_due(w);
    person_run(w);
  }
  w.settling = false;
}

void sim_init(SimWorld& w, const SimConfig& config, std::uint64_t now_ms) {
  w = SimWorld{};
  w.config = config;
  // With a period of 0 ring() would be due again at the same instant, and sim_settle would spin
  // through its rounds.
  w.config.ring_period_ms = std::max<std::uint32_t>(w.config.ring_period_ms, 1);
  w.now = now_ms;
  for (SimModem& m : w.modems) {
    modem_factory(m.set);
    m.profile = m.set;
  }
  sim_modem(w, SimSide::Bbs).ignores_dtr = config.bbs_ignores_dtr;
  if (config.caller_scripted) w.person.steps = config.script;
  w.noise_state = config.noise_seed;
  if (config.bbs_quiet) sim_modem(w, SimSide::Bbs).set.quiet = true;
  w.drop_at = config.drop_at_ms;
  if (config.start_connected) {
    w.call.state = SimCallState::Handshake;
    w.call.from = SimSide::Caller;
    w.call.to = SimSide::Bbs;
    connect_both(w);
    // The door never saw these CONNECTs: the BBS had them before it started.
    sim_dte_take(w, SimSide::Bbs);
    sim_dte_take(w, SimSide::Caller);
    w.person.screen.clear();
    w.drop_watch.clear();
  }
  sim_settle(w);
}

void sim_advance(SimWorld& w, std::uint64_t now_ms) {
  for (int round = 0; round < kMaxRounds; ++round) {
    std::uint64_t next = earliest(w);
    if (next > now_ms) break;
    // Stepping from deadline to deadline lets each event run at its own time and set new ones that
    // still fall before now_ms; max keeps an overdue deadline from turning the clock back.
    w.now = std::max(w.now, next);
    sim_settle(w);
  }
  w.now = std::max(w.now, now_ms);
  sim_settle(w);
}

std::uint64_t sim_next_event(const SimWorld& w) {
  std::uint64_t t = earliest(w);
  for (const SimModem& m : w.modems) {
    // Nothing fires when ring_until passes, so earliest leaves it out, but a caller that sleeps
    // until the next event must wake to see the ring line fall.
    if (m.ring_until > w.now) t = std::min(t, m.ring_until);  // the ring indicator falls
  }
  return t;
}

void sim_note(SimWorld& w, SimSide side, std::string_view what) {
  if (!w.config.trace) return;
  // Only the prefix passes through the buffer: at most 20 digits, the name and the punctuation
  // take 30 bytes with the terminator.
  char head[48];
  std::snprintf(head, sizeof head, "%llu %s: ", static_cast<unsigned long long>(w.now),
                side == SimSide::Bbs ? "bbs" : "caller");
  w.log += head;
  w.log += what;
  w.log += '\n';
}

std::string sim_take_log(SimWorld& w) {
  std::string out;
  out.swap(w.log);
  return out;
}
