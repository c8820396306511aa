// Tests of the simulated line's RFC 2217 server.

#include "sim/comport_server.h"

#include "sim/sim_test.h"

namespace {

// Acts as a Telnet client of the simulated line's RFC 2217 server and compares its answers byte
// for byte. Bytes from the client go in through comport_server_input, which returns the direct
// answers, while comport_server_output hands over what the line itself has for the client:
// modem-state notices and the modem's data. connect_client brings both to a quiet, agreed state
// and uses up the first notice, so a test that calls it sees just what it causes. The caller is
// unscripted there, and his data is what the test types.
class ComPortServerTest : public SimTest {
 protected:
  // Kept across calls of connect_client within a test, so comport_server_open has to start it over
  // for the first notice to come again.
  ComPortServer server;

  /// A client that agreed to everything offered.
  void connect_client(SimConfig config = {}) {
    // A scripted caller would add keys of his own to the output that the tests compare exactly.
    config.caller_scripted = false;
    start_connected(config);
    comport_server_open(server);
    std::string agreed = telnet_option(kTelnetDo, kTelnetBinary) + telnet_option(kTelnetWill, kTelnetBinary) +
                         telnet_option(kTelnetWill, kTelnetComPort);
    // These agree to options the server has itself put forward, so they get no answer; answering
    // an agreement could go round for ever.
    EXPECT_EQ(comport_server_input(server, world, agreed), "");
    // The first notice gives the lines as they stand, with no change bits set.
    EXPECT_EQ(comport_server_output(server, world),
              comport_command(kComPortNotifyModemstate + kComPortServerOffset,
                              std::uint8_t{kModemCarrier | kModemDsr | kModemCts}));
  }
  std::string client_sends(std::string_view bytes) { return comport_server_input(server, world, bytes); }
  std::string reply(std::uint8_t command, std::string_view value) {
    // RFC 2217 numbers a server's commands 100 above the client's: the modem-state notice, 7 from
    // a client, is 107 (0x6b) from the server. The sum is an int, so it is cast back to a byte.
    return comport_command(static_cast<std::uint8_t>(command + kComPortServerOffset), value);
  }
  // One-byte values take this form. A plain 0 lands here too, as converting it to an integer type
  // ranks above building a string_view from a null pointer.
  std::string reply(std::uint8_t command, std::uint8_t value) {
    return comport_command(static_cast<std::uint8_t>(command + kComPortServerOffset), value);
  }
};

}  // namespace

TEST_F(ComPortServerTest, OffersItsOptionsAndRefusesOthers) {
  std::string greeting = comport_server_open(server);
  EXPECT_EQ(greeting, telnet_option(kTelnetWill, kTelnetBinary) + telnet_option(kTelnetDo, kTelnetBinary) +
                          telnet_option(kTelnetWill, kTelnetSga) + telnet_option(kTelnetDo, kTelnetSga) +
                          telnet_option(kTelnetDo, kTelnetComPort));
  start_connected();
  EXPECT_EQ(client_sends(telnet_option(kTelnetDo, kTelnetEcho)), telnet_option(kTelnetWont, kTelnetEcho));
  // The greeting asked the client to use the option; a client that asks the server in turn is told
  // yes.
  EXPECT_EQ(client_sends(telnet_option(kTelnetDo, kTelnetComPort)), telnet_option(kTelnetWill, kTelnetComPort));
  // The head of the first notice: IAC, SB, option 44 (0x2c) and command 107 (0x6b). The rest holds
  // the state and the closing pair, left out of this comparison.
  EXPECT_EQ(comport_server_output(server, world).substr(0, 4), std::string("\xff\xfa\x2c\x6b"));
}

TEST_F(ComPortServerTest, AnswersEveryCommandWithTheValueInForce) {
  struct Case {
    std::string sent;
    std::string answer;
  };
  // The order matters, as the cases share one connection and a query answers with what an earlier
  // case set. Baud rate 0 is a query and gives back the 2400 set just before; the flow query
  // likewise gives back hardware flow. Data size 0 and parity 0 come before any setting and show
  // the starting values, 8 and 1. Suspend and resume get no answer.
  const Case cases[] = {
      {comport_command(kComPortSetBaudrate, comport_u32(2400)), reply(kComPortSetBaudrate, comport_u32(2400))},
      {comport_command(kComPortSetBaudrate, comport_u32(0)), reply(kComPortSetBaudrate, comport_u32(2400))},
      {comport_command(kComPortSetDatasize, std::uint8_t{0}), reply(kComPortSetDatasize, 8)},
      {comport_command(kComPortSetDatasize, std::uint8_t{7}), reply(kComPortSetDatasize, 7)},
      {comport_command(kComPortSetParity, std::uint8_t{0}), reply(kComPortSetParity, 1)},
      {comport_command(kComPortSetStopsize, std::uint8_t{2}), reply(kComPortSetStopsize, 2)},
      {comport_command(kComPortSetControl, kControlFlowHardware), reply(kComPortSetControl, kControlFlowHardware)},
      {comport_command(kComPortSetControl, kControlFlowQuery), reply(kComPortSetControl, kControlFlowHardware)},
      {comport_command(kComPortSetControl, kControlFlowXonXoff), reply(kComPortSetControl, kControlFlowXonXoff)},
      {comport_command(kComPortSetControl, kControlRtsOff), reply(kComPortSetControl, kControlRtsOff)},
      {comport_command(kComPortSetControl, kControlDtrQuery), reply(kComPortSetControl, kControlDtrOn)},
      {comport_command(kComPortSetModemstateMask, std::uint8_t{0x80}), reply(kComPortSetModemstateMask, 0x80)},
      {comport_command(kComPortSetLinestateMask, std::uint8_t{0}), reply(kComPortSetLinestateMask, 0)},
      {comport_command(kComPortSignature, ""), reply(kComPortSignature, "ZEMBO modem simulator")},
      {comport_command(kComPortFlowSuspend, ""), ""},
      {comport_command(kComPortFlowResume, ""), ""},
  };
  connect_client();
  for (const auto& c : cases) EXPECT_EQ(client_sends(c.sent), c.answer) << testing::PrintToString(c.sent);
}

TEST_F(ComPortServerTest, DtrOffHangsUpAndTheCarrierChangeIsReportedAtOnce) {
  connect_client();
  EXPECT_EQ(client_sends(comport_command(kComPortSetControl, kControlDtrOff)),
            reply(kComPortSetControl, kControlDtrOff));
  EXPECT_FALSE(world.modems[0].dtr);
  // The carrier bit is gone and its change bit is set, and the notice comes ahead of the modem's
  // own text.
  EXPECT_EQ(comport_server_output(server, world),
            reply(kComPortNotifyModemstate, std::uint8_t{kModemCarrierChanged | kModemDsr | kModemCts}) +
                verbose("NO CARRIER"));
  EXPECT_EQ(comport_server_output(server, world), "");  // nothing changed since
  EXPECT_EQ(client_sends(comport_command(kComPortSetControl, kControlDtrQuery)),
            reply(kComPortSetControl, kControlDtrOff));
  // Asking for the state gives it without the change bit, which the notice above has already
  // reported.
  EXPECT_EQ(client_sends(comport_command(kComPortNotifyModemstate, "")),
            reply(kComPortNotifyModemstate, std::uint8_t{kModemDsr | kModemCts}));
}

TEST_F(ComPortServerTest, AMaskWithTheStateBitOrTheChangeBitLetsTheCarrierThrough) {
  struct Case {
    std::uint8_t mask;
    bool reported;
  };
  // When the carrier falls, its state bit is 0 and only the change bit is set in the notice. A
  // mask that names either bit must still let it through, while a mask for CTS alone or for
  // nothing holds it back.
  const Case cases[] = {{0xFF, true}, {kModemCarrier, true}, {kModemCarrierChanged, true}, {kModemCts, false}, {0, false}};
  for (const auto& c : cases) {
    // A new connection per case brings the carrier back up and puts aside the mask of the case
    // before.
    connect_client();
    client_sends(comport_command(kComPortSetModemstateMask, c.mask));
    // DTR is dropped on the world directly, so no answer to a client's command gets into the
    // output.
    sim_set_dtr(world, SimSide::Bbs, false);
    std::string out = comport_server_output(server, world);
    // Looks for the head of a notice rather than for any output, since NO CARRIER arrives as data
    // whatever the mask is.
    bool reported = out.find(std::string("\xff\xfa\x2c\x6b")) != std::string::npos;
    EXPECT_EQ(reported, c.reported) << "mask " << int(c.mask);
  }
}

TEST_F(ComPortServerTest, IacBytesPassBothWaysWhereverTheReadsSplit) {
  connect_client();
  // The literal is split before b because a hex escape takes in every hex digit that follows, and
  // b is one.
  std::string from_door = "a\xff\xff" "b" + comport_command(kComPortSetControl, kControlRtsOn) + "\xff\xff";
  std::string answers;
  // One byte per call puts a break inside both doubled IACs and inside the command, so the server
  // must keep its place between reads.
  for (char c : from_door) answers += client_sends(std::string_view(&c, 1));
  EXPECT_EQ(answers, reply(kComPortSetControl, kControlRtsOn));
  // Each doubled IAC reaches the caller as one byte, and the command between them leaves no trace
  // in his data.
  EXPECT_EQ(caller_sees(), "a\xff" "b\xff");

  caller_types("\xff\x01\xff");
  // Towards the client the doubling is put back, so the caller's three bytes become five.
  EXPECT_EQ(comport_server_output(server, world), "\xff\xff\x01\xff\xff");
}

TEST_F(ComPortServerTest, PurgeOfTheReceiveBufferThrowsAwayWhatWaitsForTheClient) {
  connect_client();
  caller_types("typed ahead");
  // The buffers are named from the client's side: purging transmit leaves what the caller typed
  // waiting, and the next read still finds it.
  EXPECT_EQ(client_sends(comport_command(kComPortPurgeData, kPurgeTransmit)), reply(kComPortPurgeData, kPurgeTransmit));
  EXPECT_EQ(comport_server_output(server, world), "typed ahead");
  caller_types("typed ahead again");
  // Purging receive drops the bytes on their way to the client, so the read after it is empty.
  EXPECT_EQ(client_sends(comport_command(kComPortPurgeData, kPurgeReceive)), reply(kComPortPurgeData, kPurgeReceive));
  EXPECT_EQ(comport_server_output(server, world), "");
}
