// Columns by display width: names in the tools' tables may be UTF-8, whose
// characters take one byte to four and one terminal cell or two (or none,
// for a combining mark), so padding by bytes would shift the columns.
#pragma once
#include <cstddef>
#include <string>

namespace selfext {

// The number of terminal cells `text` takes, read as UTF-8; a byte that
// starts no valid sequence takes one cell, as the replacement character a
// terminal shows for it.
size_t displayWidth(const std::string& text);

// `text` with spaces behind it up to `width` cells (none if it is wider).
std::string padded(const std::string& text, size_t width);

}  // namespace selfext
