// libFuzzer target for the stat-text parser: any bytes must parse without
// faults, and whatever parses must agree with a slow reference reading of the
// same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "proc/snapshot.h"

namespace {

struct Reference {
    bool parses = false;
    std::string command;
    std::uint64_t startTime = 0;
};

Reference referenceParse(const std::string& text) {
    Reference ref;
    std::size_t open = text.find('(');
    std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return ref;
    std::vector<std::string> tokens;
    std::string token;
    for (std::size_t i = close + 1; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token += text[i];
        }
    }
    if (tokens.size() < 20) return ref;
    ref.parses = true;
    ref.command = text.substr(open + 1, close - open - 1);
    unsigned __int128 value = 0;
    for (char c : tokens[19]) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > UINT64_MAX) {
            value = UINT64_MAX;
            break;
        }
    }
    ref.startTime = static_cast<std::uint64_t>(value);
    return ref;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The reader never hands over more than one read of MaxStatBytes.
    if (size > MaxStatBytes) size = MaxStatBytes;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<StatFields> fields = parseStatLine(text);
    Reference ref = referenceParse(text);
    if (fields.has_value() != ref.parses) std::abort();
    if (!fields) return 0;
    const char* begin = text.data();
    if (fields->command.data() < begin || fields->command.data() + fields->command.size() > begin + size)
        std::abort(); // the command must view into the text
    if (std::string(fields->command) != ref.command || fields->startTime != ref.startTime) std::abort();

    std::int32_t pid;
    if (parsePidName(text, &pid) && (pid < 0 || std::to_string(pid).size() > size)) std::abort();
    return 0;
}
