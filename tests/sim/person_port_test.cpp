// The caller port's telnet: the offers, what the person's typing becomes and
// what the client is answered, however the client's stream is split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/person_port.h"

namespace {

std::string iac(std::uint8_t verb, std::uint8_t option) { return telnet_option(verb, option); }

// Window size and terminal type are options that the port does not want, so the cases use them to
// provoke refusals.
constexpr std::uint8_t kNaws = 31;
constexpr std::uint8_t kTerminalType = 24;

}  // namespace

// Together these two offers usually move a telnet client from line mode to sending each key as it
// is typed, with the echo left to the far end.
TEST(PersonPort, OffersToEchoAndToSuppressGoAhead) {
  PersonPort port;
  EXPECT_EQ(person_port_open(port), iac(kTelnetWill, kTelnetEcho) + iac(kTelnetWill, kTelnetSga));
}

TEST(PersonPort, TypingAndNegotiationFromTheClient) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;  // as the client's bytes arrive
    std::string typed;
    std::string reply;
  };
  // Built by count, because a literal "\0" would convert to an empty string.
  const std::string nul(1, '\0');
  // A carriage return is passed on at once, and an LF or NUL straight after it is dropped. The
  // port has to remember this between reads: "D\r", NUL, "Y" gives "D\rY". A NOP in between does
  // not clear it, but an LF or NUL elsewhere is an ordinary key.
  const Case cases[] = {
      {"Return as CR LF (line mode)", {"ATA\r\n"}, "ATA\r", ""},
      {"Return as CR NUL (character mode)", {"ATA\r" + nul}, "ATA\r", ""},
      {"Return as a lone CR (a raw client)", {"ATA\r"}, "ATA\r", ""},
      {"CR and LF in two reads", {"John Smith\r", "\n"}, "John Smith\r", ""},
      {"CR and NUL in two reads", {"D\r", nul, "Y"}, "D\rY", ""},
      {"CR, a NOP, then its LF", {"\r\xFF\xF1", "\n"}, "\r", ""},
      {"two Returns", {"\r\n\r\n"}, "\r\r", ""},
      {"CR CR LF", {"\r\r\n"}, "\r\r", ""},
      {"a LF of its own is a key", {"a\nb"}, "a\nb", ""},
      {"a NUL of its own is a key", {nul + "x"}, nul + "x", ""},
      {"the answers to the offers are dropped", {iac(kTelnetDo, kTelnetEcho) + iac(kTelnetDo, kTelnetSga)}, "", ""},
      {"answers among keys", {"AT" + iac(kTelnetDo, kTelnetEcho) + "A\r" + nul}, "ATA\r", ""},
      {"the client offers to suppress go-ahead", {iac(kTelnetWill, kTelnetSga)}, "", iac(kTelnetDo, kTelnetSga)},
      {"the client's other offers are refused", {iac(kTelnetWill, kNaws) + iac(kTelnetWill, kTerminalType)},
       "", iac(kTelnetDont, kNaws) + iac(kTelnetDont, kTerminalType)},
      {"its requests for what is not offered too", {iac(kTelnetDo, kTelnetBinary)}, "",
       iac(kTelnetWont, kTelnetBinary)},
      {"a client that declines the offer to echo is not answered", {iac(kTelnetDont, kTelnetEcho)}, "", ""},
      {"a sub-negotiation between keys", {"x", telnet_subnegotiation(kNaws, std::string("\0\x50\0\x18", 4)), "y"},
       "xy", ""},
      {"an IAC split from its command", {"k\xFF", "\xFB", std::string(1, static_cast<char>(kNaws))}, "k",
       iac(kTelnetDont, kNaws)},
      {"a doubled IAC is the byte 255", {"\xFF\xFF"}, "\xFF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PersonPort port;
    // The offers must be out first: a DO for echo is dropped as an answer because the port has
    // already said WILL.
    person_port_open(port);
    std::string typed, reply;
    // The replies add up in one string over all reads, so a case checks the whole of what the
    // client is sent.
    for (const std::string& read : c.reads) typed += person_port_input(port, read, reply);
    EXPECT_EQ(typed, c.typed);
    EXPECT_EQ(reply, c.reply);
  }
}

TEST(PersonPort, ARefusalIsNeverAnsweredSoNothingLoops) {
  PersonPort port;
  person_port_open(port);
  std::string reply;
  // Each offer refused; the client's WONT that follows gets nothing.
  person_port_input(port, iac(kTelnetWill, kNaws), reply);
  // WONT confirms a state that is already off. Answering it could start an endless exchange of
  // refusals.
  person_port_input(port, iac(kTelnetWont, kNaws), reply);
  EXPECT_EQ(reply, iac(kTelnetDont, kNaws));
  // The echo the client agreed to and then refuses is switched off once.
  reply.clear();
  person_port_input(port, iac(kTelnetDo, kTelnetEcho), reply);
  person_port_input(port, iac(kTelnetDont, kTelnetEcho), reply);
  // The first DONT turns the agreed echo off and is answered with WONT. This repeat changes
  // nothing, so the reply still holds a single WONT.
  person_port_input(port, iac(kTelnetDont, kTelnetEcho), reply);
  EXPECT_EQ(reply, iac(kTelnetWont, kTelnetEcho));
}

TEST(PersonPort, TheModemsOutputHasItsIacDoubled) {
  EXPECT_EQ(person_port_output("RING\r\n"), "RING\r\n");
  // The literal is split because "\xFFb" would be read as one longer hex escape. The four bytes
  // become six, as both 255s are doubled.
  EXPECT_EQ(person_port_output(std::string("a\xFF" "b\xFF", 4)), std::string("a\xFF\xFF" "b\xFF\xFF", 6));
}
