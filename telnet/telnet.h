// Telnet framing with the Com Port Control option: an incremental decoder that
// splits a byte stream into data, option commands and sub-negotiations, and
// encoders for the same. Both ends of a networked serial port use it: the
// door's client and the simulated line's server. It keeps no state of its own
// beyond the records the caller holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Telnet command bytes.
constexpr std::uint8_t kTelnetSe = 240;
constexpr std::uint8_t kTelnetNop = 241;
constexpr std::uint8_t kTelnetSb = 250;
constexpr std::uint8_t kTelnetWill = 251;
constexpr std::uint8_t kTelnetWont = 252;
constexpr std::uint8_t kTelnetDo = 253;
constexpr std::uint8_t kTelnetDont = 254;
constexpr std::uint8_t kTelnetIac = 255;

// Telnet options.
constexpr std::uint8_t kTelnetBinary = 0;
constexpr std::uint8_t kTelnetEcho = 1;
constexpr std::uint8_t kTelnetSga = 3;
constexpr std::uint8_t kTelnetComPort = 44;

/// Longest sub-negotiation payload kept; the rest of a longer one is dropped
/// (and the event marked truncated) so a hostile peer cannot grow memory.
constexpr std::size_t kTelnetMaxSubnegotiation = 512;

enum class TelnetEventKind : std::uint8_t {
  Data,            ///< bytes: data, IAC doubling already undone
  Option,          ///< verb (WILL/WONT/DO/DONT) and option
  Command,         ///< verb: any other two-byte command (NOP, BRK, ...)
  Subnegotiation,  ///< option and bytes: the payload between IAC SB option and IAC SE
};

struct TelnetEvent {
  TelnetEventKind kind = TelnetEventKind::Data;
  std::uint8_t verb = 0;
  std::uint8_t option = 0;
  bool truncated = false;  ///< a sub-negotiation longer than kTelnetMaxSubnegotiation
  std::string bytes;
};

/// Where the decoder stands between two reads: a frame may end anywhere.
struct TelnetDecoder {
  std::uint8_t state = 0;
  std::uint8_t verb = 0;
  std::uint8_t option = 0;
  bool truncated = false;
  std::string sub;
};

/// Decodes input, appending events to events in stream order. Consecutive
/// data bytes of one call come as one Data event. A sub-negotiation broken by
/// an IAC followed by anything but IAC or SE is dropped and that command
/// taken as it stands. Never fails: every byte sequence decodes.
void telnet_decode(TelnetDecoder& decoder, std::string_view input, std::vector<TelnetEvent>& events);

/// Appends data to out with every IAC doubled.
void telnet_escape(std::string_view data, std::string& out);
/// IAC verb option.
std::string telnet_option(std::uint8_t verb, std::uint8_t option);
/// IAC SB option payload IAC SE, with IAC doubled inside the payload.
std::string telnet_subnegotiation(std::uint8_t option, std::string_view payload);

/// Option negotiation for one connection, loop-free: a request is sent once,
/// an answer is sent only when a state changes, and a refusal is never
/// answered. `local` is what this end does (WILL/WONT), `remote` what the peer
/// does (DO/DONT).
struct TelnetNegotiation {
  std::array<bool, 256> local_allowed{};
  std::array<bool, 256> remote_allowed{};
  std::array<bool, 256> local{};
  std::array<bool, 256> remote{};
  std::array<bool, 256> local_asked{};
  std::array<bool, 256> remote_asked{};
};

/// Asks for a change: WILL or WONT (this end), DO or DONT (the peer). Returns
/// the bytes to send (empty when the option is already in that state).
std::string telnet_request(TelnetNegotiation& n, std::uint8_t verb, std::uint8_t option);
/// Takes the peer's WILL/WONT/DO/DONT; returns the reply to send, maybe empty.
std::string telnet_reply(TelnetNegotiation& n, std::uint8_t verb, std::uint8_t option);

// Com Port Control (option 44) commands as the client sends them; the
// server answers with the same number plus kComPortServerOffset.
constexpr std::uint8_t kComPortSignature = 0;
constexpr std::uint8_t kComPortSetBaudrate = 1;
constexpr std::uint8_t kComPortSetDatasize = 2;
constexpr std::uint8_t kComPortSetParity = 3;
constexpr std::uint8_t kComPortSetStopsize = 4;
constexpr std::uint8_t kComPortSetControl = 5;
constexpr std::uint8_t kComPortNotifyLinestate = 6;
constexpr std::uint8_t kComPortNotifyModemstate = 7;
constexpr std::uint8_t kComPortFlowSuspend = 8;
constexpr std::uint8_t kComPortFlowResume = 9;
constexpr std::uint8_t kComPortSetLinestateMask = 10;
constexpr std::uint8_t kComPortSetModemstateMask = 11;
constexpr std::uint8_t kComPortPurgeData = 12;
constexpr std::uint8_t kComPortServerOffset = 100;

// SET-CONTROL values.
constexpr std::uint8_t kControlFlowQuery = 0;
constexpr std::uint8_t kControlFlowNone = 1;
constexpr std::uint8_t kControlFlowXonXoff = 2;
constexpr std::uint8_t kControlFlowHardware = 3;
constexpr std::uint8_t kControlBreakQuery = 4;
constexpr std::uint8_t kControlBreakOn = 5;
constexpr std::uint8_t kControlBreakOff = 6;
constexpr std::uint8_t kControlDtrQuery = 7;
constexpr std::uint8_t kControlDtrOn = 8;
constexpr std::uint8_t kControlDtrOff = 9;
constexpr std::uint8_t kControlRtsQuery = 10;
constexpr std::uint8_t kControlRtsOn = 11;
constexpr std::uint8_t kControlRtsOff = 12;
constexpr std::uint8_t kControlInboundQuery = 13;
constexpr std::uint8_t kControlInboundNone = 14;
constexpr std::uint8_t kControlInboundXonXoff = 15;
constexpr std::uint8_t kControlInboundHardware = 16;

// NOTIFY-MODEMSTATE bits: the line states and, below them, their changes.
constexpr std::uint8_t kModemCarrier = 0x80;
constexpr std::uint8_t kModemRing = 0x40;
constexpr std::uint8_t kModemDsr = 0x20;
constexpr std::uint8_t kModemCts = 0x10;
constexpr std::uint8_t kModemCarrierChanged = 0x08;
constexpr std::uint8_t kModemRingEnded = 0x04;
constexpr std::uint8_t kModemDsrChanged = 0x02;
constexpr std::uint8_t kModemCtsChanged = 0x01;

// PURGE-DATA values, named from the server's side of the serial line.
constexpr std::uint8_t kPurgeReceive = 1;   ///< received from the device, not yet sent to the client
constexpr std::uint8_t kPurgeTransmit = 2;  ///< from the client, not yet sent to the device
constexpr std::uint8_t kPurgeBoth = 3;

/// One Com Port Control command taken from a sub-negotiation.
struct ComPortCommand {
  std::uint8_t command = 0;
  std::string value;
};

/// IAC SB 44 command value IAC SE, value escaped.
std::string comport_command(std::uint8_t command, std::string_view value);
/// The same with a one-byte value.
std::string comport_command(std::uint8_t command, std::uint8_t value);
/// A four-byte value in network order (SET-BAUDRATE).
std::string comport_u32(std::uint32_t value);
/// Reads a four-byte network-order value; 0 when value is shorter.
std::uint32_t comport_read_u32(std::string_view value);
/// True when event is a Com Port Control sub-negotiation with a command byte;
/// fills command.
bool comport_parse(const TelnetEvent& event, ComPortCommand& command);
