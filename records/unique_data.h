// The unique data of each board (a serial number, a MAC address from a list): how the
// words of the command line make a scheme, and what value each place of a unique-value
// source (unique_values.h) stands for.
//
//   --serial FIRST[:STEP]   a counter: place p is FIRST + p * STEP (decimal, or hex led by
//                           0x; STEP 1 when left out, never 0)
//   --serial-list FILE      a list: place p is the value on the p-th line that holds one
//   --serial-at MEMORY:ADDRESS      flash or eeprom, and the address of the first byte
//   --serial-size N         bytes (le, be, bytes) or characters (dec, hex, text); default 4
//                           for a counter, the first line's size for a list
//   --serial-format         a counter: le (default) or be, a binary integer in that byte
//                           order; dec or hex, text of N digits, zero-padded (hex in upper
//                           case). A list: bytes (default), each line pairs of hex digits,
//                           optionally with ':', '-' or a blank between two pairs
//                           ("00:1A:2B:3C:4D:5E"); or text, each line's characters as
//                           they are.
//
// A list file is read whole when the scheme is made: every line that is not blank holds
// one value of exactly N bytes, and no value may appear twice (two boards would get it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/result.h"
#include "records/port_record.h"
#include "records/unique_values.h"

// The words as the command line took them; an empty word was not given.
struct UniqueDataWords {
    std::string serial;  // FIRST[:STEP]
    std::string list;    // the list file's path
    std::string at;      // MEMORY:ADDRESS
    std::string size;
    std::string format;

    // True when any of them was given: the run places unique data.
    bool given() const { return !(serial.empty() && list.empty() && at.empty() && size.empty() && format.empty()); }
};

enum class UniqueDataProblem {
    WrongWords,         // a word that is no number, format or memory, or words that do not go together
    ZeroStep,           // a counter that would give every board the same value
    ValueTooLarge,      // FIRST (or a value further on) does not fit N bytes or N characters
    AddressOutOfReach,  // the value's bytes would end beyond what the record lines reach
    ListUnreadable,     // the list file cannot be read
    ListBadLine,        // a line of the list file that is no value of the scheme; the sentence names it
    Exhausted,          // the place has no value: the list or the counter's range is used up
};

enum class UniqueFormat { LittleEndian, BigEndian, Decimal, Hex, ListBytes, ListText };

// The name a format goes by on the command line: "le", "be", "dec", "hex", "bytes", "text".
const char* uniqueFormatName(UniqueFormat format);

// One place's value.
struct UniqueValue {
    uint64_t place = 0;
    std::string shown;           // as a person reads it: "000123", "123", "00:1A:2B:3C:4D:5E"
    std::vector<uint8_t> bytes;  // what goes into the memory, size() bytes
};

// A scheme is a value: copy it into every thread or process that needs it.
class UniqueDataScheme {
public:
    bool isList() const { return format_ == UniqueFormat::ListBytes || format_ == UniqueFormat::ListText; }
    UniqueFormat format() const { return format_; }
    // "flash" or "eeprom", as the records name the memory.
    const std::string& memory() const { return memory_; }
    uint32_t address() const { return address_; }
    unsigned size() const { return size_; }

    // How many places have a value: the list's values, or the counter's values up to the
    // largest that fits. A counter file is given this, so that it says when all are used.
    uint64_t placeCount() const;

    // The value of `place`, or Exhausted for a place at or beyond placeCount().
    Result<UniqueValue, UniqueDataProblem> valueAt(uint64_t place) const;

    // The log line for a value: "Serial number 000123 at EEPROM 0x0010" (without line end).
    std::string logLine(const UniqueValue& value) const;

    // What the places stand for, in words that differ whenever two schemes would give a
    // place different values ("dec 6 from 1000 step 1", "list serials.txt bytes 6"); a
    // counter file keeps it and refuses a scheme with other words, so that two stations
    // with different schemes never share one count.
    std::string sequence() const;

    // SHA-256 of the list file as it was read (64 lower-case hex digits); "" for a counter.
    const std::string& listSha256() const { return listSha256_; }

    // The words that make this scheme again (for a job file).
    const UniqueDataWords& words() const { return words_; }

    // The board's record of a value it was given through `reservation`.
    UniqueDataRecord record(const UniqueValue& value, const Reservation& reservation) const;

private:
    friend class SchemeReader;

    UniqueDataWords words_;
    UniqueFormat format_ = UniqueFormat::LittleEndian;
    std::string memory_;
    uint32_t address_ = 0;
    unsigned size_ = 4;
    uint64_t first_ = 0;
    uint64_t step_ = 1;
    uint64_t largest_ = 0;  // the largest value N bytes or N characters hold
    std::vector<UniqueValue> list_;
    std::string listName_;
    std::string listSha256_;
};

// Makes the scheme the words describe (given() must be true), reading the list file if
// one is named. `reach` is one past the last address the record lines can reach: a value
// whose bytes would end beyond it is refused with AddressOutOfReach.
Result<UniqueDataScheme, UniqueDataProblem> parseUniqueDataScheme(const UniqueDataWords& words, uint32_t reach);

// Checks the words alone, without reading the list file or knowing the reach: what a job
// file can be checked for when it is read.
Result<void, UniqueDataProblem> checkUniqueDataWords(const UniqueDataWords& words);

// `bytes` as lower-case hex, two digits a byte.
std::string lowerHex(const std::vector<uint8_t>& bytes);
