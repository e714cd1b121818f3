// Test support: running a piece of a program as if in a process of its own (the
// programs end the process), and a service table that wraps the system's own and
// can fail any call, fix the date, report another DOS version and count transfers.
// testsupport.cpp is the same everywhere; testsupport_linux.cpp runs pieces and
// programs in forked children, testsupport_win32.cpp runs pieces in the test's own
// process (the end of the run comes back as an exception) and programs with
// CreateProcessA.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"

struct ChildResult {
    int exitCode;        // exit code, or 128 + signal number
    std::string output;  // what the child wrote to standard output
    std::string errors;  // and to standard error
};

// Runs body with its standard output and error captured, in directory cwd (when not empty),
// as a process of its own: a forked child on Linux; on Windows in this process,
// where the system's table ends the run by an exception instead of the process,
// and the files the run left open are closed. A body that returns ends with 0.
ChildResult runInChild(const std::function<void()>& body, const std::string& cwd = "");

// The arguments of a program run inside runInChild, for a system that hands a
// program its command line whole (Windows): there the child's command tail is
// argv[1], argv[2]... joined with blanks (and empty when this is not called). On
// Linux the program's own start hands them to the layer, and this does nothing.
void setChildArguments(int argc, char** argv);

// The system's own table as the tests use it: on Windows one whose end and console
// serve runInChild.
const DosServices& systemServices();

// A console interrupt arrives now: SIGINT on Linux, the console handler's mark on
// Windows (acted on at once, as a signal raised there would be).
void raiseConsoleInterrupt();
// The signal signalNumber arrives now (0: SIGINT); Windows has only the console
// interrupt, which any number stands for there. The signals of a fault (SIGSEGV,
// SIGBUS, SIGILL, SIGTRAP, SIGSYS, SIGABRT) come from another process, as kill sends them.
void raiseInterruptSignal(int signalNumber);
#ifndef _WIN32
// Another process sends the signal to this one, which has acted on it when this returns.
void sendFromAnotherProcess(int signalNumber);
#endif

// Shared between the test and its children, so counts made in a child can be read.
// The log itself lives in the platform's support file (shared memory on Linux).
struct ServiceLog {
    int calls;          // counted file-service calls made so far
    int failAt;         // the call number (from 1) to fail; 0 fails none
    uint16_t failCode;  // code the failed call returns
    bool failAsShortWrite;  // a failed write reports success with no byte written instead
    char failedService[24];  // name of the service that was failed
    bool fakeVersion;
    DosVersion version;
    bool fakeDate;
    DosDate date;
    int writeCount;
    uint16_t writeSizes[256];
    int readCount;
    uint8_t lastOpenMode;  // access-and-sharing byte of the last openFile
    bool failAfterWork;    // the failed call does its work first, then reports failCode
    int interruptAfter;    // the call number (from 1) after which a console interrupt arrives
    char interruptedService[24];
    int interruptSignal;   // the signal that arrives then: 0 for SIGINT
    bool refuseHolds;      // holdWriters answers 1, as where no lease can be had
    int holdsRefused;      // holdWriters calls answered 5: another process had the file open
    bool skipPauses;       // pause returns at once, so a bounded wait runs out without the time passing
    bool lateWriter;       // the first hold of writers that succeeds starts a host writer (below)
    bool lateWriterStarted;
    bool lateWriterDone;   // its record is written and the log closed again
    int lateWriterPid;
    int lateWriterCall;    // the number of the call that started it
    // Fails the failServiceCall-th call (from 1) of the service of this name, as
    // failAt fails a call by its number among all.
    char failService[24];
    int failServiceCall;
    int failServiceCalls;  // calls of that service so far
};

// The record the late writer writes: it opens DOWNLOAD.TXT of the current directory
// for appending while the purge holds writers off, so it waits, then writes a moment
// after its open, as a slow host would, into whichever file its open reached.
inline constexpr const char* lateRecord = "xUlate,WRITER,07-03-1996,10:16,LATE.ZIP,abc,end\r\n";

// Waits for a late writer that was started to finish (for up to a minute, which
// only a writer that hangs reaches).
void waitForLateWriter();
// Starts that writer (the platform's half of the test support: a forked process on
// Linux; nothing on Windows, where no hold of writers is ever had).
void startLateWriter();

// The log in shared memory, reset to no faults and the system's date and version.
ServiceLog& resetServiceLog();
ServiceLog& serviceLog();

// Puts the test table in place (in the calling process).
void installTestServices();
// Puts the system's own table back.
void installSystemServices();

// A fresh empty directory under the system's temporary directory.
std::string makeTempDir();
void writeFileBytes(const std::string& path, const std::string& bytes);
std::string readFileBytes(const std::string& path);
bool fileExists(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> directoryEntries(const std::string& dir);
// The lines, each ended by CR LF.
std::string crlf(const std::vector<std::string>& lines);

// Runs a built program (DLCREDIT_BIN, ULCHECK_BIN, LOGPURGE_BIN) with args in
// directory cwd, its standard input from stdinPath (empty: the null device), extra
// environment entries "NAME=value" added. On Windows a name without a directory is
// found beside the test program, and the arguments are joined into the command line.
ChildResult runProgram(const std::string& binary, const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& stdinPath = "", const std::vector<std::string>& env = {});

// The line end of the sysop's line on standard error: CR LF as Windows text is,
// LF on Linux.
#ifdef _WIN32
inline constexpr const char* errorLineEnd = "\r\n";
#else
inline constexpr const char* errorLineEnd = "\n";
#endif

#ifdef _WIN32
#include <direct.h>
// The two-argument mkdir of the tests, on a system whose directories have no mode bits.
inline int mkdir(const char* path, int) { return _mkdir(path); }

// Runs a built program with exactly this text after its name on the command line.
ChildResult runProgramWithTail(const std::string& binary, const std::string& tail, const std::string& cwd,
                               const std::string& stdinPath = "", const std::vector<std::string>& env = {});
#endif
