/*
 * Turns an entry text into coordinates and those into integer position attributes. parseEntryPoint
 * splits the text, then reads the tokens in order, each coordinate deciding whether the next is
 * looked at. placementFor scales the result, adds the spread and clamps before converting, so odd
 * server values still give defined integers.
 */
#include "app/entry_point.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxToken = 255;
constexpr size_t kMaxTokens = 4;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Up to kMaxTokens blank-separated tokens; false when one is too long.
bool splitTokens(std::string_view text, std::vector<std::string>& tokens) {
  size_t i = 0;
  while (tokens.size() < kMaxTokens) {
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size()) break;
    const size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    // Tokens already stored stay in the vector, so the caller must test the result before using
    // them.
    if (i - start > kMaxToken) return false;
    tokens.emplace_back(text.substr(start, i - start));
  }
  return true;
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The number at the front of text, as atof reads it (0 when there is none).
float leadingFloat(const std::string& text, bool* found = nullptr) {
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  if (found != nullptr) *found = end != text.c_str();
  return value;
}

// A coordinate token: the number before its final hemisphere letter.
bool readCoordinate(const std::string& token, char positive, char negative, float& value) {
  const char letter = upper(token.back());
  if (letter != positive && letter != negative) return false;
  // Everything before the letter goes to strtof: "12.5S" gives -12.5, and a lone "N" gives 0 and
  // still counts as read.
  value = leadingFloat(token.substr(0, token.size() - 1));
  if (letter == negative) value = -value;
  return true;
}

int32_t clampToInt32(float value) {
  // strtof accepts "nan", which compares false with both limits and would reach the cast, where
  // the conversion is undefined.
  if (std::isnan(value)) return 0;
  // As a float this limit is 2147483648, so with >= any value that passes fits an int32_t.
  if (value >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

EntryPoint parseEntryPoint(std::string_view text, bool defaultRoom) {
  EntryPoint point;
  if (text.empty()) return point;
  std::vector<std::string> tokens;
  if (splitTokens(text, tokens) && tokens.size() >= 2) {
    if (!readCoordinate(tokens[0], 'N', 'S', point.latitude)) {
      point.latitude = 0;
    } else if (!readCoordinate(tokens[1], 'W', 'E', point.longitude)) {
      point.latitude = 0;
      point.longitude = 0;
    } else if (tokens.size() == 4) {
      point.altitude = leadingFloat(tokens[2]);
      point.yaw = leadingFloat(tokens[3]);
    } else if (tokens.size() == 3) {
      // Without a number the third token changes nothing: "1.5a" sets altitude 1.5, "90" sets yaw
      // 90, "x" leaves both defaults.
      bool number = false;
      const float value = leadingFloat(tokens[2], &number);
      if (number) {
        if (upper(tokens[2].back()) == 'A') {
          point.altitude = value;
        } else {
          point.yaw = value;
        }
      }
    }
  }
  if (defaultRoom) point.altitude = EntryPoint::kDefaultRoomAltitude;
  return point;
}

Placement placementFor(const EntryPoint& point, uint32_t random1, uint32_t random2) {
  // The random values as signed numbers, so the spread runs from -24 to 24.
  const int32_t spread1 = static_cast<int32_t>(random1) % 25;
  const int32_t spread2 = static_cast<int32_t>(random2) % 25;
  Placement placement;
  // Example: random1 0xFFFFFFFF is -1, so spread1 is -1 and x starts at 195 + 15 = 210; longitude
  // 2 then gives 2210.
  placement.x = clampToInt32(static_cast<float>(195 - 15 * spread1) + point.longitude * 1000.0f);
  placement.y = clampToInt32(point.altitude * 1000.0f);
  placement.z = clampToInt32(static_cast<float>(195 - 15 * spread2) + point.latitude * 1000.0f);
  int32_t yaw = clampToInt32(point.yaw * 10.0f);
  if (yaw < 0) yaw += 3600;
  placement.yaw = yaw % 3600;
  return placement;
}
