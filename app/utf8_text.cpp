#include "app/utf8_text.h"

namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Length of the sequence a lead byte announces; 1 for ASCII and for bytes
// that cannot start a sequence.
size_t sequenceLength(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[maxBytes] is the first byte cut off. Only when it continues a
  // sequence can the cut split one: walk back (at most three bytes) to that
  // sequence's lead byte and cut before it when it does not fit.
  if (!isContinuation(static_cast<unsigned char>(text[maxBytes]))) {
    return text.substr(0, maxBytes);
  }
  size_t at = maxBytes;
  for (int step = 0; step < 3 && at > 0; ++step) {
    --at;
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (isContinuation(byte)) continue;
    if (at + sequenceLength(byte) > maxBytes) return text.substr(0, at);
    break;
  }
  return text.substr(0, maxBytes);
}

void cutUtf8(std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return;
  text.resize(utf8Prefix(text, maxBytes).size());
}
