#include "run.h"

#include "runtime.h"

void runUlcheck(int argc, char** argv) {
    startProgram(argc, argv);
    normalEnd(0);
}
