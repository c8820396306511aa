// A caller who sends anything at any moment: random bytes through the whole
// dialogue (8-bit, control characters, IAC, ESC sequences), a flood during
// the colons, noise on the line. Whatever he does, the door ends in one of
// its own ways, its files stay whole, and nothing he typed reaches the modem
// as a command: between the hang-up and the reconnection the modem is sent
// only the configured commands and the screened number.
#include <random>

#include "callback_fixture.h"
#include "doorkit/dropfiles/dropfile.h"

namespace {

bool is_screened_number(std::string_view s) {
  if (s.size() != 12) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i == 3 || i == 7 ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

/// text is made only of whole pieces, each an exact command or the dial
/// string of a screened exchange and line (ATDT, EEE-NNNN, CR).
bool only_modem_commands(std::string_view text) {
  while (!text.empty()) {
    if (text.starts_with("ATZ\r")) {
      text.remove_prefix(4);
    } else if (text.starts_with("ATH0\r")) {
      text.remove_prefix(5);
    } else if (text.starts_with("ATDT") && text.size() >= 13 && text[12] == '\r' &&
               is_screened_number(std::string("000-") + std::string(text.substr(4, 8)))) {
      text.remove_prefix(13);
    } else {
      return false;
    }
  }
  return true;
}

/// Every line is "John Smith, " and a screened number, ended by CR LF.
bool whole_log_lines(std::string_view log) {
  if (log.empty()) return false;
  while (!log.empty()) {
    std::size_t end = log.find("\r\n");
    if (end == std::string_view::npos) return false;
    std::string_view line = log.substr(0, end);
    if (!line.starts_with("John Smith, ") || !is_screened_number(line.substr(12))) return false;
    log.remove_prefix(end + 2);
  }
  return true;
}

std::string random_bytes(std::mt19937& rng, std::size_t n) {
  static const std::uint8_t kFavourites[] = {0xFF, 0x1B, 0x0D, 0x0A, 0x08, 0x00, 0x03, 0x7F, 0xFE, '+'};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t r = rng();
    out.push_back(static_cast<char>(r % 3 == 0 ? kFavourites[(r >> 8) % sizeof kFavourites] : (r >> 8) & 0xFF));
  }
  return out;
}

}  // namespace

using HostileCaller = CallbackTest;

TEST_F(HostileCaller, NeverDerailsTheDoor) {
  constexpr int kRuns = 40;
  int endings[256] = {};
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("seed " + std::to_string(run));
    reset_process_state();
    start_clock_at(10);
    modem_link_detach(modem_);
    modem_ = ModemLink{};
    std::filesystem::remove(board_.file("ZEMBO.VAL"));
    board_has_door_sys();
    board_has_config();
    std::mt19937 rng(static_cast<std::uint32_t>(run));

    std::vector<SimStep> script = cooperative_caller();
    // ESC sequences and 8-bit bytes at the name prompt, before the name.
    for (std::size_t i = 0; i < script.size(); ++i) {
      if (script[i].kind == SimStepKind::Wait && script[i].text.find("NAME") != std::string::npos) {
        script.insert(script.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      SimStep{SimStepKind::Type, "\x1b[A\x1b[2J\x1bO\xff\xfe\x80\x9b", 0});
        break;
      }
    }
    SimConfig sim;
    sim.noise_every_ms = 2000 + rng() % 5000;
    sim.noise_seed = rng();
    caller_on_modem(script, sim);
    // Bursts at random moments over the first two minutes, and a flood
    // about when the colons run.
    for (int burst = 0; burst < 30; ++burst)
      vline_push_at(0, rng() % 120000, random_bytes(rng, 1 + rng() % 24));
    vline_push_at(0, 30000 + rng() % 15000, random_bytes(rng, 2000));

    int status = run_door();
    ASSERT_TRUE(status == 0 || status == 233 || status == 241) << "ended with " << status;
    ++endings[status];

    // The drop file is whole: 52 lines, and it reads back.
    std::string text = drop_file_text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 52);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    std::string level = drop_file_line(15);
    EXPECT_TRUE(level == "5" || level == "10" || level == "20") << level;
    // The log holds whole lines only, each the record's name and a screened number.
    if (validation_log_exists()) {
      EXPECT_TRUE(whole_log_lines(validation_log())) << validation_log();
    }
    // From the hang-up to the reconnection the modem gets commands only: the
    // configured ones and the dial string of a screened number.
    if (modem_.carrier_down_at.empty()) continue;
    std::uint64_t from = modem_.carrier_down_at.front();
    std::uint64_t until = kNever;
    for (std::uint64_t up : modem_.carrier_up_at)
      if (up > from) {
        until = up;
        break;
      }
    std::string commands;
    for (const ModemBytes& b : modem_.sent)
      if (b.at_ms > from && b.at_ms < until) commands += b.bytes;
    EXPECT_TRUE(only_modem_commands(commands)) << commands;
  }
  std::printf("hostile caller: %d runs; status 0: %d, 233: %d, 241: %d\n", kRuns, endings[0], endings[233],
              endings[241]);
}

TEST(HostileCallerChecks, TellCommandsAndLogLinesFromAnythingElse) {
  EXPECT_TRUE(only_modem_commands("ATZ\rATH0\rATDT736-1234\r"));
  EXPECT_TRUE(only_modem_commands(""));
  for (std::string_view bad : {"ATZ\rx", "ATDT736-12\r", "ATDT736-1234;\r", "ATZ\rATDT7+6-1234\r", "ATH0"})
    EXPECT_FALSE(only_modem_commands(bad)) << bad;
  EXPECT_TRUE(whole_log_lines("John Smith, 416-736-1234\r\n"));
  for (std::string_view bad : {"", "John Smith, 416-736-1234", "John Smith, Illegal\r\n", "John Smith, 416-736-123\r\n"})
    EXPECT_FALSE(whole_log_lines(bad)) << bad;
}
