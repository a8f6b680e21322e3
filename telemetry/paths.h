// Creating the missing parent directories of an output file before it is
// opened; the CSV log and the screenshot follow the same rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/* Parent directories */
// The directories to create for path, outermost first: every prefix of the
// directory part that ends before a '/' or at the end of that part, except
// the empty prefix and ".". A path without '/', or whose only '/' is its first
// character, needs none.
std::vector<std::string> parentDirectoryPrefixes(std::string_view path);

// Creates them in order. Failures (an existing directory included) are
// ignored: a directory that is really missing shows up when the file is opened.
void createParentDirectories(std::string_view path);
