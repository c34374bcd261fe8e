// The cost of a board's unique value on the counter file: each reserve and each markUsed
// takes the lock, reads the counter, writes a new one, flushes it to the disk (fsync) and
// renames it over the old one. Prints mean, median, 99th percentile and worst of N.
//   counter_bench [FOLDER] [N]      FOLDER default ".", N default 500
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/system/files.h"
#include "records/counter_file.h"

namespace {

void print(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms) sum += m;
    printf("%-9s n=%zu  mean %.3f ms  median %.3f ms  p99 %.3f ms  worst %.3f ms\n", what, ms.size(), sum / ms.size(),
           ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = argc > 1 ? argv[1] : ".";
    int count = argc > 2 ? std::stoi(argv[2]) : 500;
    std::string path = joinPath(folder, "counter_bench.counter");
    removeFile(path);
    Result<CounterFile, CounterFileProblem> counter = CounterFile::open(path, "le 4 from 0 step 1", UINT32_MAX);
    if (!counter) {
        fprintf(stderr, "%s\n", counter.sentence().c_str());
        return 1;
    }
    std::vector<double> reserve, markUsed;
    for (int i = 0; i < count; ++i) {
        double start = Timer();
        Result<Reservation, UniqueValueProblem> r = counter->reserve("bench");
        double reserved = Timer();
        if (!r || !counter->markUsed(r.value())) {
            fprintf(stderr, "%s\n", r ? "markUsed failed" : r.sentence().c_str());
            return 1;
        }
        reserve.push_back((reserved - start) * 1000);
        markUsed.push_back((Timer() - reserved) * 1000);
    }
    printf("counter file %s\n", path.c_str());
    print("reserve", reserve);
    print("markUsed", markUsed);
    removeFile(path);
    removeFile(path + ".lock");
    return 0;
}
