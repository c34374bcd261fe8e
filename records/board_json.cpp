#include "records/board_json.h"

#include <random>

#include "records/json_text.h"
#include "records/run_report.h"

namespace {

std::string text(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::string> optionalTextOf(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

template <typename T>
T number(const Json& object, const char* key, T otherwise = T()) {
    auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<T>() : otherwise;
}

FileRecord fileOf(const Json& f) {
    FileRecord file;
    file.memory = text(f, "memory");
    file.path = text(f, "path");
    file.format = text(f, "format");
    file.fileSize = number<unsigned long long>(f, "size");
    file.lowestAddress = number<uint32_t>(f, "lowestAddress");
    file.highestAddress = number<uint32_t>(f, "highestAddress");
    file.sentBytes = number<uint32_t>(f, "sentBytes");
    file.sha256 = text(f, "sha256");
    file.recordLines = number<uint32_t>(f, "recordLines");
    file.recordLinesSent = number<uint32_t>(f, "recordLinesSent");
    return file;
}

PortRecord portOf(const Json& line) {
    PortRecord port;
    port.number = number<int>(line, "port");
    port.device = text(line, "device");
    port.description = optionalTextOf(line, "description");
    port.serialNumber = optionalTextOf(line, "serialNumber");
    port.bootloaderVersion = optionalTextOf(line, "bootloaderVersion");
    auto files = line.find("files");
    if (files != line.end() && files->is_array())
        for (const Json& f : *files)
            if (f.is_object()) port.files.push_back(fileOf(f));
    auto log = line.find("log");
    if (log != line.end() && log->is_array())
        for (const Json& e : *log)
            if (e.is_object()) port.log.push_back(LogEntry{number<double>(e, "t"), text(e, "text")});
    port.finished = true;
    port.outcome = text(line, "outcome");
    port.exitStatus = number<int>(line, "exitStatus");
    port.durationSeconds = number<double>(line, "durationSeconds");
    auto unique = line.find("uniqueData");
    if (unique != line.end() && unique->is_object())
        port.uniqueData = UniqueDataRecord{
            text(*unique, "memory"), number<uint32_t>(*unique, "address"), text(*unique, "value"),
            text(*unique, "bytes"),  number<uint64_t>(*unique, "place"),   text(*unique, "reservation")};
    port.recordPauseMs = number<int>(line, "recordPauseMs", kDefaultRecordPauseMs);
    auto job = line.find("job");
    if (job != line.end() && job->is_object()) port.job = JobRecord{text(*job, "name"), text(*job, "checksum")};
    return port;
}

}  // namespace

std::string boardLineJson(const BoardRecord& r, const std::string& target) {
    Json record = Json::parse(boardRecordJson(r.board, r.ended, r.port));
    record["id"] = r.id;
    record["station"] = r.station;
    record["host"] = r.host;
    record["started"] = r.started;
    if (!target.empty()) record["target"] = target;
    if (r.withdrawn) record["withdrawn"] = true;
    return jsonLine(record);
}

std::optional<BoardRecord> parseBoardLine(const std::string& line, std::string* target) {
    Json json = Json::parse(line, nullptr, false);
    if (!json.is_object() || !json.contains("outcome") || !json.contains("time")) return std::nullopt;
    BoardRecord r;
    r.board = number<unsigned long long>(json, "board");
    r.ended = text(json, "time");
    r.id = text(json, "id");
    r.station = text(json, "station");
    r.host = text(json, "host");
    r.started = text(json, "started");
    r.port = portOf(json);
    r.withdrawn = json.value("withdrawn", false) == true;
    if (target != nullptr) *target = text(json, "target");
    return r;
}

std::string validText(const std::string& bytes) {
    std::string valid = Json::parse(jsonString(bytes)).get<std::string>();
    std::string out;
    for (char c : valid) out += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
    return out;
}

std::string newRecordId() {
    std::random_device random;
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 4; ++i) {
        uint32_t word = random();
        for (int k = 0; k < 8; ++k) id += digits[(word >> (k * 4)) & 0xF];
    }
    return id;
}
