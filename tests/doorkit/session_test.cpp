// Tests of the session record's defaults and its enums' byte values.

#include "door_test.h"

using SessionDefaults = DoorTest;

// Pins what door_init_defaults writes into the global door, first from a nearly fresh record and
// then over one filled with other values, and fixes the numbers behind the session enums. The
// virtual clock has to be set before the call, because last_minute is taken from it.
TEST_F(SessionDefaults, AreThoseOfALocalAnsiSessionForAnUnknownCaller) {
  vclock_reset(37 * 60000 + 12000);  // 12 s into minute 37
  door.com_port = 0;
  // Cleared first, so the 0x42 checked below can only have come from the call.
  door.record_file_mode = 0;
  door_init_defaults();
  EXPECT_EQ(door.record_file_mode, 0x42);
  EXPECT_EQ(door.user_name, "Unknown");
  EXPECT_EQ(door.baud_rate, 0);
  EXPECT_EQ(door.com_port, 0);
  EXPECT_EQ(door.node_number, 0);
  EXPECT_EQ(door.time_left, 0);
  EXPECT_EQ(door.security_level, 0);
  EXPECT_EQ(door.exit_code, 0);
  EXPECT_EQ(door.graphics_mode, GraphicsMode::Ansi);
  EXPECT_EQ(door.drop_file_kind, DropFileKind::None);
  EXPECT_TRUE(door.chat_allowed);
  EXPECT_TRUE(door.time_limit_enforced);
  EXPECT_FALSE(door.carrier_check_suspended);
  EXPECT_EQ(door.tasker_tag, "DS");
  // 2,232,000 ms is 37.2 minutes, of which the whole minutes count.
  EXPECT_EQ(door.last_minute, 37);
  EXPECT_TRUE(door.door_name.empty());
  EXPECT_TRUE(door.status_label.empty());
  EXPECT_TRUE(door.drop_file_path.empty());
}

TEST_F(SessionDefaults, ClearTheTextsAndFlagsAStaleRecordHeld) {
  // Each value set here differs from its default, so a field that the call left alone would show.
  door.user_name = "Someone Else";
  door.door_name = "OLD";
  door.drop_file_path = "/tmp/DOOR.SYS";
  door.carrier_check_suspended = true;
  door.time_limit_enforced = false;
  door.chat_allowed = false;
  door.exit_code = kExitCarrierLost;
  door.baud_rate = 2400;
  door.graphics_mode = GraphicsMode::Ascii;
  door_init_defaults();
  EXPECT_EQ(door.user_name, "Unknown");
  EXPECT_TRUE(door.door_name.empty());
  EXPECT_TRUE(door.drop_file_path.empty());
  EXPECT_FALSE(door.carrier_check_suspended);
  EXPECT_TRUE(door.time_limit_enforced);
  EXPECT_TRUE(door.chat_allowed);
  EXPECT_EQ(door.exit_code, 0);
  EXPECT_EQ(door.baud_rate, 0);
  EXPECT_EQ(door.graphics_mode, GraphicsMode::Ansi);
}

TEST(SessionEnums, HaveTheirByteValues) {
  EXPECT_EQ(static_cast<int>(GraphicsMode::Ascii), 1);
  EXPECT_EQ(static_cast<int>(GraphicsMode::Ansi), 2);
  EXPECT_EQ(static_cast<int>(DropFileKind::ExitInfo), 3);
  EXPECT_EQ(static_cast<int>(InputStyle::Phone), 7);
  EXPECT_EQ(static_cast<int>(InputStyle::Capitalised), 8);
  // The enum has to stay one byte wide.
  EXPECT_EQ(sizeof(GraphicsMode), 1u);
}
