// The text reader over any bytes: a sequence of readField, readLineEnd,
// readWholeNumber and atEnd, and of the statements readLine and the whole-number
// line, drawn from the front of the input, then lines to the end, on the same file
// through the standard and the shared-access driver, with reads of the sizes the
// input asks for. Every result is compared with a plain reading of the bytes as a
// string, so a field never holds more than its capacity or anything from a Ctrl-Z
// on, a line end is a CR with the LF after it, and a number is a token of at most
// 32 characters; an invalid number in a statement stops with 106.
//
// Input: one byte k (k % 5 read sizes follow, one byte each), one byte n (n
// operations follow: a byte whose value % 6 picks readField, readLineEnd,
// readWholeNumber, atEnd, readLine or the number line; readField and readLine take
// one more byte, the capacity, 0 for 255), then the file's bytes.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "memory_files.h"
#include "runtime/runtime.h"
#include "text/shared.h"
#include "text/textfile.h"

namespace {

enum class Op { field, lineEnd, number, end, line, numberLine };

struct Step {
    Op op;
    uint8_t capacity;
};

struct Outcome {
    std::string text;  // the field
    int32_t number = 0;
    bool end = false;
    uint16_t status = 0;
    bool operator==(const Outcome&) const = default;
};

// The bytes read as a plain string with a position.
class Model {
public:
    explicit Model(std::string bytes) : bytes_(std::move(bytes)) {}

    Outcome run(const Step& step) {
        Outcome out;
        switch (step.op) {
        case Op::line:
            out = run(Step{Op::field, step.capacity});
            run(Step{Op::lineEnd, 0});
            break;
        case Op::numberLine:
            out = run(Step{Op::number, 0});
            if (out.status == 0) run(Step{Op::lineEnd, 0});  // a stop ends the statement
            break;
        case Op::field:
            while (out.text.size() < step.capacity && more() && peek() != '\r' && peek() != '\n' && peek() != fuzzCtrlZ)
                out.text += take();
            break;
        case Op::lineEnd:
            while (more() && peek() != fuzzCtrlZ) {
                char c = take();
                if (c == '\n') break;
                if (c == '\r') {
                    if (more() && peek() == '\n') take();
                    break;
                }
            }
            break;
        case Op::number: {
            while (more() && peek() != fuzzCtrlZ && static_cast<uint8_t>(peek()) <= 32) take();
            std::string token;
            while (token.size() < 32 && more() && static_cast<uint8_t>(peek()) > 32) token += take();
            if (!token.empty() && !wholeNumber(token, out.number)) {
                out.number = 0;
                out.status = errInvalidNumber;
            }
            break;
        }
        case Op::end:
            out.end = !more() || peek() == fuzzCtrlZ;
            break;
        }
        return out;
    }

private:
    bool more() const { return at_ < bytes_.size(); }
    char peek() const { return bytes_[at_]; }
    char take() { return bytes_[at_++]; }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // An optional sign, then decimal digits in the signed 32-bit range, or "$"
    // and up to 32 significant bits of hexadecimal digits taken as a signed pattern.
    static bool wholeNumber(const std::string& token, int32_t& value) {
        std::size_t i = 0;
        bool negative = false;
        if (token[0] == '+' || token[0] == '-') {
            negative = token[0] == '-';
            i = 1;
        }
        if (i < token.size() && token[i] == '$') {
            if (++i == token.size()) return false;
            uint64_t bits = 0;
            for (; i < token.size(); ++i) {
                int d = hexDigit(token[i]);
                if (d < 0) return false;
                bits = bits * 16 + static_cast<uint64_t>(d);
                if (bits > 0xFFFFFFFFu) return false;
            }
            uint32_t pattern = static_cast<uint32_t>(bits);
            if (negative) pattern = ~pattern + 1;
            std::memcpy(&value, &pattern, sizeof value);
            return true;
        }
        if (i == token.size()) return false;
        int64_t magnitude = 0;
        for (; i < token.size(); ++i) {
            if (token[i] < '0' || token[i] > '9') return false;
            magnitude = magnitude * 10 + (token[i] - '0');
            if (magnitude > 2147483648LL) return false;
        }
        int64_t signedValue = negative ? -magnitude : magnitude;
        if (signedValue > 2147483647LL) return false;
        value = static_cast<int32_t>(signedValue);
        return true;
    }

    std::string bytes_;
    std::size_t at_ = 0;
};

// A field of exactly the capacity, so a byte written beyond it is caught; one for
// each capacity, made the first time it is needed rather than at every step.
char* fieldOf(uint8_t capacity) {
    static std::unique_ptr<char[]> fields[256];
    if (!fields[capacity]) fields[capacity].reset(new char[capacity]);
    return fields[capacity].get();
}

Outcome runOn(TextFile& f, const Step& step) {
    Outcome out;
    ioStatus = 0;
    switch (step.op) {
    case Op::field: {
        char* field = fieldOf(step.capacity);
        uint8_t n = readField(f, field, step.capacity);
        FUZZ_CHECK(n <= step.capacity, "readField gave %d characters for capacity %d", n, step.capacity);
        out.text.assign(field, n);
        FUZZ_CHECK(out.text.find(fuzzCtrlZ) == std::string::npos, "a Ctrl-Z in a field: %s", shown(out.text).c_str());
        break;
    }
    case Op::lineEnd:
        readLineEnd(f);
        break;
    case Op::number:
        out.number = readWholeNumber(f);
        break;
    case Op::end:
        out.end = atEnd(f);
        break;
    case Op::line: {
        char* field = fieldOf(step.capacity);
        uint8_t n = 0;
        int code = memfs::runToEnd([&] { readLineInto(f, field, n, step.capacity, std::source_location::current()); });
        FUZZ_CHECK(code == -1, "readLine stopped with %d", code);
        FUZZ_CHECK(n <= step.capacity, "readLine gave %d characters for capacity %d", n, step.capacity);
        out.text.assign(field, n);
        break;
    }
    case Op::numberLine: {
        int code = memfs::runToEnd([&] { readNumberLine(f, out.number); });
        FUZZ_CHECK(code == -1 || code == errInvalidNumber, "the number line stopped with %d", code);
        if (code != -1) {
            FUZZ_CHECK(memfs::console().compare(0, 17, "Runtime error 106") == 0, "stop message \"%s\"",
                       shown(memfs::console()).c_str());
            memfs::clearConsole();
            out.number = 0;
        }
        break;
    }
    }
    out.status = ioStatus;
    ioStatus = 0;
    FUZZ_CHECK(f.bufferPos <= f.bufferEnd && f.bufferEnd <= f.bufferSize, "buffer position %d, end %d", f.bufferPos,
               f.bufferEnd);
    return out;
}

const char* nameOf(Op op) {
    switch (op) {
    case Op::field: return "readField";
    case Op::lineEnd: return "readLineEnd";
    case Op::number: return "readWholeNumber";
    case Op::end: return "atEnd";
    case Op::line: return "readLine";
    case Op::numberLine: return "number line";
    }
    return "?";
}

void expectSame(const Outcome& got, const Outcome& expected, const char* driver, const Step& step, int index) {
    FUZZ_CHECK(got == expected,
               "%s, operation %d (%s, capacity %d): got text \"%s\" number %d end %d status %d; expected text \"%s\" "
               "number %d end %d status %d",
               driver, index, nameOf(step.op), step.capacity, shown(got.text).c_str(), got.number, got.end, got.status,
               shown(expected.text).c_str(), expected.number, expected.end, expected.status);
}

TextFile standardFile;
TextFile sharedFile;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    std::vector<uint16_t> readSizes;
    for (int k = input.byte() % 5; k > 0; --k) readSizes.push_back(static_cast<uint16_t>(1 + input.byte() % 128));
    std::vector<Step> steps;
    for (int n = input.byte(); n > 0; --n) {
        uint8_t code = input.byte();
        Op op = static_cast<Op>(code % 6);
        uint8_t capacity = 0;
        if (op == Op::field || op == Op::line) {
            capacity = input.byte();
            if (capacity == 0) capacity = 255;
        }
        steps.push_back(Step{op, capacity});
    }
    std::string bytes = input.rest();

    memfs::reset();
    memfs::install();
    memfs::setReadPattern(readSizes);
    memfs::putFile("IN.TXT", bytes);
    ioStatus = 0;
    assignText(standardFile, "in.txt");
    openRead(standardFile);
    FUZZ_CHECK(ioStatus == 0, "standard open: %d", ioStatus);
    assignShared(sharedFile, "IN.txt");
    openRead(sharedFile);
    FUZZ_CHECK(ioStatus == 0, "shared open: %d", ioStatus);

    Model model(bytes);
    auto step = [&](const Step& s, int index) {
        Outcome expected = model.run(s);
        expectSame(runOn(standardFile, s), expected, "standard driver", s, index);
        expectSame(runOn(sharedFile, s), expected, "shared driver", s, index);
        return expected;
    };
    int index = 0;
    for (const Step& s : steps) step(s, index++);
    // Then the rest as lines, as the programs read files.
    while (index < 20000 && !step(Step{Op::end, 0}, index++).end) step(Step{Op::line, 255}, index++);

    closeText(standardFile);
    closeText(sharedFile);
    FUZZ_CHECK(ioStatus == 0, "close: %d", ioStatus);
    FUZZ_CHECK(memfs::openFileHandles() == 0, "%d handles left open", memfs::openFileHandles());
    memfs::reset();  // the run frees all it took, so the fuzzer sees no leak to look into
    return 0;
}
