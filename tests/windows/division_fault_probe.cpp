// A program that divides by zero once started, for the Win32 table's test of the
// division fault: the processor's fault must end it as the programs' own stop 200.
#include "runtime/runtime.h"

int main(int argc, char** argv) {
    startProgram(ProgramInfo{"division_fault_probe", ""}, argc, argv);
    // Both operands read at run time, so the compiler leaves a real division.
    volatile int dividend = 7, zero = 0;
    volatile int quotient = dividend / zero;
    (void)quotient;
    normalEnd(0);
}
