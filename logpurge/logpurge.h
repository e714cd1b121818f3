// The logpurge run, from start to normal end.
#pragma once

[[noreturn]] void runLogpurge(int argc, char** argv);
