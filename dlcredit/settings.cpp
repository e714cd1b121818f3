// The settings file: argument 1 followed by "\tarvek.cfg", five lines.
#include "runtime/runtime.h"
#include "text/shared.h"
#include "state.h"

void readSettings() {
    Text255 path = programArgument(1);
    appendText(path, "\\tarvek.cfg");
    assignShared(settingsFile, path.view());
    describeFile(settingsFile, "the settings file");
    openRead(settingsFile);
    checkIoStatus();
    for (Text255& line : settings) readLine(settingsFile, line);
    closeText(settingsFile);
    checkIoStatus();
}
