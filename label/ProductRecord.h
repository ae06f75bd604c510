// The unit's identity over a day: the running serial number, the stamp of the unit's
// acquisition, and the product record, one line per unit appended to a text file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/Calendar.h"

namespace tc::label {

// The serial number after `serialNumber`: one more, with leading zeros up to four digits
// ("0009" -> "0010", "7" -> "0008") and no upper limit ("9999" -> "10000"). The text must be
// decimal digits and nothing else (no sign, blank or hexadecimal mark), of any length: the
// count goes on past any integer width instead of wrapping. Anything else throws
// platform::ConvertError "'<text>' is not a valid integer value".
std::string AdvanceSerialNumber(const std::string& serialNumber);

// Whether `text` is a serial number the counter can advance: decimal digits only, at least one.
bool isSerialNumber(const std::string& text);

// Compares two serial numbers by their value (leading zeros do not count): negative, 0 or
// positive as `a` is below, equal to or above `b`.
int compareSerialNumbers(const std::string& a, const std::string& b);

// How much of the record file's end start-up reads: a record line is well under 1 KiB, so
// this holds the last hundred units or so, and the file's size costs nothing.
inline constexpr std::size_t RecordTailRead = 64 * 1024;

// The highest serial number recorded under `serialPrefix` (the machine letter and the day,
// as ProductSerial begins) among the whole record lines of the file's last `tail` bytes;
// nothing when there is none or no file. Throws platform::FileError when the file is there
// and cannot be read.
std::optional<std::string> lastRecordedSerial(const std::filesystem::path& file,
                                              const std::string& serialPrefix,
                                              std::size_t tail = RecordTailRead);

// The highest serial number among the names of the entries of `folder` that begin with
// `namePrefix` followed by the serial's digits and "_" (the measurement files in save/:
// "AA", the machine letter and the day, then the serial); nothing when there is none or no
// folder.
std::optional<std::string> highestSerialInNames(const std::filesystem::path& folder,
                                                const std::string& namePrefix);

// The higher of two serial numbers (either may be missing).
std::optional<std::string> higherSerial(const std::optional<std::string>& a,
                                        const std::optional<std::string>& b);

// The machine name followed by the time as ddhhmmss (day of month, 24-hour clock).
std::string UnitStamp(const std::string& mechinName, const platform::LocalDateTime& t);

// The record of one unit, without its line end: stamp, "$!`", product code, "#".
std::string ProductRecordLine(const std::string& unitStamp, const std::string& productCode);

// The product record file, in the current folder.
inline constexpr const char* ProductRecordFileName = "qrcode.txt";

// Appends `line` and CR LF to `file` in one write (created 0644 when missing, existing
// content kept, every write going to the end), flushed to disk before it returns true.
// Returns false, having written nothing, when the file cannot be opened as a regular file
// or `line` holds a line break (it would split the record in two); and false when the
// write or the flush fails after the open. A record goes in whole or not at all: a write
// that comes up short (a full disk) is cut back, so half a line never merges with the
// next unit's record.
bool WriteProductRecord(const std::filesystem::path& file, const std::string& line);
// The same, with the reason when the record was not written ("Is a directory", "not a
// regular file", "No space left on device"); nothing when it was.
std::optional<std::string> AppendProductRecord(const std::filesystem::path& file,
                                               const std::string& line);

}  // namespace tc::label
