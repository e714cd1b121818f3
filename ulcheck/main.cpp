/*
 * Passes the command line to runUlcheck, which never returns, so main sets no exit status.
 */
#include "ulcheck.h"

int main(int argc, char** argv) { runUlcheck(argc, argv); }
