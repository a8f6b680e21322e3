/*
 * Keeps the caller's pointer uncopied, so the theme must outlive its use.
 */
#include "toolkit/theme.h"

namespace {

const Theme* selected = nullptr;

}  // namespace

const Theme* selectedTheme() { return selected; }

void setSelectedTheme(const Theme* theme) { selected = theme; }
