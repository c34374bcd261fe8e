// A small file read whole: a job, a list of unique values, the counter. Internal to the
// records library.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system/result.h"

enum class WholeFileProblem {
    NotFound,    // nothing there
    Unreadable,  // no regular file, or a read failed
    TooLarge,    // more than the caller takes
};

// The regular file at `path`, whole, when it holds at most `largest` bytes. The sentence
// is the system's words for the failure, or what else went wrong, without the path and
// without a full stop ("No such file or directory", "it shrank while it was read"), for the
// caller's own sentence.
Result<std::string, WholeFileProblem> readWholeFile(const std::string& path, uint64_t largest);
