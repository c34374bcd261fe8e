/*
 * Reads a regular file into a string in one go, refusing one larger than the caller's limit before
 * memory is allocated for it.
 */
#include "records/whole_file.h"

#include "platform/system/files.h"

Result<std::string, WholeFileProblem> readWholeFile(const std::string& path, uint64_t largest) {
    File file;
    uint64_t size = 0;
    FileError error;
    if (!openRegularFileForReading(path, &file, &size, &error)) {
        bool missing = error.problem == FileProblem::NotFound;
        return failure(missing ? WholeFileProblem::NotFound : WholeFileProblem::Unreadable, error.text);
    }
    if (size > largest)
        return failure(WholeFileProblem::TooLarge, "it is larger than " + std::to_string(largest) + " bytes");
    std::string text(static_cast<size_t>(size), '\0');
    long long got = size > 0 ? file.read(&text[0], text.size(), &error) : 0;
    if (got < 0) return failure(WholeFileProblem::Unreadable, error.text);
    // Fewer bytes than the size found at opening are an error, so a caller never gets a truncated
    // text as a whole one.
    if (got != static_cast<long long>(size))
        return failure(WholeFileProblem::Unreadable, "it shrank while it was read");
    return text;
}
