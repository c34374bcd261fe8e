// The INI document: an in-memory store of named sections holding named items, read from
// and written to the settings file's text form.
//
// Text form as written: every line ends with CR LF; the header comment text and an empty
// line, then each section (its comment lines, "[name]", its items, one empty line), then
// the trailer comment text. An item line is "name = value"; strings are escaped and
// quoted; a value longer than 80 bytes is split over "name Line0001 = ..." lines.
//
// Text form as read: lines end at CR, LF, CR LF, LF CR or a zero byte, and only their
// first 255 bytes count; comments (";") attach to the next section or item; items above
// the first section header are dropped; " LineNNNN" runs are joined into one item.
//
// Names compare byte by byte with ASCII letter case ignored; lookups also ignore white
// space around a name. In sorted mode sections and items are kept in that order, and a
// put replaces every item of the same name in its section.
#pragma once

struct IniDocument;

enum IniResult {
    kIniErrIo = -1,          // the file could not be opened, read, created or written
    kIniErrNotInteger = -2,  // get integer: the value is not a valid 32-bit integer
    kIniErrArgument = -3,    // a null document, or a name that cannot stand in the file
    kIniErrNoFile = -4,      // read: nothing at the path (a link to nothing included)
    kIniErrTooLarge = -5,    // read: a regular file larger than kIniMaxFileBytes
    kIniErrNotFile = -6,     // read: a folder, a FIFO, a device or a socket
    kIniErrNoMemory = -12,   // memory ran out
};

// An empty document, or null when memory runs out. `sorted` non-zero keeps sections and
// items ordered by name; zero keeps them in file and insertion order.
IniDocument* Ini_New(int sorted);

// The largest file Ini_ReadFromFile reads. A settings file is a few hundred bytes, but a
// user's may carry long comments; one past this size is not a settings file (a link to a
// log or a disk image made by mistake, a file something kept appending to), and reading
// it would hold up start-up and fill memory for nothing.
constexpr long kIniMaxFileBytes = 16L << 20;

// Replaces the document's content with the file's. Only a regular file of at most
// kIniMaxFileBytes is read (a link to one is followed); a FIFO, a device or a folder is
// refused without waiting on it. Returns 0 on success; kIniErrNoFile when nothing is at
// the path; kIniErrTooLarge; kIniErrNotFile for anything but a regular file; kIniErrIo
// when the file cannot be opened (permission) or read; kIniErrNoMemory when memory runs
// out. On failure the document is left as it was.
int Ini_ReadFromFile(IniDocument* document, const char* path);

// 1: found and valid, *value set. 0: section or key missing, or the value blank.
// kIniErrNotInteger: anything but [blanks][+|-]digits[blanks] within 32 bits.
// *value is changed only when 1 is returned.
int Ini_GetInt(IniDocument* document, const char* section, const char* key, int* value);

// 1: found; *out is a new NUL-terminated copy of the value with escapes resolved, which
// the caller frees with free() (also when empty). 0: missing, *out null.
// kIniErrNoMemory: *out null.
// Escapes: \n \r \t, \x and two hex digits of either case, a backslash before any other
// byte gives that byte, a backslash ending the value is dropped. "\x" not followed by two
// hex digits gives the letter 'x' and the bytes after it are taken as they come; "\x00"
// gives no byte at all, since a text cannot hold a zero byte.
int Ini_GetStringCopy(IniDocument* document, const char* section, const char* key, char** out);

// Set the item to a decimal integer, or to a string written escaped and quoted. The
// section is created when missing (keeping the letter case given), every item of the
// same name in it is removed first, and the new item takes the key's letter case.
// Return 0, or a negative IniResult (kIniErrArgument for an empty name or one holding
// CR, LF or, for a key, "=" or a leading "[" or ";").
int Ini_PutInt(IniDocument* document, const char* section, const char* key, int value);
int Ini_PutString(IniDocument* document, const char* section, const char* key, const char* text);

// Writes the document's text form to `path`, replacing the file atomically: the text goes
// to a new temporary file "ini$$N.CVI" beside it, is flushed to disk and renamed over the
// target. When `path` is a symbolic link (as dotfile managers make), the file it leads to
// is replaced in its own folder and the link stays; a dangling link gets its target
// created. Returns 0, or kIniErrIo when the target is not writable (a file without any
// write permission bit counts as read-only), is no regular file, or any step fails; the
// old file is then unchanged and no temporary file is left.
int Ini_WriteToFile(IniDocument* document, const char* path);

// Frees the document; null is allowed.
void Ini_Dispose(IniDocument* document);

// ---- for tests only: make one step of Ini_WriteToFile fail as the system could.
enum IniWriteStep {
    kIniStepCheckTarget,  // the target's writability check
    kIniStepCreateTemp,   // creating the temporary file
    kIniStepWrite,        // writing the text (fails after half of it, like a full disk)
    kIniStepSync,         // flushing it to disk
    kIniStepClose,        // closing it
    kIniStepReplace,      // renaming it over the target
};
using IniFaultHook = bool (*)(IniWriteStep step);  // true: the step fails
void Ini_SetWriteFaultHook(IniFaultHook hook);     // null: no faults
