// The caller port's telnet: the server's offers, the client's negotiation
// answered or dropped, and Return as one CR.
#include "sim/person_port.h"

#include <vector>

std::string person_port_open(PersonPort& port) {
  port = PersonPort{};
  // The modem echoes what is typed to it; the client need not, and sends
  // each key as it is pressed.
  port.options.local_allowed[kTelnetEcho] = true;
  port.options.local_allowed[kTelnetSga] = true;
  port.options.remote_allowed[kTelnetSga] = true;
  return telnet_request(port.options, kTelnetWill, kTelnetEcho) +
         telnet_request(port.options, kTelnetWill, kTelnetSga);
}

std::string person_port_input(PersonPort& port, std::string_view bytes, std::string& reply) {
  std::vector<TelnetEvent> events;
  telnet_decode(port.decoder, bytes, events);
  std::string typed;
  for (const TelnetEvent& e : events) {
    if (e.kind == TelnetEventKind::Option) {
      reply += telnet_reply(port.options, e.verb, e.option);
      continue;
    }
    if (e.kind != TelnetEventKind::Data) continue;  // NOP, sub-negotiations and the like
    for (char c : e.bytes) {
      if (port.after_cr && (c == '\n' || c == '\0')) {
        port.after_cr = false;
        continue;
      }
      port.after_cr = c == '\r';
      typed += c;
    }
  }
  return typed;
}

std::string person_port_output(std::string_view bytes) {
  std::string out;
  telnet_escape(bytes, out);
  return out;
}
