// The process_* metrics, read from /proc and getrusage.
#include "process_metrics.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

// Takes each figure afresh from the kernel on every call and wraps it as a Prometheus family, with
// processMetrics() collecting them all; nothing is kept between calls, and a descriptor count of 0
// means that the directory could not be opened.
int openDescriptors() {
    int count = 0;
    if (DIR* directory = opendir("/proc/self/fd")) {
        // With descriptors 0, 1 and 2 open, this counts six entries, and taking off three gives 3.
        while (readdir(directory) != nullptr)
            ++count;
        closedir(directory);
        count -= 3;  // ".", ".." and the directory's own descriptor
    }
    return count;
}

namespace {
double residentBytes() {
    // statm: total and resident size, in pages.
    std::ifstream statm("/proc/self/statm");
    // Both stay 0 when the file cannot be read, and the gauge then shows 0.
    long long pages = 0;
    long long resident = 0;
    statm >> pages >> resident;
    // The kernel counts in pages: 2500 pages of 4096 bytes are 10240000 bytes.
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // 2 s and 500000 us give 2.5; dividing by the floating-point 1e6 keeps the fraction.
    auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

prometheus::MetricFamily family(const char* name, prometheus::MetricType type, const char* help,
                                double value) {
    prometheus::ClientMetric metric;
    // The value must go into the member that matches the type, since that is the one exported.
    if (type == prometheus::MetricType::Counter)
        metric.counter.value = value;
    else
        metric.gauge.value = value;
    return prometheus::MetricFamily{name, help, type, {metric}};
}
}  // namespace

std::vector<prometheus::MetricFamily> processMetrics(double startTimeSeconds) {
    using prometheus::MetricType;
    std::vector<prometheus::MetricFamily> families = {
        family("process_cpu_seconds_total", MetricType::Counter, "User and system CPU time spent.",
               cpuSeconds()),
        family("process_resident_memory_bytes", MetricType::Gauge, "Resident memory size.",
               residentBytes()),
        family("process_open_fds", MetricType::Gauge, "Open file descriptors.", openDescriptors()),
    };
    rlimit limit{};
    // Left out when there is no limit, as RLIM_INFINITY would show up as a huge but real-looking
    // number.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        families.push_back(family("process_max_fds", MetricType::Gauge,
                                  "Limit of open file descriptors.",
                                  static_cast<double>(limit.rlim_cur)));
    families.push_back(family("process_start_time_seconds", MetricType::Gauge,
                              "Start time of the process since the Unix epoch.", startTimeSeconds));
    return families;
}
