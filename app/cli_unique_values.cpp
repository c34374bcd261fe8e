#include "app/cli_unique_values.h"

#include "records/counter_file.h"

namespace {

// The database's counter, which its store owns and keeps for the whole run.
class StoreCounter : public UniqueValueSource {
public:
    explicit StoreCounter(UniqueValueSource& counter) : counter_(counter) {}
    Result<Reservation, UniqueValueProblem> reserve(const std::string& station) override {
        return counter_.reserve(station);
    }
    Result<void, UniqueValueProblem> markUsed(const Reservation& r) override { return counter_.markUsed(r); }
    Result<void, UniqueValueProblem> giveBack(const Reservation& r) override { return counter_.giveBack(r); }
    Result<uint64_t, UniqueValueProblem> recover(const std::string& station) override {
        return counter_.recover(station);
    }

private:
    UniqueValueSource& counter_;
};

}  // namespace

Result<std::unique_ptr<UniqueValueSource>, UniqueValueProblem> openUniqueValues(const UniqueDataScheme& scheme,
                                                                                const std::string& records,
                                                                                RecordsStore* store) {
    if (store != nullptr && store->uniqueValues() != nullptr)
        return std::unique_ptr<UniqueValueSource>(new StoreCounter(*store->uniqueValues()));
    std::string path = counterPathBeside(records);
    Result<CounterFile, CounterFileProblem> counter = CounterFile::open(path, scheme.sequence(), scheme.placeCount());
    if (!counter) {
        UniqueValueProblem problem = counter.code() == CounterFileProblem::Unreachable ? UniqueValueProblem::Unreachable
                                                                                       : UniqueValueProblem::Corrupt;
        return failure(problem, counter.sentence());
    }
    return std::unique_ptr<UniqueValueSource>(new CounterFile(std::move(counter).value()));
}
