/*
 * Maps the record structs to JSON objects field by field, with no checks and no shared state.
 */
#include "records/record_json.h"

// fileLoadedEvent erases recordLinesSent by name and copies the other members as they are, so a
// key renamed or added here changes the live event too.
Json fileJson(const FileRecord& f) {
    return Json{{"memory", f.memory},
                {"path", f.path},
                {"format", f.format},
                {"size", f.fileSize},
                {"lowestAddress", f.lowestAddress},
                {"highestAddress", f.highestAddress},
                {"sentBytes", f.sentBytes},
                {"sha256", f.sha256},
                {"recordLines", f.recordLines},
                {"recordLinesSent", f.recordLinesSent}};
}

Json uniqueDataJson(const std::optional<UniqueDataRecord>& u) {
    if (!u) return nullptr;
    return Json{{"memory", u->memory}, {"address", u->address}, {"value", u->value},
                {"bytes", u->bytes},   {"place", u->place},     {"reservation", u->reservation}};
}

Json jobJson(const std::optional<JobRecord>& job) {
    if (!job) return nullptr;
    return Json{{"name", job->name}, {"checksum", job->checksum}};
}
