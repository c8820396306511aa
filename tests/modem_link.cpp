// The simulated modem line attached to the door's virtual serial port.

#include "modem_link.h"

#include "machine/virtual/virtual_line.h"
#include "machine/virtual/virtual_machine.h"

namespace {

std::uint64_t link_next_event(void* ctx) {
  auto& link = *static_cast<ModemLink*>(ctx);
  const VirtualLine& line = vline(link.port);
  // Bytes the door sent, or a DTR change, are for the modem at once.
  if (!line.delivered.empty() || line.dtr != link.dtr) return vclock_now();
  std::uint64_t next = sim_next_event(link.world);
  // The simulation and the clock each have their own value for "no event", so one is turned into
  // the other.
  return next == kSimNever ? kNever : next;
}

// The simulation is brought up to now_ms before the door's bytes and DTR go in, and its output and
// carrier are read last, so an answer it has ready at once reaches the door in the same call.
void link_advance(void* ctx, std::uint64_t now_ms) {
  auto& link = *static_cast<ModemLink*>(ctx);
  sim_advance(link.world, now_ms);
  // Within one millisecond the door sends before it changes DTR: it always
  // waits after a DTR change.
  if (std::string sent = vline_take_sent(link.port); !sent.empty()) {
    link.sent.push_back(ModemBytes{now_ms, sent});
    sim_dte_send(link.world, SimSide::Bbs, sent);
  }
  if (bool dtr = vline_dtr(link.port); dtr != link.dtr) {
    // Storing the level also stops link_next_event from asking for the present moment again.
    link.dtr = dtr;
    sim_set_dtr(link.world, SimSide::Bbs, dtr);
  }
  if (std::string back = sim_dte_take(link.world, SimSide::Bbs); !back.empty())
    vline_push(link.port, back);
  if (bool dcd = sim_dcd(link.world, SimSide::Bbs); dcd != link.carrier) {
    link.carrier = dcd;
    (dcd ? link.carrier_up_at : link.carrier_down_at).push_back(now_ms);
    vline_set_carrier(link.port, dcd);
  }
  link.caller_screen = link.world.person.seen;
}

}  // namespace

void modem_link_attach(ModemLink& link, const SimConfig& config, std::uint16_t port) {
  link.port = port;
  SimConfig with_screen = config;
  with_screen.keep_screen = true;
  sim_init(link.world, with_screen, vclock_now());
  // Starting from the present levels keeps the first advance from taking them for changes.
  link.dtr = vline_dtr(port);
  link.carrier = sim_dcd(link.world, SimSide::Bbs);
  vline_set_carrier(port, link.carrier);
  // The clock is given the link's address, so the link must stay in place until modem_link_detach,
  // which names the device by that address.
  vclock_add_device(VirtualDevice{&link, link_next_event, link_advance});
}

void modem_link_detach(ModemLink& link) { vclock_remove_device(&link); }

std::string modem_link_all_sent(const ModemLink& link) {
  std::string all;
  for (const ModemBytes& b : link.sent) all += b.bytes;
  return all;
}

std::uint64_t modem_link_sent_at(const ModemLink& link, std::string_view text) {
  std::string all;
  for (const ModemBytes& b : link.sent) {
    std::size_t before = all.size();
    all += b.bytes;
    std::size_t pos = all.find(text);
    // A match may span chunks: with "AT" then "H", a search for "ATH" returns the second chunk's
    // time. An empty text never reaches past the earlier bytes and gives kSimNever.
    if (pos != std::string::npos && pos + text.size() > before) return b.at_ms;
  }
  return kSimNever;
}
