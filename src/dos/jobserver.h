// GNU make's jobserver, for a program that make starts among many: make hands
// every job one slot, and a job that runs more programs at once takes a
// token from make's pipe for each program beyond its first, and gives it
// back when that program ends, so that "make -jN" keeps N programs running
// machine-wide however many each job starts.
//
// Choices of this layer:
// - The jobserver is the one MAKEFLAGS names with --jobserver-auth=R,W (or
//   the older --jobserver-fds=R,W), file descriptors this process inherited,
//   or with --jobserver-auth=fifo:PATH. A MAKEFLAGS without one, or whose
//   descriptors are not the two ends of one pipe (make hands them only to a
//   recipe it takes for a recursive make: mark the line with "+"; otherwise
//   the numbers may name other files), means no jobserver.
// - Tokens are taken without waiting: a program that gets none runs what it
//   can with the slots it has.
// - Tokens still held when the program ends are given back by its exit path;
//   a program killed with SIGKILL loses them, as make's own jobs would.
#pragma once

namespace dos {

// Looks for the jobserver once. True when there is one.
bool jobserver_present();

// Takes a token without waiting. True when one was taken.
bool jobserver_take();

// Gives one token back.
void jobserver_give();

// The number of tokens this process holds.
int jobserver_tokens_held();

}  // namespace dos
