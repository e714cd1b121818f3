// Finding where appended text begins: at the first Ctrl-Z among a file's last 128
// bytes, else at its end.
#pragma once

#include "dos/dos.h"

// Moves the file pointer of handle to where appended text begins, and ends the file
// there, so that nothing stale stays behind the appended text. Returns the DOS code.
DosError seekTextEnd(DosHandle handle);
