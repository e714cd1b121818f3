// Putting a finished file in the place of another in one step.
#pragma once

#include <string_view>

#include "text/textfile.h"

// Puts the closed file f in the place of newName in one atomic step, replacing a
// file of that name (a read-only one refuses with 5), and makes the change durable;
// or, without commit, leaves that to a later commitDirectoryOf. On success f's name
// becomes newName. A failure goes to ioStatus.
void replaceFileWith(TextFile& f, std::string_view newName, bool commit = true);
