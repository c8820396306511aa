// Tests of the virtual serial line and its far end.

#include "machine/virtual/virtual_line.h"

#include "door_test.h"
#include "machine/clock.h"
#include "machine/serial.h"

using VirtualLineTest = DoorTest;

TEST_F(VirtualLineTest, OutputLeavesAtTheLineRateAndRoomFollowsTheQueue) {
  vline(2).bps = 1000;  // 10 ms a byte
  vline(2).output_capacity = 2;
  serial_transmit(2, 'a');
  serial_transmit(2, 'b');
  EXPECT_EQ(serial_status(2) & (kSerialRoom | kSerialOutputEmpty), 0);
  serial_transmit(2, 'c');  // waits for room
  // The queue holds two bytes, so the third fits once 'a' has left at 10 ms; 'b' and 'c' follow at
  // 20 and 30.
  EXPECT_EQ(clock_now_ms(), 10u);
  EXPECT_EQ(vline_take_sent(2), "a");
  clock_delay_ms(20);
  EXPECT_EQ(vline_take_sent(2), "bc");
  EXPECT_EQ(serial_status(2) & (kSerialRoom | kSerialOutputEmpty), kSerialRoom | kSerialOutputEmpty);
  // Taking the sent bytes removes them from the line's output, but the transcript keeps them all.
  EXPECT_EQ(vline(2).transcript, "abc");
}

TEST_F(VirtualLineTest, TheFarEndSchedulesInputAndCarrier) {
  vline_push_at(0, 100, "hi");
  vline_set_carrier_at(0, 200, true);
  EXPECT_EQ(serial_status(0) & (kSerialInputReady | kSerialCarrier), 0);
  // No byte is there yet, so the receive itself moves the clock to 100 ms, when the input arrives.
  EXPECT_EQ(serial_receive(0), 'h');
  EXPECT_EQ(clock_now_ms(), 100u);
  EXPECT_EQ(serial_receive(0), 'i');
  clock_idle();
  EXPECT_EQ(clock_now_ms(), 200u);
  EXPECT_EQ(serial_status(0) & kSerialCarrier, kSerialCarrier);
}

TEST_F(VirtualLineTest, TheDriverAnswersAsSetAndRecordsWhatTheDoorAsked) {
  SerialDriverInfo info;
  vline(1).max_function = 0x1C;
  vline(1).revision = 6;
  EXPECT_EQ(serial_init(1, &info), kSerialDriverSignature);
  EXPECT_EQ(info.max_function, 0x1C);
  EXPECT_EQ(info.revision, 6);
  EXPECT_NE(serial_init(kVirtualPorts, &info), kSerialDriverSignature);
  vline(0).driver_present = false;
  EXPECT_NE(serial_init(0, &info), kSerialDriverSignature);
  clock_delay_ms(40);
  serial_set_dtr(1, false);
  serial_set_flow_control(1, kFlowCtsRts);
  EXPECT_FALSE(vline_dtr(1));
  // The history holds the drop alone; the earlier serial_init left no entry in it.
  ASSERT_EQ(vline(1).dtr_history.size(), 1u);
  EXPECT_EQ(vline(1).dtr_history[0].at_ms, 40u);
  EXPECT_EQ(vline(1).flow_control_mask, kFlowCtsRts);
  // Three serial_init calls, the two without a signature included, plus the DTR and flow control
  // calls.
  EXPECT_EQ(vline_driver_calls(), 5u);
}
