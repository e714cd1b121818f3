#include "run.h"

#include "runtime.h"

void runLogpurge(int argc, char** argv) {
    startProgram(argc, argv);
    normalEnd(0);
}
