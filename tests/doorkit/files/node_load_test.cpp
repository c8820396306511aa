// Many nodes at once on one board directory, on the real machine: doors
// appending to ZEMBO.VAL and rewriting their own drop files side by side,
// nodes racing to create the log, and an append killed at random moments.
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "child_process.h"
#include "door_test.h"
#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/session.h"
#include "machine/files.h"
#include "temp_dir.h"
#include "tools/board.h"

namespace {
constexpr int kNodes = 16;

/// Starts one child per node, all held at a gate until every one is forked,
/// so that they truly start together. Returns their exit statuses.
template <typename Body>
std::vector<int> run_nodes_together(int nodes, Body body) {
  int gate[2];
  if (pipe(gate) != 0) return {};
  std::vector<pid_t> pids;
  for (int node = 0; node < nodes; ++node) {
    pids.push_back(fork_linux_child([&] {
      close(gate[1]);
      char byte;
      if (read(gate[0], &byte, 1) < 0) return 98;  // the parent's close opens it
      return body(node);
    }));
  }
  close(gate[0]);
  close(gate[1]);
  std::vector<int> statuses;
  for (pid_t pid : pids) statuses.push_back(wait_child(pid));
  return statuses;
}

/// The log's lines; a last piece without its CR LF comes back as "<partial>".
std::vector<std::string> log_lines(const std::string& data) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back("<partial>");
      break;
    }
    lines.push_back(data.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::string log_line(int node, int i) {
  return "NODE " + std::to_string(node) + " CALLER " + std::to_string(i) + ", 555-01" + std::to_string(10 + node);
}

std::string door_sys_for(int node) {
  return board_text(board_door_sys_lines(
      {.node_number = static_cast<std::uint8_t>(node + 1), .user_name = "CALLER " + std::to_string(node)}));
}
}  // namespace

using NodeLoadTest = DoorTest;

TEST_F(NodeLoadTest, SixteenDoorsAppendAndRewriteAtOnceAndLoseNoLine) {
  constexpr int kRounds = 60;
  TempDir board;
  for (int node = 0; node < kNodes; ++node) board.write("N" + std::to_string(node) + "DOOR.SYS", door_sys_for(node));
  std::string log = board.file("ZEMBO.VAL");

  std::vector<int> statuses = run_nodes_together(kNodes, [&](int node) {
    door_init_defaults();
    open_drop_file(board.file("N" + std::to_string(node) + "DOOR.SYS"));
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) {
      door.security_level = static_cast<std::uint16_t>(100 + i);
      failures += !write_drop_file();
      failures += !append_line_to_file(log, log_line(node, i));
    }
    return failures;
  });
  EXPECT_EQ(statuses, std::vector<int>(kNodes, 0));

  std::vector<std::string> lines = log_lines(board.read("ZEMBO.VAL"));
  std::multiset<std::string> got(lines.begin(), lines.end()), want;
  for (int node = 0; node < kNodes; ++node)
    for (int i = 0; i < kRounds; ++i) want.insert(log_line(node, i));
  EXPECT_EQ(got, want);

  for (int node = 0; node < kNodes; ++node) {
    SCOPED_TRACE(node);
    reset_process_state();
    ASSERT_TRUE(open_drop_file(board.file("N" + std::to_string(node) + "DOOR.SYS")));
    EXPECT_EQ(door.user_name, "CALLER " + std::to_string(node));
    EXPECT_EQ(door.security_level, 100 + kRounds - 1);
  }
  std::vector<std::string> names;
  files_list_directory(board.path, &names);
  EXPECT_EQ(names.size(), kNodes + 1u) << "a temporary file was left behind";
  std::printf("%d nodes: %zu log lines appended at once, none lost or torn\n", kNodes, lines.size());
}

// The log may not exist yet when several nodes verify a caller at the same
// moment: the one that creates it must not cut the line another has just
// written.
TEST_F(NodeLoadTest, NodesRacingToCreateTheLogKeepEveryLine) {
  constexpr int kRaces = 4;
  TempDir board;
  std::string log = board.file("ZEMBO.VAL");
  for (int race = 0; race < kRaces; ++race) {
    std::remove(log.c_str());
    std::vector<int> statuses =
        run_nodes_together(kNodes, [&](int node) { return append_line_to_file(log, log_line(node, race)) ? 0 : 1; });
    ASSERT_EQ(statuses, std::vector<int>(kNodes, 0));
    std::vector<std::string> lines = log_lines(board.read("ZEMBO.VAL"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kNodes)) << "race " << race;
  }
}

TEST_F(NodeLoadTest, AnAppendKilledAtAnyMomentLeavesOnlyWholeLines) {
  constexpr int kRuns = 200;
  constexpr int kLines = 20;
  constexpr unsigned kSeed = 19931231;
  TempDir board;
  std::string log = board.file("ZEMBO.VAL");
  auto child = [&] {
    for (int i = 0; i < kLines; ++i)
      if (!append_line_to_file(log, log_line(0, i))) return 1;
    return 0;
  };
  long window_us = child_run_micros(child);
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<long> moment(0, window_us);
  int killed = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::remove(log.c_str());
    long delay_us = moment(random);
    killed += kill_child_after(child, delay_us);
    std::vector<std::string> lines = log_lines(board.read("ZEMBO.VAL"));
    ASSERT_LE(lines.size(), static_cast<std::size_t>(kLines));
    for (std::size_t i = 0; i < lines.size(); ++i)
      ASSERT_EQ(lines[i], log_line(0, static_cast<int>(i)))
          << "run " << run << " (seed " << kSeed << "), killed after " << delay_us << " us";
  }
  std::printf("ZEMBO.VAL: %d appends killed in a %ld us window, no partial line\n", killed, window_us);
}
