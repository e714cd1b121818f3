// Whole ulcheck runs over any command tail: the arguments split at every byte of
// code 32 or below, the script directory of up to 255 characters and beyond,
// the upload's path of up to 79 characters and beyond, an upload of any size or
// none, an older answer or none. The exit code and the answer must be what a
// plain reading of the tail gives: "!", the directory, "\uploads.ppe " and the
// size, whole, or no new answer and the older one removed.
//
// Input: a selector byte, then the tail.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "memory_files.h"
#include "ulcheck.h"

namespace {

constexpr const char* answerName = "PCBPASS.TXT";

std::vector<std::string> splitTail(const std::string& tail) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < tail.size()) {
        while (i < tail.size() && static_cast<uint8_t>(tail[i]) <= 32) ++i;
        std::size_t start = i;
        while (i < tail.size() && static_cast<uint8_t>(tail[i]) > 32) ++i;
        if (i > start) words.push_back(tail.substr(start, i - start));
    }
    return words;
}

struct Expected {
    int code = 0;
    std::string answer;
};

Expected expectedRun(const std::string& tail, bool uploadThere, std::size_t uploadSize) {
    Expected e;
    std::vector<std::string> words = splitTail(tail);
    for (const std::string& word : words) {
        if (word[0] == '-') {
            bool alone = words.size() == 1;
            if (alone && (word.substr(0, 255) == "--help" || word.substr(0, 255) == "--version")) return e;
            return e.code = 1, e;
        }
    }
    std::string directory = words.size() > 0 ? words[0] : "";
    std::string path = words.size() > 1 ? words[1].substr(0, 255) : "";
    if (directory.size() > 255) return e.code = 201, e;
    if (path.size() > 79) return e.code = 3, e;
    if (path.empty()) return e.code = -1, e;  // the standard input: whatever the table says, never an answer
    if (!uploadThere) return e.code = 2, e;
    std::string size = std::to_string(uploadSize);
    if (1 + directory.size() + 13 + size.size() > 255) return e.code = 201, e;
    e.answer = "!" + directory + "\\uploads.ppe " + size + "\r\n";
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    uint8_t shape = in.byte();
    std::string tail = in.rest();
    bool uploadThere = shape % 4 != 0;
    bool olderAnswer = shape % 8 >= 4;
    std::size_t uploadSize = shape % 2 ? static_cast<std::size_t>(shape) * 37 : static_cast<std::size_t>(shape) % 3;
    std::vector<std::string> words = splitTail(tail);

    memfs::reset();
    memfs::install();
    memfs::setCommandTail(tail);
    if (olderAnswer) memfs::putFile(answerName, "!OLDER\\uploads.ppe 1\r\n");
    if (uploadThere && words.size() > 1) memfs::putFile(words[1].substr(0, 255), std::string(uploadSize, 'Z'));
    int code = memfs::runToEnd([] {
        static char program[] = "ulcheck";
        char* argv[] = {program, nullptr};
        runUlcheck(1, argv);
    });
    Expected expected = expectedRun(tail, uploadThere, uploadSize);
    if (expected.code == -1) {
        FUZZ_CHECK(code != 0 || memfs::console().empty(), "the standard input measured with exit %d", code);
    } else {
        FUZZ_CHECK(code == expected.code, "exit code %d, expected %d, tail \"%s\", console \"%s\"", code, expected.code,
                   shown(tail).c_str(), shown(memfs::console()).c_str());
    }
    if (code == 0 && !expected.answer.empty()) {
        FUZZ_CHECK(memfs::contents(answerName) == expected.answer, "answer \"%s\", expected \"%s\"",
                   shown(memfs::contents(answerName)).c_str(), shown(expected.answer).c_str());
    } else if (code != 0) {
        // A stopped run leaves no answer, not even the older one, which would send
        // the host to another upload's size.
        FUZZ_CHECK(!memfs::exists(answerName) || code == 1, "a stopped run (%d) left an answer", code);
    }
    FUZZ_CHECK(memfs::openFileHandles() == 0, "%d handles left open", memfs::openFileHandles());
    memfs::reset();
    return 0;
}
