// Making a directory's changes durable.
#pragma once

#include <string_view>

// Makes the changes of the directory that holds fileName (a plain name: the
// current directory) durable: what was created, renamed or erased in it so far
// survives a power cut. A failure goes to ioStatus.
void commitDirectoryOf(std::string_view fileName);
