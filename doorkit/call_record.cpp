// The record of a call: its fields in fixed room, the line composed from
// them at the end, and its delivery where ZEMBO_LOG says.

#include "doorkit/call_record.h"

#include "doorkit/exit_codes.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/record_format.h"
#include "doorkit/session.h"
#include "doorkit/terminal/fossil.h"
#include "doorkit/text.h"
#include "machine/clock.h"
#include "machine/log.h"

namespace {

constexpr std::size_t kMaxFields = 32;
constexpr std::size_t kMaxWarnings = 16;

struct Field {
  Text<16> key;
  Text<kCallRecordValueMax> value;
};

struct CallRecord {
  Field fields[kMaxFields];
  std::size_t count = 0;
  CallOutcome outcome = CallOutcome::None;
  Text<16> stage;
  bool level_known = false;
  std::uint16_t level_before = 0;
  std::uint64_t started_ms = 0;
  Text<80> modem_line;  ///< the modem's reply line being received
  Text<120> warned[kMaxWarnings];
  std::size_t warned_count = 0;
};

CallRecord record;

Field* find_field(std::string_view key) {
  for (std::size_t i = 0; i < record.count; ++i)
    if (record.fields[i].key == key) return &record.fields[i];
  return nullptr;
}

Field* field_for(std::string_view key) {
  if (Field* f = find_field(key)) return f;
  if (record.count == kMaxFields) return nullptr;
  Field* f = &record.fields[record.count++];
  f->key = key;
  f->value = "";
  return f;
}

// The record's form is record_format's, which its readers share.
void append_field(std::string& out, std::string_view key, std::string_view value) {
  record_append_field(out, key, value);
}

RecordOutcomeWords outcome_words(CallOutcome outcome) { return record_outcome_words(outcome); }

std::string_view kind_name(DropFileKind kind) {
  switch (kind) {
    case DropFileKind::DoorSys: return "DOOR.SYS";
    case DropFileKind::Dorinfo: return "DORINFO";
    case DropFileKind::ExitInfo: return "EXITINFO";
    case DropFileKind::None: return "";
  }
  return "";
}

constexpr int kExitUsage = 1;

bool is_start_code(int code) {
  return code == kExitUsage || code == kExitNoDriver || code == kExitDriverTooOld || code == kExitNoDropFile ||
         code == kExitUnknownDropFile;
}

// The codes the kit and the verifier end with by name; any other is a
// run-time error's number.
bool is_named_code(int code) {
  return code == 0 || is_start_code(code) || !door_exit_text(static_cast<std::uint16_t>(code)).empty();
}

// How the run ended: the machine's reason, then the kit's own ends, then what the
// deciding routine noted, then what the exit code alone tells.
CallOutcome final_outcome(const ProcessEnd& end) {
  // A hang-up that took the line ends as a lost carrier, by its exit code;
  // one that reaches here came from elsewhere (the sysop's terminal, kill).
  switch (end.reason) {
    case EndReason::HangUp:
    case EndReason::StopRequest: return CallOutcome::Stopped;
    case EndReason::Crash: return CallOutcome::Error;
    case EndReason::Exit: break;
  }
  int code = end.code;
  if (code == kExitCarrierLost) return CallOutcome::CarrierLost;
  if (code == kExitTimeUp) return CallOutcome::TimeOut;
  if (code == kExitSysopHungUp) return CallOutcome::SysopHangup;
  if (!is_named_code(code)) return CallOutcome::Error;
  if (record.outcome != CallOutcome::None) return record.outcome;
  if (is_start_code(code)) return CallOutcome::StartFailed;
  return CallOutcome::None;
}

bool names_stage(CallOutcome outcome) {
  return outcome == CallOutcome::CarrierLost || outcome == CallOutcome::TimeOut ||
         outcome == CallOutcome::SysopHangup || outcome == CallOutcome::Stopped ||
         outcome == CallOutcome::Error;
}

void flush_modem_line() {
  std::string_view line = record.modem_line.view();
  bool command_echo = line.size() >= 2 && (line.substr(0, 2) == "AT" || line.substr(0, 2) == "at");
  if (!line.empty() && !command_echo && line != "OK") call_record_add("modem", line);
  record.modem_line = "";
}

// The machine's end, on every way out of the process.
void write_at_end(const ProcessEnd& end) { call_record_write(end); }

void machine_warning(std::string_view sentence, std::string_view fields) {
  call_record_warning(sentence, fields);
}

// True the first time in the run a warning with this sentence is given,
// which it then counts as given.
bool first_warning(std::string_view sentence) {
  for (std::size_t i = 0; i < record.warned_count; ++i)
    if (record.warned[i] == text_piece(sentence, 1, 120)) return false;
  if (record.warned_count < kMaxWarnings) record.warned[record.warned_count++] = sentence;
  return true;
}

// A warning's record: the sentence, whose control characters are escaped,
// who gives it, and its fields.
std::string warning_line(std::string_view sentence, std::string_view fields) {
  std::string line;
  record_append_sentence(line, sentence);
  append_field(line, "node", std::to_string(door.node_number));
  append_field(line, "pid", std::to_string(log_process_id()));
  append_field(line, "event", "warning");
  line += fields;
  return line;
}

constexpr std::string_view kLogFileUnwritable = "The log file cannot be written; the records go to the system log.";

// Writes one record where the sysop chose.
void deliver(LogPriority priority, std::string_view line) {
  std::string setting = log_setting();
  if (setting == "none") return;
  if (setting.empty() || setting == "syslog") {
    log_system(priority, line);
    return;
  }
  std::string stamped = log_time_stamp();
  stamped += ' ';
  stamped += line;
  std::string why;
  if (append_log_line(setting, stamped, &why)) return;
  // A log file the door cannot write, or will not trust, loses no record:
  // it goes to the system log, after one warning that names the file and
  // why (sent there straight, as the file would refuse it too).
  if (first_warning(kLogFileUnwritable))
    log_system(LogPriority::Warning,
               warning_line(kLogFileUnwritable, call_record_field("log", setting) + call_record_field("cause", why)));
  std::string fallback(line);
  append_field(fallback, "log", setting + ": cannot be written");
  log_system(priority, fallback);
}

}  // namespace

void call_record_reset() {
  record.count = 0;
  record.outcome = CallOutcome::None;
  record.stage = "start";
  record.level_known = false;
  record.level_before = 0;
  record.started_ms = clock_now_ms();
  record.modem_line = "";
  record.warned_count = 0;
  log_on_end(write_at_end);
  log_on_warning(machine_warning);
}

void call_record_set(std::string_view key, std::string_view value) {
  if (Field* f = field_for(key)) f->value = value;
}

void call_record_add(std::string_view key, std::string_view value) {
  Field* f = field_for(key);
  if (!f) return;
  if (!f->value.empty()) f->value.append(",");
  f->value.append(value);
}

std::string call_record_get(std::string_view key) {
  Field* f = find_field(key);
  return f ? f->value.str() : std::string();
}

void call_record_stage(std::string_view stage) { record.stage = stage; }
std::string call_record_current_stage() { return record.stage.str(); }

void call_record_outcome(CallOutcome outcome) { record.outcome = outcome; }

void call_record_start_failed(std::string_view what, std::string_view error_text) {
  std::string cause(what);
  cause += ": ";
  cause += error_text;
  call_record_start_failed(cause);
}

void call_record_start_failed(std::string_view cause) {
  record.outcome = CallOutcome::StartFailed;
  call_record_set("cause", cause);
}

void call_record_level_before(std::uint16_t level) {
  record.level_known = true;
  record.level_before = level;
}

void call_record_modem_byte(std::uint8_t ch) {
  if (ch == '\r' || ch == '\n') flush_modem_line();
  else record.modem_line.push_back(static_cast<char>(ch));
}

std::string call_record_field(std::string_view key, std::string_view value) {
  std::string out;
  append_field(out, key, value);
  return out;
}

std::string call_record_value(std::string_view value) {
  std::string out;
  record_append_escaped(out, value);
  return out;
}

void call_record_warning(std::string_view sentence, std::string_view fields) {
  if (first_warning(sentence)) deliver(LogPriority::Warning, warning_line(sentence, fields));
}

std::string call_record_line(const ProcessEnd& end) {
  flush_modem_line();
  CallOutcome outcome = final_outcome(end);
  bool of_signal = end.reason != EndReason::Exit;
  call_record_set("node", std::to_string(door.node_number));
  call_record_set("pid", std::to_string(log_process_id()));
  call_record_set("caller", door.user_name);
  if (!door.drop_file_path.empty()) call_record_set("drop", door.drop_file_path);
  if (door.drop_file_kind != DropFileKind::None) call_record_set("kind", kind_name(door.drop_file_kind));
  if (door.baud_rate != 0) call_record_set("line", fossil_line_name(door.com_port));
  if (record.level_known)
    call_record_set("level", std::to_string(record.level_before) + "->" + std::to_string(door.security_level));
  call_record_set("status", std::to_string(end.status));
  std::uint64_t elapsed = clock_now_ms() - record.started_ms;
  call_record_set("seconds", std::to_string((elapsed + 500) / 1000));
  call_record_set("outcome", outcome_words(outcome).name);
  if (names_stage(outcome)) call_record_set("at", record.stage);
  if (of_signal) call_record_set("signal", end.signal);
  if (outcome == CallOutcome::Error && !find_field("cause")) {
    std::string noted = log_noted_failure();
    call_record_set("cause", of_signal ? std::string(end.signal) : noted);
  }

  std::string line(outcome_words(outcome).sentence);
  for (std::string_view key : kRecordFieldOrder)
    if (Field* f = find_field(key)) append_field(line, key, f->value);
  for (std::size_t i = 0; i < record.count; ++i) {
    const Field& f = record.fields[i];
    bool ordered = false;
    for (std::string_view key : kRecordFieldOrder) ordered = ordered || f.key == key;
    if (!ordered) append_field(line, f.key, f.value);
  }
  return line;
}

void call_record_write(const ProcessEnd& end) {
  std::string line = call_record_line(end);
  CallOutcome outcome = final_outcome(end);
  deliver(outcome == CallOutcome::Verified ? LogPriority::Notice : LogPriority::Warning, line);
  // A wrong argument count says so in its usage line, which stays the only
  // thing it shows.
  if (outcome == CallOutcome::StartFailed && end.code != kExitUsage) {
    std::string cause = call_record_get("cause");
    log_standard_error("zembo: " + (cause.empty() ? std::string(outcome_words(outcome).sentence) : cause));
  }
}
