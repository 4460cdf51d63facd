// How names are shown in the tools' messages and tables: in UTF-8, with
// nothing that could drive a terminal, and in columns by display width.
//
// A member name comes from the archive as bytes. A name that is valid UTF-8
// is UTF-8 (the names selfext-make packs on Linux); any other is code page
// 437, the format's own (names from MS-DOS): the Windows program creates the
// file under the same reading, so what the tools show is the name the file
// gets there. UTF-8 characters take one byte to four and one terminal cell
// or two (or none, for a combining mark), so padding by bytes would shift
// the columns.
#pragma once
#include <cstddef>
#include <string>

namespace selfext {

// True when `text` is UTF-8 throughout: no byte that starts no sequence, no
// sequence cut short, overlong or naming a surrogate or a code point past
// U+10FFFF.
bool isValidUtf8(const std::string& text);

// A member name as shown: UTF-8 as it stands, any other name read as code
// page 437 and written in UTF-8; every control character (C0, DEL, C1) as
// '?', as the program shows it.
std::string printableName(const std::string& name);

// A path of this system, or a message holding one, as shown: UTF-8 as it
// stands with every control character as '?'; each byte that is no part of
// valid UTF-8 as \xNN, since a path's bytes name the file on this system
// and are no code page 437 text.
std::string printablePath(const std::string& path);

// The number of terminal cells `text` takes, read as UTF-8; a byte that
// starts no valid sequence takes one cell, as the replacement character a
// terminal shows for it.
size_t displayWidth(const std::string& text);

// `text` with spaces behind it up to `width` cells (none if it is wider).
std::string padded(const std::string& text, size_t width);

}  // namespace selfext
