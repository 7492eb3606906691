// Files built into the program (resources/CMakeLists.txt): read-only bytes
// that live for the whole process.
#pragma once

#include <cstddef>

struct EmbeddedFile {
  const char* name;  // the file name it was made from
  const unsigned char* data;
  size_t size;
};

// The text font (Roboto Regular), the monospaced font (DejaVu Sans Mono,
// standing in for Roboto Mono, which Debian does not package) and the icon
// font (FontAwesome 4.7).
extern const EmbeddedFile kFontText;
extern const EmbeddedFile kFontMono;
extern const EmbeddedFile kFontIcons;
