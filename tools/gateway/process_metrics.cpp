// The process_* metrics, read from /proc and getrusage.
#include "process_metrics.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

// Takes the process's own figures from /proc and system calls and writes them in the Prometheus
// text format. renderProcessMetrics() gathers them afresh on each call and passes them one by one
// to family(), so nothing is kept in between. openDescriptors() can also be called by itself and
// gives 0 when /proc/self/fd cannot be opened.
int openDescriptors() {
    int count = 0;
    if (DIR* directory = opendir("/proc/self/fd")) {
        while (readdir(directory) != nullptr)
            ++count;
        closedir(directory);
        // With descriptors 0, 1 and 2 open, six entries are read and 3 remain.
        count -= 3;  // ".", ".." and the directory's own descriptor
    }
    return count;
}

namespace {
double residentBytes() {
    // statm: total and resident size, in pages.
    std::ifstream statm("/proc/self/statm");
    // An unreadable file leaves the resident size at 0, and so the result.
    long long pages = 0;
    long long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // 2 s and 500000 µs give 2.5.
    auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void family(std::ostringstream& out, const char* name, const char* type, const char* help,
            double value) {
    // Fixed notation writes 4096000 as 4096000.000000 where the default would give 4.096e+06; the
    // default is restored for whatever the caller appends next.
    out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n'
        << name << ' ' << std::fixed << value << std::defaultfloat << '\n';
}
}  // namespace

void renderProcessMetrics(std::ostringstream& out, double startTimeSeconds) {
    family(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent.",
           cpuSeconds());
    family(out, "process_resident_memory_bytes", "gauge", "Resident memory size.", residentBytes());
    family(out, "process_open_fds", "gauge", "Open file descriptors.", openDescriptors());
    // Without a limit there is no number to report, so the family is left out.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        family(out, "process_max_fds", "gauge", "Limit of open file descriptors.",
               static_cast<double>(limit.rlim_cur));
    family(out, "process_start_time_seconds", "gauge",
           "Start time of the process since the Unix epoch.", startTimeSeconds);
}
