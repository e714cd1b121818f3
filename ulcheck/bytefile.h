// The byte file: a file handled as plain bytes, never as lines, through which the
// upload check measures the uploaded file without reading any of its data.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/textfile.h"

struct ByteFile {
    uint16_t handle;
    uint16_t mode;        // modeClosed, or modeInOut while open
    uint16_t recordSize;  // bytes a record: unused, since the upload check counts bytes
    char name[textNameCapacity + 1];
    // The bound name did not fit `name`: the open refuses it, since a cut name could
    // measure another file.
    bool nameTooLong;
};

// Binding cannot fail; the name is taken as assignText takes it.
void bindByteFile(ByteFile& f, std::string_view name);
// Failures of these go to ioStatus. The size is counted in bytes.
void openByteFile(ByteFile& f);
int64_t byteFileSize(ByteFile& f);
void closeByteFile(ByteFile& f);
