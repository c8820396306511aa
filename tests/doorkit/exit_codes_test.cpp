// Tests that the exit statuses the README and the manual page give are the
// door's own set of exit codes, with the same meanings.

#include "doorkit/exit_codes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace {
std::string source_file(const std::string& name) {
  std::ifstream in(std::string(ZEMBO_SOURCE_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The rows of a table whose second column is a door exit code (1001 to
/// 1010): code -> the whole row, split into trimmed cells at sep.
std::map<int, std::vector<std::string>> exit_code_rows(const std::string& text, char sep) {
  std::map<int, std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream parts(line);
    for (std::string cell; std::getline(parts, cell, sep);) {
      std::size_t from = cell.find_first_not_of(' '), to = cell.find_last_not_of(' ');
      cells.push_back(from == std::string::npos ? "" : cell.substr(from, to - from + 1));
    }
    if (sep == '|' && !cells.empty()) cells.erase(cells.begin());  // before the first bar
    if (cells.size() < 3 || cells[1].size() != 4 || cells[1].find_first_not_of("0123456789") != std::string::npos)
      continue;
    int code = std::stoi(cells[1]);
    if (code >= 1001 && code <= 1010) rows[code] = cells;
  }
  return rows;
}

void expect_table_matches(const std::string& name, char sep) {
  SCOPED_TRACE(name);
  std::string text = source_file(name);
  ASSERT_FALSE(text.empty()) << name << " not found";
  std::map<int, std::vector<std::string>> rows = exit_code_rows(text, sep);
  EXPECT_EQ(rows.size(), std::size(kDoorExitCodes));
  for (const DoorExitMeaning& m : kDoorExitCodes) {
    SCOPED_TRACE(m.code);
    ASSERT_EQ(rows.count(m.code), 1u) << "no row for the code";
    const std::vector<std::string>& row = rows[m.code];
    EXPECT_EQ(row[0], std::to_string(door_exit_status(m.code)));
    EXPECT_EQ(row[2], m.text);
  }
}
}  // namespace

TEST(DoorExitCodes, AreTheReadmesAndTheManualsTables) {
  expect_table_matches("README.md", '|');
  expect_table_matches("doc/zembo.1", '\t');
}

TEST(DoorExitCodes, EachHasItsOwnStatusAndText) {
  std::map<int, std::string> seen;
  for (const DoorExitMeaning& m : kDoorExitCodes) {
    EXPECT_TRUE(seen.emplace(door_exit_status(m.code), std::string(m.text)).second) << m.code;
    EXPECT_EQ(door_exit_text(m.code), m.text);
    EXPECT_GT(door_exit_status(m.code), 1);
  }
  EXPECT_EQ(door_exit_status(kExitCarrierLost), 233);
  EXPECT_EQ(door_exit_status(kExitSysopHungUp), 242);
  EXPECT_EQ(door_exit_text(1004), "");
  EXPECT_EQ(door_exit_text(0), "");
  EXPECT_THAT(door_exit_text(kExitExitInfoFailed), ::testing::HasSubstr("EXITINFO.BBS"));
}
