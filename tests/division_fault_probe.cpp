// A program that divides by zero once started, for the tests of the division fault
// on Windows and DOS: the processor's fault must end it as the programs' own stop
// 200 (on DOS at the faulting instruction).
#include "runtime/runtime.h"

int main(int argc, char** argv) {
    startProgram(ProgramInfo{"division_fault_probe", ""}, argc, argv);
    // Both operands read at run time, so the compiler leaves a real division.
    volatile int dividend = 7, zero = 0;
    volatile int quotient = dividend / zero;
    (void)quotient;
    normalEnd(0);
}
