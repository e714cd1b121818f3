// The ulcheck run, from start to normal end.
#pragma once

[[noreturn]] void runUlcheck(int argc, char** argv);
