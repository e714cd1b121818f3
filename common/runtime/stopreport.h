// The sysop's account of a stop: one line in plain words on standard error, made
// from the notes the run left of what it was doing. Used by the stop itself.
#pragma once

#include <cstdint>

// The program's name, for the line.
void setReportedProgram(const char* name);
// Lines that follow the stop's line on standard error (the usage, after a refused
// argument), each ended by "\n"; forgotten with the other notes.
void noteStopAfterword(const char* lines);
// Writes the line for a stop with code, and the afterword.
void reportStop(uint16_t code);
// Writes the line for a run ended by the console interrupt (exit status 255) or
// by a request to end it (128 plus the signal's number).
void reportInterrupt(uint8_t exitCode);
