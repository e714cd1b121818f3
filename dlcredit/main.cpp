#include "run.h"

int main(int argc, char** argv) { runDlcredit(argc, argv); }
