// The keep test of the purge.
#include "keep.h"

#include "text/linerules.h"

bool isUploadRecord(std::string_view line) { return isRecordOfType(line, uploadRecord); }
