// The call record's form on the page: the order of its fields, the names of
// its outcomes and their sentences, and its escaping, in one place for the
// writer (doorkit/call_record.cpp) and for every reader (zembo-report), so
// the two cannot drift apart.
//
// A record is a sentence, then " key=value" fields. A value is cut at
// kCallRecordValueMax bytes, then every byte that is not printable ASCII, the
// backslash and the double quote become \xNN (lower-case hex); a value that
// is empty or holds a blank is put in double quotes. Keys are short words of
// lower-case letters, digits and '_'. A warning's sentence is escaped the
// same way, blanks kept, without quotes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// How a run ended, as the record's outcome= names it.
enum class CallOutcome : std::uint8_t {
  None,         ///< not decided yet: the end works it out from the exit code
  Verified,     ///< the name matched after the call-back
  WrongName,    ///< three names that did not match
  NoConnect,    ///< both dialling passes found no carrier
  ModemHeld,    ///< the carrier outlived every hang-up
  CarrierLost,  ///< the caller's carrier went while the door watched it
  Quit,         ///< the caller chose Q
  Refused,      ///< the caller said the number is not a local call
  TimeOut,      ///< the caller's time ran out
  SysopHangup,  ///< the sysop's hang-up key
  Local,        ///< a local session: nothing to dial back on
  StartFailed,  ///< the door could not start (cause= says why)
  Stopped,      ///< ended by a request to stop, or a hang-up that left the line
  Error,        ///< a run-time error or a crash (cause= says which)
};

/// The longest value the record keeps, in bytes, before escaping.
constexpr std::size_t kCallRecordValueMax = 200;

/// The record's own fields, in the order the line gives them; any other
/// field follows them in the order it was first set.
inline constexpr std::string_view kRecordFieldOrder[] = {
    "node", "pid", "caller", "drop", "kind", "line", "data", "voice", "choice", "dialled",
    "modem", "typed", "level", "status", "seconds", "outcome", "at", "signal", "cause",
};

/// The fields the door writes besides those of kRecordFieldOrder: a failed
/// write-back's, a validation line that could not be written, a log file
/// that could not be written, and a warning's.
inline constexpr std::string_view kRecordOtherFields[] = {
    "writeback", "writeback_cause", "validation", "validation_cause", "log", "event", "file",
};

/// The last of CallOutcome's values, for walking them all.
inline constexpr CallOutcome kCallOutcomeLast = CallOutcome::Error;

/// An outcome's name in the record (outcome=) and its sentence for people.
struct RecordOutcomeWords {
  std::string_view name;
  std::string_view sentence;
};
RecordOutcomeWords record_outcome_words(CallOutcome outcome);
/// The outcome named name (""  is None); false for a name this version does
/// not write.
bool record_outcome_named(std::string_view name, CallOutcome* outcome);

/// True for the bytes a value holds as they are (printable ASCII but the
/// backslash and the double quote).
bool record_printable(unsigned char c);
/// Appends value cut, escaped and quoted as the record writes it.
void record_append_escaped(std::string& out, std::string_view value);
/// Appends " key=value", the value as record_append_escaped writes it.
void record_append_field(std::string& out, std::string_view key, std::string_view value);
/// Appends a warning's sentence: cut, blanks kept, everything else that is
/// not printable escaped.
void record_append_sentence(std::string& out, std::string_view sentence);

/// The bytes an escaped text stands for (\xNN decoded; quotes, if any, are
/// the caller's to take off). False, with out holding what was decoded so
/// far, when it holds a byte the writer never writes as it is or a broken
/// escape.
bool record_unescape(std::string_view escaped, std::string* out);

struct RecordField {
  std::string key;
  std::string value;  ///< decoded
};

/// One record read back: its sentence and its fields, in the line's order.
struct RecordText {
  std::string sentence;  ///< decoded
  std::vector<RecordField> fields;
};

enum class RecordParse : unsigned char {
  Ok,
  NoFields,  ///< nothing in the record's form: no node= field after a sentence
  Broken,    ///< the record's form, but cut short or spoilt (an open quote, a bad escape)
};

/// Reads the text of one record (no time stamp, no line end). The fields
/// are the longest run of well-formed " key=value" at the end of the text
/// that starts at a node= field; what stands before it is the sentence. On
/// anything but Ok, out holds what could be read.
RecordParse record_parse(std::string_view text, RecordText* out);

/// The value of key in a record read back; nullptr when it has none.
const std::string* record_find(const RecordText& record, std::string_view key);

/// True for the keys this version of the door writes.
bool record_known_key(std::string_view key);
