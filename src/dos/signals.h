// Host facts the optimiser's safety rests on: interrupts, and whether a work
// directory is a real one.
//
// Interrupts (Ctrl-C, SIGTERM, SIGHUP) as a pending flag that the program
// polls at safe points, so that it ends through its normal exit path once and
// its exit handlers run. The handlers only record the signal and wake a wait
// for programs (process.h); a second one while the first is pending changes
// nothing.
#pragma once

namespace dos {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (with SA_RESTART, so
// file and process services go on undisturbed).
void install_interrupt_handlers();

// The number of the first signal received since the handlers were installed,
// or 0 when none is pending.
int pending_interrupt();

// The read end of a pipe that becomes readable when an interrupt comes in,
// for waits that must end then; -1 before the handlers are installed. Reading
// from it is never needed: it stays readable while the interrupt is pending.
int interrupt_wakeup_fd();

// True when the DOS path names a directory itself, not a symbolic link to one
// (the last component is checked on the host).
bool is_real_directory(const char* dos_path);

}  // namespace dos
