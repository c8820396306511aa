// The telnet / Com Port Control stream decoder on arbitrary bytes from a
// peer: it must take every stream, give the same events however the stream
// is split into reads, bound what it keeps, and answer negotiations with
// well-formed replies only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "telnet/telnet.h"

namespace {

// Events with neighbouring Data events joined: how many reads a stream
// arrives in may only change where data is cut.
std::vector<TelnetEvent> joined(const std::vector<TelnetEvent>& events) {
  std::vector<TelnetEvent> out;
  for (const TelnetEvent& e : events) {
    if (e.kind == TelnetEventKind::Data && !out.empty() && out.back().kind == TelnetEventKind::Data) {
      out.back().bytes += e.bytes;
    } else if (e.kind != TelnetEventKind::Data || !e.bytes.empty()) {
      out.push_back(e);
    }
  }
  return out;
}

bool same(const TelnetEvent& a, const TelnetEvent& b) {
  return a.kind == b.kind && a.verb == b.verb && a.option == b.option && a.truncated == b.truncated &&
         a.bytes == b.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);

  TelnetDecoder whole;
  std::vector<TelnetEvent> at_once;
  telnet_decode(whole, stream, at_once);

  // The same stream in reads of a length taken from its first byte.
  std::size_t step = size == 0 ? 1 : data[0] % 7 + 1;
  TelnetDecoder pieces;
  std::vector<TelnetEvent> in_pieces;
  for (std::size_t at = 0; at < size; at += step) telnet_decode(pieces, stream.substr(at, step), in_pieces);

  std::vector<TelnetEvent> a = joined(at_once), b = joined(in_pieces);
  FUZZ_CHECK(a.size() == b.size());
  for (std::size_t i = 0; i < a.size(); ++i) FUZZ_CHECK(same(a[i], b[i]));
  FUZZ_CHECK(whole.sub.size() <= kTelnetMaxSubnegotiation);

  TelnetNegotiation n;
  n.local_allowed[kTelnetBinary] = n.remote_allowed[kTelnetBinary] = true;
  n.local_allowed[kTelnetSga] = n.remote_allowed[kTelnetSga] = true;
  n.local_allowed[kTelnetComPort] = true;
  for (const TelnetEvent& e : at_once) {
    switch (e.kind) {
      case TelnetEventKind::Data: {
        // Data survives escaping and decoding again unchanged.
        std::string escaped;
        telnet_escape(e.bytes, escaped);
        TelnetDecoder again;
        std::vector<TelnetEvent> back;
        telnet_decode(again, escaped, back);
        std::vector<TelnetEvent> back_joined = joined(back);
        FUZZ_CHECK(back_joined.size() == (e.bytes.empty() ? 0u : 1u));
        if (!e.bytes.empty()) FUZZ_CHECK(back_joined[0].bytes == e.bytes);
        break;
      }
      case TelnetEventKind::Option: {
        std::string reply = telnet_reply(n, e.verb, e.option);
        FUZZ_CHECK(reply.empty() || (reply.size() == 3 && static_cast<std::uint8_t>(reply[0]) == kTelnetIac &&
                                     static_cast<std::uint8_t>(reply[2]) == e.option));
        break;
      }
      case TelnetEventKind::Subnegotiation: {
        FUZZ_CHECK(e.bytes.size() <= kTelnetMaxSubnegotiation);
        ComPortCommand command;
        if (comport_parse(e, command)) {
          // A command re-encoded decodes to the same command.
          TelnetDecoder again;
          std::vector<TelnetEvent> back;
          telnet_decode(again, comport_command(command.command, command.value), back);
          ComPortCommand reparsed;
          FUZZ_CHECK(back.size() == 1 && comport_parse(back[0], reparsed));
          FUZZ_CHECK(reparsed.command == command.command && reparsed.value == command.value);
        }
        break;
      }
      case TelnetEventKind::Command: break;
    }
  }
  return 0;
}
