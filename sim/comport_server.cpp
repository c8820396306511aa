// The simulated line's RFC 2217 server: Com Port Control commands answered from
// the simulated BBS modem.

#include "sim/comport_server.h"

#include <vector>

namespace {

// Acts as the far end of a networked serial port: bytes from the client are split into Telnet
// events, data goes to the BBS modem, and option and Com Port Control requests are answered in the
// returned string. What the modem says back is collected in its to_dte buffer and leaves through
// comport_server_output, after any modem state notice. Both paths share one ComPortServer, which
// comport_server_open must reset first.
constexpr char kSignature[] = "ZEMBO modem simulator";

bool comport_active(const ComPortServer& s) {
  return s.options.local[kTelnetComPort] || s.options.remote[kTelnetComPort];
}

std::string answer(std::uint8_t command, std::string_view value) {
  return comport_command(static_cast<std::uint8_t>(command + kComPortServerOffset), value);
}

std::string answer(std::uint8_t command, std::uint8_t value) {
  return comport_command(static_cast<std::uint8_t>(command + kComPortServerOffset), value);
}

// A one-byte setting: 0 asks for it, anything else sets it; the answer is
// the value now in force.
std::string setting(std::uint8_t command, std::string_view value, std::uint8_t& field) {
  if (!value.empty() && value[0] != 0) field = static_cast<std::uint8_t>(value[0]);
  return answer(command, field);
}

// One byte selects both the setting and its value, so each query has its own code and is answered
// from stored state, while a set falls out of the switch and is echoed as v. An unlisted code
// changes nothing and is echoed too.
std::string set_control(ComPortServer& s, SimWorld& w, std::uint8_t v) {
  switch (v) {
    case kControlFlowQuery:
      return answer(kComPortSetControl, s.flow);
    case kControlFlowNone:
    case kControlFlowXonXoff:
    case kControlFlowHardware:
    case 17:  // DCD flow control
    case 19:  // DSR flow control
      s.flow = v;
      break;
    case kControlBreakQuery:
      return answer(kComPortSetControl, s.brk ? kControlBreakOn : kControlBreakOff);
    case kControlBreakOn:
    case kControlBreakOff:
      s.brk = v == kControlBreakOn;
      break;
    case kControlDtrQuery:
      return answer(kComPortSetControl, w.modems[0].dtr ? kControlDtrOn : kControlDtrOff);
    case kControlDtrOn:
    case kControlDtrOff:
      // DTR is the one setting here that acts on the modem: dropping it can end the call,
      // depending on &D. The line changes that follow are not reported here but by the next
      // comport_server_output.
      sim_set_dtr(w, SimSide::Bbs, v == kControlDtrOn);
      break;
    case kControlRtsQuery:
      return answer(kComPortSetControl, s.rts ? kControlRtsOn : kControlRtsOff);
    case kControlRtsOn:
    case kControlRtsOff:
      s.rts = v == kControlRtsOn;
      break;
    case kControlInboundQuery:
      return answer(kComPortSetControl, s.inbound_flow);
    case kControlInboundNone:
    case kControlInboundXonXoff:
    case kControlInboundHardware:
    case 18:  // DTR flow control
      s.inbound_flow = v;
      break;
    default:
      break;
  }
  return answer(kComPortSetControl, v);
}

std::string com_port(ComPortServer& s, SimWorld& w, const ComPortCommand& c) {
  std::string_view value = c.value;
  switch (c.command) {
    case kComPortSignature:
      return value.empty() ? answer(c.command, kSignature) : std::string{};
    case kComPortSetBaudrate: {
      std::uint32_t rate = comport_read_u32(value);
      if (rate != 0) s.baudrate = rate;
      return answer(c.command, comport_u32(s.baudrate));
    }
    case kComPortSetDatasize:
      return setting(c.command, value, s.datasize);
    case kComPortSetParity:
      return setting(c.command, value, s.parity);
    case kComPortSetStopsize:
      return setting(c.command, value, s.stopsize);
    case kComPortSetControl:
      return value.empty() ? std::string{} : set_control(s, w, static_cast<std::uint8_t>(value[0]));
    case kComPortNotifyLinestate:
      return answer(c.command, std::uint8_t{0});
    case kComPortNotifyModemstate:
      // Recording the state here makes the next notice compare against it, so a change the client
      // learns from this answer is not sent again with change bits.
      s.reported = comport_modem_state(w);
      s.reported_once = true;
      return answer(c.command, s.reported);
    case kComPortFlowSuspend:
      s.suspended = true;
      return {};
    case kComPortFlowResume:
      s.suspended = false;
      return {};
    case kComPortSetLinestateMask:
      if (!value.empty()) s.linestate_mask = static_cast<std::uint8_t>(value[0]);
      return answer(c.command, s.linestate_mask);
    case kComPortSetModemstateMask:
      // A mask of 0 is stored and silences later change notices, so setting(), which takes 0 as a
      // query, cannot be used here.
      if (!value.empty()) s.modemstate_mask = static_cast<std::uint8_t>(value[0]);
      return answer(c.command, s.modemstate_mask);
    case kComPortPurgeData: {
      std::uint8_t what = value.empty() ? 0 : static_cast<std::uint8_t>(value[0]);
      // The client's data goes to the modem at once, so only what the modem
      // said and the client has not yet been sent can be thrown away.
      if (what == kPurgeReceive || what == kPurgeBoth) w.modems[0].to_dte.clear();
      return answer(c.command, what);
    }
    default:
      return {};
  }
}

}  // namespace

std::uint8_t comport_modem_state(const SimWorld& w) {
  // Carrier reads as present without a call while &C0 is in force, and ring depends on the clock,
  // so the byte can change with no new input.
  SimLines lines = sim_lines(w, SimSide::Bbs);
  std::uint8_t state = 0;
  if (lines.dcd) state |= kModemCarrier;
  if (lines.ring) state |= kModemRing;
  if (lines.dsr) state |= kModemDsr;
  if (lines.cts) state |= kModemCts;
  return state;
}

std::string comport_server_open(ComPortServer& s) {
  // Besides the settings this forgets the last reported state, so the new client gets a full first
  // notice.
  s = ComPortServer{};
  for (std::uint8_t option : {kTelnetBinary, kTelnetSga, kTelnetComPort}) {
    s.options.local_allowed[option] = true;
    s.options.remote_allowed[option] = true;
  }
  std::string out;
  out += telnet_request(s.options, kTelnetWill, kTelnetBinary);
  out += telnet_request(s.options, kTelnetDo, kTelnetBinary);
  out += telnet_request(s.options, kTelnetWill, kTelnetSga);
  out += telnet_request(s.options, kTelnetDo, kTelnetSga);
  out += telnet_request(s.options, kTelnetDo, kTelnetComPort);
  return out;
}

std::string comport_server_input(ComPortServer& s, SimWorld& w, std::string_view bytes) {
  std::vector<TelnetEvent> events;
  telnet_decode(s.decoder, bytes, events);
  std::string out;
  // Events run in the order received, so data sent ahead of a DTR drop reaches the modem before
  // the drop does.
  for (const TelnetEvent& e : events) {
    switch (e.kind) {
      case TelnetEventKind::Data:
        sim_dte_send(w, SimSide::Bbs, e.bytes);
        break;
      case TelnetEventKind::Option:
        out += telnet_reply(s.options, e.verb, e.option);
        break;
      case TelnetEventKind::Subnegotiation: {
        ComPortCommand command;
        if (comport_parse(e, command)) out += com_port(s, w, command);
        break;
      }
      case TelnetEventKind::Command:
        break;
    }
  }
  return out;
}

namespace {

// A NOTIFY-MODEMSTATE when one is due, else nothing.
std::string modem_state_notice(ComPortServer& s, const SimWorld& w) {
  if (!comport_active(s)) return {};
  std::uint8_t state = comport_modem_state(w);
  // The first notice ignores the mask and carries no change bits, since there is no earlier state
  // to compare with.
  if (!s.reported_once) {
    s.reported_once = true;
    s.reported = state;
    return answer(kComPortNotifyModemstate, state);
  }
  std::uint8_t changed = state ^ s.reported;
  if (changed == 0) return {};
  std::uint8_t deltas = 0;
  if (changed & kModemCarrier) deltas |= kModemCarrierChanged;
  if (changed & kModemDsr) deltas |= kModemDsrChanged;
  if (changed & kModemCts) deltas |= kModemCtsChanged;
  // Ring has a change bit only for its falling edge; its rise shows in the state bit alone and
  // passes if the mask holds kModemRing.
  if ((s.reported & kModemRing) && !(state & kModemRing)) deltas |= kModemRingEnded;
  // Stored before the mask is tested, so a masked change is dropped for good instead of turning up
  // after the mask is widened.
  s.reported = state;
  if ((s.modemstate_mask & (changed | deltas)) == 0) return {};
  return answer(kComPortNotifyModemstate, static_cast<std::uint8_t>(state | deltas));
}

}  // namespace

std::string comport_server_output(ComPortServer& s, SimWorld& w) {
  // The lines first: a modem raises carrier before it says CONNECT.
  std::string out = modem_state_notice(s, w);
  // sim_dte_take empties the buffer, so it must not run while suspended; the data then waits in
  // the modem, while state notices still go out.
  if (!s.suspended) telnet_escape(sim_dte_take(w, SimSide::Bbs), out);
  return out;
}
