// The sysop's local keys (time up and down, hang up, chat) and the chat.
#pragma once

/// True when an ordinary local key waits (left in place); acts on and takes
/// extended keys, then gives false.
bool poll_local_keyboard();
/// The split chat; returns when the sysop presses ESC.
void sysop_chat();
