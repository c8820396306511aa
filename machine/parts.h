// The machine's parts as a machine provides them: one small table of
// operations per part (clock, keyboard, files, serial ports, process) and the
// console's local viewer. The routines of machine/*.h dispatch through the
// tables a machine installed; the contracts both machines share (the
// console's rules, the keyboard's two reads of an extended key, the
// transcript) sit above the tables and are written once.
//
// machine_use_linux() and machine_use_virtual() install a whole machine.
// A test may then swap single parts with machine_install (the Linux serial
// ports on the Linux clock, say, with the rest virtual). Calling a part before
// any machine was chosen ends the process with a message saying so.
//
// Threads and signals: the tables are installed and read on the door's one
// thread only; what a part may do from a signal handler its own folder's
// README says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/console.h"
#include "machine/files.h"
#include "machine/keyboard.h"
#include "machine/log.h"

struct SerialDriverInfo;

struct ClockPart {
  std::uint16_t (*minute)();
  void (*delay_ms)(std::uint32_t ms);
  void (*idle)();
  std::uint64_t (*now_ms)();
};

/// The keyboard's own queue. An extended key is one entry (0, scan code);
/// turning it into two reads is the keyboard's common part (machine/keyboard.cpp).
struct KeyboardPart {
  /// True when a key waits; fills key without taking it. Never blocks.
  bool (*peek)(KeyPeek* key);
  /// Drops the key that peek reported.
  void (*take)();
};

/// Files, with the contracts of machine/files.h.
struct FilesPart {
  int (*open)(MachineFile* f, std::string_view path, FileAccess access, FileSharing sharing);
  int (*create)(MachineFile* f, std::string_view path, FileSharing sharing);
  int (*open_or_create)(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions);
  int (*create_temp)(MachineFile* f, std::string_view dir);
  int (*read)(MachineFile* f, void* buffer, std::size_t count, std::size_t* got);
  int (*write)(MachineFile* f, const void* buffer, std::size_t count);
  int (*seek)(MachineFile* f, std::uint64_t offset);
  int (*size)(MachineFile* f, std::uint64_t* size);
  int (*truncate)(MachineFile* f, std::uint64_t size);
  int (*sync)(MachineFile* f);
  int (*close)(MachineFile* f);
  int (*rename)(std::string_view from, std::string_view to);
  int (*remove)(std::string_view path);
  int (*copy_mode_and_owner)(MachineFile* f, std::string_view from_path);
  std::string (*link_target)(std::string_view path);
  int (*sync_directory)(std::string_view dir);
  int (*list_directory)(std::string_view dir, std::vector<std::string>* names);
  IoStatus (*may_write)(std::string_view path);
  bool (*replacement_stands_in)(MachineFile* f);
  bool (*take_no_locking_notice)();
  IoStatus (*open_append)(MachineFile* f, std::string_view path, FileSharing sharing, unsigned permissions);
  IoStatus (*append)(MachineFile* f, const void* buffer, std::size_t count);
  IoStatus (*may_open)(std::string_view path);
};

/// Serial ports, with the contracts of machine/serial.h.
struct SerialPart {
  std::uint16_t (*init)(std::uint16_t port, SerialDriverInfo* info, IoStatus* why);
  void (*deinit)(std::uint16_t port);
  void (*transmit)(std::uint16_t port, std::uint8_t ch);
  std::uint8_t (*receive)(std::uint16_t port);
  std::uint16_t (*status)(std::uint16_t port);
  void (*set_dtr)(std::uint16_t port, bool raised);
  void (*purge_output)(std::uint16_t port);
  void (*purge_input)(std::uint16_t port);
  void (*set_flow_control)(std::uint16_t port, std::uint8_t mask);
  void (*tolerate_carrier_loss)(std::uint16_t port, bool tolerate);
  std::string (*line_name)(std::uint16_t port);
  const char* (*port_notice)(std::uint16_t port);
  std::size_t (*write_block)(std::uint16_t port, const std::uint8_t* data, std::size_t size);
};

struct ProcessPart {
  /// Ends the process (machine_exit's contract); must not return.
  void (*exit)(int status);
  std::uint32_t (*largest_free_block)();
  /// machine_step_begin (true) and machine_step_end (false).
  void (*step)(bool begin);
};

/// The log, with the contracts of machine/log.h.
struct LogPart {
  std::string (*setting)();
  bool (*system)(LogPriority priority, std::string_view record);
  std::string (*time_stamp)();
  long (*process_id)();
  void (*standard_error)(std::string_view line);
};

/// Consoles beyond the machine's own viewer (machine/console.h's
/// console_offer).
struct ConsoleSharePart {
  void (*offer)(int node, ConsoleDescriber describe);
  std::string (*notice)();
};

/// One machine: a part left null in machine_install keeps the one installed.
struct MachineParts {
  const ClockPart* clock = nullptr;
  const KeyboardPart* keyboard = nullptr;
  const FilesPart* files = nullptr;
  const SerialPart* serial = nullptr;
  const ProcessPart* process = nullptr;
  const LogPart* log = nullptr;
  /// How the machine shows the console model locally (the sysop's terminal;
  /// nothing on the virtual machine, whose tests read the model).
  const ConsoleViewer* console = nullptr;
  /// Consoles elsewhere; none on the virtual machine.
  const ConsoleSharePart* console_share = nullptr;
};

/// Installs the given parts over the ones in place. The keyboard's second
/// read of an extended key is forgotten when the keyboard changes.
void machine_install(const MachineParts& parts);

/// The parts in place, for the dispatching routines; each ends the process
/// with a clear message when no machine has provided that part.
const ClockPart& machine_clock();
const KeyboardPart& machine_keyboard();
const FilesPart& machine_files();
const SerialPart& machine_serial();
const ProcessPart& machine_process();
const LogPart& machine_log();
/// The consoles-elsewhere part, or null where the machine has none.
const ConsoleSharePart* machine_console_share();

/// The keyboard's common part: the second read an extended key still owes
/// is forgotten (a new keyboard installed), or asked after.
void keyboard_forget_second_read();
bool keyboard_second_read_owed();

/// Ends the process with a message naming the part that was used before
/// any machine was chosen.
[[noreturn]] void machine_not_chosen(const char* part);

/// Moves the machine's change count (machine_changes, machine/machine.h):
/// every routine of a machine that changes or reads afresh something the
/// door's watchdog reads calls it. No code outside the machine can.
void machine_note_change();
