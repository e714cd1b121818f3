// The settings file: argument 1 followed by "\tarvek.cfg", five lines.
#include "runtime/runtime.h"
#include "text/shared.h"
#include "state.h"

namespace {

constexpr std::string_view settingsName = "\\tarvek.cfg";

// What the sysop can mend when the settings file cannot be opened: a command line
// without the directory, or one whose directory held a blank and was split there.
void noteCommandLineHint() {
    if (programArgument(1).empty()) {
        noteHint("no settings directory was given (dlcredit SETTINGS-DIRECTORY), so it is looked for at the root");
    } else if (argumentWasSplit()) {
        noteHint("the command line is split at blanks, as on DOS (quotes do not join words): name a directory "
                 "whose path holds a blank through a drive (BBS_DRIVE_X holding the path, or subst on Windows), "
                 "then X:\\");
    }
}

}  // namespace

void readSettings() {
    int directoryLength = 0;
    Text255 path = programArgument(1, &directoryLength);
    appendText(path, settingsName);
    assignShared(settingsFile, path.view());
    describeFile(settingsFile, "the settings file");
    noteCommandLineHint();
    openRead(settingsFile);
    if (ioStatus != 0 && settingsFile.nameTooLong) noteSettingsDirectoryTooLong(directoryLength);
    checkIoStatus();
    noteHint("");
    for (Text255& line : settings) readLine(settingsFile, line);
    closeText(settingsFile);
    checkIoStatus();
}

int longestSettingsDirectory() { return sharedNameCapacity - static_cast<int>(settingsName.size()); }

void noteSettingsDirectoryTooLong(int length) {
    Text255 account = makeText<255>("the settings directory ");
    appendText(account, programArgument(1).view().substr(0, 40));
    appendText(account, "... has ");
    appendText(account, formatWhole(length, 255).view());
    appendText(account, " characters, more than the ");
    appendText(account, formatWhole(longestSettingsDirectory(), 255).view());
    appendText(account, " it may have; it is never cut, since a cut name could open another file");
    noteStopText(account.view());
}
