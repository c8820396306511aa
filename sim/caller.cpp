// The scripted caller: a person at his terminal who waits for texts, types at
// a human pace, answers the phone with ATA, and puts it down. Also the
// watch for the text on which the line is to break, and the script reader.
#include <algorithm>
#include <cctype>

#include "sim/sim_parts.h"

namespace {

// What is kept of a screen that no wait has matched for a long time.
constexpr std::size_t kScreenLimit = 65536;
constexpr std::size_t kScreenKeep = 4096;

void keep_tail(std::string& s, std::size_t keep) {
  if (s.size() > keep) s.erase(0, s.size() - keep);
}

enum class Progress : std::uint8_t { Done, Again, Stop };

// Works on the current step: Done when it is over, Again when it changed
// something and should be looked at once more, Stop when it waits.
Progress step(SimWorld& w, SimPerson& p) {
  SimStep& s = p.steps[p.at];
  switch (s.kind) {
    case SimStepKind::Wait: {
      std::size_t pos = p.screen.find(s.text);
      if (pos == std::string::npos) {
        if (p.screen.size() > kScreenLimit) keep_tail(p.screen, kScreenKeep);
        return Progress::Stop;
      }
      p.screen.erase(0, pos + s.text.size());
      return Progress::Done;
    }
    case SimStepKind::Type:
      if (p.typed >= s.text.size()) return Progress::Done;
      if (p.next_at == kSimNever) {
        p.next_at = w.now + w.config.key_gap_ms;  // every key, the first too, takes its time
        return Progress::Again;
      }
      if (w.now < p.next_at) return Progress::Stop;
      p.next_at = kSimNever;
      modem_feed(w, SimSide::Caller, static_cast<std::uint8_t>(s.text[p.typed++]));
      return Progress::Again;
    case SimStepKind::Pause:
      if (p.next_at == kSimNever) {
        p.next_at = w.now + s.ms;
        return Progress::Again;
      }
      if (w.now < p.next_at) return Progress::Stop;
      p.next_at = kSimNever;
      return Progress::Done;
    case SimStepKind::Answer: {
      // The modem's own RING, framed as a result code, and not the word in
      // the door's instructions to him.
      if (w.config.caller_no_answer) return Progress::Stop;  // he lets it ring
      const SimStep parts[] = {
          {SimStepKind::Wait, "\r\nRING\r", 0}, {SimStepKind::Pause, "", s.ms}, {SimStepKind::Type, "ATA\r", 0}};
      auto here = p.steps.begin() + static_cast<std::ptrdiff_t>(p.at);
      here = p.steps.erase(here);
      p.steps.insert(here, std::begin(parts), std::end(parts));
      return Progress::Again;
    }
    case SimStepKind::HangUp:
      sim_note(w, SimSide::Caller, "he puts the phone down");
      modem_hang_up(w, SimSide::Caller, SimResult::None);
      return Progress::Done;
  }
  return Progress::Done;
}

bool unescape(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        if (i + 2 >= in.size()) return false;
        std::string hex(in.substr(i + 1, 2));
        if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
          return false;
        }
        out.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

bool read_ms(std::string_view text, std::uint32_t& ms) {
  if (text.empty() || text.size() > 9) return false;
  ms = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    ms = ms * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return true;
}

}  // namespace

void person_run(SimWorld& w) {
  if (!w.config.caller_scripted) return;
  SimPerson& p = w.person;
  // Every round finishes a step, types a key or sets a timer, so the script's
  // steps and keys bound the rounds; the limit only guards against a fault.
  for (int round = 0; round < 1000000 && p.at < p.steps.size(); ++round) {
    Progress progress = step(w, p);
    if (progress == Progress::Stop) break;
    if (progress == Progress::Done) {
      ++p.at;
      p.typed = 0;
    }
  }
}

void person_sees(SimWorld& w, std::string_view bytes) {
  if (!w.config.drop_on_text.empty()) {
    w.drop_watch.append(bytes);
    if (w.drop_watch.find(w.config.drop_on_text) != std::string::npos) {
      sim_note(w, SimSide::Caller, "the line breaks on \"" + w.config.drop_on_text + "\"");
      w.config.drop_on_text.clear();
      w.drop_watch.clear();
      w.drop_at = w.now;
    } else {
      keep_tail(w.drop_watch, w.config.drop_on_text.size());
    }
  }
  if (w.config.caller_scripted) w.person.screen.append(bytes);
  if (w.config.keep_screen) w.person.seen.append(bytes);
}

bool sim_script_done(const SimWorld& w) {
  return w.person.at >= w.person.steps.size();
}

std::vector<SimStep> sim_default_script(std::string_view menu_keys, std::string_view name,
                                        std::uint32_t answer_delay_ms) {
  std::vector<SimStep> steps;
  for (std::size_t i = 0; i < menu_keys.size(); ++i) {
    steps.push_back({SimStepKind::Wait, i == 0 ? "Choice: " : "? ", 0});
    steps.push_back({SimStepKind::Type, std::string(1, menu_keys[i]), 0});
  }
  steps.push_back({SimStepKind::Answer, "", answer_delay_ms});
  steps.push_back({SimStepKind::Wait, "NAME for verification: ", 0});
  steps.push_back({SimStepKind::Type, std::string(name) + "\r", 0});
  return steps;
}

bool sim_parse_script(std::string_view text, std::vector<SimStep>& steps, std::string& error) {
  steps.clear();
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string_view::npos || line[lead] == '#') continue;
    line.remove_prefix(lead);
    std::size_t blank = line.find(' ');
    std::string_view word = line.substr(0, blank);
    std::string_view arg = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    SimStep s;
    bool ok = true;
    if (word == "wait" || word == "type") {
      s.kind = word == "wait" ? SimStepKind::Wait : SimStepKind::Type;
      ok = unescape(arg, s.text) && !s.text.empty();
    } else if (word == "pause" || word == "answer") {
      s.kind = word == "pause" ? SimStepKind::Pause : SimStepKind::Answer;
      ok = read_ms(arg, s.ms);
    } else if (word == "hangup") {
      s.kind = SimStepKind::HangUp;
      ok = arg.empty();
    } else {
      ok = false;
    }
    if (!ok) {
      error = "line " + std::to_string(number) + ": cannot read \"" + std::string(line) + "\"";
      return false;
    }
    steps.push_back(s);
  }
  return true;
}
