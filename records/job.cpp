#include "records/job.h"

#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "image/firmware_formats.h"
#include "platform/system/files.h"
#include "records/json_text.h"
#include "records/sha256.h"
#include "records/whole_file.h"

namespace {

constexpr int kJobVersion = 1;
constexpr uint64_t kLargestJobFile = 1024 * 1024;

const char* const kFileKeys[] = {"memory", "path", "format", "offset", "sha256"};

using Problem = JobProblem;

bool isSha256(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool isHexPairs(const std::string& text) {
    return text.size() % 2 == 0 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// A password in a records target: "postgresql://user:secret@host", "password=secret".
bool holdsPassword(const std::string& target) {
    if (lowerCase(target).find("password") != std::string::npos) return true;
    size_t scheme = target.find("://");
    if (scheme == std::string::npos) return false;
    size_t at = target.find('@', scheme + 3);
    size_t slash = target.find('/', scheme + 3);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return false;
    return target.substr(scheme + 3, at - scheme - 3).find(':') != std::string::npos;
}

// Reads one job's JSON, each value checked where it is found; the sentences name the job
// file and the key ("files[0].sha256").
class JobReader {
public:
    explicit JobReader(const std::string& path) : path_(path) {}

    Error<Problem> missing(const std::string& key) const {
        return failure(Problem::MissingKey, "The job file " + path_ + " lacks \"" + key + "\".");
    }
    Error<Problem> unknown(const std::string& key) const {
        return failure(Problem::UnknownKey, "The job file " + path_ + " has the unknown key \"" + key + "\".");
    }
    Error<Problem> wrongType(const std::string& key, const Json& value, const char* wanted) const {
        return failure(Problem::WrongType, "In the job file " + path_ + ", \"" + key + "\" is " + article(value) +
                                               " where " + wanted + " belongs.");
    }
    Error<Problem> bad(const std::string& key, const Json& value, const std::string& why) const {
        return failure(Problem::BadValue,
                       "In the job file " + path_ + ", \"" + key + "\" is " + value.dump() + ": " + why + ".");
    }

    // Exactly `keys` in `object` (at `where`, "" at the top).
    // A key mistyped shows as the unknown key, not as the missing one.
    Result<void, Problem> exactKeys(const Json& object, const std::string& where,
                                    const std::vector<std::string>& keys) const {
        for (const auto& member : object.items()) {
            bool known = false;
            for (const std::string& key : keys) known = known || key == member.key();
            if (!known) return unknown(where + member.key());
        }
        for (const std::string& key : keys)
            if (!object.contains(key)) return missing(where + key);
        return {};
    }

    Result<std::string, Problem> text(const Json& value, const std::string& key) const {
        if (!value.is_string()) return wrongType(key, value, "a string");
        return value.get<std::string>();
    }
    Result<int64_t, Problem> whole(const Json& value, const std::string& key, int64_t least, int64_t most) const {
        if (!value.is_number_integer()) return wrongType(key, value, "a whole number");
        int64_t number =
            value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX ? INT64_MAX : value.get<int64_t>();
        if (number < least || number > most)
            return bad(key, value, "it must be from " + std::to_string(least) + " to " + std::to_string(most));
        return number;
    }
    Result<bool, Problem> flag(const Json& value, const std::string& key) const {
        if (!value.is_boolean()) return wrongType(key, value, "true or false");
        return value.get<bool>();
    }

    const std::string& path() const { return path_; }

private:
    static std::string article(const Json& value) {
        std::string type = value.type_name();
        if (type == "null") return "null";
        return (type == "array" || type == "object" ? "an " : "a ") + type;
    }

    std::string path_;
};

// -------------------------------------------------------- each setting read and written

using SettingReader = std::function<Result<void, Problem>(const JobReader&, const Json&, Job&)>;

Result<void, Problem> readFile(const JobReader& r, const Json& item, const std::string& where, Job& job) {
    if (!item.is_object()) return r.wrongType(where, item, "an object");
    Result<void, Problem> keys = r.exactKeys(item, where + ".", {std::begin(kFileKeys), std::end(kFileKeys)});
    if (!keys) return keys;
    JobFile file;
    Result<std::string, Problem> memory = r.text(item["memory"], where + ".memory");
    if (!memory) return memory.error();
    if (memory.value() != "flash" && memory.value() != "eeprom")
        return r.bad(where + ".memory", item["memory"], "it must be flash or eeprom");
    for (const JobFile& earlier : job.files)
        if (earlier.memory == memory.value())
            return r.bad(where + ".memory", item["memory"], "a file of it came before");
    file.memory = memory.value();
    Result<std::string, Problem> path = r.text(item["path"], where + ".path");
    if (!path) return path.error();
    if (path.value().empty()) return r.bad(where + ".path", item["path"], "a file needs a path");
    file.path = path.value();
    Result<std::string, Problem> format = r.text(item["format"], where + ".format");
    if (!format) return format.error();
    file.format = format.value();
    const FirmwareFormatRow* named = nullptr;
    for (const FirmwareFormatRow& row : firmwareFormats())
        if (file.format == row.optionWord) named = &row;
    if (named == nullptr) return r.bad(where + ".format", item["format"], "it must be " + firmwareOptionWords(" or "));
    Result<int64_t, Problem> offset = r.whole(item["offset"], where + ".offset", 0, UINT32_MAX);
    if (!offset) return offset.error();
    file.offset = static_cast<uint32_t>(offset.value());
    if (file.offset != 0 && !named->placedByOffset)
        return r.bad(where + ".offset", item["offset"], "an offset places a binary file only");
    Result<std::string, Problem> sha = r.text(item["sha256"], where + ".sha256");
    if (!sha) return sha.error();
    if (!isSha256(sha.value())) return r.bad(where + ".sha256", item["sha256"], "it must be 64 lower-case hex digits");
    file.sha256 = sha.value();
    job.files.push_back(file);
    return {};
}

Result<void, Problem> readFiles(const JobReader& r, const Json& value, Job& job) {
    if (!value.is_array()) return r.wrongType("files", value, "an array");
    for (size_t i = 0; i < value.size(); ++i) {
        Result<void, Problem> read = readFile(r, value[i], "files[" + std::to_string(i) + "]", job);
        if (!read) return read;
    }
    return {};
}

// A whole number from `least` to `most` into `field`.
SettingReader wholeInto(const char* key, int Job::*field, int least, int most) {
    return [=](const JobReader& r, const Json& value, Job& job) -> Result<void, Problem> {
        Result<int64_t, Problem> number = r.whole(value, key, least, most);
        if (!number) return number.error();
        job.*field = static_cast<int>(number.value());
        return {};
    };
}

SettingReader flagInto(const char* key, bool Job::*field) {
    return [=](const JobReader& r, const Json& value, Job& job) -> Result<void, Problem> {
        Result<bool, Problem> read = r.flag(value, key);
        if (!read) return read.error();
        job.*field = read.value();
        return {};
    };
}

Result<void, Problem> readReset(const JobReader& r, const Json& value, Job& job) {
    Result<std::string, Problem> line = r.text(value, "reset");
    if (!line) return line.error();
    if (line.value() != "none" && line.value() != "dtr" && line.value() != "rts")
        return r.bad("reset", value, "it must be none, dtr or rts");
    job.reset = line.value();
    return {};
}

Result<void, Problem> readPreString(const JobReader& r, const Json& value, Job& job) {
    if (value.is_null()) return {};
    if (!value.is_object()) return r.wrongType("preString", value, "an object or null");
    bool hex = value.contains("hex");
    Result<void, Problem> keys = r.exactKeys(value, "preString.", {hex ? "hex" : "text"});
    if (!keys) return keys;
    std::string key = hex ? "preString.hex" : "preString.text";
    Result<std::string, Problem> text = r.text(value[hex ? "hex" : "text"], key);
    if (!text) return text.error();
    if (hex && !isHexPairs(text.value())) return r.bad(key, value["hex"], "it must be pairs of hex digits");
    job.preString = JobPreString{hex, text.value()};
    return {};
}

// A word of the unique data as the command line takes it, or null where it was left out.
Result<void, Problem> readWord(const JobReader& r, const Json& object, const char* key, std::string* word) {
    const Json& value = object[key];
    if (value.is_null()) return {};
    Result<std::string, Problem> text = r.text(value, std::string("uniqueData.") + key);
    if (!text) return text.error();
    *word = text.value();
    return {};
}

Result<void, Problem> readUniqueData(const JobReader& r, const Json& value, Job& job) {
    if (value.is_null()) return {};
    if (!value.is_object()) return r.wrongType("uniqueData", value, "an object or null");
    bool list = value.contains("list");
    std::vector<std::string> keys = list ? std::vector<std::string>{"list", "sha256", "at", "size", "format"}
                                         : std::vector<std::string>{"serial", "at", "size", "format"};
    Result<void, Problem> read = r.exactKeys(value, "uniqueData.", keys);
    JobUniqueData unique;
    UniqueDataWords& w = unique.words;
    if (read) read = readWord(r, value, list ? "list" : "serial", list ? &w.list : &w.serial);
    if (read) read = readWord(r, value, "at", &w.at);
    if (read) read = readWord(r, value, "size", &w.size);
    if (read) read = readWord(r, value, "format", &w.format);
    if (read && list) {
        Result<std::string, Problem> sha = r.text(value["sha256"], "uniqueData.sha256");
        if (!sha) return sha.error();
        if (!isSha256(sha.value()))
            return r.bad("uniqueData.sha256", value["sha256"], "it must be 64 lower-case hex digits");
        unique.listSha256 = sha.value();
    }
    if (!read) return read;
    Result<void, UniqueDataProblem> words = checkUniqueDataWords(w);
    if (!words)
        return failure(Problem::BadValue, "In the job file " + r.path() + ", \"uniqueData\": " + words.sentence());
    job.uniqueData = unique;
    return {};
}

Result<void, Problem> readRecords(const JobReader& r, const Json& value, Job& job) {
    if (value.is_null()) return {};
    Result<std::string, Problem> target = r.text(value, "records");
    if (!target) return target.error();
    if (target.value().empty()) return r.bad("records", value, "a records target needs a name");
    // A job is copied from station to station and read by anyone who runs it.
    if (holdsPassword(target.value()))
        return failure(Problem::BadValue, "In the job file " + r.path() +
                                              ", \"records\" holds a password; a job never does: put it in "
                                              "~/.pgpass or the file PGPASSFILE names.");
    job.records = target.value();
    return {};
}

struct SettingRow {
    JobSetting setting;
    SettingReader read;
};

// The one table of what a job fixes: its keys, the options a run of the job refuses, and
// how each is read.
const std::vector<SettingRow>& settingRows() {
    static const std::vector<SettingRow> rows{
        {{"files",
          {"--flash", "--eeprom", "--format", "--flash-format", "--eeprom-format", "--offset", "--flash-offset",
           "--eeprom-offset"}},
         readFiles},
        {{"baud", {"--baud"}}, wholeInto("baud", &Job::baud, 1, INT32_MAX)},
        {{"rs485", {"--rs485"}}, flagInto("rs485", &Job::rs485)},
        {{"reset", {"--reset"}}, readReset},
        {{"resetMs", {"--reset-ms"}}, wholeInto("resetMs", &Job::resetMs, 0, 10000)},
        {{"preString", {"--pre-string", "--pre-string-hex"}}, readPreString},
        {{"waitMs", {"--wait"}}, wholeInto("waitMs", &Job::waitMs, 0, 3600000)},
        {{"start", {"--start"}}, flagInto("start", &Job::start)},
        {{"uniqueData", {"--serial", "--serial-list", "--serial-at", "--serial-size", "--serial-format"}},
         readUniqueData},
        {{"recordPauseMs", {"--record-pause"}}, wholeInto("recordPauseMs", &Job::recordPauseMs, 0, 100)},
        {{"records", {"--records"}}, readRecords},
    };
    return rows;
}

// ------------------------------------------------------------------- the job as JSON

Json wordOrNull(const std::string& word) { return word.empty() ? Json(nullptr) : Json(word); }

Json uniqueDataDocument(const JobUniqueData& u) {
    const UniqueDataWords& w = u.words;
    if (!w.list.empty())
        return Json{{"list", w.list},
                    {"sha256", u.listSha256},
                    {"at", w.at},
                    {"size", wordOrNull(w.size)},
                    {"format", wordOrNull(w.format)}};
    return Json{{"serial", w.serial}, {"at", w.at}, {"size", wordOrNull(w.size)}, {"format", wordOrNull(w.format)}};
}

Json jobDocument(const Job& job) {
    Json files = Json::array();
    for (const JobFile& f : job.files)
        files.push_back(Json{
            {"memory", f.memory}, {"path", f.path}, {"format", f.format}, {"offset", f.offset}, {"sha256", f.sha256}});
    Json preString = nullptr;
    if (job.preString) preString = Json{{job.preString->hex ? "hex" : "text", job.preString->text}};
    return Json{{"ventrikJob", kJobVersion},
                {"name", job.name},
                {"files", files},
                {"baud", job.baud},
                {"rs485", job.rs485},
                {"reset", job.reset},
                {"resetMs", job.resetMs},
                {"preString", preString},
                {"waitMs", job.waitMs},
                {"start", job.start},
                {"uniqueData", job.uniqueData ? uniqueDataDocument(*job.uniqueData) : Json(nullptr)},
                {"recordPauseMs", job.recordPauseMs},
                {"records", job.records ? Json(*job.records) : Json(nullptr)}};
}

// JSON that names a key twice is read differently by different readers; a job is not.
class DuplicateKeys {
public:
    bool operator()(int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) seen_.emplace_back();
        if (event == Json::parse_event_t::object_end) seen_.pop_back();
        if (event == Json::parse_event_t::key && !seen_.empty() &&
            !seen_.back().insert(parsed.get<std::string>()).second && twice_.empty())
            twice_ = parsed.get<std::string>();
        return true;
    }
    const std::string& twice() const { return twice_; }

private:
    std::vector<std::set<std::string>> seen_;
    std::string twice_;
};

Result<std::string, Problem> fileSha256(const std::string& path, const char* what) {
    File file;
    uint64_t size = 0;
    FileError error;
    if (!openRegularFileForReading(path, &file, &size, &error))
        return failure(Problem::Unreadable,
                       std::string("Cannot read the ") + what + " " + path + ": " + error.text + ".");
    Sha256 digest;
    std::vector<char> block(64 * 1024);
    long long got;
    while ((got = file.read(block.data(), block.size(), &error)) > 0)
        digest.update(block.data(), static_cast<size_t>(got));
    if (got < 0)
        return failure(Problem::Unreadable,
                       std::string("Cannot read the ") + what + " " + path + ": " + error.text + ".");
    return digest.hexDigest();
}

// `path` (as the run was given it) as the job keeps it: relative to `folder` when it lies
// in it or below, else absolute.
std::string pathForJob(const std::string& path, const std::string& folder) {
    std::string absolute = canonicalPath(path);
    std::string prefix = joinPath(folder, "");
    if (absolute.size() > prefix.size() && absolute.compare(0, prefix.size(), prefix) == 0)
        return absolute.substr(prefix.size());
    return absolute;
}

Error<Problem> differs(const std::string& what, const std::string& path, const std::string& now,
                       const std::string& job) {
    return failure(Problem::FileDiffers, "The " + what + " " + path +
                                             " has changed since the job was made: its SHA-256 is " + now +
                                             ", the job's " + job + "; nothing was sent.");
}

}  // namespace

const std::vector<JobSetting>& jobSettings() {
    static const std::vector<JobSetting> settings = [] {
        std::vector<JobSetting> all;
        for (const SettingRow& row : settingRows()) all.push_back(row.setting);
        return all;
    }();
    return settings;
}

std::string Job::resolve(const std::string& path) const {
    if (folder.empty() || isAbsolutePath(path)) return path;
    return joinPath(folder, path);
}

std::string jobText(const Job& job) { return jsonLayout(jobDocument(job)); }

std::string canonicalJobText(const Job& job) {
    return jobDocument(job).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string jobChecksum(const Job& job) {
    std::string text = canonicalJobText(job);
    return sha256Hex(text.data(), text.size());
}

JobRecord jobRecord(const Job& job) { return JobRecord{job.name, jobChecksum(job)}; }

Result<Job, JobProblem> parseJob(const std::string& text, const std::string& path) {
    JobReader r(path);
    DuplicateKeys duplicates;
    Json doc;
    try {
        doc = Json::parse(text, std::ref(duplicates));
    } catch (const Json::parse_error& e) {
        std::string what = e.what();
        size_t end = what.find("] ");
        return failure(Problem::NotJson, "The job file " + path + " is not JSON: " +
                                             (end == std::string::npos ? what : what.substr(end + 2)) + ".");
    }
    if (!duplicates.twice().empty())
        return failure(Problem::NotJson, "The job file " + path + " names \"" + duplicates.twice() + "\" twice.");
    if (!doc.is_object()) return r.wrongType("(the whole file)", doc, "an object");
    std::vector<std::string> keys{"ventrikJob", "name"};
    for (const SettingRow& row : settingRows()) keys.push_back(row.setting.key);
    Result<void, Problem> read = r.exactKeys(doc, "", keys);
    if (!read) return read.error();
    Result<int64_t, Problem> version = r.whole(doc["ventrikJob"], "ventrikJob", 1, INT64_MAX);
    if (!version) return version.error();
    if (version.value() != kJobVersion)
        return r.bad("ventrikJob", doc["ventrikJob"], "this job was made for a newer ventrik");
    Job job;
    Result<std::string, Problem> name = r.text(doc["name"], "name");
    if (!name) return name.error();
    job.name = name.value();
    for (const SettingRow& row : settingRows()) {
        read = row.read(r, doc[row.setting.key], job);
        if (!read) return read.error();
    }
    return job;
}

Result<Job, JobProblem> readJobFile(const std::string& path) {
    Result<std::string, WholeFileProblem> text = readWholeFile(path, kLargestJobFile);
    if (!text) return failure(Problem::Unreadable, "Cannot read the job file " + path + ": " + text.sentence() + ".");
    Result<Job, Problem> job = parseJob(text.value(), path);
    if (!job) return job;
    job->folder = folderOfPath(path);
    return job;
}

Result<Job, JobProblem> writeJobFile(const std::string& path, Job job) {
    std::string folder = canonicalPath(folderOfPath(path));
    for (JobFile& file : job.files) {
        Result<std::string, Problem> sha = fileSha256(file.path, "file");
        if (!sha) return sha.error();
        file.sha256 = sha.value();
        file.path = pathForJob(file.path, folder);
    }
    if (job.uniqueData && !job.uniqueData->words.list.empty()) {
        std::string& list = job.uniqueData->words.list;
        Result<std::string, Problem> sha = fileSha256(list, "list");
        if (!sha) return sha.error();
        job.uniqueData->listSha256 = sha.value();
        list = pathForJob(list, folder);
    }
    std::string text = jobText(job);
    Result<Job, Problem> checked = parseJob(text, path);
    if (!checked) return checked;

    File file;
    std::string temporary;
    FileError error;
    bool written =
        createTemporaryFile(folderOfPath(path), "." + fileNameOfPath(path) + ".", &file, &temporary, &error) &&
        file.setPermissions(-1, &error) && file.writeAll(text.data(), text.size(), &error) &&
        file.flushToDisk(&error) && file.close(&error) && replaceFile(temporary, path, &error);
    if (!written) {
        if (!temporary.empty()) removeFile(temporary);
        return failure(Problem::CannotWrite, "Cannot write the job file " + path + ": " + error.text + ".");
    }
    checked->folder = folderOfPath(path);
    return checked;
}

Result<void, JobProblem> checkJobFiles(const Job& job) {
    for (const JobFile& file : job.files) {
        std::string path = job.resolve(file.path);
        Result<std::string, Problem> sha = fileSha256(path, "file");
        if (!sha) return sha.error();
        if (sha.value() != file.sha256) return differs("file", path, sha.value(), file.sha256);
    }
    return {};
}

Result<std::optional<UniqueDataScheme>, JobProblem> jobUniqueData(const Job& job, uint32_t reach) {
    if (!job.uniqueData) return std::optional<UniqueDataScheme>();
    UniqueDataWords words = job.uniqueData->words;
    if (!words.list.empty()) {
        words.list = job.resolve(words.list);
        // A list that changed is named as such, whatever it holds now.
        Result<std::string, Problem> sha = fileSha256(words.list, "list");
        if (!sha) return sha.error();
        if (sha.value() != job.uniqueData->listSha256)
            return differs("list", words.list, sha.value(), job.uniqueData->listSha256);
    }
    Result<UniqueDataScheme, UniqueDataProblem> scheme = parseUniqueDataScheme(words, reach);
    if (!scheme) {
        Problem code = scheme.code() == UniqueDataProblem::ListUnreadable ? Problem::Unreadable : Problem::BadValue;
        return failure(code, scheme.sentence());
    }
    if (!words.list.empty() && scheme->listSha256() != job.uniqueData->listSha256)
        return differs("list", words.list, scheme->listSha256(), job.uniqueData->listSha256);
    return std::optional<UniqueDataScheme>(scheme.value());
}
