#include "records/records_file.h"

bool RecordsFile::writeDurably(const std::string& text, std::string* problem) {
    FileError error;
    if (file_.writeAll(text.data(), text.size(), &error) && file_.flushToDisk(&error)) return true;
    *problem = "cannot write the records file " + path_ + " (" + error.text + ")";
    return false;
}

bool RecordsFile::open(const std::string& path, std::string* problem) {
    path_ = path;
    std::string named = called_ + " " + path;
    if (fileNameOfPath(path).empty()) {
        *problem = named + ": names a folder, not a file";
        return false;
    }
    FileError error;
    uint64_t size = 0;
    if (!openFileForAppending(path, &file_, &size, &error)) {
        *problem = named + ": " +
                   (error.problem == FileProblem::NotRegular ? error.text : "cannot be written (" + error.text + ")");
        return false;
    }
    char last = '\n';
    if (size > 0 && file_.readAt(size - 1, &last, 1, &error) != 1) {
        *problem = named + ": cannot be read (" + error.text + ")";
        return false;
    }
    return last == '\n' || writeDurably("\n", problem);
}

bool RecordsFile::append(const std::string& line, std::string* problem) { return writeDurably(line + "\n", problem); }
