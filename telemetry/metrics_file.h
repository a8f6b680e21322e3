// Writing the metrics file so that a reader never sees half of it: the text
// goes to a file beside it, which then takes its place in one rename.
#pragma once

#include <string>
#include <string_view>

#include "telemetry/paths.h"

// Replaces path with text, written completely and closed before a rename
// (RENAME_EXCHANGE) swaps it with the file at path. The file swapped out
// stays beside it as ".NAME.spare" (a name the textfile collector skips) and
// is the next one written, in place, unless someone still has it open; the
// first time, or then, a new ".NAME.XXXXXX" is made. Files are mode 0644 so
// the exporter's own user can read them. On failure the old file stays, a
// new one is removed, and error is filled. Anything at path other than a
// regular file or a symlink is left alone. The lease test may raise SIGIO
// (someone opening the spare at that moment): callers ignore SIGIO.
bool replaceFile(const std::string& path, std::string_view text, std::string& error);

// Writable when path can be written that way (nothing or a regular file or a
// symlink is there, and its directory takes a new file); otherwise what is
// wrong, for the caller to word.
PathProblem metricsPathProblem(const std::string& path);
