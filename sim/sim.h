// The simulated modem line: a Hayes modem on the BBS side, a phone exchange,
// and the caller (his modem and either a scripted person or someone outside
// who drives his modem's terminal side). The world is a plain state machine:
// it is fed bytes and line changes, moved to a given time, and tells when its
// next event is due, so a virtual clock or the real one can drive it.
// Time is in milliseconds on the driver's clock; nothing here reads a clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::uint64_t kSimNever = UINT64_MAX;

/// The two modems of the world: the BBS's, whose terminal side is the door's
/// serial line, and the caller's.
enum class SimSide : std::uint8_t { Bbs = 0, Caller = 1 };

/// What the scripted caller does, step by step.
enum class SimStepKind : std::uint8_t {
  Wait,    ///< until text has appeared on his screen since the last wait
  Type,    ///< text, one key every key gap
  Pause,   ///< ms
  Answer,  ///< wait for "RING", pause ms, type "ATA" and CR
  HangUp,  ///< puts his phone down (his modem goes on hook)
};

struct SimStep {
  SimStepKind kind = SimStepKind::Wait;
  std::string text;
  std::uint32_t ms = 0;
};

/// Everything a world is built from. Faults are off by default.
struct SimConfig {
  std::string bbs_number = "5550100";     ///< digits the caller could dial
  std::string caller_number = "7361234";  ///< digits the door dials back
  std::uint32_t connect_rate = 14400;     ///< shown in CONNECT
  std::uint32_t dial_ms = 2000;           ///< dial tone and dialling, before the far end rings
  std::uint32_t connect_delay_ms = 3000;  ///< handshake between answer and CONNECT
  std::uint32_t ring_period_ms = 6000;    ///< one RING every period
  std::uint32_t ring_on_ms = 2000;        ///< ring indicator raised for this long per ring
  /// The door starts with its caller on line: both modems on line, carrier up.
  bool start_connected = true;

  /// The caller's terminal is scripted; otherwise something outside takes
  /// his modem's output and types for him (sim_dte_take / sim_dte_send).
  bool caller_scripted = true;
  std::vector<SimStep> script;
  std::uint32_t key_gap_ms = 150;

  bool bbs_ignores_dtr = false;  ///< the BBS modem acts as &D0 whatever it is told
  bool bbs_quiet = false;        ///< the BBS modem starts with Q1: no result codes, a hang-up in silence
  bool caller_busy = false;      ///< the caller's line is always busy
  bool caller_no_answer = false; ///< he never answers a RING
  bool no_dialtone = false;      ///< the BBS line has no dial tone
  std::uint64_t drop_at_ms = kSimNever;  ///< the line breaks at this time
  std::string drop_on_text;      ///< the line breaks once the caller's screen shows this
  std::uint32_t noise_every_ms = 0;  ///< a noise byte reaches the BBS side this often while on line
  std::uint32_t noise_seed = 1;
  bool trace = false;  ///< keep a log of line events (sim_take_log)
  bool keep_screen = false;  ///< keep all the caller's screen has shown (SimPerson::seen)
};

/// Modem operating states.
enum class SimMode : std::uint8_t {
  OnHook,     ///< command mode, line idle
  OffHook,    ///< command mode, line taken (ATH1), no call
  Dialing,    ///< ATD: dialling and waiting for the far end
  Answering,  ///< ATA: handshaking with a caller
  Online,     ///< data mode
  Escaped,    ///< command mode with the call kept ("+++" or &D1)
};

constexpr int kSimRegisters = 38;

/// Command-mode settings (the modem's profile).
struct SimSettings {
  bool echo = true;     // E
  bool verbose = true;  // V
  bool quiet = false;   // Q
  int x_level = 4;      // X
  int dcd_mode = 1;     // &C
  int dtr_mode = 2;     // &D
  std::uint8_t s[kSimRegisters] = {};
};

struct SimModem {
  SimSettings set;
  SimSettings profile;  ///< the stored profile: &W writes it, ATZ and &D3 restore it (factory at first)
  SimMode mode = SimMode::OnHook;
  bool dtr = true;
  bool carrier = false;
  bool ignores_dtr = false;
  std::uint32_t rate = 0;
  std::uint64_t ring_until = 0;  ///< ring indicator raised before this time
  std::string to_dte;            ///< bytes waiting for the terminal side

  // Command line being typed: "AT" seen, then its text up to CR.
  bool a_seen = false;
  bool in_command = false;
  bool overflow = false;
  std::string line;
  std::string last_line;  ///< for A/

  // Escape detection in data mode.
  std::uint64_t last_data_at = 0;
  std::uint64_t last_plus_at = 0;
  int plus_count = 0;
  std::uint64_t escape_at = kSimNever;

  std::uint64_t give_up_at = kSimNever;  ///< S7: no connection by then
  std::uint64_t hang_up_at = kSimNever;  ///< carrier lost: S10 later it hangs up
};

enum class SimCallState : std::uint8_t { None, Dialing, Dead, Ringing, Handshake, Up };

/// The exchange's one call (two modems make at most one).
struct SimCall {
  SimCallState state = SimCallState::None;
  SimSide from = SimSide::Bbs;
  SimSide to = SimSide::Caller;
  std::uint64_t next_at = kSimNever;  ///< dialling done, next ring, or handshake done
  std::string number;                 ///< the digits dialled
};

/// The scripted caller.
struct SimPerson {
  std::vector<SimStep> steps;
  std::size_t at = 0;        ///< current step
  std::string screen;        ///< what he has seen since the last matched wait
  std::string seen;          ///< everything his screen has shown, when config.keep_screen
  std::size_t typed = 0;     ///< keys of the current Type step already typed
  std::uint64_t next_at = kSimNever;
};

struct SimWorld {
  SimConfig config;
  std::uint64_t now = 0;
  SimModem modems[2];
  SimCall call;
  SimPerson person;
  std::string drop_watch;   ///< the tail of the caller's screen, for drop_on_text
  std::uint64_t drop_at = kSimNever;
  std::uint64_t noise_at = kSimNever;
  std::uint32_t noise_state = 1;
  bool settling = false;
  std::string log;
};

/// Builds a world at time now_ms. With start_connected both modems are on
/// line with carrier, as when the BBS has just handed the caller to the door.
void sim_init(SimWorld& world, const SimConfig& config, std::uint64_t now_ms = 0);

/// Bytes from the terminal side of a modem (the door's output for Bbs),
/// taken at the world's time: a driver moves the world to its clock's time
/// with sim_advance before it feeds bytes or changes DTR.
void sim_dte_send(SimWorld& world, SimSide side, std::string_view bytes);
/// Takes the bytes the modem has for its terminal side (empty when none).
std::string sim_dte_take(SimWorld& world, SimSide side);
/// Raises or lowers the terminal's DTR line.
void sim_set_dtr(SimWorld& world, SimSide side, bool raised);
/// Carrier detect as the terminal side sees it (after &C).
bool sim_dcd(const SimWorld& world, SimSide side);

/// The modem's status lines as the terminal side sees them.
struct SimLines {
  bool dcd = false;
  bool ring = false;
  bool dsr = true;
  bool cts = true;
};
SimLines sim_lines(const SimWorld& world, SimSide side);

/// Moves the world to now_ms (never back), serving every event on the way.
void sim_advance(SimWorld& world, std::uint64_t now_ms);
/// When the next event is due: later than the world's time, or kSimNever.
std::uint64_t sim_next_event(const SimWorld& world);

/// The world's line events since the last call ("1234 bbs: RING" lines),
/// when config.trace is set.
std::string sim_take_log(SimWorld& world);
/// True once the scripted caller has done every step.
bool sim_script_done(const SimWorld& world);

/// The caller a demonstration needs: each menu key typed when the door asks
/// (the first at "Choice: ", each next one at "? "), "ATA" answer_delay_ms
/// after the RING, and his name at the name prompt.
std::vector<SimStep> sim_default_script(std::string_view menu_keys, std::string_view name,
                                        std::uint32_t answer_delay_ms);
/// Reads a script, one step a line: "wait TEXT", "type TEXT", "pause MS",
/// "answer MS", "hangup"; blank lines and lines starting with # are skipped.
/// TEXT takes the escapes \r \n \t \\ and \xHH. On a bad line returns false
/// and sets error to its number and what is wrong.
bool sim_parse_script(std::string_view text, std::vector<SimStep>& steps, std::string& error);
