// The upload check: measures the uploaded file and answers the host with one line
// in "PCBPASS.TXT": "!", the directory of the upload script, "\uploads.ppe " and
// the file's size.
#include "ulcheck.h"

#include "bytefile.h"
#include "runtime/runtime.h"
#include "numbers/shortreal.h"
#include "text/textfile.h"

namespace {

constexpr const char answerName[] = "PCBPASS.TXT";
constexpr std::string_view scriptName = "\\uploads.ppe ";

Text255 scriptDir;
Text255 uploadPath;
int64_t uploadSize;  // 64 bits, so a file of 2 GiB or more is written in full
Text255 sizeText;
Text255 answerLine;
ByteFile measuredFile;
TextFile answerFile;

constexpr ProgramInfo ulcheck = {
    "ulcheck",
    "Usage: ulcheck SCRIPT-DIRECTORY [UPLOADED-FILE]\n"
    "Answers the host's upload check: measures the uploaded file and writes\n"
    "PCBPASS.TXT in the current directory, one line: \"!\", SCRIPT-DIRECTORY,\n"
    "\"\\uploads.ppe \" and the file's size in bytes. Neither argument may hold a\n"
    "blank. Without UPLOADED-FILE the standard input is measured, which must then\n"
    "be a file (ulcheck DIR <FILE).\n"
    "\n"
    "Reads   nothing of the uploaded file but its size; it is never changed.\n"
    "Writes  PCBPASS.TXT (an older one is replaced; a stopped run leaves none).\n"
    "\n"
    "Exit status: 0 done; 1 an unknown option; 2 no such file; 3 path not found or\n"
    "a path over 79 characters; 4 too many open files; 5 access denied (a\n"
    "directory, a FIFO or a device, a standard input that is no file); 6 no\n"
    "standard input; 101 disk full; 150 read-only file system; 162 input/output\n"
    "error; 200 a division fault; 201 an answer line over 255 characters; 255\n"
    "interrupted; 128 + N ended by signal N (129 SIGHUP, 131 SIGQUIT, 143 SIGTERM).\n"
    "A stop writes one message for the host on standard output and says what went\n"
    "wrong on standard error. See man ulcheck.\n",
};

}  // namespace

void runUlcheck(int argc, char** argv) {
    startProgram(ulcheck, argc, argv);
    // The host acts on any answer it finds, so a run that does not finish must not
    // leave one, not even an older one for another file. The older answer stays in
    // place until the stop, so it can itself be the file measured.
    discardOnStop(answerName);

    int scriptDirLength = 0;
    scriptDir = programArgument(1, &scriptDirLength);
    // A cut directory would send the host to another script.
    if (scriptDirLength > 255) {
        noteStopText("the script directory has more than 255 characters");
        runTimeStop(stopRangeCheck);
    }
    // A path longer than the byte file's name is refused at the open, never cut.
    uploadPath = programArgument(2);

    bindByteFile(measuredFile, uploadPath.view());
    openByteFile(measuredFile);
    checkIoStatus();
    uploadSize = byteFileSize(measuredFile);
    checkIoStatus();
    closeByteFile(measuredFile);
    checkIoStatus();

    sizeText = formatWhole(uploadSize, 255);
    // The line is never cut: a cut size or script path would be a wrong answer.
    if (1 + scriptDir.length + scriptName.size() + sizeText.length > 255) {
        noteStopText("the answer line would be longer than 255 characters");
        runTimeStop(stopRangeCheck);
    }
    setText(answerLine, "!");
    appendText(answerLine, scriptDir.view());
    appendText(answerLine, scriptName);
    appendText(answerLine, sizeText.view());

    // Written under a temporary name and put in place whole, so the host never
    // finds a partial line, even after a run killed halfway.
    assignText(answerFile, answerName);
    describeFile(answerFile, "the answer file");
    openReplacement(answerFile);
    checkIoStatus();
    writeLine(answerFile, answerLine.view());
    closeText(answerFile);
    checkIoStatus();
    installReplacement(answerFile);
    checkIoStatus();
    keepOnStop(answerName);

    normalEnd(0);
}
