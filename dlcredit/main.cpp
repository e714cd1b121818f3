/*
 * Hands the command line to runDlcredit, which never returns to main.
 */
#include "dlcredit.h"

int main(int argc, char** argv) { runDlcredit(argc, argv); }
