/*
 * Hands the command line to the purge run.
 */
#include "logpurge.h"

// runLogpurge never returns, so no exit code is set here.
int main(int argc, char** argv) { runLogpurge(argc, argv); }
