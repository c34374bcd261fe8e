#include "app/cli_unique_values.h"

#include "records/counter_file.h"

Result<std::unique_ptr<UniqueValueSource>, UniqueValueProblem> openUniqueValues(const UniqueDataScheme& scheme,
                                                                                const std::string& records) {
    std::string path = counterPathBeside(records);
    Result<CounterFile, CounterFileProblem> counter = CounterFile::open(path, scheme.sequence(), scheme.placeCount());
    if (!counter) {
        UniqueValueProblem problem = counter.code() == CounterFileProblem::Unreachable ? UniqueValueProblem::Unreachable
                                                                                       : UniqueValueProblem::Corrupt;
        return failure(problem, counter.sentence());
    }
    return std::unique_ptr<UniqueValueSource>(new CounterFile(std::move(counter).value()));
}
