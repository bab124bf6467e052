// The memory of a program and every process below it (its WebKit processes), for the benchmarks.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <fstream>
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

// CPU time in clock ticks (user and system) that one process has used; 0 once it has gone.
inline long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 13; ++i) rest >> field;  // fields 3 to 13
    rest >> utime >> stime;                       // fields 14 and 15
    return utime + stime;
}

// CPU time in clock ticks (user and system) that `root` and every process below it have used.
inline long tree_cpu_ticks(pid_t root)
{
    long total = 0;
    for (pid_t pid : process_tree(root)) total += cpu_ticks(pid);
    return total;
}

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
