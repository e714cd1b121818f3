#include "run.h"

int main(int argc, char** argv) { runLogpurge(argc, argv); }
