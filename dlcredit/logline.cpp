// Cutting a transfer log line into its pieces.
#include "logline.h"

#include <cstring>

namespace {

std::string_view dropFirst(std::string_view t, std::size_t n) { return t.substr(n < t.size() ? n : t.size()); }

}  // namespace

bool isRecordOfType(std::string_view line, char type) {
    const void* first = std::memchr(line.data(), type, line.size());
    return first == line.data() + 1;
}

LogLinePieces cutLogLine(std::string_view line) {
    std::string_view t = dropFirst(line, 4);
    std::size_t comma = t.find(',');
    if (comma != std::string_view::npos) t.remove_prefix(comma + 1);
    t = dropFirst(t, 17);
    LogLinePieces pieces;
    comma = t.find(',');
    if (comma != std::string_view::npos) {
        pieces.fileName = t.substr(0, comma);
        t.remove_prefix(comma + 1);
    }
    pieces.tail = dropFirst(t, 4);
    return pieces;
}

std::string_view uploaderField(std::string_view line) {
    std::string_view t = dropFirst(line, 4);
    std::size_t comma = t.find(',');
    if (comma == std::string_view::npos) return {};
    t = t.substr(0, comma);
    return t.substr(0, t.size() < 30 ? t.size() : 30);
}
