// The call log read back: time stamps, the system log's headers, files
// plain or gzip'd.

#include "tools/call_log.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Turns log text into records. call_log_read_file reads a whole input and passes it to
// call_log_read_text, which cuts it into lines and gives each to call_log_line. That takes off the
// header it recognises, hands the remainder to record_parse through record_from, and its LogLine
// answer decides whether the line is stored, counted, reported or skipped. parse_zone, parse_clock
// and skip_structured_data move the caller's position only on success, so a caller can fall back
// to another reading. The caller's now is passed down because syslog stamps lack a year.
bool digits(std::string_view s, std::size_t at, std::size_t n, int* value) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // The year is counted from March, which puts the leap day last; January and February belong to
  // the year before.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // Days since 1 March: 0 for 1 March, (153 + 2) / 5 = 31 for 1 April, 306 for 1 January.
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days; 719468 is the count from 0000-03-01 to 1970-01-01, so
  // that date gives 0.
  return era * 146097 + doe - 719468;
}

// Second 60 is let through for leap seconds; the conversions count it as the start of the next
// minute.
bool valid_clock(int month, int day, int hour, int minute, int second) {
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
}

// A zone after a time: Z, +HH:MM, +HHMM or +HH; false when none is there.
bool parse_zone(std::string_view s, std::size_t* at, int* offset) {
  std::size_t i = *at;
  if (i < s.size() && s[i] == 'Z') {
    *offset = 0;
    *at = i + 1;
    return true;
  }
  if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
  int sign = s[i] == '-' ? -1 : 1;
  int hours = 0, minutes = 0;
  if (!digits(s, i + 1, 2, &hours)) return false;
  i += 3;
  // The minutes are optional, but a colon must be followed by two digits: "+01:30" gives 5400,
  // "-0500" gives -18000, and "+01:" is refused.
  if (i < s.size() && s[i] == ':') {
    if (!digits(s, i + 1, 2, &minutes)) return false;
    i += 3;
  } else if (digits(s, i, 2, &minutes)) {
    i += 2;
  }
  if (hours > 23 || minutes > 59) return false;
  *offset = sign * (hours * 3600 + minutes * 60);
  *at = i;
  return true;
}

// HH:MM[:SS[.fraction]] at *at.
bool parse_clock(std::string_view s, std::size_t* at, int* hour, int* minute, int* second) {
  std::size_t i = *at;
  if (!digits(s, i, 2, hour) || i + 2 >= s.size() || s[i + 2] != ':' || !digits(s, i + 3, 2, minute)) return false;
  i += 5;
  *second = 0;
  if (i < s.size() && s[i] == ':' && digits(s, i + 1, 2, second)) {
    i += 3;
    // The fraction is passed over, not kept. A digit must follow the point or comma, so plain
    // punctuation after the time is left unread.
    if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && s[i + 1] >= '0' && s[i + 1] <= '9') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
  }
  *at = i;
  return true;
}

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "Dec 22 06:40:12" (or "Dec  2 ..."), syslog's own, in local time of a year
// it does not say: the one that puts it no later than a week after now.
bool parse_traditional_time(std::string_view s, std::int64_t now, std::int64_t* epoch, std::size_t* used) {
  if (s.size() < 15 || s[3] != ' ') return false;
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (s.substr(0, 3) == kMonths[m]) month = m + 1;
  if (month == 0) return false;
  std::size_t i = 4;
  int day = 0;
  // A day below 10 is padded with a blank. Once that is skipped, the two-digit read fails on "2 "
  // and the one-digit read takes it.
  if (s[i] == ' ') ++i;
  if (digits(s, i, 2, &day)) i += 2;
  else if (digits(s, i, 1, &day)) i += 1;
  else return false;
  if (i >= s.size() || s[i] != ' ') return false;
  ++i;
  int hour, minute, second;
  if (!parse_clock(s, &i, &hour, &minute, &second) || !valid_clock(month, day, hour, minute, second)) return false;
  int year = call_log_local_time(now).year;
  std::int64_t t = call_log_local_epoch(year, month, day, hour, minute, second);
  // Read on 3 January 2027, "Dec 22" would lie months ahead in 2027, so it is placed in 2026. The
  // week's margin leaves a stamp from a slightly fast clock in the current year.
  if (t > now + 7 * 86400) t = call_log_local_epoch(year - 1, month, day, hour, minute, second);
  *epoch = t;
  *used = i;
  return true;
}

// Without a blank the token is all that is left and rest becomes empty. Two blanks in a row give
// an empty token.
std::string_view next_token(std::string_view* rest) {
  std::size_t blank = rest->find(' ');
  std::string_view token = rest->substr(0, blank);
  *rest = blank == std::string_view::npos ? std::string_view() : rest->substr(blank + 1);
  return token;
}

// A syslog tag ("zembo[4711]:", "CRON[12]:", "kernel:"): its name, or ""
// when token is none.
std::string_view tag_name(std::string_view token) {
  if (token.size() < 2 || token.back() != ':') return {};
  token.remove_suffix(1);
  std::size_t bracket = token.find('[');
  if (bracket != std::string_view::npos) {
    if (token.back() != ']') return {};
    token = token.substr(0, bracket);
  }
  // These characters mark a piece of a record, such as a key=value field, and not a program's
  // name.
  for (char ch : token)
    if (ch == ' ' || ch == '=' || ch == '"') return {};
  return token;
}

// RFC 5424's structured data: "-" or one or more [id param="value"...].
bool skip_structured_data(std::string_view* rest) {
  std::string_view s = *rest;
  if (!s.empty() && s[0] == '-') {
    *rest = s.size() > 1 ? s.substr(s[1] == ' ' ? 2 : 1) : std::string_view();
    return true;
  }
  std::size_t i = 0;
  while (i < s.size() && s[i] == '[') {
    bool quoted = false;
    for (++i; i < s.size(); ++i) {
      // A backslash takes the next character with it, so \" does not end the value, and a ] inside
      // quotes does not end the element.
      if (quoted && s[i] == '\\') ++i;
      else if (s[i] == '"') quoted = !quoted;
      else if (!quoted && s[i] == ']') break;
    }
    if (i >= s.size()) return false;
    ++i;
  }
  if (i == 0) return false;
  *rest = i < s.size() && s[i] == ' ' ? s.substr(i + 1) : s.substr(i);
  return true;
}

LogLine record_from(std::string_view text, LogRecord* out, std::string* problem) {
  switch (record_parse(text, &out->text)) {
    case RecordParse::Ok: return LogLine::Record;
    case RecordParse::Broken: *problem = "a record cut short or spoilt"; return LogLine::Problem;
    case RecordParse::NoFields: *problem = "not a record"; return LogLine::Problem;
  }
  return LogLine::Problem;
}

}  // namespace

std::int64_t call_log_local_epoch(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime work out whether summer time applies on that date.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

LocalTime call_log_local_time(std::int64_t epoch) {
  std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday,
                   static_cast<int>(tm.tm_gmtoff)};
}

std::string call_log_iso_time(std::int64_t epoch) {
  LocalTime t = call_log_local_time(epoch);
  // The sign is printed separately, so the division works on the absolute value: -12600 seconds
  // becomes "-03:30".
  int offset = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.offset_seconds < 0 ? '-' : '+', offset / 3600, offset / 60 % 60);
  return buf;
}

bool call_log_parse_time(std::string_view s, std::int64_t now, std::int64_t* epoch, std::size_t* used) {
  int year, month, day;
  // The size test comes before s[4] and s[7] are read. Text that lacks the YYYY-MM-DD shape is
  // tried as a syslog stamp instead.
  if (!digits(s, 0, 4, &year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, &month) || s[7] != '-' ||
      !digits(s, 8, 2, &day))
    return parse_traditional_time(s, now, epoch, used);
  std::size_t i = 10;
  int hour = 0, minute = 0, second = 0;
  if (i + 1 < s.size() && (s[i] == 'T' || s[i] == ' ')) {
    std::size_t at = i + 1;
    if (parse_clock(s, &at, &hour, &minute, &second)) i = at;
  }
  if (!valid_clock(month, day, hour, minute, second)) return false;
  int offset = 0;
  // A zone is looked for only after a clock. With one, the time is computed in UTC and the offset
  // taken off: 06:40 at +01:00 is 05:40 UTC. Without one, the stamp is local time.
  if (i > 10 && parse_zone(s, &i, &offset)) {
    *epoch = (days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) - offset;
  } else {
    *epoch = call_log_local_epoch(year, month, day, hour, minute, second);
  }
  *used = i;
  return true;
}

LogLine call_log_line(std::string_view line, std::int64_t now, LogRecord* out, std::string* problem) {
  // call_log_read_text reuses one record for all lines and moves it away when stored, so nothing
  // may be left from the line before.
  out->timed = false;
  out->time = 0;
  out->text = RecordText{};
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return LogLine::Blank;
  // journalctl's own lines: "-- Boot 5f3c... --", "-- No entries --".
  if (line.substr(0, 3) == "-- " && line.size() >= 6 && line.substr(line.size() - 3) == " --") return LogLine::Blank;

  std::string_view s = line;
  bool priority = false;
  if (s.size() > 2 && s[0] == '<') {
    std::size_t close = s.find('>');
    if (close != std::string_view::npos && close >= 2 && close <= 4 &&
        s.substr(1, close - 1).find_first_not_of("0123456789") == std::string_view::npos) {
      s = s.substr(close + 1);
      priority = true;
    }
  }
  bool rfc5424 = priority && s.substr(0, 2) == "1 ";
  if (rfc5424) s = s.substr(2);

  std::size_t used = 0;
  std::int64_t time = 0;
  // Without a stamp, a line with a priority belongs to something else, while a bare line may be a
  // record by itself and is tried whole.
  if (!call_log_parse_time(s, now, &time, &used) || used >= s.size() || s[used] != ' ')
    return priority ? LogLine::Other : record_from(line, out, problem);
  out->timed = true;
  out->time = time;
  std::string_view rest = s.substr(used + 1);
  bool iso = s[0] >= '0' && s[0] <= '9';

  if (rfc5424) {
    next_token(&rest);  // host
    std::string_view app = next_token(&rest);
    next_token(&rest);  // process id
    next_token(&rest);  // message id
    if (app != "zembo") return LogLine::Other;
    if (!skip_structured_data(&rest)) return record_from(rest, out, problem);
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    // rsyslog's RFC 5424 template keeps the blank the message came with.
    while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    return record_from(rest, out, problem);
  }
  // A copy is consumed here; rest must stay whole, because a ZEMBO_LOG line has its record where
  // host and tag would be.
  std::string_view header = rest;
  next_token(&header);  // host
  std::string_view tag = next_token(&header);
  std::string_view name = tag_name(tag);
  if (name == "zembo") return record_from(header, out, problem);
  // A ZEMBO_LOG line: the door's own stamp, then the record. A line of
  // another program in a system log has its tag there instead.
  if (iso && !priority) {
    // The 25-character form call_log_iso_time writes, such as 2026-12-22T06:40:12+01:00. With that
    // stamp a spoilt record is reported as a problem; with another stamp, a failed read and a tag
    // in place make the line another program's. The length test comes first so the indexes are in
    // range.
    bool doors_stamp = used == 25 && s[10] == 'T' && (s[19] == '+' || s[19] == '-') && s[22] == ':';
    LogLine read = record_from(rest, out, problem);
    if (read == LogLine::Record || doors_stamp || name.empty()) return read;
  }
  return LogLine::Other;
}

void call_log_read_text(CallLog* log, std::string_view name, std::string_view text, std::int64_t now) {
  // Taken before the name is added, so it is the index of the new entry.
  std::size_t source = log->sources.size();
  log->sources.emplace_back(name);
  std::size_t number = 0;
  LogRecord record;
  std::string problem;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    switch (call_log_line(line, now, &record, &problem)) {
      case LogLine::Record:
        record.source = source;
        record.line = number;
        log->records.push_back(std::move(record));
        break;
      case LogLine::Blank: break;
      case LogLine::Other: ++log->other_lines; break;
      case LogLine::Problem: log->problems.push_back(LogProblem{source, number, problem}); break;
    }
  }
}

bool call_log_read_file(CallLog* log, const std::string& path, std::int64_t now, std::string* error) {
  bool standard_input = path == "-";
  // The duplicate is what gzclose closes, so standard input itself stays open.
  int fd = standard_input ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  gzFile in = gzdopen(fd, "rb");
  if (!in) {
    *error = std::strerror(errno ? errno : ENOMEM);
    // gzdopen takes over the descriptor only when it succeeds; after that gzclose releases it.
    close(fd);
    return false;
  }
  gzbuffer(in, 1 << 17);
  std::string text;
  char buf[1 << 16];
  int got = 0;
  while ((got = gzread(in, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(got));
  int code = Z_OK;
  const char* why = gzerror(in, &code);
  // gzread can also return 0 for a gzip stream that was cut short, so the code from gzerror has to
  // agree.
  bool whole = got == 0 && (code == Z_OK || code == Z_STREAM_END);
  // Copied before gzclose, since the text from gzerror belongs to the stream.
  if (!whole) *error = code == Z_ERRNO ? std::strerror(errno) : why;
  gzclose(in);
  // What came before a broken end is still read: the whole lines of it.
  if (!whole) {
    // The unfinished last line is dropped so that it is not reported as a spoilt record. The
    // result is still false, though records may have been added.
    std::size_t last = text.rfind('\n');
    text.resize(last == std::string::npos ? 0 : last + 1);
  }
  call_log_read_text(log, standard_input ? "standard input" : path, text, now);
  return whole;
}
