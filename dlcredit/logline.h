// The pieces of a transfer log line, as the credit processor reads it.
#pragma once

#include <cstddef>
#include <string_view>

// A download record when the first "D" of the line stands at position 2, an upload
// record when the first "U" does.
bool isRecordOfType(std::string_view line, char type);

// A text looked for in many lines. occursIn gives the answer of occursIn of
// boundedtext.h (the text stands in the line; empty text occurs in nothing), found
// faster in lines of a few dozen characters. The text must outlive the needle.
class LineNeedle {
public:
    void set(std::string_view text);
    bool occursIn(std::string_view line) const;

private:
    std::string_view text_;
    alignas(16) char first_[16];  // the text's first character, in every place
    alignas(16) char last_[16];   // and its last
};

// A needle used once.
bool occursInLine(std::string_view needle, std::string_view line);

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
