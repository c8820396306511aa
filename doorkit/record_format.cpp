// The call record's form: its escaping both ways, its outcome words, and the
// reading of one record's text back into its sentence and fields.

#include "doorkit/record_format.h"

namespace {

// Turns values and sentences into the escaped text of a call record and reads that text back.
// Writing goes through record_append_field into record_append_escaped; reading starts in
// record_parse, which peels fields off the right end with field_before and decodes them with
// record_unescape. Both directions share record_printable, so a byte written bare is also accepted
// bare. Nothing is kept between calls: the append routines extend the caller's string.
const char kHex[] = "0123456789abcdef";

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

bool key_char(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_'; }

void append_hex_escape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// One field read from the right: text[start, end) is " key=value".
struct RawField {
  std::size_t start;
  std::string_view key;
  std::string_view value;  ///< as written, without its quotes
};

// The field that ends at end, read backwards; false when what ends there is
// no field.
bool field_before(std::string_view text, std::size_t end, RawField* f) {
  if (end == 0) return false;
  std::size_t key_end;
  if (text[end - 1] == '"') {
    if (end < 2) return false;
    // The search starts left of the closing quote. A quote inside a value is written as \x22, so
    // the nearest one found is the opening one. For ` a="x y"` with end 8, open is 3, the value is
    // the 3 bytes from 4, and key_end is 2.
    std::size_t open = text.rfind('"', end - 2);
    if (open == std::string_view::npos || open == 0 || text[open - 1] != '=') return false;
    f->value = text.substr(open + 1, end - 1 - open - 1);
    key_end = open - 1;
  } else {
    std::size_t blank = text.rfind(' ', end - 1);
    if (blank == std::string_view::npos) return false;
    std::string_view token = text.substr(blank + 1, end - blank - 1);
    std::size_t eq = token.find('=');
    // An empty value is always written in quotes, so a bare `key=` is no field, and a stray quote
    // marks a damaged one. Only the first '=' splits: `a=b=c` gives key a and value b=c.
    if (eq == std::string_view::npos || eq + 1 == token.size() || token.find('"') != std::string_view::npos)
      return false;
    f->value = token.substr(eq + 1);
    key_end = blank + 1 + eq;
  }
  std::size_t key_start = key_end;
  while (key_start > 0 && key_char(text[key_start - 1])) --key_start;
  if (key_start == key_end || key_start == 0 || text[key_start - 1] != ' ') return false;
  f->key = text.substr(key_start, key_end - key_start);
  // Start is the blank before the key, so passing it as the next end continues with the field to
  // the left.
  f->start = key_start - 1;
  return true;
}

}  // namespace

RecordOutcomeWords record_outcome_words(CallOutcome outcome) {
  switch (outcome) {
    case CallOutcome::None: return {"", "The door ended."};
    case CallOutcome::Verified: return {"verified", "Caller verified by call-back."};
    case CallOutcome::WrongName: return {"wrong-name", "Call-back answered, but the name was wrong three times."};
    case CallOutcome::NoConnect: return {"no-connect", "Call-back found no carrier on either dialling pass."};
    case CallOutcome::ModemHeld:
      return {"modem-held", "The modem kept the carrier through every hang-up; no call-back."};
    case CallOutcome::CarrierLost: return {"carrier-lost", "The caller's carrier was lost."};
    case CallOutcome::Quit: return {"quit", "The caller quit the call-back."};
    case CallOutcome::Refused: return {"refused", "The caller said the number is not a local call."};
    case CallOutcome::TimeOut: return {"time-out", "The caller's time ran out."};
    case CallOutcome::SysopHangup: return {"sysop-hangup", "The sysop hung up on the caller."};
    case CallOutcome::Local: return {"local", "Local session: there is no line to call back on."};
    case CallOutcome::StartFailed: return {"start-failed", "The door could not start."};
    case CallOutcome::Stopped: return {"stopped", "The door was stopped by a signal."};
    case CallOutcome::Error: return {"error", "The door ended on an error."};
  }
  return {};
}

bool record_outcome_named(std::string_view name, CallOutcome* outcome) {
  // Relies on the enumerators running without gaps from 0 to kCallOutcomeLast. An unmatched name
  // leaves *outcome untouched.
  for (int i = 0; i <= static_cast<int>(kCallOutcomeLast); ++i) {
    auto each = static_cast<CallOutcome>(i);
    if (record_outcome_words(each).name == name) {
      *outcome = each;
      return true;
    }
  }
  return false;
}

bool record_printable(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '\\' && c != '"'; }

void record_append_escaped(std::string& out, std::string_view value) {
  // Cutting before escaping means no \xNN is ever split; 200 raw bytes can grow to 800 characters,
  // plus quotes.
  std::string_view cut = value.substr(0, kCallRecordValueMax);
  // field_before splits bare values at blanks and rejects empty ones, so both kinds need quotes to
  // be read back.
  bool quoted = cut.empty() || cut.find(' ') != std::string_view::npos;
  if (quoted) out += '"';
  for (char ch : cut) {
    auto c = static_cast<unsigned char>(ch);
    if (record_printable(c)) out += ch;
    else append_hex_escape(out, c);
  }
  if (quoted) out += '"';
}

void record_append_field(std::string& out, std::string_view key, std::string_view value) {
  out += ' ';
  out += key;
  out += '=';
  record_append_escaped(out, value);
}

void record_append_sentence(std::string& out, std::string_view sentence) {
  for (char ch : sentence.substr(0, kCallRecordValueMax)) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == ' ' || record_printable(c)) out += ch;
    else append_hex_escape(out, c);
  }
}

bool record_unescape(std::string_view escaped, std::string* out) {
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    auto c = static_cast<unsigned char>(escaped[i]);
    if (c == '\\') {
      // Index i + 3 must exist: `\x41` has size 4 and decodes to 4 * 16 + 1 = 65, while `\x4` is
      // refused.
      if (i + 3 >= escaped.size() || escaped[i + 1] != 'x') return false;
      int high = hex_digit(escaped[i + 2]);
      int low = hex_digit(escaped[i + 3]);
      if (high < 0 || low < 0) return false;
      out->push_back(static_cast<char>(high * 16 + low));
      i += 3;
    } else if (c == ' ' || record_printable(c)) {
      out->push_back(static_cast<char>(c));
    } else {
      return false;
    }
  }
  return true;
}

RecordParse record_parse(std::string_view text, RecordText* out) {
  out->sentence.clear();
  out->fields.clear();
  // Read backwards as long as fields come; the record's fields begin at the
  // first node= among them (a sentence may itself end in something like a
  // field, but never in a whole record's worth).
  std::vector<RawField> backwards;
  std::size_t end = text.size();
  RawField f;
  while (field_before(text, end, &f)) {
    backwards.push_back(f);
    end = f.start;
  }
  // The rightmost field is at index 0, so counting down begins at the leftmost. `Bye. x=1 node=2
  // pid=7` gives pid, node, x; first drops from 3 to 2, and `Bye. x=1` becomes the sentence.
  std::size_t first = backwards.size();
  while (first > 0 && backwards[first - 1].key != "node") --first;
  // first is now one past the leftmost node= (0: none).
  bool looks_like_one = text.find(" node=") != std::string_view::npos;
  // An open quote at the end stops field_before at once, yet ` node=` in the text still shows a
  // spoilt record.
  if (first == 0) return looks_like_one ? RecordParse::Broken : RecordParse::NoFields;
  std::size_t start = backwards[first - 1].start;
  bool whole = record_unescape(text.substr(0, start), &out->sentence) && !out->sentence.empty();
  // Walks from the node field down to index 0, which restores the line's order.
  for (std::size_t i = first; i-- > 0;) {
    RecordField field{std::string(backwards[i].key), {}};
    // The decoding stands left of && so that it still runs after an earlier failure and out
    // receives every field.
    whole = record_unescape(backwards[i].value, &field.value) && whole;
    out->fields.push_back(std::move(field));
  }
  if (!whole) return RecordParse::Broken;
  // The end of the call always writes these; a warning is a record of its
  // own without them. One that lacks them was cut short.
  if (!record_find(*out, "event"))
    for (std::string_view key : {"status", "seconds", "outcome"})
      if (!record_find(*out, key)) return RecordParse::Broken;
  return RecordParse::Ok;
}

// With duplicate keys the first in line order wins. The pointer refers into record and lasts only
// while its fields stay unchanged.
const std::string* record_find(const RecordText& record, std::string_view key) {
  for (const RecordField& f : record.fields)
    if (f.key == key) return &f.value;
  return nullptr;
}

// Matches exactly, case included; a new key must be added to one of the two tables to count as
// known.
bool record_known_key(std::string_view key) {
  for (std::string_view k : kRecordFieldOrder)
    if (k == key) return true;
  for (std::string_view k : kRecordOtherFields)
    if (k == key) return true;
  return false;
}
