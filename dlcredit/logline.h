// The pieces of a transfer log line, as the credit processor reads it.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/linerules.h"

struct LogLinePieces {
    std::string_view fileName;  // from the 17 characters after the first comma to the next comma
    std::string_view tail;      // what follows that comma and 4 more characters
};

// Cuts a line: drop 4 characters, everything up to the first comma, 17 characters;
// the file name runs to the next comma; drop that comma and 4 characters; the rest
// is the tail. Lines that do not fit the layout are cut all the same.
LogLinePieces cutLogLine(std::string_view line);

// The user-name piece: after the first 4 characters, up to the first comma (empty
// without a comma), cut to 30 characters.
std::string_view uploaderField(std::string_view line);
