// Putting a finished file in the place of another in one step, and the directory
// lock that keeps two runs in the same directory from working on the same files.
#pragma once

#include <string_view>

#include "text/textfile.h"

// Puts the closed file f in the place of newName in one atomic step, replacing a
// file of that name (a read-only one refuses with 5), and makes the change durable.
// On success f's name becomes newName. A failure goes to ioStatus.
void replaceFileWith(TextFile& f, std::string_view newName);

// Takes the exclusive lock of the directory that holds fileName (a plain name: the
// current directory), waiting while another run holds it. The lock lasts until the
// process ends. A failure goes to ioStatus.
void lockDirectoryOf(std::string_view fileName, DosHandle& lock);
