/*
 * Refuses every open and fails each read or write with -1; the other calls do nothing, so the port
 * passed in is never touched.
 */
#include "machine/linux/serial_port_linux.h"
bool rfc2217_open(LinuxPort*, const char*) { return false; }
long rfc2217_write(LinuxPort*, const std::uint8_t*, std::size_t) { return -1; }
// The buffer is left unwritten, so its contents mean nothing after the -1.
long rfc2217_read(LinuxPort*, std::uint8_t*, std::size_t) { return -1; }
void rfc2217_query(LinuxPort*) {}
void rfc2217_set_dtr(LinuxPort*, bool) {}
void rfc2217_purge_output(LinuxPort*) {}
void rfc2217_purge_input(LinuxPort*) {}
void rfc2217_set_flow(LinuxPort*, std::uint8_t) {}
void rfc2217_release(LinuxPort*) {}
