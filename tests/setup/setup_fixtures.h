// Shared fixtures of the setup tests: a working folder of its own and game sources.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "xdvdfs_writer.h"

// The made-up default.xbe whose digest the tests link as the expected one.
inline std::string FixtureXbe() { return TW_FIXTURE_XBE; }

// Makes a fresh temporary folder the current folder (each test runs in its own process).
inline std::string EnterTempFolder(const std::string& tag) {
    std::string folder = MakeTempFolder(tag);
    if (::chdir(folder.c_str()) != 0) throw std::runtime_error("chdir");
    return folder;
}

// An empty home of the case's own as the current folder, with the data and configuration
// folders inside it. GLib reads these folders once per process, so all the cases of a
// process share one home path, emptied for each.
inline std::string EnterFreshHome() {
    static const std::string home = MakeTempFolder("home");
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    if (::chdir(home.c_str()) != 0) throw std::runtime_error("chdir");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    return home;
}

inline void WriteTree(const std::string& path, const std::string& bytes) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    WriteFileBytes(path, bytes);
}

// A byte pattern that shows any misplaced or missing chunk.
inline std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// The game as a tree: default.xbe, entry.lin, a nested folder, an empty folder, a file
// larger than one copy chunk (4 MiB) and an empty file.
inline const XdvdfsNode& FixtureGameTree() {
    static const XdvdfsNode tree = XDir("", {XFile("default.xbe", FixtureXbe()), XFile("entry.lin", "level zero"),
                     XDir("Maps", {XFile("a.lin", Pattern(5000, 1)),
                                   XDir("Deep", {XFile("big.dat", Pattern((4u << 20) + 123, 2))})}),
                     XDir("Empty", {}), XFile("empty.txt", "")});
    return tree;
}

// Writes a tree as a folder of files below `root`.
inline void WriteFolderTree(const std::string& root, const XdvdfsNode& node) {
    std::filesystem::create_directories(root);
    for (const XdvdfsNode& child : node.children) {
        std::string path = root + "/" + child.name;
        if (child.directory) WriteFolderTree(path, child);
        else WriteTree(path, child.zero_bytes ? std::string(child.zero_bytes, '\0') : child.data);
    }
}
