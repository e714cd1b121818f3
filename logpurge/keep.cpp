// The keep test of the purge.
#include "keep.h"

bool isUploadRecord(std::string_view line) { return line.size() >= 2 && line[1] == 'U' && line[0] != 'U'; }
