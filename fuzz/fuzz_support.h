// What the fuzz targets share: a failed property ends the run with a message
// (libFuzzer then saves the input), the fuzz input taken apart byte by byte, and
// text cut into lines the way the programs read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(condition, ...)                                                         \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                             \
            std::fprintf(stderr, "\n");                                                    \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// The fuzz input, taken from the front; past its end every byte reads as 0.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string bytes(std::size_t n) {
        std::size_t take = n < size_ - at_ ? n : size_ - at_;
        std::string s(reinterpret_cast<const char*>(data_ + at_), take);
        at_ += take;
        return s;
    }
    std::string rest() { return bytes(size_ - at_); }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

inline constexpr char fuzzCtrlZ = '\x1A';

// The text before the first Ctrl-Z: all that a reader ever sees of a file.
inline std::string_view textData(std::string_view bytes) {
    std::size_t z = bytes.find(fuzzCtrlZ);
    return z == std::string_view::npos ? bytes : bytes.substr(0, z);
}

// The lines a loop of "while not at end: read a line" gives: a line ends at a CR
// or an LF, an LF right after a CR belongs to the same line end, and the data ends
// at the first Ctrl-Z. Each line keeps its first `capacity` bytes. The lines are
// views into `bytes`.
inline std::vector<std::string_view> textLines(std::string_view bytes, std::size_t capacity) {
    std::string_view data = textData(bytes);
    std::vector<std::string_view> lines;
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t lineEnd = data.find_first_of("\r\n", i);
        std::size_t end = lineEnd == std::string_view::npos ? data.size() : lineEnd;
        std::string_view line = data.substr(i, end - i);
        lines.emplace_back(line.substr(0, capacity < line.size() ? capacity : line.size()));
        i = end;
        if (i == data.size()) break;
        ++i;  // the CR or the LF
        if (data[end] == '\r' && i < data.size() && data[i] == '\n') ++i;
    }
    return lines;
}

// A transfer log's record read plainly, for the references of the credit targets:
// the uploader or downloader after the record's first four characters, the file's
// name as the field after the date and time (17 characters past the second
// field's start), and the tail four characters past the comma after the name.
// A field missing from a cut line is empty.
struct PlainRecord {
    bool download, upload;
    std::string_view user, fileName, tail;
};

inline std::string_view dropFirst(std::string_view t, std::size_t n) { return t.substr(n < t.size() ? n : t.size()); }

// Everything up to and including the first comma goes; without a comma, nothing.
inline std::string_view afterComma(std::string_view t) {
    std::size_t comma = t.find(',');
    return comma == std::string_view::npos ? t : t.substr(comma + 1);
}

inline bool occurs(std::string_view needle, std::string_view haystack) {
    return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

inline std::string_view beforeComma(std::string_view t) {
    std::size_t comma = t.find(',');
    return comma == std::string_view::npos ? std::string_view{} : t.substr(0, comma);
}

inline PlainRecord plainRecordOf(std::string_view line) {
    std::string_view t = dropFirst(afterComma(dropFirst(line, 4)), 17);
    return {line.find('D') == 1, line.find('U') == 1, beforeComma(dropFirst(line, 4)), beforeComma(t),
            dropFirst(afterComma(t), 4)};
}

// Printable form of a few bytes for a failure message.
inline std::string shown(std::string_view bytes) {
    std::string s;
    for (char c : bytes.substr(0, 200)) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127 && u != '\\') {
            s += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            s += hex;
        }
    }
    if (bytes.size() > 200) s += "...";
    return s;
}
