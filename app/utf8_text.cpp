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

// Where text[0, end) should end so that it does not stop inside a
// sequence: before the lead byte of the last sequence (at most three bytes
// back) when that sequence needs more bytes than end leaves it.
size_t completeEnd(std::string_view text, size_t end) {
  size_t at = end;
  for (int step = 0; step < 3 && at > 0; ++step) {
    --at;
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (isContinuation(byte)) continue;
    return at + sequenceLength(byte) > end ? at : end;
  }
  return end;
}

}  // namespace

std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[maxBytes] is the first byte cut off. Only when it continues a
  // sequence can the cut split one.
  if (!isContinuation(static_cast<unsigned char>(text[maxBytes]))) {
    return text.substr(0, maxBytes);
  }
  return text.substr(0, completeEnd(text, maxBytes));
}

std::string_view utf8WithoutBrokenEnd(std::string_view text) {
  return text.substr(0, completeEnd(text, text.size()));
}

void cutUtf8(std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return;
  text.resize(utf8Prefix(text, maxBytes).size());
}
