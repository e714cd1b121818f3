// Which transfer log lines survive a purge: the upload records, the lines from
// which the credit processor learns who uploaded a file.
#pragma once

#include <string_view>

// True for an upload record (text/linerules.h): a line beginning "UU" is dropped.
bool isUploadRecord(std::string_view line);
