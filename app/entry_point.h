// Where the own avatar is placed in a room: the room's entry point
// (QV_WORLD_ENTRY_POINT, sent by the world server) read into coordinates,
// and the position attributes computed from it with a random spread.
#pragma once

#include <cstdint>
#include <string_view>

struct EntryPoint {
  static constexpr float kDefaultAltitude = 0.10101f;
  // In the default room the avatar stands higher, whatever the entry point.
  static constexpr float kDefaultRoomAltitude = 0.9f;

  float latitude = 0;   // north positive
  float longitude = 0;  // west positive (east is negative)
  float altitude = kDefaultAltitude;
  float yaw = 0;  // degrees
};

// Reads "latitude(N|S) longitude(E|W) [altitude[a]] [yaw]": blank-separated
// tokens, hemisphere letters in either case; at most four tokens are read.
// A token longer than 255 characters makes the whole text count as absent
// (the defaults). A first token without N or S gives latitude 0 and stops;
// a second without E or W gives latitude and longitude 0 and stops. With
// three tokens the third is the altitude when it ends in "a", else the yaw.
// defaultRoom: the room is the default room, where a given entry point's
// altitude is replaced (an empty text is no entry point: all defaults).
EntryPoint parseEntryPoint(std::string_view text, bool defaultRoom);

struct Placement {
  int32_t x = 0;
  int32_t y = 0;
  int32_t z = 0;
  int32_t yaw = 0;  // tenths of a degree, 0 to 3599 (or -3599 to -1, see below)
};

// The position attributes for an entry point and two values of the random
// generator: x and z spread over 25 steps of 15 around 195, plus the
// coordinates times 1000 (single precision, truncated toward zero). The
// yaw in tenths gets 3600 added once when negative and is then taken modulo
// 3600, so -90 gives 2700 and -400 gives -400. Values outside the 32-bit
// range (an entry point of the server with absurd coordinates) are clamped.
Placement placementFor(const EntryPoint& point, uint32_t random1, uint32_t random2);
