// Line-oriented text files: the TextFile record with its driver slots and its own
// 128-byte buffer, the generic operations that read and write inside that buffer,
// the standard driver and the statements the programs use.
#pragma once

#include <cstdint>
#include <string_view>

#include "dos/dos.h"
#include "runtime/stopsite.h"
#include "text/linerules.h"
#include "values/boundedtext.h"

inline constexpr uint16_t modeClosed = 0xD7B0;
inline constexpr uint16_t modeInput = 0xD7B1;
inline constexpr uint16_t modeOutput = 0xD7B2;
inline constexpr uint16_t modeInOut = 0xD7B3;

inline constexpr uint16_t textBufferSize = 128;
inline constexpr int textNameCapacity = 79;  // characters of `name`, without its terminator

// Codes of the text layer itself.
inline constexpr uint16_t errFileNotBound = 102;
inline constexpr uint16_t errFileNotOpen = 103;
inline constexpr uint16_t errNotOpenForInput = 104;
inline constexpr uint16_t errNotOpenForOutput = 105;
inline constexpr uint16_t errInvalidNumber = 106;

struct TextFile;
using DriverOp = uint16_t (*)(TextFile&);

struct TextFile {
    uint16_t handle;
    uint16_t mode;
    uint16_t bufferSize;
    uint16_t privateWord;  // a word for a driver's own use: neither driver has any
    uint16_t bufferPos;  // reading: next unread byte; writing: bytes waiting
    uint16_t bufferEnd;  // reading: valid bytes
    uint8_t* bufferPtr;
    DriverOp openOp;
    DriverOp transferOp;
    DriverOp flushOp;  // may be absent
    DriverOp closeOp;
    uint8_t userData[16];  // bytes for a driver's own use: neither driver has any
    char name[80];
    uint8_t buffer[textBufferSize];

    // This platform's additions. nameTooLong: the bound name did not fit `name`,
    // so every open refuses it (a cut name could open another file). durable: the
    // close hands the data to the disk before the handle is released. tempName:
    // set by openReplacement, the name the output is written under until
    // installReplacement puts it in place. linesAhead: set by a driver whose fill
    // reads the handle through readFile unchanged and whose flush after a line does
    // nothing, so that lines may be taken from the read-ahead (linesahead.h).
    bool nameTooLong;
    bool durable;
    bool replacement;
    bool linesAhead;
    char tempName[tempNameCapacity];
    // Set: an open for writing creates the file new and exclusive (an existing
    // entry, a link too, refuses with 5), with the permissions and owner of the
    // file this names.
    const char* createdLike;
    // Set: the file is the program's own, opened never through a symbolic link
    // (openNoLink), so nobody can put another file in its place by a link.
    bool noLink;
    // For the sysop's account of a stop: the file's part in the run ("the settings
    // file"; none: "the file"), and the longest name the binding takes.
    const char* role;
    uint8_t nameLimit;
};

// Binding to the standard driver.
void assignText(TextFile& f, std::string_view name);

// Makes f the program's own file: every open refuses a symbolic link at its name,
// and anything but a regular file. Lasts until the next binding.
void refuseLinks(TextFile& f);

// Names the file's part in the run, for the sysop's account of a stop that meets
// it ("cannot open the settings file ..."). Lasts until the next binding.
void describeFile(TextFile& f, const char* role);

// Generic operations: failures go to ioStatus; a reading or writing operation
// that finds ioStatus nonzero does nothing.
void openRead(TextFile& f);
void openWrite(TextFile& f);
void openAppend(TextFile& f);
void closeText(TextFile& f);
// Reads at most capacity (1 to 255) characters into out; returns how many.
uint8_t readField(TextFile& f, char* out, uint8_t capacity);
void readLineEnd(TextFile& f);
// Passes over the rest of the line: every byte up to its next break (CR, LF or
// Ctrl-Z), which stays unread, or to the end of the data; what readField into
// nothing would do, at any length.
void skipToLineBreak(TextFile& f);
int32_t readWholeNumber(TextFile& f);
bool atEnd(TextFile& f);
void writeText(TextFile& f, std::string_view text);
void writeLineEnd(TextFile& f);
void eraseFile(TextFile& f);
void renameFile(TextFile& f, std::string_view newName);

// Whole-or-nothing output. openReplacement creates the file under a temporary name
// in the directory of f's name (removed if the run stops); closeText then hands the
// data to the disk; installReplacement puts the file in the place of f's name in
// one atomic step, replacing an older file of that name.
void openReplacement(TextFile& f);
void installReplacement(TextFile& f);

// Statements: each ends with its own checkIoStatus.
template <std::size_t N>
STOP_SITE_TAKER void readLine(TextFile& f, BoundedText<N>& target,
              const StopSite& site = StopSite::current());
STOP_SITE_TAKER void readNumberLine(TextFile& f, int32_t& target, const StopSite& site = StopSite::current());
STOP_SITE_TAKER void writeLine(TextFile& f, std::string_view text, const StopSite& site = StopSite::current());

// A name as the statements take it, cut before a zero byte, into target; false
// when it has more than textNameCapacity characters, which no statement cuts.
bool copyName(std::string_view name, char (&target)[textNameCapacity + 1]);

// Used by the drivers' bindings: this platform's additions to the record, as a
// binding leaves them (nameLimit: the longest name the binding takes).
void bindAdditions(TextFile& f, bool nameTooLong, uint8_t nameLimit);

// Used by the drivers: creates the output file for an open for writing, under its
// own name or, for a replacement, under a temporary one. Returns the DOS code.
uint16_t createOutput(TextFile& f, DosHandle* handle);
// Used by the drivers' close: hands the data of a durable file to the disk.
uint16_t commitIfDurable(TextFile& f);

// readLine for a reader that waits for a line still being written: when the data
// ends inside the field, or just where the field is full, the statement stops
// there, leaves the line end unread and gives false; length holds what was read.
// Otherwise it is readLine and gives true.
STOP_SITE_TAKER bool readLineOrPart(TextFile& f, char* chars, uint8_t& length, uint8_t capacity,
                    const StopSite& site = StopSite::current());

// Helper for readLine's template.
STOP_SITE_TAKER void readLineInto(TextFile& f, char* chars, uint8_t& length, uint8_t capacity, const StopSite& site);

template <std::size_t N>
void readLine(TextFile& f, BoundedText<N>& target, const StopSite& site) {
    readLineInto(f, target.chars, target.length, static_cast<uint8_t>(N), STOP_SITE(site));
}
