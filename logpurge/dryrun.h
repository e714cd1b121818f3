// logpurge --dry-run (or -n): what a purge would make of the log, told on standard
// output, with nothing locked, created, renamed or changed.
#pragma once

// True when the command line asks for the dry run.
bool dryRunAsked();

// Reads the log as a purge reads it, line by line, and prints its lines and bytes
// now and after a purge, and how many upload records a purge keeps; ends with 0.
[[noreturn]] void dryRun();
