// How long Delay(0.008), the pause before every record line, really lasts: many calls,
// with their mean, median, 95th percentile and maximum, beside a plain 8 ms sleep of the
// standard library for comparison (on Windows that one ends on the system's timer tick).
//   delay_bench [CALLS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/runtime.h"

namespace {

template <typename Pause>
void measure(const char* name, int calls, Pause pause) {
    std::vector<double> taken;
    for (int i = 0; i < calls; ++i) {
        double start = Timer();
        pause();
        taken.push_back((Timer() - start) * 1000.0);
    }
    std::sort(taken.begin(), taken.end());
    double sum = 0;
    for (double t : taken) sum += t;
    printf("%-28s calls %5d  mean %6.3f ms  median %6.3f ms  p95 %6.3f ms  max %6.3f ms\n", name, calls, sum / calls,
           taken[taken.size() / 2], taken[taken.size() * 95 / 100], taken.back());
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? atoi(argv[1]) : 500;
    if (calls < 20) calls = 20;
    measure("Delay(0.008)", calls, [] { Delay(0.008); });
    measure("sleep_for(8 ms)", calls, [] { std::this_thread::sleep_for(std::chrono::milliseconds(8)); });
    return 0;
}
