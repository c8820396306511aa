// Tests of the Telnet framing and its encoders.

#include "telnet/telnet.h"

#include <cstdio>

#include "door_test.h"

using TelnetTest = DoorTest;

namespace {

// Taking ints lets the tests write protocol bytes as decimal numbers, zeros and values above 127
// included, without a cast for each.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// Events as one readable line; neighbouring data events merge, so a stream
// split anywhere reads the same as in one piece.
std::string describe(const std::vector<TelnetEvent>& events) {
  std::string out;
  // True while the last event was data. Any other event clears it, so data on its two sides stays
  // in separate groups, as in " D:78 C:241 D:79".
  bool in_data = false;
  auto hex = [&out](std::string_view s) {
    for (char c : s) {
      char buf[8];
      // Going through an unsigned byte keeps 255 as "ff". Where char is signed, a direct
      // conversion would extend the sign and give "ffffffff".
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
      out += buf;
    }
  };
  for (const auto& e : events) {
    if (e.kind == TelnetEventKind::Data) {
      if (!in_data) out += " D:";
      in_data = true;
      hex(e.bytes);
      continue;
    }
    in_data = false;
    switch (e.kind) {
      case TelnetEventKind::Option:
        out += " O:" + std::to_string(e.verb) + "," + std::to_string(e.option);
        break;
      case TelnetEventKind::Command:
        out += " C:" + std::to_string(e.verb);
        break;
      case TelnetEventKind::Subnegotiation:
        // An exclamation mark after the option number marks a sub-negotiation that was cut short.
        out += " S:" + std::to_string(e.option) + (e.truncated ? "!" : "") + ":";
        hex(e.bytes);
        break;
      // Data was dealt with before the switch; the case is here so that all the kinds are named.
      case TelnetEventKind::Data:
        break;
    }
  }
  return out;
}

// Both pieces go through one decoder, which has to carry a half-read frame from the first call to
// the second.
std::string decode_in_pieces(std::string_view stream, std::size_t split_at) {
  TelnetDecoder d;
  std::vector<TelnetEvent> events;
  telnet_decode(d, stream.substr(0, split_at), events);
  telnet_decode(d, stream.substr(split_at), events);
  return describe(events);
}

}  // namespace

TEST_F(TelnetTest, DecodesEveryFrameTheSameHoweverTheStreamIsSplit) {
  struct Case {
    std::string stream;
    std::string expected;
  };
  // In the expected text O is an option, C a command, S a sub-negotiation and D data in hex. For
  // example 255 250 44 5 8 255 240 opens option 44, carries 05 08 and closes, which gives "
  // S:44:0508".
  const Case cases[] = {
      {"AT\r", " D:41540d"},
      {bytes({'a', 255, 255, 'b'}), " D:61ff62"},
      {bytes({255, 251, 0, 255, 253, 44}), " O:251,0 O:253,44"},
      {bytes({'x', 255, 241, 'y'}), " D:78 C:241 D:79"},
      {bytes({255, 250, 44, 5, 8, 255, 240}), " S:44:0508"},
      // IAC doubled inside a sub-negotiation, next to data with a doubled IAC
      {bytes({255, 250, 44, 101, 255, 255, 1, 255, 240, 255, 255}), " S:44:65ff01 D:ff"},
      {bytes({255, 250, 44, 255, 240}), " S:44:"},
      // a sub-negotiation broken by another command is dropped; the command stands
      {bytes({255, 250, 44, 5, 255, 253, 3, 'z'}), " O:253,3 D:7a"},
  };
  for (const auto& c : cases) {
    // Runs through both ends, so an empty first piece and an empty second piece are tried as well
    // as cuts inside a doubled 255.
    for (std::size_t split = 0; split <= c.stream.size(); ++split) {
      EXPECT_EQ(decode_in_pieces(c.stream, split), c.expected) << "split at " << split;
    }
  }
}

TEST_F(TelnetTest, ByteByByteFeedingKeepsTheFrames) {
  // The rate holds two FF bytes, which must be doubled on the wire and come out single: 01 for the
  // command, then 12 ff 34 ff.
  std::string stream = telnet_option(kTelnetWill, kTelnetBinary) + comport_command(kComPortSetBaudrate, comport_u32(0x12FF34FF));
  telnet_escape(bytes({255, 0, 255}), stream);
  TelnetDecoder d;
  std::vector<TelnetEvent> events;
  // One-byte reads are the hardest split, since no frame, escape or doubled 255 arrives whole.
  for (char c : stream) telnet_decode(d, std::string_view(&c, 1), events);
  EXPECT_EQ(describe(events), " O:251,0 S:44:0112ff34ff D:ff00ff");
}

TEST_F(TelnetTest, EncodersRoundTripThroughTheDecoder) {
  // The payload holds the bytes that could be taken for framing: 255 introduces commands, 240 ends
  // a sub-negotiation and 250 starts one. Two 255s in a row must become four and return as two.
  std::string payload = bytes({255, 255, 0, 240, 250});
  TelnetDecoder d;
  std::vector<TelnetEvent> events;
  telnet_decode(d, comport_command(kComPortSignature + kComPortServerOffset, payload), events);
  ASSERT_EQ(events.size(), 1u);
  ComPortCommand command;
  ASSERT_TRUE(comport_parse(events[0], command));
  // Signature is command 0, and the server's side of the protocol adds 100 to the command number.
  EXPECT_EQ(command.command, 100);
  EXPECT_EQ(command.value, payload);

  EXPECT_EQ(comport_command(kComPortSetControl, kControlDtrOff), bytes({255, 250, 44, 5, 9, 255, 240}));
  EXPECT_EQ(comport_read_u32(comport_u32(115200)), 115200u);
  // Two bytes are too few for a 32-bit value, and the reader gives 0 instead of reading past the
  // end.
  EXPECT_EQ(comport_read_u32("ab"), 0u);

  TelnetEvent other;
  other.kind = TelnetEventKind::Subnegotiation;
  other.option = kTelnetSga;
  // Not empty, so the wrong option is what gets the event refused.
  other.bytes = "x";
  EXPECT_FALSE(comport_parse(other, command));
  other.option = kTelnetComPort;
  // Now the option is right, but there is no first byte to hold the command number.
  other.bytes.clear();
  EXPECT_FALSE(comport_parse(other, command));
}

TEST_F(TelnetTest, OverlongSubnegotiationIsCutAndMarked) {
  // Ten bytes over the limit. The decoder keeps the first part, marks it and still follows the
  // frame to its end, so "ok" comes out as data and not as more payload.
  std::string payload(kTelnetMaxSubnegotiation + 10, 'q');
  TelnetDecoder d;
  std::vector<TelnetEvent> events;
  telnet_decode(d, telnet_subnegotiation(kTelnetComPort, payload) + "ok", events);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].truncated);
  EXPECT_EQ(events[0].bytes.size(), kTelnetMaxSubnegotiation);
  EXPECT_EQ(events[1].bytes, "ok");
}

TEST_F(TelnetTest, NegotiationAnswersOnlyChangesAndNeverLoops) {
  // Binary alone is allowed, in both directions. Local options are those this side performs, and
  // remote ones those the peer performs.
  TelnetNegotiation n;
  n.local_allowed[kTelnetBinary] = true;
  n.remote_allowed[kTelnetBinary] = true;
  struct Step {
    bool request;  // a request of ours, else the peer's verb
    std::uint8_t verb;
    std::uint8_t option;
    std::string sent;
  };
  // The steps share one state, so their order matters. The peer's first WILL is silent because it
  // answers our DO; the second is silent because the option is already on. A DO for binary then
  // turns on the local side, which the later DONT turns off with one WONT.
  const Step steps[] = {
      {true, kTelnetDo, kTelnetBinary, telnet_option(kTelnetDo, kTelnetBinary)},
      {true, kTelnetDo, kTelnetBinary, ""},  // asked already
      {false, kTelnetWill, kTelnetBinary, ""},  // the answer to our DO
      {false, kTelnetWill, kTelnetBinary, ""},  // already on: no echo back
      {false, kTelnetDo, kTelnetBinary, telnet_option(kTelnetWill, kTelnetBinary)},
      {false, kTelnetDo, kTelnetEcho, telnet_option(kTelnetWont, kTelnetEcho)},  // not ours to do
      {false, kTelnetWill, kTelnetSga, telnet_option(kTelnetDont, kTelnetSga)},
      {false, kTelnetWont, kTelnetSga, ""},  // already off
      {false, kTelnetDont, kTelnetBinary, telnet_option(kTelnetWont, kTelnetBinary)},
      {false, kTelnetDont, kTelnetBinary, ""},
      {true, kTelnetWill, kTelnetEcho, telnet_option(kTelnetWill, kTelnetEcho)},
      {false, kTelnetDo, kTelnetEcho, telnet_option(kTelnetWont, kTelnetEcho)},  // asked, but not allowed
  };
  for (const auto& s : steps) {
    std::string sent = s.request ? telnet_request(n, s.verb, s.option) : telnet_reply(n, s.verb, s.option);
    EXPECT_EQ(sent, s.sent) << (s.request ? "request " : "reply to ") << int(s.verb) << " " << int(s.option);
  }
  // Still on at the end: the DONT for binary touched just the local direction, and the two are
  // tracked separately.
  EXPECT_TRUE(n.remote[kTelnetBinary]);
  EXPECT_FALSE(n.local[kTelnetBinary]);
  // Our own request did not turn echo on, and the peer's DO could not either, because echo is not
  // in the allowed list.
  EXPECT_FALSE(n.local[kTelnetEcho]);
}
