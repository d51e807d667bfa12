// What the kernel counts for a process (/proc/PID/status): its threads and its resident memory.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

// The number at the start of a field of the process's status ("Threads", "VmRSS"); -1 when there is none.
inline long statusField(const std::string& name, pid_t pid = getpid())
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = name + ':';
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Resident memory in KiB; -1 when unknown.
inline long residentKiB(pid_t pid = getpid())
{
    return statusField("VmRSS", pid);
}
