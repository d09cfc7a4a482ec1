// The settings files of the INI and JSON back ends. A path from the open text is only ever opened as a
// plain file: never run, never expanded (no "~", "%VAR%" or "$VAR"), and refused when it names a directory,
// a device ("CON", "NUL", "COM1", "\\.\..." and the like) or anything else that is not a regular file.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <string>

namespace cfg {

enum class SettingsPath {
    Missing,  // nothing there yet: the store starts empty and dump() creates the file
    File,     // a regular file
    NotAFile, // a directory, a device, a pipe, ...: neither read nor written
};

// The largest settings file read; a larger one is treated as unreadable and left alone. It holds the two
// preset lists a camera keeps ("pgt" and "pgt@WBRGB", each a container of up to 16 MiB, as hexadecimal text
// of twice its size) beside every other setting; the store never writes a larger one.
constexpr std::size_t kMaxSettingsFile = 66u << 20;
// The room a binary value must leave beside it when it is put in a settings file's store, so that every other
// setting, put at any time later, still fits when the store is written (a whole settings text of the largest
// model is under 3 KiB).
constexpr std::size_t kSettingsFileRoom = 1u << 20;

// What the reader takes (`maxFile`) and the room a binary value leaves (`room`), as Implcfg keeps to them.
struct SettingsFileCap {
    std::size_t maxFile;
    std::size_t room;
};
// The cap in force: kMaxSettingsFile and kSettingsFileRoom, unless a test set a smaller one (so that the
// cases measured to the byte at the cap write kilobytes, not 66 MiB).
SettingsFileCap CurrentSettingsFileCap();
// For tests: sets the cap in force. Set it while no store is in use.
void SetSettingsFileCap(SettingsFileCap cap);

// `path` is UTF-8.
SettingsPath InspectSettingsPath(const std::string& path);
bool IsDeviceName(const std::string& path);

// Reads the whole file as it is stored (byte mode: the readers take CRLF line ends as well). Only a regular
// file is opened, without waiting on anything else in its place; a file that another program holds without
// sharing, or writes over in place, is waited for a moment (plat::openRegularFile). False with a message when
// it cannot be opened or read, or is too large. With a `wait`, the open keeps to what is left of it (the
// reads again of one store's open share one wait) and marks there a lock given up.
bool ReadSettingsFile(const std::string& path, std::string& text, std::string& error,
                      plat::FileWait* wait = nullptr);
// How WriteSettingsFile wrote a settings file, or what a failed write left of it.
enum class SettingsWrite {
    Replaced,    // a new file holding the text took the old one's place
    InPlace,     // no new file may take the file's place (its folder's or its own rights): it was written
                 // over in place, which a failure partway would have left cut
    LeftAsItWas, // nothing written: the file is as it was
    LeftPartly,  // the write in place failed partway: the file holds the text only in part
};

// Replaces the file with one holding `text`, byte for byte (no line end gains a carriage return, so the file
// is as large as the text measured against kMaxSettingsFile), creating it when it is missing. The text is
// written whole beside the file and swapped in at once (plat::replaceRegularFile): a write that fails leaves
// the file as it was, and a file that other programs hold a moment is waited for. Only a regular file is
// replaced, without waiting on anything else in its place; a symbolic link keeps its link and the file it
// names is replaced. Where no new file may take the file's place for want of rights, a file the process may
// write is written over in place, its new length secured first (a full disk leaves it as it was). False with
// a message on any failure; `how`, when given, says which of these happened, and `lockGivenUp`, when given,
// is set when a write in place went on without the file's lock, other programs having held it too long;
// `turnGivenUp`, when given, is set when the replacement went on without its turn among the programs
// replacing the file, another program having held the turn too long.
bool WriteSettingsFile(const std::string& path, const std::string& text, std::string& error,
                       SettingsWrite* how = nullptr, bool* lockGivenUp = nullptr,
                       bool* turnGivenUp = nullptr);

} // namespace cfg
