// For the coverage build only: every _exit (the programs end through it, and so
// do the tests' child processes) first writes the process's coverage profile,
// which only a normal exit would write otherwise. Linked with -Wl,--wrap=_exit.
extern "C" int __llvm_profile_write_file(void);
extern "C" [[noreturn]] void __real__exit(int code);

extern "C" [[noreturn]] void __wrap__exit(int code) {
    __llvm_profile_write_file();
    __real__exit(code);
}
