// Interrupts (Ctrl-C, SIGTERM, SIGHUP) as a pending flag that the program
// polls at safe points, so that it ends through its normal exit path once and
// its exit handlers run. The handlers only record the signal; a second one
// while the first is pending changes nothing.
#pragma once

namespace dos {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (with SA_RESTART, so
// file and process services go on undisturbed).
void install_interrupt_handlers();

// The number of the first signal received since the handlers were installed,
// or 0 when none is pending.
int pending_interrupt();

}  // namespace dos
