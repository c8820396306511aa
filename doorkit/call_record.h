// The record of one call: what happened and why, noted by the verifier and
// the kit as it happens, and written to the sysop's log once, when the
// process ends, however it ends (the machine hands the end over; see
// machine/log.h). One line per run: a short sentence, then key=value fields
// in a fixed order, values quoted where they hold blanks. Warnings worth the
// sysop's attention go out at once as records of their own, each once.
//
// Where the records go is the sysop's choice, ZEMBO_LOG: unset or "syslog"
// the system log (notice for a verified caller, warning otherwise), "none"
// nowhere, anything else a file the line is appended to with a time stamp,
// through the shared-file append, so nodes never tear each other's lines.
//
// Nothing a caller types can forge a record: every control character, every
// byte above 7Eh, the backslash and the double quote in a value are written
// as \xNN, and every value is cut at kCallRecordValueMax bytes before that.
// The values are kept in fixed room; the line is composed only at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doorkit/record_format.h"
#include "machine/log.h"


/// Starts a fresh record: no fields, the clock started for seconds=, the
/// end and the machine's warnings routed here. door_init_defaults calls it.
void call_record_reset();

/// Sets the field key to value (a later set replaces it). Keys are short
/// lower-case words; the record's own fields have a fixed place in the line,
/// others follow in the order they were first set.
void call_record_set(std::string_view key, std::string_view value);
/// Adds value to the comma-separated list in field key (menu keys, the
/// modem's replies, the names typed).
void call_record_add(std::string_view key, std::string_view value);
/// The value of field key as stored ("" when unset).
std::string call_record_get(std::string_view key);

/// Where the dialogue is ("menu", "name", ...): an end by carrier loss, time
/// or the sysop's key names it as at=.
void call_record_stage(std::string_view stage);
/// The stage last named ("start" before any).
std::string call_record_current_stage();
/// How the run ended, as far as the deciding routine knows. The kit's own
/// ends (carrier lost, time-out, sysop hang-up, a run-time error, a signal)
/// win over it when they come later.
void call_record_outcome(CallOutcome outcome);
/// A start-up failure: outcome start-failed, and cause= the file or port
/// and the reason it was refused, as the machine gave it (for a port another
/// process holds, with the lock owner's pid): "/dev/ttyS0: Device or
/// resource busy (locked by pid 812)".
void call_record_start_failed(std::string_view what, std::string_view error_text);
/// The same, with the cause as one text already.
void call_record_start_failed(std::string_view cause);
/// The level as the drop file gave it, for level=BEFORE->AFTER.
void call_record_level_before(std::uint16_t level);
/// A byte the modem sent while dialling. Whole lines become modem= entries,
/// except the modem's echo of a command and its plain "OK".
void call_record_modem_byte(std::uint8_t ch);

/// A warning: written to the log at once, as its own record with
/// event=warning (priority warning), once per sentence per run. fields are
/// further pairs in the record's form (see call_record_field).
void call_record_warning(std::string_view sentence, std::string_view fields = {});
/// " key=value" in the record's form (escaped, cut, quoted), for the fields
/// of a warning.
std::string call_record_field(std::string_view key, std::string_view value);

/// The record's line as the end would write it now (without time stamp),
/// for the end the machine tells (machine/log.h).
std::string call_record_line(const ProcessEnd& end);
/// value escaped, cut and quoted as the record writes it.
std::string call_record_value(std::string_view value);
/// Writes the record for the end to the sink ZEMBO_LOG chooses; a start-up
/// failure also goes to standard error. The machine's end calls it; tests
/// may too.
void call_record_write(const ProcessEnd& end);
