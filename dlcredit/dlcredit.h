// The dlcredit run, from start to normal end.
#pragma once

[[noreturn]] void runDlcredit(int argc, char** argv);
