// The caller's time limit and the status line on row 25 of the local screen.
#pragma once

/// One minute off time_left whenever the clock's minute has changed; ends
/// the door with 1009 when the time is used up.
void time_tick();
/// Writes row 25 from status_prefix, the time left, the tasker tag and the
/// free-memory figure, in attribute 70h, without moving the cursor.
void draw_status_line();
