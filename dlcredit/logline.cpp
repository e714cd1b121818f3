// Cutting a transfer log line into its pieces.
#include "logline.h"

#include <cstring>

namespace {

std::string_view dropFirst(std::string_view t, std::size_t n) { return t.substr(n < t.size() ? n : t.size()); }

// The first comma of t, or npos. The fields before it are a few characters long,
// too few for a library search to pay for its call.
std::size_t firstComma(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == ',') return i;
    }
    return std::string_view::npos;
}

}  // namespace

LogLinePieces cutLogLine(std::string_view line) {
    std::string_view t = dropFirst(line, 4);
    std::size_t comma = firstComma(t);
    if (comma != std::string_view::npos) t.remove_prefix(comma + 1);
    t = dropFirst(t, 17);
    LogLinePieces pieces;
    comma = firstComma(t);
    if (comma != std::string_view::npos) {
        pieces.fileName = t.substr(0, comma);
        t.remove_prefix(comma + 1);
    }
    pieces.tail = dropFirst(t, 4);
    return pieces;
}

std::string_view uploaderField(std::string_view line) {
    std::string_view t = dropFirst(line, 4);
    std::size_t comma = firstComma(t);
    if (comma == std::string_view::npos) return {};
    t = t.substr(0, comma);
    return t.substr(0, t.size() < 30 ? t.size() : 30);
}
