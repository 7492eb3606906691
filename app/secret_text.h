// Texts that hold a password: wiped before their memory is let go.
#pragma once

#include <string>
#include <string_view>

// Overwrites the whole buffer of text (its capacity, not only its length)
// and leaves it empty.
void wipeString(std::string& text);

// Replaces text by value; the old characters are wiped first, so a
// reallocation never leaves them behind in freed memory.
void assignSecret(std::string& text, std::string_view value);
