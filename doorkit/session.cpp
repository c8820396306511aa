// The one session record and its defaults: a local Ansi session for an unknown
// caller.

#include "doorkit/session.h"

#include "doorkit/call_record.h"
#include "machine/clock.h"

DoorSession door;

void door_init_defaults() {
  door.record_file_mode = kRecordFileReadWriteDenyNone;
  door.baud_rate = 0;
  door.exit_code = 0;
  door.graphics_mode = GraphicsMode::Ansi;
  door.node_number = 0;
  door.user_name = "Unknown";
  door.status_label = "";
  door.drop_file_path = "";
  door.door_name = "";
  door.carrier_check_suspended = false;
  door.time_limit_enforced = true;
  door.chat_allowed = true;
  door.last_minute = current_minute();
  detect_multitasker();
  call_record_reset();
}

void detect_multitasker() {
  // DESQview answered a set-date call with an impossible date; nothing on
  // Linux answers it, so the tag never becomes "DV".
  door.tasker_tag = "DS";
}

std::uint16_t current_minute() { return clock_minute(); }
