/*
 * Turns the text that names a records target into a kind and a remainder, and opens the store for
 * it. A file of JSON lines is served by the small store class here, while SQLite and PostgreSQL
 * get a connection that is handed on to openSqlStore. Opening and showing a target both go through
 * parseTargetText, so they agree on what a prefix means.
 */
#include "records/board_json.h"
#include "records/line_file.h"
#include "records/sql_connection.h"
#include "records/sql_store.h"
#include "records/target_text.h"

namespace {

// rfind from position 0 can match only at the very start, so the rest of the text is not searched.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A file of JSON lines: today's records, one line per board's end.
class JsonLinesStore : public RecordsStore {
public:
    explicit JsonLinesStore(std::string path) : path_(std::move(path)) {}

    // Must succeed before endBoard is called, as the constructor only keeps the path. A path that
    // is no file is a mistake in the text (Wrong); other failures may pass (Unreachable).
    Result<void, RecordsProblem> open() {
        Result<void, LineFileProblem> opened = file_.open(path_);
        if (opened) return {};
        return failure(opened.code() == LineFileProblem::NotAFile ? RecordsProblem::Wrong : RecordsProblem::Unreachable,
                       "The records file " + opened.sentence());
    }

    const std::string& shownTarget() const override { return path_; }
    uint64_t spooledRecordsWritten() const override { return 0; }
    UniqueValueSource* uniqueValues() override { return nullptr; }

    Result<StartedBoard, RecordsProblem> beginBoard(const BoardStart& start) override {
        if (start.needsUniqueValue)
            return failure(RecordsProblem::Wrong,
                           "A file of JSON lines keeps no counter of unique data; the counter file does.");
        // Nothing is written at the start, so a board that never ends leaves no trace in the file.
        return StartedBoard{newRecordId(), std::nullopt};
    }

    Result<void, RecordsProblem> endBoard(const BoardRecord& record) override {
        Result<void, LineFileProblem> appended = file_.append(boardLineJson(record));
        if (appended) return {};
        // There is no spool behind a file of JSON lines, so a failed append is Lost and not Gone.
        return failure(RecordsProblem::Lost, "Board " + std::to_string(record.board) +
                                                 "'s record is lost: the records file " + appended.sentence());
    }

private:
    std::string path_;
    LineFile file_;
};

}  // namespace

// The "//" forms are tested before "postgresql:", which is a prefix of one of them and would cut
// the scheme off the URI. "postgresql:host=line-db" gives "host=line-db"; text without a known
// prefix is taken as a path.
TargetText parseTargetText(const std::string& text) {
    if (startsWith(text, "sqlite:")) return TargetText{TargetKind::Sqlite, text.substr(7)};
    if (startsWith(text, "postgresql://") || startsWith(text, "postgres://"))
        return TargetText{TargetKind::Postgresql, text};
    if (startsWith(text, "postgresql:")) return TargetText{TargetKind::Postgresql, text.substr(11)};
    return TargetText{TargetKind::JsonLines, text};
}

std::string shownRecordsTarget(const std::string& text) {
    TargetText target = parseTargetText(text);
    if (target.kind != TargetKind::Postgresql) return text;
    // The fallback does not repeat the words, since a password may be among them.
    return shownPostgresqlWords(target.rest).value_or("postgresql: (words that cannot be read)");
}

Result<std::unique_ptr<RecordsStore>, RecordsProblem> openRecords(const std::string& text,
                                                                  const RecordsOptions& options) {
    TargetText target = parseTargetText(text);
    // "postgresql:" with nothing after it is allowed, because libpq has defaults for the
    // connection words.
    if (target.rest.empty() && target.kind != TargetKind::Postgresql)
        return failure(RecordsProblem::Wrong, "The records target names no file.");
    if (target.kind == TargetKind::JsonLines) {
        auto store = std::make_unique<JsonLinesStore>(target.rest);
        Result<void, RecordsProblem> opened = store->open();
        if (!opened) return opened.error();
        return std::unique_ptr<RecordsStore>(std::move(store));
    }
    Result<std::unique_ptr<SqlConnection>, RecordsProblem> connection =
        target.kind == TargetKind::Sqlite ? openSqlite(target.rest, options.waitSeconds, true)
                                          : openPostgresql(target.rest, options.waitSeconds);
    if (!connection) return connection.error();
    // The canonical path gives a database one name however its path was typed; the spool compares
    // targets as plain text.
    std::string shown =
        target.kind == TargetKind::Sqlite ? "sqlite:" + canonicalPath(target.rest) : shownRecordsTarget(text);
    return openSqlStore(std::move(connection.value()), shown, options);
}
