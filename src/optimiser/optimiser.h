// The optimiser's start: the ReZIP preparation when /R is given, the exit
// handlers, then the file walk, which ends the program.
#pragma once

[[noreturn]] void start_optimiser();
