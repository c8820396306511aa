// The real zembo binary's argument check.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct RunResult {
  int status = -1;
  std::string output;
};

RunResult run_zembo(const std::vector<std::string>& args, const std::string& dir, const std::string& log) {
  std::string command = "cd '" + dir + "' && ZEMBO_LOG='" + log + "' '" ZEMBO_BINARY "'";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " </dev/null 2>&1";
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 256> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe)) result.output.append(buf.data(), n);
  int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

}  // namespace

TEST(ZemboEntry, WrongArgumentCountPrintsUsageAndEndsWithOne) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("zembo-entry-" + std::to_string(getpid()));
  std::filesystem::path log = dir.string() + ".log";
  std::filesystem::create_directories(dir);
  std::filesystem::remove(log);
  // --help and --version answer only alone; beside a drop file they are
  // one argument too many or a drop file's name, never an answer.
  const std::vector<std::vector<std::string>> runs = {
      {}, {"DOOR.SYS"}, {"a"}, {"-h"}, {"DOOR.SYS", "zembo.cfg", "extra"}, {"--help", "DOOR.SYS", "zembo.cfg"},
      {"--version", "--help", "x"}};
  for (const auto& args : runs) {
    RunResult r = run_zembo(args, dir.string(), log.string());
    EXPECT_EQ(r.status, 1) << args.size() << " arguments";
    EXPECT_EQ(r.output, "Usage: ZEMBO dropfile configfile\r\n") << args.size() << " arguments";
  }
  // No file was read or made.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
  // Each run left its record, which names the count it was given.
  std::ifstream in(log);
  std::string line;
  for (const auto& args : runs) {
    ASSERT_TRUE(std::getline(in, line)) << args.size() << " arguments";
    EXPECT_NE(line.find(" status=1 "), std::string::npos) << line;
    EXPECT_NE(line.find(" outcome=start-failed "), std::string::npos) << line;
    EXPECT_NE(line.find(", given " + std::to_string(args.size()) + " arguments\""), std::string::npos) << line;
  }
  EXPECT_FALSE(std::getline(in, line)) << line;
  in.close();
  std::filesystem::remove(log);
}
