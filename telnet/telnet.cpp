// Telnet framing with Com Port Control: the incremental decoder and the
// encoders.

#include "telnet/telnet.h"

#include <cstring>

namespace {

// Positions of the decoder in the stream, kept in TelnetDecoder::state between calls so that a
// frame may be split at any byte. An option passes through kIac and kVerb back to kData; a
// sub-negotiation goes through kIac, kSbOption and kSub, with kSubIac deciding whether an IAC was
// a doubled byte or the start of its end. kData must stay 0, the state a fresh TelnetDecoder
// starts in.
enum DecoderState : std::uint8_t {
  kData,
  kIac,       // IAC seen in data
  kVerb,      // IAC WILL/WONT/DO/DONT seen: the option follows
  kSbOption,  // IAC SB seen: the option follows
  kSub,       // inside a sub-negotiation
  kSubIac,    // IAC seen inside a sub-negotiation
};

// Extends the last event when it is data, so data on either side of a command stays in separate
// events. A vector that already ends in data from an earlier call is extended too.
void add_data(std::vector<TelnetEvent>& events, std::uint8_t byte) {
  if (events.empty() || events.back().kind != TelnetEventKind::Data) {
    events.push_back(TelnetEvent{});
  }
  events.back().bytes.push_back(static_cast<char>(byte));
}

// Bytes past the limit are still consumed, so the framing stays in step until IAC SE.
void add_sub_byte(TelnetDecoder& d, std::uint8_t byte) {
  if (d.sub.size() < kTelnetMaxSubnegotiation) {
    d.sub.push_back(static_cast<char>(byte));
  } else {
    d.truncated = true;
  }
}

// The byte after an IAC, in data or after a broken sub-negotiation.
void after_iac(TelnetDecoder& d, std::uint8_t byte, std::vector<TelnetEvent>& events) {
  switch (byte) {
    case kTelnetIac:
      add_data(events, byte);
      d.state = kData;
      return;
    case kTelnetSb:
      d.state = kSbOption;
      return;
    case kTelnetWill:
    case kTelnetWont:
    case kTelnetDo:
    case kTelnetDont:
      d.verb = byte;
      d.state = kVerb;
      return;
    // An SE with no sub-negotiation open also lands here and is reported as a plain command.
    default: {
      TelnetEvent e;
      e.kind = TelnetEventKind::Command;
      e.verb = byte;
      events.push_back(e);
      d.state = kData;
      return;
    }
  }
}

}  // namespace

void telnet_decode(TelnetDecoder& d, std::string_view input, std::vector<TelnetEvent>& events) {
  for (char c : input) {
    auto byte = static_cast<std::uint8_t>(c);
    switch (d.state) {
      case kData:
        if (byte == kTelnetIac) {
          d.state = kIac;
        } else {
          add_data(events, byte);
        }
        break;
      case kIac:
        after_iac(d, byte, events);
        break;
      case kVerb: {
        TelnetEvent e;
        e.kind = TelnetEventKind::Option;
        e.verb = d.verb;
        e.option = byte;
        events.push_back(e);
        d.state = kData;
        break;
      }
      case kSbOption:
        d.option = byte;
        d.sub.clear();
        d.truncated = false;
        d.state = kSub;
        break;
      case kSub:
        if (byte == kTelnetIac) {
          d.state = kSubIac;
        } else {
          add_sub_byte(d, byte);
        }
        break;
      case kSubIac:
        if (byte == kTelnetIac) {
          add_sub_byte(d, byte);
          d.state = kSub;
        } else if (byte == kTelnetSe) {
          TelnetEvent e;
          e.kind = TelnetEventKind::Subnegotiation;
          e.option = d.option;
          e.truncated = d.truncated;
          e.bytes = std::move(d.sub);
          events.push_back(std::move(e));
          // A moved-from string has an unspecified value, so it is emptied explicitly.
          d.sub.clear();
          d.state = kData;
        } else {
          // A peer that forgot IAC SE: drop the fragment rather than guess
          // where it ended, and take the command.
          d.sub.clear();
          // The IAC already seen counts as if it had come in data, so an SB here opens a new
          // sub-negotiation.
          after_iac(d, byte, events);
        }
        break;
      default:
        d.state = kData;
        break;
    }
  }
}

void telnet_escape(std::string_view data, std::string& out) {
  // Runs without IAC go in whole; each IAC is doubled.
  while (!data.empty()) {
    const void* iac = std::memchr(data.data(), kTelnetIac, data.size());
    // The run includes the IAC itself and the push below adds its twin: for 41 FF 42 the first
    // pass writes 41 FF FF, the second 42.
    std::size_t run = iac ? static_cast<std::size_t>(static_cast<const char*>(iac) - data.data()) + 1 : data.size();
    out.append(data.data(), run);
    if (iac) out.push_back(static_cast<char>(kTelnetIac));
    data.remove_prefix(run);
  }
}

std::string telnet_option(std::uint8_t verb, std::uint8_t option) {
  return std::string{static_cast<char>(kTelnetIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string telnet_subnegotiation(std::uint8_t option, std::string_view payload) {
  std::string out{static_cast<char>(kTelnetIac), static_cast<char>(kTelnetSb), static_cast<char>(option)};
  telnet_escape(payload, out);
  out.push_back(static_cast<char>(kTelnetIac));
  out.push_back(static_cast<char>(kTelnetSe));
  return out;
}

// Enabling only marks the option as asked; telnet_reply turns it on when the peer agrees.
// Disabling takes effect at once, without waiting for an answer.
std::string telnet_request(TelnetNegotiation& n, std::uint8_t verb, std::uint8_t option) {
  bool local_side = verb == kTelnetWill || verb == kTelnetWont;
  bool enable = verb == kTelnetWill || verb == kTelnetDo;
  auto& on = local_side ? n.local : n.remote;
  auto& asked = local_side ? n.local_asked : n.remote_asked;
  if (enable) {
    if (on[option] || asked[option]) return {};
    asked[option] = true;
  } else {
    if (!on[option] && !asked[option]) return {};
    on[option] = false;
    asked[option] = false;
  }
  return telnet_option(verb, option);
}

// Mirrors telnet_request: the peer's WILL and WONT touch the remote arrays, its DO and DONT the
// local ones.
std::string telnet_reply(TelnetNegotiation& n, std::uint8_t verb, std::uint8_t option) {
  bool peer_side = verb == kTelnetWill || verb == kTelnetWont;  // the peer speaks of itself
  bool enable = verb == kTelnetWill || verb == kTelnetDo;
  auto& on = peer_side ? n.remote : n.local;
  auto& asked = peer_side ? n.remote_asked : n.local_asked;
  const auto& allowed = peer_side ? n.remote_allowed : n.local_allowed;
  std::uint8_t yes = peer_side ? kTelnetDo : kTelnetWill;
  std::uint8_t no = peer_side ? kTelnetDont : kTelnetWont;
  if (enable) {
    if (on[option]) return {};
    // After our WILL ECHO the peer's DO ECHO ends here: the option goes on and nothing is sent,
    // since another WILL would answer an answer. An option asked for but not allowed is refused
    // instead.
    if (asked[option]) {  // the answer to our own request
      asked[option] = false;
      on[option] = allowed[option];
      return allowed[option] ? std::string{} : telnet_option(no, option);
    }
    if (!allowed[option]) return telnet_option(no, option);
    on[option] = true;
    return telnet_option(yes, option);
  }
  // A refusal of a pending request finds the option off, so it clears the request silently; only
  // an option that was on has its end confirmed.
  bool was_on = on[option];
  on[option] = false;
  asked[option] = false;
  return was_on ? telnet_option(no, option) : std::string{};
}

std::string comport_command(std::uint8_t command, std::string_view value) {
  std::string payload(1, static_cast<char>(command));
  payload.append(value);
  return telnet_subnegotiation(kTelnetComPort, payload);
}

// The view points at the parameter itself, which is fine because the other overload copies it
// before returning.
std::string comport_command(std::uint8_t command, std::uint8_t value) {
  return comport_command(command, std::string_view(reinterpret_cast<const char*>(&value), 1));
}

// Most significant byte first: 9600 is 0x2580 and gives 00 00 25 80.
std::string comport_u32(std::uint32_t value) {
  return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                     static_cast<char>(value)};
}

std::uint32_t comport_read_u32(std::string_view value) {
  if (value.size() < 4) return 0;
  std::uint32_t v = 0;
  // Without the cast to uint8_t, a byte such as 0x80 would sign-extend where char is signed and
  // set all the higher bits.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(value[static_cast<std::size_t>(i)]);
  return v;
}

// On false, command is left untouched; a payload of one byte gives an empty value.
bool comport_parse(const TelnetEvent& event, ComPortCommand& command) {
  if (event.kind != TelnetEventKind::Subnegotiation || event.option != kTelnetComPort || event.bytes.empty()) {
    return false;
  }
  command.command = static_cast<std::uint8_t>(event.bytes[0]);
  command.value = event.bytes.substr(1);
  return true;
}
