// World state: world attribute tags and defaults, capabilities.
//
// Sections:
//   tag tables
//   defaults
//   applying a message
//   handlers
#include "client/world_state.h"

#include <array>

#include "client/client_instance.h"
#include "client/record_reader.h"
#include "net/record_tags.h"

namespace world_state {

// ---- tag tables -------------------------------------------------------------

namespace {

// Index is the tag.
constexpr int32_t kWorldTagAttributes[kWorldAttributeTagCount] = {
    QV_WORLD_ALLOW_3_AXIS_ROTATION,       // 0
    QV_WORLD_ALLOW_AVATAR_COLLISION,      // 1
    QV_WORLD_ALLOW_CITIZEN_WHISPER,       // 2
    QV_WORLD_ALLOW_FLYING,                // 3
    QV_WORLD_ALLOW_OBJECT_SELECT,         // 4
    QV_WORLD_ALLOW_PASSTHRU,              // 5
    QV_WORLD_ALLOW_TELEPORT,              // 6
    QV_WORLD_ALLOW_TOURIST_BUILD,         // 7
    QV_WORLD_ALLOW_TOURIST_WHISPER,       // 8
    QV_WORLD_ALWAYS_SHOW_NAMES,           // 9
    QV_WORLD_AMBIENT_LIGHT_BLUE,          // 10
    QV_WORLD_AMBIENT_LIGHT_GREEN,         // 11
    QV_WORLD_AMBIENT_LIGHT_RED,           // 12
    QV_WORLD_AVATAR_REFRESH_RATE,         // 13
    QV_WORLD_BACKDROP,                    // 14
    QV_WORLD_BOTS_RIGHT,                  // 15
    QV_WORLD_BUILD_NUMBER,                // 16
    QV_WORLD_BUILD_RIGHT,                 // 17
    QV_WORLD_BUOYANCY,                    // 18
    QV_WORLD_CELL_LIMIT,                  // 19
    QV_WORLD_CLOUDS_LAYER1_MASK,          // 20
    QV_WORLD_CLOUDS_LAYER1_OPACITY,       // 21
    QV_WORLD_CLOUDS_LAYER1_SPEED_X,       // 22
    QV_WORLD_CLOUDS_LAYER1_SPEED_Z,       // 23
    QV_WORLD_CLOUDS_LAYER1_TEXTURE,       // 24
    QV_WORLD_CLOUDS_LAYER1_TILE,          // 25
    QV_WORLD_CLOUDS_LAYER2_MASK,          // 26
    QV_WORLD_CLOUDS_LAYER2_OPACITY,       // 27
    QV_WORLD_CLOUDS_LAYER2_SPEED_X,       // 28
    QV_WORLD_CLOUDS_LAYER2_SPEED_Z,       // 29
    QV_WORLD_CLOUDS_LAYER2_TEXTURE,       // 30
    QV_WORLD_CLOUDS_LAYER2_TILE,          // 31
    QV_WORLD_CLOUDS_LAYER3_MASK,          // 32
    QV_WORLD_CLOUDS_LAYER3_OPACITY,       // 33
    QV_WORLD_CLOUDS_LAYER3_SPEED_X,       // 34
    QV_WORLD_CLOUDS_LAYER3_SPEED_Z,       // 35
    QV_WORLD_CLOUDS_LAYER3_TEXTURE,       // 36
    QV_WORLD_CLOUDS_LAYER3_TILE,          // 37
    QV_WORLD_CREATION_TIMESTAMP,          // 38
    QV_WORLD_DISABLE_AVATAR_LIST,         // 39
    QV_WORLD_DISABLE_CHAT,                // 40
    QV_WORLD_DISABLE_CREATE_URL,          // 41
    QV_WORLD_EJECT_RIGHT,                 // 42
    QV_WORLD_EMINENT_DOMAIN_RIGHT,        // 43
    QV_WORLD_ENABLE_REFERER,              // 44
    QV_WORLD_ENABLE_TERRAIN,              // 45
    QV_WORLD_ENTER_RIGHT,                 // 46
    QV_WORLD_ENTRY_POINT,                 // 47
    QV_WORLD_EXPIRATION,                  // 48
    QV_WORLD_FOG_BLUE,                    // 49
    QV_WORLD_FOG_ENABLED,                 // 50
    QV_WORLD_FOG_GREEN,                   // 51
    QV_WORLD_FOG_MAXIMUM,                 // 52
    QV_WORLD_FOG_MINUMUM,                 // 53
    QV_WORLD_FOG_RED,                     // 54
    QV_WORLD_GRAVITY,                     // 55
    QV_WORLD_GROUND,                      // 56
    QV_WORLD_HOME_PAGE,                   // 57
    QV_WORLD_KEYWORDS,                    // 58
    QV_WORLD_LIGHT_BLUE,                  // 59
    QV_WORLD_LIGHT_DRAW_BRIGHT,           // 60
    QV_WORLD_LIGHT_DRAW_FRONT,            // 61
    QV_WORLD_LIGHT_DRAW_SIZE,             // 62
    QV_WORLD_LIGHT_GREEN,                 // 63
    QV_WORLD_LIGHT_MASK,                  // 64
    QV_WORLD_LIGHT_RED,                   // 65
    QV_WORLD_LIGHT_TEXTURE,               // 66
    QV_WORLD_LIGHT_X,                     // 67
    QV_WORLD_LIGHT_Y,                     // 68
    QV_WORLD_LIGHT_Z,                     // 69
    QV_WORLD_MAX_LIGHT_RADIUS,            // 70
    QV_WORLD_MAX_USERS,                   // 71
    QV_WORLD_MINIMUM_VISIBILITY,          // 72
    QV_WORLD_OBJECT_COUNT,                // 73
    QV_WORLD_OBJECT_PASSWORD,             // 74
    QV_WORLD_MAXIMUM_VISIBILITY,          // 75
    QV_WORLD_OBJECT_PATH,                 // 76
    QV_WORLD_OBJECT_REFRESH,              // 77
    QV_WORLD_PUBLIC_SPEAKER_RIGHT,        // 78
    QV_WORLD_RATING,                      // 79
    QV_WORLD_REPEATING_GROUND,            // 80
    QV_WORLD_RESTRICTED_RADIUS,           // 81
    QV_WORLD_SIZE,                        // 82
    QV_WORLD_SKYBOX,                      // 83
    QV_WORLD_SKY_BOTTOM_BLUE,             // 84
    QV_WORLD_SKY_BOTTOM_GREEN,            // 85
    QV_WORLD_SKY_BOTTOM_RED,              // 86
    QV_WORLD_SKY_EAST_BLUE,               // 87
    QV_WORLD_SKY_EAST_GREEN,              // 88
    QV_WORLD_SKY_EAST_RED,                // 89
    QV_WORLD_SKY_NORTH_BLUE,              // 90
    QV_WORLD_SKY_NORTH_GREEN,             // 91
    QV_WORLD_SKY_NORTH_RED,               // 92
    QV_WORLD_SKY_SOUTH_BLUE,              // 93
    QV_WORLD_SKY_SOUTH_GREEN,             // 94
    QV_WORLD_SKY_SOUTH_RED,               // 95
    QV_WORLD_SKY_TOP_BLUE,                // 96
    QV_WORLD_SKY_TOP_GREEN,               // 97
    QV_WORLD_SKY_TOP_RED,                 // 98
    QV_WORLD_SKY_WEST_BLUE,               // 99
    QV_WORLD_SKY_WEST_GREEN,              // 100
    QV_WORLD_SKY_WEST_RED,                // 101
    QV_WORLD_SOUND_AMBIENT,               // 102
    QV_WORLD_SOUND_FOOTSTEP,              // 103
    QV_WORLD_SOUND_WATER_ENTER,           // 104
    QV_WORLD_SPEAK_RIGHT,                 // 105
    QV_WORLD_SPECIAL_COMMANDS_RIGHT,      // 106
    QV_WORLD_SPECIAL_OBJECTS_RIGHT,       // 107
    QV_WORLD_TERRAIN_AMBIENT,             // 108
    QV_WORLD_TERRAIN_DIFFUSE,             // 109
    QV_WORLD_TERRAIN_OFFSET,              // 110
    QV_WORLD_TERRAIN_TIMESTAMP,           // 111
    QV_WORLD_TITLE,                       // 112
    QV_WORLD_VOIP_RIGHT,                  // 113
    QV_WORLD_WATER_BLUE,                  // 114
    QV_WORLD_WATER_BOTTOM_MASK,           // 115
    QV_WORLD_WATER_BOTTOM_TEXTURE,        // 116
    QV_WORLD_WATER_ENABLED,               // 117
    QV_WORLD_WATER_GREEN,                 // 118
    QV_WORLD_WATER_LEVEL,                 // 119
    QV_WORLD_WATER_MASK,                  // 120
    QV_WORLD_WATER_OPACITY,               // 121
    QV_WORLD_WATER_RED,                   // 122
    QV_WORLD_WATER_SPEED,                 // 123
    QV_WORLD_WATER_SURFACE_MOVE,          // 124
    QV_WORLD_WATER_TEXTURE,               // 125
    QV_WORLD_WATER_UNDER_TERRAIN,         // 126
    QV_WORLD_WATER_VISIBILITY,            // 127
    QV_WORLD_WATER_WAVE_MOVE,             // 128
    QV_WORLD_WELCOME_MESSAGE,             // 129
    QV_WORLD_DISABLE_MULTIPLE_MEDIA,      // 130
    QV_WORLD_SOUND_WATER_EXIT,            // 131
    QV_WORLD_BOTMENU_URL,                 // 132
    QV_WORLD_ENABLE_BUMP_EVENT,           // 133
    QV_WORLD_ENABLE_SYNC_EVENTS,          // 134
    QV_WORLD_ENABLE_CAV,                  // 135
    QV_WORLD_ENABLE_PAV,                  // 136
    QV_WORLD_FRICTION,                    // 137
    QV_WORLD_WATER_FRICTION,              // 138
    QV_WORLD_SLOPESLIDE_ENABLED,          // 139
    QV_WORLD_SLOPESLIDE_MIN_ANGLE,        // 140
    QV_WORLD_SLOPESLIDE_MAX_ANGLE,        // 141
    QV_WORLD_FOG_TINTED,                  // 142
    QV_WORLD_LIGHT_SOURCE_USE_COLOR,      // 143
    QV_WORLD_LIGHT_SOURCE_COLOR,          // 144
    QV_WORLD_CHAT_DISABLE_URL_CLICKS,     // 145
    QV_WORLD_MOVER_EMPTY_RESET_TIMEOUT,   // 146
    QV_WORLD_MOVER_USED_RESET_TIMEOUT,    // 147
    QV_WORLD_V4_OBJECTS_RIGHT,            // 148
    QV_WORLD_DISABLE_SHADOWS,             // 149
    QV_WORLD_ENABLE_CAMERA_COLLISION,     // 150
    QV_WORLD_SPECIAL_COMMANDS,            // 151
    QV_WORLD_CAV_OBJECT_PATH,             // 152
    QV_WORLD_CAV_OBJECT_PASSWORD,         // 153
    QV_WORLD_CAV_OBJECT_REFRESH,          // 154
    QV_WORLD_TERRAIN_RIGHT,               // 155
    QV_WORLD_VOIP_CONFERENCE_GLOBAL,      // 156
    QV_WORLD_VOIP_MODERATE_GLOBAL,        // 157
    QV_WORLD_CAMERA_ZOOM,                 // 158
    QV_WORLD_WAIT_LIMIT,                  // 159
    QV_WORLD_VOIPCAST_HOST,               // 160
    QV_WORLD_VOIPCAST_PORT,               // 161
    QV_WORLD_ENABLE_WIREFRAME,            // 162
    QV_WORLD_CHAT_CHANNEL1_NAME,          // 163
    QV_WORLD_CHAT_CHANNEL2_NAME,          // 164
    QV_WORLD_CHAT_CHANNEL3_NAME,          // 165
    QV_WORLD_CHAT_CHANNEL4_NAME,          // 166
    QV_WORLD_CHAT_CHANNEL5_NAME,          // 167
    QV_WORLD_CHAT_CHANNEL1_COLOR,         // 168
    QV_WORLD_CHAT_CHANNEL2_COLOR,         // 169
    QV_WORLD_CHAT_CHANNEL3_COLOR,         // 170
    QV_WORLD_CHAT_CHANNEL4_COLOR,         // 171
    QV_WORLD_CHAT_CHANNEL5_COLOR,         // 172
    QV_WORLD_RIGHTS_OFFERED,              // 173
    QV_WORLD_RIGHTS_ENTER_COSTS,          // 174
    QV_WORLD_RIGHTS_BUILD_COSTS,          // 175
    QV_WORLD_RIGHTS_V4_OBJS_COSTS,        // 176
    QV_WORLD_RIGHTS_SEPCIAL_OBJS_COSTS,   // 177
    QV_WORLD_RIGHTS_SPECIAL_CMDS_COSTS,   // 178
    QV_WORLD_WATER_USE_SHADERS,           // 179
    QV_WORLD_WATER_SURFACE_COLOR,         // 180
    QV_WORLD_WATER_TINT_COLOR,            // 181
    QV_WORLD_WATER_WAVELET_SPEED,         // 182
    QV_WORLD_WATER_WAVELET_DIRECTION_X,   // 183
    QV_WORLD_WATER_WAVELET_DIRECTION_Z,   // 184
    QV_WORLD_WATER_WAVELET_HEIGHT,        // 185
    QV_WORLD_WATER_WAVE1_SPEED,           // 186
    QV_WORLD_WATER_WAVE1_DIRECTION_X,     // 187
    QV_WORLD_WATER_WAVE1_DIRECTION_Z,     // 188
    QV_WORLD_WATER_WAVE1_HEIGHT,          // 189
    QV_WORLD_WATER_WAVE2_SPEED,           // 190
    QV_WORLD_WATER_WAVE2_DIRECTION_X,     // 191
    QV_WORLD_WATER_WAVE2_DIRECTION_Z,     // 192
    QV_WORLD_WATER_WAVE2_HEIGHT,          // 193
    QV_WORLD_WATER_WAVE3_SPEED,           // 194
    QV_WORLD_WATER_WAVE3_DIRECTION_X,     // 195
    QV_WORLD_WATER_WAVE3_DIRECTION_Z,     // 196
    QV_WORLD_WATER_WAVE3_HEIGHT,          // 197
    QV_WORLD_WATER_WAVE4_SPEED,           // 198
    QV_WORLD_WATER_WAVE4_DIRECTION_X,     // 199
    QV_WORLD_WATER_WAVE4_DIRECTION_Z,     // 200
    QV_WORLD_WATER_WAVE4_HEIGHT,          // 201
    QV_WORLD_AUTO_CUBEMAP,                // 202
    QV_WORLD_AUTO_CUBEMAP_QUALITY,        // 203
    QV_WORLD_AUTO_CUBEMAP_INTERVAL,       // 204
    QV_WORLD_WATER_REFLECTION_HIGHLIGHT,  // 205
    QV_WORLD_WATER_SHALLOW_DEPTH,         // 206
    QV_WORLD_WATER_SHALLOW_INTENSITY,     // 207
    QV_WORLD_WATER_SHALLOW_DISTORTION,    // 208
    QV_WORLD_WATER_SHALLOW_SCALE,         // 209
    QV_WORLD_WATER_GRID_SCALE,            // 210
    QV_WORLD_DISABLE_BALLOONS,            // 211
    QV_WORLD_DISABLE_EXTERNALS,           // 212
    QV_WORLD_DISABLE_PROPERTY_QVG,        // 213
    QV_WORLD_LIGHT_BRIGHTNESS,            // 214
    QV_WORLD_MANAGED_ENABLED,             // 215
    QV_WORLD_VOIPCAST_DISABLE_SHARING,    // 216
    QV_WORLD_VOIPCAST_DIMENSION,          // 217
    QV_WORLD_VOIPCAST_FPS,                // 218
};

// Indexed by the tag of a record in a capability message, so an entry's position is its meaning
// and inserting one in the middle would shift each later tag. These numbers are separate from the
// world attribute tags: tag 1 is the caretaker capability here, but
// QV_WORLD_ALLOW_AVATAR_COLLISION in kWorldTagAttributes.
constexpr int32_t kCapabilityAttributes[kMaxCapabilityTag + 1] = {
    QV_WORLD_BUILD_CAPABILITY,           // 0
    QV_WORLD_CARETAKER_CAPABILITY,       // 1
    QV_WORLD_EJECT_CAPABILITY,           // 2
    QV_WORLD_EMINENT_DOMAIN_CAPABILITY,  // 3
    QV_WORLD_PUBLIC_SPEAKER_CAPABILITY,  // 4
    QV_WORLD_SPEAK_CAPABILITY,           // 5
    QV_WORLD_OWNER_CAPABILITY,           // 6
};

// The attributes whose text is a range list. ApplyWorldAttributes walks this array to rebuild the
// parsed lists, so a right missing here would have its text stored but its list never refreshed by
// that function. The numbers beside the entries are not record tags: QV_WORLD_BOTS_RIGHT is tag 15
// in kWorldTagAttributes and 76 here.
constexpr int32_t kRightsAttributes[] = {
    QV_WORLD_BOTS_RIGHT,              // 76
    QV_WORLD_BUILD_RIGHT,             // 50
    QV_WORLD_TERRAIN_RIGHT,           // 455
    QV_WORLD_EJECT_RIGHT,             // 68
    QV_WORLD_EMINENT_DOMAIN_RIGHT,    // 51
    QV_WORLD_ENTER_RIGHT,             // 52
    QV_WORLD_PUBLIC_SPEAKER_RIGHT,    // 60
    QV_WORLD_SPEAK_RIGHT,             // 78
    QV_WORLD_SPECIAL_COMMANDS_RIGHT,  // 98
    QV_WORLD_SPECIAL_OBJECTS_RIGHT,   // 53
    QV_WORLD_VOIP_RIGHT,              // 188
    QV_WORLD_V4_OBJECTS_RIGHT,        // 420
};

// Kept across a reset: terrain timing and the chat URL switch are not the
// room's settings but the client's view of them.
constexpr int32_t kKeptOnReset[] = {
    QV_WORLD_TERRAIN_AMBIENT,   QV_WORLD_TERRAIN_DIFFUSE,         QV_WORLD_TERRAIN_OFFSET,
    QV_WORLD_TERRAIN_TIMESTAMP, QV_WORLD_CHAT_DISABLE_URL_CLICKS,
};

// Attributes that belong to the current world but have no tag in kWorldTagAttributes, so a reset
// built from that table alone would miss them and carry them over from the previous world. An
// entry must not also have a world tag, or it would be listed twice in the reset set.
// QV_TERRAIN_VERSION_NEEDED does not stay 0 after a reset, because kDefaults sets it to 2.
constexpr int32_t kAlsoReset[] = {
    QV_SERVER_BUILD,
    QV_WORLD_BUILD_CAPABILITY,
    QV_WORLD_CARETAKER_CAPABILITY,
    QV_WORLD_EJECT_CAPABILITY,
    QV_WORLD_EMINENT_DOMAIN_CAPABILITY,
    QV_WORLD_PUBLIC_SPEAKER_CAPABILITY,
    QV_WORLD_SPEAK_CAPABILITY,
    QV_WORLD_OWNER_CAPABILITY,
    QV_TERRAIN_VERSION_NEEDED,
    QV_DISCONNECT_REASON,
};

// Whether a reset must leave the attribute alone. It is constexpr because kResetSet calls it while
// the compiler builds the array; the linear search over five entries therefore costs nothing there
// at run time.
constexpr bool Kept(int32_t attribute) {
  for (int32_t kept : kKeptOnReset) {
    if (kept == attribute) return true;
  }
  return false;
}

// The exact size of the reset set: the tagged attributes, less the kept ones, plus the extra ones.
// With tags 0 to 218 that is 219 - 5 + 10 = 224. The sum is right only while every kept attribute
// appears exactly once in the tag table, since each one is subtracted here whether or not the loop
// below finds it.
constexpr size_t kResetCount =
    kWorldAttributeTagCount - std::size(kKeptOnReset) + std::size(kAlsoReset);

// Built once at compile time from the three tables, so a new world tag joins the reset without a
// second list to maintain. An entry too many would write past the end of the array, which a
// constant expression does not allow, so the build would stop. An entry too few compiles and
// leaves a trailing 0, which a reset would then treat as an attribute index.
constexpr std::array<int32_t, kResetCount> kResetSet = [] {
  std::array<int32_t, kResetCount> set{};
  size_t n = 0;
  for (int32_t attribute : kWorldTagAttributes) {
    // Skipped entries leave no gap, because n advances only on a store. Tags 108 to 111 are kept,
    // so position 108 holds the attribute of tag 112; tag 145 is skipped too, which puts the last
    // tag, 218, at position 213.
    if (!Kept(attribute)) set[n++] = attribute;
  }
  // Continues at the position where the tagged attributes ended, filling 214 to 223.
  for (int32_t attribute : kAlsoReset) set[n++] = attribute;
  return set;
}();

// ---- defaults ---------------------------------------------------------------

// The room's look and rules when the server names nothing else; the float
// light direction points down and away from the viewer.
constexpr WorldDefault kDefaults[] = {
    {QV_WORLD_GRAVITY, 1.0},
    {QV_WORLD_BUOYANCY, 1.0},
    {QV_WORLD_FRICTION, 1.0},
    {QV_WORLD_WATER_FRICTION, 2.0},
    {QV_WORLD_SLOPESLIDE_MAX_ANGLE, 90.0},
    {QV_WORLD_LIGHT_X, -0.8},
    {QV_WORLD_LIGHT_Y, -0.5},
    {QV_WORLD_LIGHT_Z, -0.2},
    {QV_WORLD_MOVER_EMPTY_RESET_TIMEOUT, 600},
    {QV_WORLD_MOVER_USED_RESET_TIMEOUT, 3600},
    {QV_TERRAIN_VERSION_NEEDED, 2},
    {QV_WORLD_ALLOW_CITIZEN_WHISPER, 1},
    {QV_WORLD_ALLOW_FLYING, 1},
    {QV_WORLD_ALLOW_OBJECT_SELECT, 1},
    {QV_WORLD_ALLOW_PASSTHRU, 1},
    {QV_WORLD_ALLOW_TELEPORT, 1},
    {QV_WORLD_ALLOW_TOURIST_BUILD, 1},
    {QV_WORLD_ALLOW_TOURIST_WHISPER, 1},
    {QV_WORLD_AMBIENT_LIGHT_RED, 255},
    {QV_WORLD_AMBIENT_LIGHT_GREEN, 255},
    {QV_WORLD_AMBIENT_LIGHT_BLUE, 255},
    {QV_WORLD_AVATAR_REFRESH_RATE, 1},
    {QV_WORLD_CELL_LIMIT, 11000},
    {QV_WORLD_ENABLE_TERRAIN, 1},
    {QV_WORLD_EXPIRATION, -1},
    {QV_WORLD_FOG_BLUE, 178},
    {QV_WORLD_FOG_MAXIMUM, 120},
    {QV_WORLD_LIGHT_RED, 255},
    {QV_WORLD_LIGHT_GREEN, 255},
    {QV_WORLD_LIGHT_BLUE, 255},
    {QV_WORLD_LIGHT_SOURCE_COLOR, 16777215},
    {QV_WORLD_MAX_LIGHT_RADIUS, 10},
    {QV_WORLD_MINIMUM_VISIBILITY, 30},
    {QV_WORLD_MAXIMUM_VISIBILITY, -1},
    {QV_WORLD_OBJECT_REFRESH, 10080},
    {QV_WORLD_RATING, 1},
    {QV_WORLD_REPEATING_GROUND, 1},
    {QV_WORLD_SKY_TOP_BLUE, 178},
    {QV_WORLD_SKY_NORTH_BLUE, 178},
    {QV_WORLD_SKY_EAST_BLUE, 178},
    {QV_WORLD_SKY_SOUTH_BLUE, 178},
    {QV_WORLD_SKY_WEST_BLUE, 178},
    {QV_WORLD_SKY_BOTTOM_BLUE, 178},
    {QV_WORLD_WATER_VISIBILITY, 120},
    {QV_WORLD_CAV_OBJECT_REFRESH, 10080},
    {QV_WORLD_VOIP_CONFERENCE_GLOBAL, 1},
    {QV_WORLD_VOIP_MODERATE_GLOBAL, 1},
    {QV_WORLD_CAMERA_ZOOM, 1.0},
    {QV_WORLD_ENABLE_WIREFRAME, 1},
    {QV_WORLD_VOIPCAST_DIMENSION, 1280},
    {QV_WORLD_VOIPCAST_FPS, 15},
    {QV_WORLD_CHAT_CHANNEL1_COLOR, 4227296},
    {QV_WORLD_CHAT_CHANNEL2_COLOR, 4227296},
    {QV_WORLD_CHAT_CHANNEL3_COLOR, 4227296},
    {QV_WORLD_CHAT_CHANNEL4_COLOR, 4227296},
    {QV_WORLD_CHAT_CHANNEL5_COLOR, 4227296},
    {QV_WORLD_WATER_SURFACE_COLOR, 10526975},
    {QV_WORLD_WATER_TINT_COLOR, 10526975},
    {QV_WORLD_WATER_WAVELET_SPEED, 0.75},
    {QV_WORLD_WATER_WAVELET_DIRECTION_X, 1.0},
    {QV_WORLD_WATER_WAVELET_DIRECTION_Z, -1.0},
    {QV_WORLD_WATER_WAVELET_HEIGHT, 0.8},
    {QV_WORLD_WATER_WAVE1_SPEED, 1.0},
    {QV_WORLD_WATER_WAVE1_HEIGHT, 1.0},
    {QV_WORLD_WATER_WAVE2_SPEED, 1.0},
    {QV_WORLD_WATER_WAVE3_SPEED, 1.0},
    {QV_WORLD_WATER_WAVE3_HEIGHT, 1.0},
    {QV_WORLD_AUTO_CUBEMAP_INTERVAL, 6},
    {QV_WORLD_WATER_REFLECTION_HIGHLIGHT, 1.0},
    {QV_WORLD_WATER_SHALLOW_DEPTH, 1.0},
    {QV_WORLD_WATER_SHALLOW_INTENSITY, 0.5},
    {QV_WORLD_WATER_SHALLOW_DISTORTION, 0.5},
    {QV_WORLD_WATER_SHALLOW_SCALE, 8.0},
    {QV_WORLD_WATER_GRID_SCALE, 1.33},
    {QV_WORLD_LIGHT_BRIGHTNESS, 1.0},
};

}  // namespace

// Maps a record tag of a world attribute message to its attribute, or to -1 when the tag is above
// the known range. ApplyWorldAttributes relies on the negative value to pass over tags this client
// does not know, instead of rejecting the whole message.
int32_t WorldAttributeOfTag(uint32_t tag) {
  // The tag is unsigned, so the upper bound is the only check needed before indexing.
  // kMaxWorldAttributeTag must stay below kWorldAttributeTagCount, or the lookup would read past
  // the table. Tag 55, for example, gives QV_WORLD_GRAVITY.
  return tag <= kMaxWorldAttributeTag ? kWorldTagAttributes[tag] : -1;
}

// The same lookup for capability messages. It has its own table and limit, because small tags mean
// different attributes in the two kinds of message; tag 6 is the owner capability here and
// QV_WORLD_ALLOW_TELEPORT there.
int32_t CapabilityAttributeOfTag(uint32_t tag) {
  return tag <= kMaxCapabilityTag ? kCapabilityAttributes[tag] : -1;
}

// This span and the two below view constexpr arrays with static storage, so callers may hold them
// for as long as the program runs and have nothing to release.
std::span<const WorldDefault> WorldDefaults() {
  return kDefaults;
}
std::span<const int32_t> WorldResetSet() {
  // The order is that of the tags with the kept ones left out, followed by kAlsoReset; it is not
  // sorted by attribute index.
  return kResetSet;
}
std::span<const int32_t> WorldRightsAttributes() {
  return kRightsAttributes;
}

// Puts the world's attributes back to their starting values in two passes: first everything in the
// reset set becomes empty or zero, then kDefaults overwrites those whose starting value is
// something else. The order matters, since the first pass would wipe the defaults if it came
// second. The attributes in kKeptOnReset appear in neither pass. The range lists parsed from the
// rights are not touched here; ApplyWorldAttributes rebuilds them afterwards.
void ResetWorldAttributes(AttributeTable& attributes) {
  for (int32_t attribute : kResetSet) {
    // The setter has to match the attribute's declared type. The result of Def is used without a
    // null check, so everything in the reset set must be a defined attribute. There is no default
    // case: an attribute of a type not listed here would keep its old value.
    switch (AttributeTable::Def(attribute)->type) {
      case AttributeType::String:
      case AttributeType::LongString:
        attributes.SetString(attribute, "");
        break;
      case AttributeType::ObjectPassword:
      case AttributeType::Binary:
        // No bytes at all, which is how a binary attribute is emptied; the text setter above is
        // only for the string types.
        attributes.SetData(attribute, nullptr, 0);
        break;
      case AttributeType::Float:
        attributes.SetFloat(attribute, 0.0f);
        break;
      case AttributeType::Int:
      case AttributeType::Bool:
        attributes.SetInt(attribute, 0);
        break;
    }
  }
  // Only numeric attributes belong in kDefaults, because whatever is not a float goes through
  // SetInt. An attribute in the reset set without an entry stays at the zero or empty value of the
  // first pass, as QV_WORLD_FOG_RED does, while QV_WORLD_FOG_BLUE becomes 178.
  for (const WorldDefault& entry : kDefaults) {
    if (AttributeTable::IsType(entry.attribute, AttributeType::Float)) {
      // The table keeps float and integer defaults in one value field, so the attribute's type
      // decides the conversion. 0.75 must take this branch, as the integer cast below would cut it
      // to 0; whole numbers such as -1 or 16777215 pass through that cast unchanged.
      attributes.SetFloat(entry.attribute, static_cast<float>(entry.value));
    } else {
      // SetInt stores 1 for a bool attribute.
      attributes.SetInt(entry.attribute, static_cast<int32_t>(entry.value));
    }
  }
}

// ---- applying a message -----------------------------------------------------

namespace {

// A text value from a server record: the common 767 characters, 3002 for a
// long-string attribute.
std::string_view CutForAttribute(int32_t attribute, std::string_view text) {
  // The cap follows the attribute, not the record: a text of 1000 bytes is cut to 767 for an
  // ordinary string attribute and kept whole for a long one.
  const size_t cap = AttributeTable::IsType(attribute, AttributeType::LongString)
                         ? records::kLongStringCap
                         : records::kStringCap;
  // The result is a view into the caller's text, not a copy, so it must be used while the record
  // that holds the text is still alive. The size is counted in bytes.
  return text.size() > cap ? text.substr(0, cap) : text;
}

// Sets a non-data attribute from a record's text; a record of another wire
// type reads as no text at all.
void SetFromRecord(AttributeTable& attributes, int32_t attribute, const MessageAttribute& record) {
  // The record is not converted by the attribute's type here: a string record serves numeric
  // attributes too, with SetFromText taking the text for whatever the attribute is.
  if (record.WireType() == WIRE_STRING) {
    attributes.SetFromText(attribute, CutForAttribute(attribute, record.AsString()));
  } else {
    // The setter is still called for a record of the wrong wire type, with a null pointer instead
    // of an empty string. The cast gives the null the type of a C string, so the call does not
    // depend on how a bare nullptr would be matched to the parameter.
    attributes.SetFromText(attribute, static_cast<const char*>(nullptr));
  }
}

}  // namespace

// Applies one world attribute message and returns the session number of its sender. Sender 0 marks
// a full set, which replaces everything: attributes the message does not name fall back to their
// defaults. Any other sender marks a change, which is laid over the present values, so unnamed
// attributes stay as they are. In both cases the rights are parsed again at the end, so that the
// lists follow the text.
int32_t ApplyWorldAttributes(AttributeTable& attributes, RightsLists& rights,
                             const ProtocolMessage& message) {
  const int32_t sender = message.GetInt(TAG_ATTRIB_SENDER_SESSION);
  // Stored before the reset without being lost to it, because QV_ATTRIB_SENDER_SESSION is in
  // neither the tag table nor kAlsoReset.
  attributes.SetInt(QV_ATTRIB_SENDER_SESSION, sender);
  // Must run before the records are applied, or it would erase what they just set. It also clears
  // the capabilities and QV_DISCONNECT_REASON, which no record of this message can set again;
  // capabilities return only with a capability message.
  if (sender == 0) ResetWorldAttributes(attributes);

  // Records are applied in message order, so when a tag occurs twice the later record is applied
  // over the earlier one.
  for (const auto& record : message.Records()) {
    const int32_t attribute = WorldAttributeOfTag(record->Tag());
    // An unknown tag is passed over and the rest of the message still counts.
    if (attribute < 0) continue;
    // These two tags carry raw bytes instead of text, so they must not reach SetFromRecord, which
    // would treat a data record as having no text.
    if (record->Tag() == kObjectPasswordTag || record->Tag() == kCavObjectPasswordTag) {
      if (record->WireType() == WIRE_DATA) {
        // Bytes past the attribute's limit leave it as it was.
        attributes.SetData(attribute, records::DataOf(record.get(), records::kDataCap));
      } else {
        // A record of another wire type empties the attribute. This differs from data that is too
        // long, which leaves the previous bytes in place.
        attributes.SetData(attribute, nullptr, 0);
      }
      continue;
    }
    SetFromRecord(attributes, attribute, *record);
  }

  // Runs for every right after each message, whether or not the message named it. After a reset
  // the text of an unnamed right is empty, and parsing it again keeps the list of the previous
  // world from staying in force. It has to follow the record loop, because the text it reads is
  // what that loop stored.
  for (int32_t attribute : kRightsAttributes) {
    // Parse fills the list kept in rights for this attribute, and Format below writes that list
    // back as text, so that the application reads the canonical form and not the server's
    // spelling.
    RangeList::Parse(rights, attribute, attributes.GetString(attribute));
    // A canonical text too long for the attribute is refused and the text
    // as received stays.
    attributes.SetString(attribute, RangeList::Format(rights, attribute));
  }
  // Lets a caller tell a full set (0) from a change made by a session; HandleWorldAttributes has
  // no use for it and drops it.
  return sender;
}

// Lays the capabilities named in the message over the present ones. Nothing is reset first, so a
// capability that is not named keeps its value until a message names it or a full attribute set
// clears it.
void ApplyWorldCapabilities(AttributeTable& attributes, const ProtocolMessage& message) {
  for (const auto& record : message.Records()) {
    const int32_t attribute = CapabilityAttributeOfTag(record->Tag());
    // Tags above the capability range map to -1 and are ignored. No entry of this table holds
    // bytes, so there is no data branch as in ApplyWorldAttributes.
    if (attribute >= 0) SetFromRecord(attributes, attribute, *record);
  }
}

}  // namespace world_state

// ---- handlers ---------------------------------------------------------------

void ClientInstance::HandleWorldAttributes(const ProtocolMessage& message) {
  // Fires nothing: the application reads the room's attributes after the
  // enter reply or a capability update.
  world_state::ApplyWorldAttributes(attributes, rights, message);
}

// Stores the capabilities in every state, but announces them only once the entry is complete. What
// arrives during an entry is covered by the QV_EVENT_WORLD_ATTRIBUTES that HandleEnterReply fires
// itself, so the application is not told before the enter reply.
void ClientInstance::HandleWorldCapabilities(const ProtocolMessage& message) {
  world_state::ApplyWorldCapabilities(attributes, message);
  // inWorld alone is not enough: a blocking Enter sets it before the enter reply has arrived, and
  // entering stays true until HandleEnterReply has fired its own event. The event comes last
  // because application code may leave the world or destroy the instance in it; anything added
  // after this line would first have to check destroyed, as HandleEnterReply does.
  if (world.inWorld() && !entering) FireEvent(QV_EVENT_WORLD_ATTRIBUTES);
}
