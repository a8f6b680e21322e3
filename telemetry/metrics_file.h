// Writing the metrics file so that a reader never sees half of it: the text
// goes to a temporary file beside it, which is then renamed over it.
#pragma once

#include <string>
#include <string_view>

// Replaces path with text: a temporary ".NAME.XXXXXX" in the same directory
// (a name the textfile collector skips), mode 0644 so the exporter's own
// user can read it, renamed over path once written and closed. On failure
// the old file stays, the temporary one is removed, and error is filled.
// Anything at path other than a regular file or a symlink is left alone.
bool replaceFile(const std::string& path, std::string_view text, std::string& error);

// Empty when path can be written that way (nothing or a regular file or a
// symlink is there, and its directory takes a new file); otherwise what is wrong, for a usage error.
std::string metricsPathProblem(const std::string& path);
