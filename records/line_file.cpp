/*
 * Keeps text files of lines, either growing them in place or replacing them whole. A LineFile must
 * be opened before it is appended to: open sets the path and file that writeDurably uses, and
 * makes sure the text ends with a line end. The free functions hold no state; they read a file
 * whole, split text into lines and swap in new contents through a temporary file.
 */
#include "records/line_file.h"

// Succeeds only once the text is both written and flushed, so a line reported as appended has been
// through the flush to disk.
Result<void, LineFileProblem> LineFile::writeDurably(const std::string& text) {
    FileError error;
    if (file_.writeAll(text.data(), text.size(), &error) && file_.flushToDisk(&error)) return {};
    return failure(LineFileProblem::Unwritable, path_ + " cannot be written (" + error.text + ").");
}

Result<void, LineFileProblem> LineFile::open(const std::string& path) {
    path_ = path;
    if (fileNameOfPath(path).empty()) return failure(LineFileProblem::NotAFile, path + " names a folder, not a file.");
    FileError error;
    uint64_t size = 0;
    if (!openFileForAppending(path, &file_, &size, &error)) {
        if (error.problem == FileProblem::NotRegular)
            return failure(LineFileProblem::NotAFile, path + " is " + error.text + ".");
        return failure(LineFileProblem::Unwritable, path + " cannot be written (" + error.text + ").");
    }
    // Starts as a line end so that an empty file, where nothing is read, counts as complete.
    char last = '\n';
    if (size > 0 && file_.readAt(size - 1, &last, 1, &error) != 1)
        return failure(LineFileProblem::Unwritable, path + " cannot be read (" + error.text + ").");
    if (last == '\n') return {};
    // Ends a last line that was cut short. Without this, appending "b" to a file holding "a" would
    // give "ab" as one line.
    return writeDurably("\n");
}

Result<void, LineFileProblem> LineFile::append(const std::string& line) { return writeDurably(line + "\n"); }

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        // Steps over the line end. "a\n\nb" gives "a" and "b", and a last line without a line end
        // still counts.
        start = end + 1;
    }
    return lines;
}

Result<std::string, LineFileProblem> readWholeFile(const std::string& path) {
    File file;
    uint64_t size = 0;
    FileError error;
    if (!openRegularFileForReading(path, &file, &size, &error)) {
        // A file that does not exist reads as empty text, not as a failure.
        if (error.problem == FileProblem::NotFound) return std::string();
        return failure(
            error.problem == FileProblem::NotRegular ? LineFileProblem::NotAFile : LineFileProblem::Unwritable,
            path + " cannot be read (" + error.text + ").");
    }
    std::string text;
    char buffer[65536];
    while (true) {
        long long got = file.read(buffer, sizeof buffer, &error);
        if (got < 0) return failure(LineFileProblem::Unwritable, path + " cannot be read (" + error.text + ").");
        if (got == 0) return text;
        text.append(buffer, static_cast<size_t>(got));
    }
}

Result<void, LineFileProblem> replaceWholeFile(const std::string& path, const std::string& text) {
    if (fileNameOfPath(path).empty()) return failure(LineFileProblem::NotAFile, path + " names a folder, not a file.");
    File file;
    std::string temporary;
    FileError error;
    // Made in the target's own folder, so that the replacement stays within one file system.
    if (!createTemporaryFile(folderOfPath(path), "." + fileNameOfPath(path) + ".", &file, &temporary, &error))
        return failure(LineFileProblem::Unwritable, path + " cannot be written (" + error.text + ").");
    // The order matters: the contents are flushed and the file closed before it takes the target's
    // name, and the first step that fails stops the rest, leaving the old file in place.
    bool written = file.setPermissions(-1, &error) && file.writeAll(text.data(), text.size(), &error) &&
                   file.flushToDisk(&error) && file.close(&error) && replaceFile(temporary, path, &error);
    if (written) return {};
    removeFile(temporary);
    return failure(LineFileProblem::Unwritable, path + " cannot be written (" + error.text + ").");
}
