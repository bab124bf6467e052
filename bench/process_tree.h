// The memory of a program and every process below it (its WebKit processes), for the benchmarks.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace qv::bench {

inline pid_t parent_of(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// `root` and every process below it.
inline std::set<pid_t> process_tree(pid_t root)
{
    std::set<pid_t> tree {root};
    for (bool grew = true; grew;) {
        grew = false;
        DIR* proc = opendir("/proc");
        while (dirent* entry = readdir(proc)) {
            pid_t pid = std::atoi(entry->d_name);
            if (pid > 0 && !tree.count(pid) && tree.count(parent_of(pid))) grew = tree.insert(pid).second || grew;
        }
        closedir(proc);
    }
    return tree;
}

// The threads of `root` and every process below it, each with its process.
inline std::map<pid_t, pid_t> tree_threads(pid_t root)
{
    std::map<pid_t, pid_t> threads;  // thread -> its process
    for (pid_t pid : process_tree(root)) {
        DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
        if (!tasks) continue;
        while (dirent* entry = readdir(tasks))
            if (pid_t tid = std::atoi(entry->d_name); tid > 0) threads[tid] = pid;
        closedir(tasks);
    }
    return threads;
}

inline std::string thread_name(pid_t pid, pid_t tid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A process's name: its main thread's.
inline std::string process_name(pid_t pid) { return thread_name(pid, pid); }

// The CPU time one thread has used, in ns; -1 once it has gone.
inline long long thread_cpu_ns(pid_t pid, pid_t tid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    long long ns = -1;
    schedstat >> ns;
    return schedstat ? ns : -1;
}

// The threads that work for a while after the page last did and then end, in `root`'s tree: the script
// engine's compiler and collector helpers, and GLib's pooled workers (not the thread that starts them,
// "pool-spawner" in newer GLib, which lives as long as its process). Each ends some seconds after its
// last task (the compiler's about 10 s after its last compile), and the memory allocator then gives back
// what it held: a burst of work that belongs to the page's last change, not to its rest.
inline int winding_down_threads(pid_t root)
{
    int count = 0;
    for (auto [tid, pid] : tree_threads(root)) {
        auto name = thread_name(pid, tid);
        if (name == "pool-spawner") continue;
        for (const char* kind : {"JITWorker", "HeapHelper", "ollector", "pool-"})
            if (name.find(kind) != std::string::npos) {
                ++count;
                break;
            }
    }
    return count;
}

// The CPU time a program's whole tree uses from the moment this is made, read thread by thread in ns:
// /proc's figures per process count in clock ticks (10 ms), coarse against the ~100 ms a page at rest
// uses in 10 s. Each `poll()` notes every thread's time; a thread that ends between two polls counts up
// to the last one, a thread that starts counts whole.
class TreeCpu {
public:
    explicit TreeCpu(pid_t root) : root_(root)
    {
        processes_ = tree_threads(root_);
        for (auto [tid, pid] : processes_)
            if (long long ns = thread_cpu_ns(pid, tid); ns >= 0) first_[tid] = ns;
        last_ = first_;
    }

    void poll()
    {
        auto now = tree_threads(root_);
        for (auto [tid, pid] : now) {
            processes_[tid] = pid;
            if (long long ns = thread_cpu_ns(pid, tid); ns >= 0) last_[tid] = ns;
        }
    }

    // ms used since this was made: by each thread, by each process (by pid), in all.
    std::map<pid_t, double> ms_by_thread() const
    {
        std::map<pid_t, double> each;
        for (auto [tid, ns] : last_) {
            auto first = first_.find(tid);
            each[tid] = (ns - (first == first_.end() ? 0 : first->second)) / 1e6;
        }
        return each;
    }
    std::map<pid_t, double> ms_by_process() const
    {
        std::map<pid_t, double> each;
        for (auto [tid, ms] : ms_by_thread()) each[process_of(tid)] += ms;
        return each;
    }
    double ms() const
    {
        double total = 0;
        for (auto [tid, ms] : ms_by_thread()) total += ms;
        return total;
    }
    pid_t process_of(pid_t tid) const { return processes_.at(tid); }

private:
    pid_t root_;
    std::map<pid_t, long long> first_, last_;
    std::map<pid_t, pid_t> processes_;
};

// One process's PSS in KiB, or with "Pss_Anon:" its anonymous part, which unlike the libraries' share
// does not change with the other programs that map the same files.
inline long pss_kib(pid_t pid, const std::string& field = "Pss:")
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    while (rollup >> key) {
        if (key == field) {
            long value = 0;
            rollup >> value;
            return value;
        }
        rollup.ignore(4096, '\n');
    }
    return 0;
}

// The same for `root` and every process below it (its WebKit processes).
inline long tree_pss_kib(pid_t root, const std::string& field = "Pss:")
{
    long total = 0;
    for (pid_t pid : process_tree(root)) total += pss_kib(pid, field);
    return total;
}

}  // namespace qv::bench
