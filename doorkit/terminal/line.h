// Modem line control: the carrier test all remote traffic depends on,
// draining and purging the line, hanging up, and modem commands. In a local
// session (baud_rate 0) every operation here is silent.
#pragma once

#include <string_view>

/// A remote line exists and its carrier is up (no driver call when local).
bool carrier_present();
/// Waits until the driver has sent everything; a dropped carrier ends the
/// wait by discarding what is left. Returns at once without carrier.
void wait_output_drained();
/// Discards pending input, including what arrives while it runs.
void purge_input();
/// Drops DTR up to four times, then "+++" and "ATH"; true when the carrier is gone.
bool hang_up();
/// Sends command and CR straight to the driver, with or without carrier.
void send_modem_command(std::string_view command);
