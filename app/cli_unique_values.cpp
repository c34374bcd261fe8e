/*
 * Chooses and opens the source of unique values from the kind of records target. A file of JSON
 * lines gets a CounterFile beside it; another target gets its store opened and wrapped in
 * DatabaseCounter, which passes each call on to the store's own counter. Both come back as a
 * UniqueValueSource, with their problems turned into UniqueValueProblem.
 */
#include "app/cli_unique_values.h"

#include "platform/runtime.h"
#include "records/counter_file.h"
#include "records/records_store.h"
#include "records/target_text.h"

namespace {

// The database's counter, with the store that keeps it open.
class DatabaseCounter : public UniqueValueSource {
public:
    explicit DatabaseCounter(std::unique_ptr<RecordsStore> store) : store_(std::move(store)) {}
    Result<Reservation, UniqueValueProblem> reserve(const std::string& station) override {
        return counter().reserve(station);
    }
    Result<void, UniqueValueProblem> markUsed(const Reservation& r) override { return counter().markUsed(r); }
    Result<void, UniqueValueProblem> giveBack(const Reservation& r) override { return counter().giveBack(r); }
    Result<uint64_t, UniqueValueProblem> recover(const std::string& station) override {
        return counter().recover(station);
    }

private:
    // The reference leads into the store, so it is fetched for each call and must not be kept
    // longer than store_ lives.
    UniqueValueSource& counter() { return *store_->uniqueValues(); }
    std::unique_ptr<RecordsStore> store_;
};

}  // namespace

std::string settingsFolder() {
    char folder[4096];
    // GetProjectDir reports success with 0; after another result the buffer is not read.
    return GetProjectDir(folder, sizeof folder) == 0 ? std::string(folder) : std::string();
}

bool valueSettledWithRecord(const std::string& records) {
    // A kind other than JsonLines counts as a database, so a kind added later would too. Opening
    // and settling both ask this one function, which keeps them in agreement on who settles a
    // value.
    return parseTargetText(records).kind != TargetKind::JsonLines;
}

Result<std::unique_ptr<UniqueValueSource>, UniqueValueProblem> openUniqueValues(const UniqueDataScheme& scheme,
                                                                                const std::string& records) {
    if (valueSettledWithRecord(records)) {
        RecordsOptions options;
        options.spoolFolder = settingsFolder();
        Result<std::unique_ptr<RecordsStore>, RecordsProblem> store = openRecords(records, options);
        if (!store) return failure(UniqueValueProblem::Unreachable, store.sentence());
        return std::unique_ptr<UniqueValueSource>(new DatabaseCounter(std::move(store).value()));
    }
    std::string path = counterPathBeside(records);
    Result<CounterFile, CounterFileProblem> counter = CounterFile::open(path, scheme.sequence(), scheme.placeCount());
    if (!counter) {
        // Unreachable keeps its meaning and the other counter file problems become Corrupt; the
        // file's own sentence is passed on in either case.
        UniqueValueProblem problem = counter.code() == CounterFileProblem::Unreachable ? UniqueValueProblem::Unreachable
                                                                                       : UniqueValueProblem::Corrupt;
        return failure(problem, counter.sentence());
    }
    return std::unique_ptr<UniqueValueSource>(new CounterFile(std::move(counter).value()));
}
