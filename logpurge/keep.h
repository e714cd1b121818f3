// Which transfer log lines survive a purge: the upload records, the lines from
// which the credit processor learns who uploaded a file.
#pragma once

#include <string_view>

// True when the first "U" of the line stands at its second position: the second
// character is a capital U and the first is not. A line beginning "UU" is dropped.
bool isUploadRecord(std::string_view line);
