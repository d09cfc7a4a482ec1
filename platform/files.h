// Files on the disk: plain opens, the opens of a file that must be a regular one, and the replacement of a
// whole file (the settings files). Tests can make writes fail partway and watch the new files being made.
#pragma once

#include "platform/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

namespace plat {

bool fileExists(wstring16_view path);
std::FILE* openFile(wstring16_view path, const char* mode);

// How long, at most, a read or a replacement waits on the clock for other programs to let go of a file that
// they hold (Windows only: a virus scanner or an indexer opens every file just written, and two capture
// programs can share one settings file). The wait is tried again after a pause of 1 ms, then of
// kFileInUsePauseMs: a program that keeps opening the file leaves it only for moments.
constexpr std::uint32_t kFileInUseWaitMs = 1000;
constexpr std::uint32_t kFileInUsePauseMs = 2;

// A text that another program's write over the file left unreadable for a moment is read again after
// pauses that double from 1 ms up to this: the write is done within moments, and a file that stays damaged
// is not read hundreds of times.
constexpr std::uint32_t kReadAgainLongestPauseMs = 64;

// One wait for other programs that several steps share: the open, the lock and the reads again of one read
// of a settings file wait, all together, for about kFileInUseWaitMs from `since` (a tick of the clock in
// force), not each for its own. `lockGivenUp` is set when a step went on without the file's lock, another
// program having held it until that wait ran out.
struct FileWait {
    FileWait(); // the wait begins now
    std::uint32_t since;
    bool lockGivenUp = false;
};

// Runs `step` until it answers true: again after pauses that double from 1 ms up to `longestPause`, until
// kFileInUseWaitMs have passed on the clock in force (since `wait`'s beginning, when one is given; else since
// the call). Answers its last answer. For a step that another program may hold up for a moment: a holder of
// the file (kFileInUsePauseMs), or a writer midway through a write over it (kReadAgainLongestPauseMs).
bool retryWhileFileSettles(std::uint32_t longestPause, const std::function<bool()>& step,
                           const FileWait* wait = nullptr);

// Opens an existing regular file for reading in byte mode. A folder, a pipe, a socket or a device is refused
// (null) without waiting on it and without reading from it. On Windows the file is opened sharing reads,
// writes and deletes, so that the open never stops anyone from replacing the file; an open that meets a
// program holding the file without sharing is tried again for up to kFileInUseWaitMs. The stream holds the
// file's shared lock until it is closed: a write over the file in place (replaceRegularFile) waits for it,
// and the open waits for such a write to be done (for up to kFileInUseWaitMs each; then each goes on). With a
// `wait`, the open and the lock keep to what is left of it, and a lock given up is marked there.
std::FILE* openRegularFile(wstring16_view path, FileWait* wait = nullptr);

enum class FileReplaced {
    Done,
    DoneInPlace, // the old file was written over in place (no new file may take its place): its new
                 // length was secured first, but a write that failed partway would have left it cut
    NotOpened,   // nothing was written: no regular file that may be written stands at the path, or no
                 // new file could be made beside it
    NotWritten,  // the bytes could not be written whole, flushed to the disk or put in the file's place;
                 // the file is as it was
    InPlaceLeftPartly, // the write over the old file in place failed partway: it holds the new bytes in part
};
// Puts `bytes` (byte mode) in the place of the regular file `path`, creating it when it is missing. They are
// written whole to a new file in the same folder ("<file>.<process id>-<n>.tmp"; on a name so long that this
// would pass the limits of a name, the end of the file's name gives way to the suffix, so that the new name
// is no longer than the file's own) and flushed to the disk, and that file then takes the old one's place in
// one step: a write that fails at any point (a full disk, a quota, a process ended, a power cut) leaves the
// old file as it was, and on a failure the new file is removed (one whose process ended stays beside it).
// When `path` is a symbolic link, the file it names is replaced and the link stays; a hard link is split
// (the file's other names keep the old bytes).
// The new file is made readable by its owner alone, then takes the old one's owner and group where the
// process may give them (else the group alone, where it may) and its permission bits (POSIX), or its
// attributes and security descriptor (Windows: the owner and group where the process may give them).
// On Windows the new file is held through one handle, sharing nothing, from its creation until it has taken
// the old one's place or been removed: no other program (a scanner that opens every new file) can hold it up
// meanwhile, and it is removed through that handle whatever rights it took. It replaces the old one with
// POSIX semantics where the system has them (a file that other programs hold, sharing deletes, is replaced at
// once), else by a plain rename through the handle, else as MoveFileExW does; while other programs hold the
// old file, the replacement is tried again for up to kFileInUseWaitMs before it fails. A refusal that neither
// a holder nor missing rights explain (without POSIX semantics, a program that only looks at the file, as
// Explorer, indexers and this function do, holds up the rename) is tried again alike, and only once that
// wait has run out taken for missing rights. The programs of a session that replace one file this way take
// turns (Windows; a rename elsewhere replaces a file whoever has it open): their looks at the file and their
// tries would otherwise hold up each other's renames until the waits ran out and the replacements, refusals
// that no holder explains, were written in place. The turn is one per file, whatever name each program gives
// it (an 8.3 short name, a hard or symbolic link, another drive letter for its folder, a UNC name, a long
// name with or without the "\\?\" prefix): it is named after the file's volume and index on it (a file not
// there yet: its folder's and its own name). It is waited for as a holder is, then gone without
// (`turnGivenUp`, when given, is set then: another program held it until the wait ran out).
// Where no new file may take the old one's place for want of rights (its folder refuses the new file, or the
// old file may not be replaced: a sticky folder, a file whose access list grants writes but no delete),
// beside an old file the process may write: the old file is written over in place (DoneInPlace), under
// its exclusive lock (which readers through openRegularFile take shared, so that they never meet the write
// midway). Its new length is secured before its first byte changes, so that a full disk or a quota leaves
// it as it was (NotWritten): its blocks are reserved (where the file system reserves any), and its end is
// moved to the new length by line ends written past it, so that the end stays where it is while the bytes
// are written. The bytes and the line ends over the rest of a longer old file go in one write. A reader
// meets the old bytes or the new ones after each write, with line ends after them until the file is cut to
// the new length, and never a NUL byte; a file whose length stays is not cut. (A reader that takes no lock,
// or one that waited for it in vain, may meet the one write midway and see a mix of the two: a reader that
// cannot parse what it read tries again, as Implcfg does.) Any other failure to make the new file (a full
// disk, a quota) writes nothing. `lockGivenUp`, when given, is set when the write in place went on without
// the file's lock, other programs having held it until the wait ran out.
// A folder, a pipe, a socket, a device or a file that may not be written, in the path's place before the
// write or at the swap, is never waited on, written or replaced (NotOpened).
FileReplaced replaceRegularFile(wstring16_view path, std::string_view bytes, bool* lockGivenUp = nullptr,
                                bool* turnGivenUp = nullptr);

// For tests: makes replaceRegularFile's writes fail at byte `bytes` of a file, as on a full disk, where no
// blocks past it can be reserved for a file written in place either, whatever the system reserved (SIZE_MAX,
// the default, removes the limit).
void setFileWriteLimitOverride(std::size_t bytes);
// For tests: makes replaceRegularFile's new files fail to be made, as they fail on a full disk or in a folder
// that takes no new file from the process.
// Unsecured: the new file is made, then cannot take the old one's owner, bits or security.
enum class NewFileFailure { None, DiskFull, FolderRefuses, Unsecured };
void setNewFileFailureOverride(NewFileFailure failure);
// For tests (Windows; nothing elsewhere): makes the rename with POSIX semantics fail with the system error
// `error` without renaming, as a system or a file system without such a rename answers; nullopt, the
// default, lets the rename run.
void setPosixRenameErrorOverride(std::optional<unsigned long> error);
// For tests: called with the path of each new file replaceRegularFile makes, the moment it is made (before it
// takes the old file's owner, bits or security, and before anything is written to it); an empty function
// removes it.
void setNewFileHook(std::function<void(const wstring16& path)> hook);
// For tests: makes the reservation of a file's blocks answer that the file system has none (as ext2, NFSv3,
// many FUSE file systems and Wine answer), so that a write in place secures its new length by writing.
void setReserveUnsupportedOverride(bool unsupported);
// For tests: the moments of replaceRegularFile at which another program may meet the files.
enum class FileStep {
    Swapping,   // the new file (`path`), written whole, is about to take the old one's place (each try)
    Discarding, // the new file (`path`) is about to be removed
    InPlace,    // a change to the file (`path`) written over in place is done: each write to it (the line
                // ends that secure its length, its bytes) and the cut of its end
};
// For tests: called at each of those moments; an empty function removes it.
void setFileStepHook(std::function<void(FileStep step, const wstring16& path)> hook);

} // namespace plat
