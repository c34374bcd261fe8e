/*
 * Turns a LineFile result into a bool, putting called_ before a failure's sentence and dropping
 * its final full stop.
 */
#include "records/records_file.h"

bool RecordsFile::done(const Result<void, LineFileProblem>& result, std::string* problem) const {
    if (result) return true;
    std::string sentence = result.sentence();
    if (!sentence.empty() && sentence.back() == '.') sentence.pop_back();
    *problem = called_ + " " + sentence;
    return false;
}
