// The local ports of the UDP sockets that a process holds, found from outside the code that opened them:
// the socket inodes of its descriptors (/proc/PID/fd) looked up in the kernel's UDP tables.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

inline std::set<unsigned long> socketInodesOf(pid_t pid)
{
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
    DIR* descriptors = opendir(folder.c_str());
    if (descriptors == nullptr)
        return inodes;
    while (const dirent* entry = readdir(descriptors)) {
        char target[64] = {};
        unsigned long inode = 0;
        if (readlink((folder + entry->d_name).c_str(), target, sizeof target - 1) > 0 &&
            std::sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    closedir(descriptors);
    return inodes;
}

// Adds the local port of each socket in a UDP table (/proc/PID/net/udp or udp6) whose inode is one of
// `inodes`. A row: slot, local address:port (hex), remote address:port, state, queues, timers, uid,
// timeout, inode.
inline void addPortsOfSockets(const std::string& table, const std::set<unsigned long>& inodes,
                              std::set<int>& ports)
{
    std::ifstream rows(table);
    std::string row;
    std::getline(rows, row); // the column names
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::string slot, local, remote, state, queues, timers, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timers >> retransmits >> uid >> timeout >>
            inode;
        if (fields && inodes.count(inode) != 0)
            ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
}

// The local ports of the process's UDP sockets, IPv4 and IPv6.
inline std::set<int> udpPortsOf(pid_t pid = getpid())
{
    const std::set<unsigned long> inodes = socketInodesOf(pid);
    std::set<int> ports;
    const std::string net = "/proc/" + std::to_string(pid) + "/net/";
    addPortsOfSockets(net + "udp", inodes, ports);
    addPortsOfSockets(net + "udp6", inodes, ports);
    return ports;
}
