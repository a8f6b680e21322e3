// The ranked summary a watch prints at its stop, read back by the tests
// that compare counted restarts with real ones.
#pragma once

#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace testsupport {

// The rows of the last ranked summary in out: command (spaces allowed) to
// count; the console watch's rows end in their state.
inline std::map<std::string, long> summaryRows(const std::string& out) {
    std::map<std::string, long> rows;
    std::size_t at = out.rfind("COMMAND                  RESTARTS");
    if (at == std::string::npos) return rows;
    std::istringstream lines(out.substr(at));
    std::string line;
    std::getline(lines, line);
    static const std::regex Row("^(.*\\S) +([0-9]+)( +(flapping|calm since \\S+|gone, last restart \\S+))?$");
    std::smatch m;
    while (std::getline(lines, line) && line.rfind("flapscan: ", 0) != 0)
        if (std::regex_match(line, m, Row)) rows[m[1].str()] = std::atol(m[2].str().c_str());
    return rows;
}

} // namespace testsupport
