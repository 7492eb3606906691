// Cutting texts to a byte limit without splitting a UTF-8 character.
//
// The chat, welcome and contact-request texts come from the servers and are
// cut to fixed sizes before they reach the tables; a cut through the middle
// of a multi-byte character would leave an invalid sequence that the
// interface draws as garbage. Bytes that are not valid UTF-8 to begin with
// are left as they are: the cut only avoids splitting a sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The longest prefix of text of at most maxBytes bytes that does not end
// inside a UTF-8 sequence (a lead byte followed by fewer continuation bytes
// than it announces).
std::string_view utf8Prefix(std::string_view text, size_t maxBytes);

// Cuts text in place as utf8Prefix does.
void cutUtf8(std::string& text, size_t maxBytes);

// text without a UTF-8 sequence that its end breaks off (a text someone
// else cut to a byte limit).
std::string_view utf8WithoutBrokenEnd(std::string_view text);
