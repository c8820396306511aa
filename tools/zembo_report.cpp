// zembo-report: the night's calls at a glance. Reads the door's call records
// from the files named (ZEMBO_LOG files, rotated and gzip'd ones too, or
// system-log files), from standard input, or at a terminal from the file
// ZEMBO_LOG names, and prints one screen of what happened (tools/report.h),
// or the records one by one as CSV or JSON lines. The manual:
// doc/zembo-report.1.
//
// Exit status: 0 after a report; 1 when a file could not be read (the
// report of the others is printed all the same); 2 for a wrong command line.
// ZEMBO_TEST_NOW, for the tests only, names the moment taken as now.

#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "machine/linux/terminal/charset.h"
#include "tools/call_log.h"
#include "tools/report.h"

namespace {

constexpr const char* kUsage =
    "usage: zembo-report [OPTION]... [FILE]...\n"
    "The door's call records at a glance: from ZEMBO_LOG files (gzip'd or not),\n"
    "system-log files, or standard input (journalctl -t zembo | zembo-report).\n"
    "\n"
    "  --since WHEN    records from WHEN on: today, yesterday, 2026-12-22,\n"
    "                  \"2026-12-22 06:00\"\n"
    "  --until WHEN    records before WHEN (a date: to the end of that day)\n"
    "  --node N        the records of node N only\n"
    "  --outcome NAME  the calls with that outcome only (verified, wrong-name, ...)\n"
    "  --csv           one CSV line per record, for spreadsheets\n"
    "  --json          one JSON object per line for each record, for scripts\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Without FILE: standard input, or at a terminal the file ZEMBO_LOG names.\n";

void say(const std::string& text) { std::fprintf(stderr, "zembo-report: %s\n", text.c_str()); }

int wrong(const std::string& text) {
  say(text);
  std::fprintf(stderr, "Try 'zembo-report --help'.\n");
  return 2;
}

// One of the screen's sizes: the environment's variable if it holds a
// positive number (at most most), else the terminal's own, else otherwise.
int screen_size(const char* variable, long most, unsigned short winsize::*field, int otherwise) {
  if (const char* text = std::getenv(variable)) {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*text && !*end && n > 0) return static_cast<int>(std::min(n, most));
  }
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.*field > 0) return ws.*field;
  return otherwise;
}

// The screen's width: COLUMNS, else the terminal's own, else 80.
int screen_columns() { return screen_size("COLUMNS", 1000L, &winsize::ws_col, 80); }

// The screen's height: LINES, else the terminal's own; 0 (no limit) when
// the report goes to a pipe or a file.
int screen_rows() { return screen_size("LINES", 10000L, &winsize::ws_row, 0); }

std::int64_t now_moment() {
  const char* fixed = std::getenv("ZEMBO_TEST_NOW");
  std::int64_t when = 0;
  std::size_t used = 0;
  if (fixed && call_log_parse_time(fixed, 0, &when, &used)) return when;
  return static_cast<std::int64_t>(std::time(nullptr));
}

bool write_all(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// What the command line asks for.
enum class Format { Screen, Csv, Json };
struct Command {
  ReportOptions options;
  Format format = Format::Screen;
  std::vector<std::string> files;
};

// Where parsing leaves off: go on and run, or end now with status.
constexpr int kRun = -1;

// Takes one option with its value into command; kRun, or the status to end
// with (its message said).
int take_option(const std::string& name, const std::string& value, Command* command) {
  ReportOptions& options = command->options;
  if (name == "--help" || name == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  } else if (name == "--version") {
    std::printf("zembo-report %s\n", ZEMBO_VERSION);
    return 0;
  } else if (name == "--csv") {
    command->format = Format::Csv;
  } else if (name == "--json") {
    command->format = Format::Json;
  } else if (name == "--since" || name == "--until") {
    bool until = name == "--until";
    std::int64_t when = 0;
    if (!report_parse_when(value, options.now, until, &when))
      return wrong(name + " " + value + ": not a date (today, yesterday, 2026-12-22 or \"2026-12-22 06:00\")");
    (until ? options.until : options.since) = when;
    (until ? options.until_set : options.since_set) = true;
  } else if (name == "--node") {
    char* end = nullptr;
    long node = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end || node < 0 || node > 65535) return wrong("--node " + value + ": not a node number");
    options.node = node;
  } else if (name == "--outcome") {
    if (!report_known_outcome(value) || value.empty())
      return wrong("--outcome " + value + ": the door writes none such (" + report_outcome_names() + ")");
    options.outcome = value;
  } else {
    return wrong("unknown option " + name);
  }
  return kRun;
}

// Reads the command line into command, in order; kRun, or the status to end
// with (--help, --version, or a wrong command line, its message said).
int parse_command_line(int argc, char** argv, Command* command) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
      command->files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg, value;
    bool has_value = false;
    if (std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    bool wants_value = name == "--since" || name == "--until" || name == "--node" || name == "--outcome";
    if (wants_value && !has_value) {
      if (i + 1 >= argc) return wrong(name + " wants a value");
      value = argv[++i];
    } else if (!wants_value && has_value) {
      return wrong(name + " takes no value");
    }
    if (int status = take_option(name, value, command); status != kRun) return status;
  }
  const ReportOptions& options = command->options;
  if (options.since_set && options.until_set && options.until <= options.since)
    return wrong("--until comes before --since: the period is empty");
  return kRun;
}

// With no file named: standard input, or at a terminal the file ZEMBO_LOG
// names. False (its message said) when there is neither.
bool choose_default_file(std::vector<std::string>* files) {
  const char* log = std::getenv("ZEMBO_LOG");
  std::string setting = log ? log : "";
  if (!isatty(STDIN_FILENO)) files->push_back("-");
  else if (!setting.empty() && setting != "syslog" && setting != "none") files->push_back(setting);
  else
    return false;
  return true;
}

// Reads every file into log; 1 when one could not be read (each said), else 0.
int read_files(const std::vector<std::string>& files, std::int64_t now, CallLog* log) {
  int status = 0;
  for (const std::string& file : files) {
    std::string error;
    if (!call_log_read_file(log, file, now, &error)) {
      say((file == "-" ? std::string("standard input") : file) + ": " + error);
      status = 1;
    }
  }
  return status;
}

// Reads the logs and prints the report; the exit status.
int run(Command* command) {
  ReportOptions& options = command->options;
  if (command->files.empty() && !choose_default_file(&command->files))
    return wrong("no log to read: name a file, or send the system log's records to standard input "
                 "(journalctl -t zembo | zembo-report)");
  CallLog log;
  int status = read_files(command->files, options.now, &log);

  GlyphTable glyphs;
  glyph_table_build(&glyphs, locale_codeset(), charset_wants_cp437());
  options.glyphs = &glyphs;
  options.columns = screen_columns();
  options.rows = screen_rows();
  Format format = command->format;
  std::string out = format == Format::Csv    ? report_csv(log, options)
                    : format == Format::Json ? report_json(log, options)
                                             : report_screen(log, options);
  if (!write_all(out)) {
    say("standard output: cannot be written");
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  Command command;
  command.options.now = now_moment();
  if (int status = parse_command_line(argc, argv, &command); status != kRun) return status;
  return run(&command);
}
