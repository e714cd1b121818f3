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

}  // namespace

void runUlcheck(int argc, char** argv) {
    startProgram(argc, argv);
    // The host acts on any answer it finds, so a run that does not finish must not
    // leave one, not even an older one for another file. The older answer stays in
    // place until the stop, so it can itself be the file measured.
    discardOnStop(answerName);

    int scriptDirLength = 0;
    scriptDir = programArgument(1, &scriptDirLength);
    // A cut directory would send the host to another script.
    if (scriptDirLength > 255) runTimeStop(stopRangeCheck);
    // A path longer than the byte file's name is refused at the open, never cut.
    uploadPath = programArgument(2);

    bindByteFile(measuredFile, uploadPath.view());
    openByteFile(measuredFile, 1);
    checkIoStatus();
    uploadSize = byteFileSize(measuredFile);
    checkIoStatus();
    closeByteFile(measuredFile);
    checkIoStatus();

    sizeText = formatWhole(uploadSize, 255);
    // The line is never cut: a cut size or script path would be a wrong answer.
    if (1 + scriptDir.length + scriptName.size() + sizeText.length > 255) runTimeStop(stopRangeCheck);
    setText(answerLine, "!");
    appendText(answerLine, scriptDir.view());
    appendText(answerLine, scriptName);
    appendText(answerLine, sizeText.view());

    // Written under a temporary name and put in place whole, so the host never
    // finds a partial line, even after a run killed halfway.
    assignText(answerFile, answerName);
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
