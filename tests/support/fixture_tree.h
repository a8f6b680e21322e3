// Small process tables for tests and benchmarks: a temporary directory with
// numeric entries holding stat files, removed again when the tree goes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// A stat text as the kernel writes it: 52 fields, start time in field 22.
inline std::string statLine(std::int32_t pid, std::string_view command, std::uint64_t startTime) {
    std::string line = std::to_string(pid) + " (";
    line.append(command);
    line += ") S 1 " + std::to_string(pid) + " " + std::to_string(pid) +
            " 0 -1 4194560 1187 0 0 0 3 1 0 0 20 0 1 0 " + std::to_string(startTime) +
            " 18612224 2816 18446744073709551615 1 1 0 0 0 0 0 4096 16386 0 0 0 17 3 0 0 0 0 0 "
            "0 0 0 0 0 0 0 0\n";
    return line;
}

class FixtureTree {
public:
    FixtureTree() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/flapscan-proc-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
    }
    ~FixtureTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FixtureTree(const FixtureTree&) = delete;
    FixtureTree& operator=(const FixtureTree&) = delete;

    const std::string& root() const { return root_; }

    // Creates (or replaces) root/name/stat with exactly these bytes.
    void writeStat(std::string_view name, std::string_view text) const {
        std::filesystem::path dir = std::filesystem::path(root_) / name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "stat", std::ios::binary | std::ios::trunc) << text;
    }
    void addProcess(std::int32_t pid, std::string_view command, std::uint64_t startTime) const {
        writeStat(std::to_string(pid), statLine(pid, command, startTime));
    }
    void remove(std::string_view name) const {
        std::filesystem::remove_all(std::filesystem::path(root_) / name);
    }
    void clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(root_))
            std::filesystem::remove_all(entry.path());
    }

private:
    std::string root_;
};
