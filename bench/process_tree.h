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

// PSS in KiB of `root` and every process below it.
inline long tree_pss_kib(pid_t root)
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
    long total = 0;
    for (pid_t pid : tree) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        while (rollup >> key) {
            if (key == "Pss:") {
                long value;
                rollup >> value;
                total += value;
                break;
            }
            rollup.ignore(4096, '\n');
        }
    }
    return total;
}

}  // namespace qv::bench
