// Record tags: which value a record of a message carries. Tags belong to
// their message types, but most numbers keep one meaning across the
// messages that use them (140 is the session number wherever it appears),
// and each such meaning has one name here. Where a message gives a number
// a meaning of its own, that meaning has its own name beside the common
// one (16 is the login digest of MSG_LOGIN and the first data slot of
// MSG_CHANNEL_DATA).
//
// The attribute messages (MSG_ATTRIBUTES, MSG_WORLD_CAPABILITIES) number
// their records by attribute instead; their tables live with their
// handlers. Names are the attribute a record fills where there is one.
//
// Sections: one per family of messages, in the order of the routes.
#pragma once

#include <cstdint>

// ---- every message ----------------------------------------------------------
// Tag 121 (the reply's reason) is read from every reply that has one.

inline constexpr uint16_t TAG_KEY = 80;
// Tags are plain integers, so two names for one number compare equal. A switch that lists both
// names of a shared number, such as 16, does not compile; keep the cases of different message
// types in separate switches.
inline constexpr uint16_t TAG_REASON = 121;
// 61441 is 0xF001, far above attribute numbers such as 455 for the terrain right. It needs the
// unsigned type: held in a signed 16-bit variable it would become 61441 - 65536 = -4095 and no
// longer match.
inline constexpr uint16_t TAG_ATTRIB_SENDER_SESSION = 61441;

// ---- identity: login, grants and the other connections' logins --------------

inline constexpr uint16_t TAG_CLIENT_ID = 6;
// The 16 here is the record's number. That an MD5 digest is also 16 bytes long is a coincidence,
// so do not use this constant as a length.
inline constexpr uint16_t TAG_LOGIN_DIGEST = 16;  // MD5 of the client number and the login name
// 17 is also TAG_DATA_2, and 18 on the next line is also TAG_DATA_3. Only the message type tells a
// digest from a data slot.
inline constexpr uint16_t TAG_PASSWORD_DIGEST = 17;
inline constexpr uint16_t TAG_PRIVILEGE_DIGEST = 18;
// Named after its number, as is TAG_CLIENT_VALUE_211 below, so name and value have to change
// together.
inline constexpr uint16_t TAG_CLIENT_VALUE_67 = 67;
// Not interchangeable with TAG_CLIENT_ID, which is 6. In the attribute numbering 68 is the eject
// right, a key of RightsLists, so this name has no place in an attribute message.
inline constexpr uint16_t TAG_CLIENT_NUMBER = 68;
inline constexpr uint16_t TAG_LOGIN_APPLICATION = 94;
inline constexpr uint16_t TAG_LOGIN_EMAIL = 95;
inline constexpr uint16_t TAG_LOGIN_NAME = 96;
// Citizen numbers have a tag per family: 97 here, 59 in citizen records, 27 for avatars and 177 in
// the user list. Looking for the wrong one finds no citizen number, or another value altogether.
inline constexpr uint16_t TAG_OWN_CITIZEN_NUMBER = 97;
inline constexpr uint16_t TAG_LOGIN_PRIVILEGE_NAME = 99;
inline constexpr uint16_t TAG_LOGIN_PRIVILEGE_NUMBER = 100;
inline constexpr uint16_t TAG_SESSION_NUMBER = 140;
inline constexpr uint16_t TAG_CLIENT_VALUE_211 = 211;

// ---- citizens, ejections, registration --------------------------------------

inline constexpr uint16_t TAG_CITIZEN_BETA = 50;
// Several numbers from here on are also attribute indexes in RightsLists: 51 is the eminent domain
// right there, 52 the enter right, 53 the special objects right and 60 the public speaker right.
// The numbering that applies depends on the message.
inline constexpr uint16_t TAG_CITIZEN_BOT_LIMIT = 51;
inline constexpr uint16_t TAG_CITIZEN_COMMENT = 52;
inline constexpr uint16_t TAG_CITIZEN_EMAIL = 53;
inline constexpr uint16_t TAG_CITIZEN_ENABLED = 54;
inline constexpr uint16_t TAG_CITIZEN_EXPIRATION_TIME = 55;
inline constexpr uint16_t TAG_CITIZEN_IMMIGRATION_TIME = 56;
inline constexpr uint16_t TAG_CITIZEN_LAST_LOGIN = 57;
inline constexpr uint16_t TAG_CITIZEN_NAME = 58;
inline constexpr uint16_t TAG_CITIZEN_NUMBER = 59;
// The password tags do not form one run: 60 and 61 are neighbours, while TAG_CITIZEN_SEC_PASSWORD
// is 375. Code that treats passwords specially has to name each of them.
inline constexpr uint16_t TAG_CITIZEN_PASSWORD = 60;
inline constexpr uint16_t TAG_CITIZEN_PRIVILEGE_PASSWORD = 61;
inline constexpr uint16_t TAG_CITIZEN_TIME_LEFT = 62;
inline constexpr uint16_t TAG_CITIZEN_TOTAL_TIME = 63;
inline constexpr uint16_t TAG_CITIZEN_URL = 64;
// Each section is sorted by number, not by subject, which is why the ejection tags 215 to 219
// stand between citizen tags 64 and 226. Insert a new tag at the place of its number.
inline constexpr uint16_t TAG_EJECTION_TYPE = 215;
inline constexpr uint16_t TAG_EJECTION_ADDRESS = 216;
inline constexpr uint16_t TAG_EJECTION_CREATION_TIME = 217;
inline constexpr uint16_t TAG_EJECTION_EXPIRATION_TIME = 218;
inline constexpr uint16_t TAG_EJECTION_COMMENT = 219;
inline constexpr uint16_t TAG_CITIZEN_PAV_ENABLED = 226;
inline constexpr uint16_t TAG_CITIZEN_CAV_ENABLED = 227;
inline constexpr uint16_t TAG_CITIZEN_SESSION = 231;
inline constexpr uint16_t TAG_CITIZEN_ONLINE_STATE = 232;
// A separate number from TAG_REASON (121), so reading the reason of a reply does not read this
// record.
inline constexpr uint16_t TAG_REGISTER_RESULT = 278;
inline constexpr uint16_t TAG_CITIZEN_PRIVACY = 301;
inline constexpr uint16_t TAG_CITIZEN_TRIAL = 302;
inline constexpr uint16_t TAG_CITIZEN_PWD_EXP = 373;
inline constexpr uint16_t TAG_CITIZEN_SEC_PASSWORD = 375;
inline constexpr uint16_t TAG_CITRIGHT_TYPES = 377;
inline constexpr uint16_t TAG_CITIZEN_TITLE_STARS = 393;
inline constexpr uint16_t TAG_CITIZEN_HASH = 396;

// ---- world lookup, entry and disconnect -------------------------------------

inline constexpr uint16_t TAG_WORLD_NAME = 88;
// Address, ticket and port are 188, 190 and 191 here, an order that differs from the transfer and
// voice-cast groups, where the ticket comes first. In the attribute numbering 188 is the VOIP
// right instead.
inline constexpr uint16_t TAG_WORLD_ADDRESS = 188;
inline constexpr uint16_t TAG_WORLD_TICKET = 190;
inline constexpr uint16_t TAG_WORLD_PORT = 191;
inline constexpr uint16_t TAG_ENTER_GLOBAL = 200;
// Has its own number, 221, so code that looks only for TAG_REASON (121) does not see it.
inline constexpr uint16_t TAG_DISCONNECT_REASON = 221;
inline constexpr uint16_t TAG_INTEREST_MASK = 262;
inline constexpr uint16_t TAG_CONFERENCE_MODE = 376;  // MSG_CONFERENCE_MODE's mode word

// ---- world and user lists ---------------------------------------------------

inline constexpr uint16_t TAG_USERLIST_ADDRESS = 176;
inline constexpr uint16_t TAG_USERLIST_CITIZEN = 177;
inline constexpr uint16_t TAG_USERLIST_EMAIL = 178;
inline constexpr uint16_t TAG_USERLIST_ID = 180;
// Each paged family has its own "more" tag: 181 here, 193 for worlds, 74 for contacts, 143 for
// telegrams, 323 for transfer data and 370 for shop transactions. A paging loop copied between
// families needs this tag changed, and the iterator tag too where there is one.
inline constexpr uint16_t TAG_USERLIST_MORE = 181;
inline constexpr uint16_t TAG_USERLIST_NAME = 182;
inline constexpr uint16_t TAG_USERLIST_PRIVILEGE = 183;
inline constexpr uint16_t TAG_USERLIST_ITERATOR = 184;
inline constexpr uint16_t TAG_USERLIST_STATE = 185;
inline constexpr uint16_t TAG_USERLIST_WORLD = 186;
inline constexpr uint16_t TAG_WORLDLIST_MORE = 193;
inline constexpr uint16_t TAG_WORLDLIST_NAME = 194;
inline constexpr uint16_t TAG_WORLDLIST_RATING = 195;
inline constexpr uint16_t TAG_WORLDLIST_ITERATOR = 196;
inline constexpr uint16_t TAG_WORLDLIST_STATUS = 197;
inline constexpr uint16_t TAG_WORLDLIST_USERS = 198;
// Stands apart from the other world list tags, so a range test from 193 to 198 would leave it out.
inline constexpr uint16_t TAG_WORLDLIST_BOTS = 229;

// ---- avatars, clicks, URLs, teleports ---------------------------------------
// Tag 26 is an address in the avatar and citizen records; a file offer
// carries its port there (and its address in tag 140).

inline constexpr uint16_t TAG_PLUGIN_STRING = 1;
// The general address tag. Other families number theirs separately: 176 in the user list, 188 for
// a world, 216 for an ejection and 307 for a transfer.
inline constexpr uint16_t TAG_ADDRESS = 26;
inline constexpr uint16_t TAG_AVATAR_CITIZEN = 27;
inline constexpr uint16_t TAG_AVATAR_GESTURE = 28;
inline constexpr uint16_t TAG_AVATAR_NAME = 29;
inline constexpr uint16_t TAG_AVATAR_PITCH = 30;
inline constexpr uint16_t TAG_AVATAR_PRIVILEGE = 31;
inline constexpr uint16_t TAG_AVATAR_SESSION = 32;
inline constexpr uint16_t TAG_AVATAR_STATE = 33;
inline constexpr uint16_t TAG_AVATAR_TYPE = 34;
inline constexpr uint16_t TAG_AVATAR_VERSION = 35;
// Position and yaw are numbered alphabetically, so X + 2 is yaw (38) and Z is X + 3 (39).
// Teleports (148 to 151) and objects (115 to 118) follow the same pattern, but entities do not.
inline constexpr uint16_t TAG_AVATAR_X = 36;
inline constexpr uint16_t TAG_AVATAR_Y = 37;
inline constexpr uint16_t TAG_AVATAR_YAW = 38;
inline constexpr uint16_t TAG_AVATAR_Z = 39;
inline constexpr uint16_t TAG_CLICKED_NAME = 65;
inline constexpr uint16_t TAG_CLICKED_SESSION = 66;
inline constexpr uint16_t TAG_TELEPORT_WARP = 146;
inline constexpr uint16_t TAG_TELEPORT_WORLD = 147;
inline constexpr uint16_t TAG_TELEPORT_X = 148;
inline constexpr uint16_t TAG_TELEPORT_Y = 149;
inline constexpr uint16_t TAG_TELEPORT_YAW = 150;
inline constexpr uint16_t TAG_TELEPORT_Z = 151;
inline constexpr uint16_t TAG_URL_NAME = 172;
inline constexpr uint16_t TAG_URL_POST = 173;
inline constexpr uint16_t TAG_URL_TARGET = 174;
inline constexpr uint16_t TAG_URL_TARGET_3D = 175;
inline constexpr uint16_t TAG_AVATAR_LOCK = 209;
inline constexpr uint16_t TAG_AVATAR_FLAGS = 210;
// Distance and angle stand beside deltas for Y, yaw and pitch; there is no delta tag for X or Z.
// The deltas are also ordered differently from the absolute tags, where pitch (30) comes before Y
// (37).
inline constexpr uint16_t TAG_AVATAR_DISTANCE = 256;
inline constexpr uint16_t TAG_AVATAR_ANGLE = 257;
inline constexpr uint16_t TAG_AVATAR_Y_DELTA = 258;
inline constexpr uint16_t TAG_AVATAR_YAW_DELTA = 259;
inline constexpr uint16_t TAG_AVATAR_PITCH_DELTA = 260;
inline constexpr uint16_t TAG_AVATAR_WORLD_INSTANCE = 279;
inline constexpr uint16_t TAG_AVATAR_ZONE = 349;

// ---- chat and console -------------------------------------------------------

inline constexpr uint16_t TAG_CONSOLE_BLUE = 69;
inline constexpr uint16_t TAG_CONSOLE_BOLD = 70;
inline constexpr uint16_t TAG_CONSOLE_GREEN = 71;
inline constexpr uint16_t TAG_CONSOLE_ITALICS = 72;
inline constexpr uint16_t TAG_CONSOLE_RED = 73;
inline constexpr uint16_t TAG_CHAT_MESSAGE = 102;
inline constexpr uint16_t TAG_CHAT_TYPE = 103;
// The same number as TAG_CONFERENCE_MODE, so 376 is a channel or a mode word depending on the
// message that carries it.
inline constexpr uint16_t TAG_CHAT_CHANNEL = 376;
inline constexpr uint16_t TAG_CHAT_TARGET_TYPES = 394;

// ---- contacts and presence --------------------------------------------------

inline constexpr uint16_t TAG_CONTACT_MORE = 74;
inline constexpr uint16_t TAG_CONTACT_NAME = 75;
// 76 and 78 (TAG_CONTACT_STATE) are also attribute indexes, for the bots right and the speak
// right. Neither contact name may be used as a key for RightsLists::Find, which would return one
// of those lists.
inline constexpr uint16_t TAG_CONTACT_NUMBER = 76;
inline constexpr uint16_t TAG_CONTACT_OPTIONS = 77;
inline constexpr uint16_t TAG_CONTACT_STATE = 78;
inline constexpr uint16_t TAG_CONTACT_WORLD = 79;
inline constexpr uint16_t TAG_PRESENCE_AWAY = 261;
// Far from the other contact tags 74 to 79, so a range test on those numbers does not cover it.
inline constexpr uint16_t TAG_CONTACT_LAST_SEEN = 399;

// ---- telegrams and their journal --------------------------------------------

inline constexpr uint16_t TAG_TELEGRAM_FROM = 141;
inline constexpr uint16_t TAG_TELEGRAM_TEXT = 142;
inline constexpr uint16_t TAG_TELEGRAM_MORE = 143;
inline constexpr uint16_t TAG_TELEGRAM_SENT = 144;
inline constexpr uint16_t TAG_TELEGRAM_TO = 145;
// The number tags 242 and 243 are adjacent, but their counterparts TAG_TELEGRAM_FROM (141) and
// TAG_TELEGRAM_TO (145) are not. The distance between the two forms is therefore 101 for the
// sender and 98 for the recipient.
inline constexpr uint16_t TAG_TELEGRAM_FROM_NUMBER = 242;
inline constexpr uint16_t TAG_TELEGRAM_TO_NUMBER = 243;
inline constexpr uint16_t TAG_TELEGRAM_JOURNAL_START = 400;
inline constexpr uint16_t TAG_TELEGRAM_JOURNAL_END = 401;
inline constexpr uint16_t TAG_TELEGRAM_STATUS = 402;

// ---- objects and cells ------------------------------------------------------

inline constexpr uint16_t TAG_CELL_ITERATOR = 46;
inline constexpr uint16_t TAG_CELL_SIZE = 47;
// Cells have an X and a Z tag but none for Y; the number after X is already Z.
inline constexpr uint16_t TAG_CELL_X = 48;
inline constexpr uint16_t TAG_CELL_Z = 49;
inline constexpr uint16_t TAG_OBJECT_ACTION = 104;
inline constexpr uint16_t TAG_OBJECT_BUILD_TIMESTAMP = 105;
inline constexpr uint16_t TAG_OBJECT_OWNER = 106;
inline constexpr uint16_t TAG_OBJECT_DESCRIPTION = 107;
inline constexpr uint16_t TAG_OBJECT_MODEL = 108;
// Not the same record as TAG_OBJECT_ID (225); the two cannot stand in for each other.
inline constexpr uint16_t TAG_OBJECT_NUMBER = 109;
inline constexpr uint16_t TAG_OBJECT_ROLL = 113;
// Objects have tilt where avatars and entities have pitch, so code shared between them must map
// the name as well as the number.
inline constexpr uint16_t TAG_OBJECT_TILT = 114;
inline constexpr uint16_t TAG_OBJECT_X = 115;
inline constexpr uint16_t TAG_OBJECT_Y = 116;
inline constexpr uint16_t TAG_OBJECT_YAW = 117;
inline constexpr uint16_t TAG_OBJECT_Z = 118;
// Sequence tags are kept per family: 124 for cells, 162 for terrain and 330 for transfer shows.
inline constexpr uint16_t TAG_CELL_SEQUENCE = 124;
inline constexpr uint16_t TAG_OBJECT_SYNC = 222;
inline constexpr uint16_t TAG_OBJECT_TYPE = 223;
inline constexpr uint16_t TAG_OBJECT_DATA = 224;
inline constexpr uint16_t TAG_OBJECT_ID = 225;
inline constexpr uint16_t TAG_OBJECT_CALLBACK_REFERENCE = 303;

// ---- terrain and entities ---------------------------------------------------

inline constexpr uint16_t TAG_TERRAIN_COMPLETE = 152;
// Heights and textures each have a node tag and a per-cell tag, and the spacing differs: 154 and
// 156 for heights, 165 and 157 for textures.
inline constexpr uint16_t TAG_TERRAIN_NODE_HEIGHTS = 154;
inline constexpr uint16_t TAG_TERRAIN_HEIGHT_PER_CELL = 156;
inline constexpr uint16_t TAG_TERRAIN_TEXTURE_PER_CELL = 157;
// Node and page coordinates are separate pairs, 158 and 159 against 160 and 161. Swapping the
// pairs still compiles, because all are plain uint16_t values.
inline constexpr uint16_t TAG_TERRAIN_NODE_X = 158;
inline constexpr uint16_t TAG_TERRAIN_NODE_Z = 159;
inline constexpr uint16_t TAG_TERRAIN_PAGE_X = 160;
inline constexpr uint16_t TAG_TERRAIN_PAGE_Z = 161;
inline constexpr uint16_t TAG_TERRAIN_SEQUENCE = 162;
inline constexpr uint16_t TAG_TERRAIN_NODE_SIZE = 163;
inline constexpr uint16_t TAG_TERRAIN_NODE_TEXTURES = 165;
inline constexpr uint16_t TAG_ENTITY_TYPE = 244;
inline constexpr uint16_t TAG_ENTITY_ID = 245;
inline constexpr uint16_t TAG_ENTITY_STATE = 246;
inline constexpr uint16_t TAG_ENTITY_FLAGS = 247;
// Here X, Y and Z are consecutive and the angles follow, so Z is X + 2 (250) and yaw is X + 3
// (251). With avatars, teleports and objects those two offsets are the other way round.
inline constexpr uint16_t TAG_ENTITY_X = 248;
inline constexpr uint16_t TAG_ENTITY_Y = 249;
inline constexpr uint16_t TAG_ENTITY_Z = 250;
inline constexpr uint16_t TAG_ENTITY_YAW = 251;
inline constexpr uint16_t TAG_ENTITY_PITCH = 252;
inline constexpr uint16_t TAG_ENTITY_ROLL = 253;
// The owner is identified by two records, the session (254) and the citizen (255), which are
// different kinds of number.
inline constexpr uint16_t TAG_ENTITY_OWNER_SESSION = 254;
inline constexpr uint16_t TAG_ENTITY_OWNER_CITIZEN = 255;
inline constexpr uint16_t TAG_ENTITY_MODEL_NUM = 281;

// ---- botgrams, file offers, HUD, bot menus, dialogs, world effects ----------

inline constexpr uint16_t TAG_BOTGRAM_FROM = 40;
inline constexpr uint16_t TAG_BOTGRAM_FROM_NAME = 41;
inline constexpr uint16_t TAG_BOTGRAM_TEXT = 42;
inline constexpr uint16_t TAG_BOTGRAM_TYPE = 44;
// A file offer carries an address in tag 140, so TAG_SESSION_NUMBER gives no session there; this
// tag has its own number for it.
inline constexpr uint16_t TAG_FILE_SESSION = 120;
inline constexpr uint16_t TAG_TOOLBAR_ID = 168;
inline constexpr uint16_t TAG_TOOLBAR_SESSION = 169;
inline constexpr uint16_t TAG_SOUND_NAME = 202;
// Location and target are parallel groups of type, object and session, three apart: 203 to 205 and
// 206 to 208.
inline constexpr uint16_t TAG_CAMERA_LOCATION_TYPE = 203;
inline constexpr uint16_t TAG_CAMERA_LOCATION_OBJECT = 204;
inline constexpr uint16_t TAG_CAMERA_LOCATION_SESSION = 205;
inline constexpr uint16_t TAG_CAMERA_TARGET_TYPE = 206;
inline constexpr uint16_t TAG_CAMERA_TARGET_OBJECT = 207;
inline constexpr uint16_t TAG_CAMERA_TARGET_SESSION = 208;
// Only the sender has names of its own; the menu's question and answer travel in the numbered data
// slots further down.
inline constexpr uint16_t TAG_BOTMENU_FROM_SESSION = 213;
inline constexpr uint16_t TAG_BOTMENU_FROM_NAME = 214;
inline constexpr uint16_t TAG_HUD_ELEMENT_TYPE = 282;
inline constexpr uint16_t TAG_HUD_ELEMENT_ID = 283;
inline constexpr uint16_t TAG_HUD_ELEMENT_SESSION = 284;
inline constexpr uint16_t TAG_HUD_ELEMENT_ORIGIN = 285;
// Position, size and click point are runs of X, Y and Z, starting at 286, 293 and 296. The texture
// offset has only X and Y (299 and 300), so a loop over three axes would run on into 301, which is
// TAG_CITIZEN_PRIVACY.
inline constexpr uint16_t TAG_HUD_ELEMENT_X = 286;
inline constexpr uint16_t TAG_HUD_ELEMENT_Y = 287;
inline constexpr uint16_t TAG_HUD_ELEMENT_Z = 288;
inline constexpr uint16_t TAG_HUD_ELEMENT_FLAGS = 289;
inline constexpr uint16_t TAG_HUD_ELEMENT_TEXT = 290;
inline constexpr uint16_t TAG_HUD_ELEMENT_COLOR = 291;
inline constexpr uint16_t TAG_HUD_ELEMENT_OPACITY = 292;
inline constexpr uint16_t TAG_HUD_ELEMENT_SIZE_X = 293;
inline constexpr uint16_t TAG_HUD_ELEMENT_SIZE_Y = 294;
inline constexpr uint16_t TAG_HUD_ELEMENT_SIZE_Z = 295;
inline constexpr uint16_t TAG_HUD_ELEMENT_CLICK_X = 296;
inline constexpr uint16_t TAG_HUD_ELEMENT_CLICK_Y = 297;
inline constexpr uint16_t TAG_HUD_ELEMENT_CLICK_Z = 298;
inline constexpr uint16_t TAG_HUD_ELEMENT_TEXTURE_OFFSET_X = 299;
inline constexpr uint16_t TAG_HUD_ELEMENT_TEXTURE_OFFSET_Y = 300;
// Source and target are parallel groups of type, id, X, Y and Z, so each target tag is its source
// tag plus 5: 333 becomes 338 for X.
inline constexpr uint16_t TAG_LASER_BEAM_SOURCE_TYPE = 331;
inline constexpr uint16_t TAG_LASER_BEAM_SOURCE_ID = 332;
inline constexpr uint16_t TAG_LASER_BEAM_SOURCE_X = 333;
inline constexpr uint16_t TAG_LASER_BEAM_SOURCE_Y = 334;
inline constexpr uint16_t TAG_LASER_BEAM_SOURCE_Z = 335;
inline constexpr uint16_t TAG_LASER_BEAM_TARGET_TYPE = 336;
inline constexpr uint16_t TAG_LASER_BEAM_TARGET_ID = 337;
inline constexpr uint16_t TAG_LASER_BEAM_TARGET_X = 338;
inline constexpr uint16_t TAG_LASER_BEAM_TARGET_Y = 339;
inline constexpr uint16_t TAG_LASER_BEAM_TARGET_Z = 340;
inline constexpr uint16_t TAG_LASER_BEAM_STYLE = 341;
inline constexpr uint16_t TAG_LASER_BEAM_COLOR = 342;
inline constexpr uint16_t TAG_LASER_BEAM_DEFINITION = 343;
inline constexpr uint16_t TAG_DLG_ORIGINATOR_SESSION = 382;
inline constexpr uint16_t TAG_DLG_RECIPIENT_SESSION = 383;
inline constexpr uint16_t TAG_DLG_REFERENCE = 384;
inline constexpr uint16_t TAG_DLG_OPTION = 385;
inline constexpr uint16_t TAG_DLG_TITLE = 386;
inline constexpr uint16_t TAG_DLG_TEXT = 387;
// The answer tags are the question tags plus 6 up to the option (385 becomes 391). An answer has
// no title, so the text is only 5 higher, 387 against 392.
inline constexpr uint16_t TAG_DLG_ANSWER_ORIGINATOR_SESSION = 388;
inline constexpr uint16_t TAG_DLG_ANSWER_RECIPIENT_SESSION = 389;
inline constexpr uint16_t TAG_DLG_ANSWER_REFERENCE = 390;
inline constexpr uint16_t TAG_DLG_ANSWER_OPTION = 391;
inline constexpr uint16_t TAG_DLG_ANSWER_TEXT = 392;

// ---- transfer and voice-cast ------------------------------------------------

inline constexpr uint16_t TAG_RIGHTS_TEXT = 1;  // MSG_VOIP_RIGHTS's text
// Ticket, address and port are spaced 0, 2 and 3 here (305, 307, 308), as in the voice-cast group
// (344, 346, 347).
inline constexpr uint16_t TAG_XFER_TICKET = 305;
inline constexpr uint16_t TAG_XFER_ADDRESS = 307;
inline constexpr uint16_t TAG_XFER_PORT = 308;
inline constexpr uint16_t TAG_XFER_TYPE = 310;
inline constexpr uint16_t TAG_XFER_FROM_SESSION = 311;
inline constexpr uint16_t TAG_XFER_FROM_NAME = 312;
inline constexpr uint16_t TAG_XFER_TO_SESSION = 313;
inline constexpr uint16_t TAG_XFER_WORLD_NAME = 315;
inline constexpr uint16_t TAG_XFER_TO_ZONE_NAME = 316;
inline constexpr uint16_t TAG_XFER_TO_TAG_NAME = 317;
inline constexpr uint16_t TAG_XFER_DATA_ID = 318;
inline constexpr uint16_t TAG_XFER_DATA_FILE_NAME = 319;
inline constexpr uint16_t TAG_XFER_DATA_LEN_TOTAL = 320;
inline constexpr uint16_t TAG_XFER_DATA_LEN_OFFSET = 321;
// Separate from the transfer pieces carried in data slots 2 to 5, which use tags 17 to 20.
inline constexpr uint16_t TAG_XFER_DATA = 322;
inline constexpr uint16_t TAG_XFER_DATA_MORE = 323;
inline constexpr uint16_t TAG_XFER_RC = 324;
inline constexpr uint16_t TAG_XFER_SHOW_NAME = 325;
inline constexpr uint16_t TAG_XFER_OPTIONS = 326;
inline constexpr uint16_t TAG_XFER_EXPIRATION = 327;
// The number just before this one, 328, belongs to the licence section as
// TAG_LICENSE_XFER_SHOW_RIGHTS.
inline constexpr uint16_t TAG_XFER_SHOW_CAPABILITY = 329;
inline constexpr uint16_t TAG_XFER_SHOW_SEQUENCE = 330;
inline constexpr uint16_t TAG_VOIPCAST_TICKET = 344;
inline constexpr uint16_t TAG_VOIPCAST_ADDRESS = 346;
inline constexpr uint16_t TAG_VOIPCAST_PORT = 347;
inline constexpr uint16_t TAG_VOIPCAST_WORLD = 348;
inline constexpr uint16_t TAG_XFER_OWNER = 350;

// ---- data slots -------------------------------------------------------------
// Numbered data records: the channel-data blobs 1 to 4, the bot menu's question
// and answer, the transfer data pieces 2 to 5.

inline constexpr uint16_t TAG_DATA_1 = 16;
inline constexpr uint16_t TAG_DATA_2 = 17;
inline constexpr uint16_t TAG_DATA_3 = 18;
inline constexpr uint16_t TAG_DATA_4 = 19;
inline constexpr uint16_t TAG_DATA_5 = 20;

// ---- licences, shop, purchases, custom avatars ------------------------------

inline constexpr uint16_t TAG_LICENSE_COMMENT = 81;
inline constexpr uint16_t TAG_LICENSE_CREATION_TIME = 82;
inline constexpr uint16_t TAG_LICENSE_EMAIL = 83;
inline constexpr uint16_t TAG_LICENSE_EXPIRATION_TIME = 84;
inline constexpr uint16_t TAG_LICENSE_HIDDEN = 85;
inline constexpr uint16_t TAG_LICENSE_LAST_ADDRESS = 86;
// Start and address are 87 and 86, but their counterparts for stop and port are 398 and 397 at the
// end of this section.
inline constexpr uint16_t TAG_LICENSE_LAST_START = 87;
inline constexpr uint16_t TAG_LICENSE_PASSWORD = 90;
inline constexpr uint16_t TAG_LICENSE_RANGE = 91;
inline constexpr uint16_t TAG_LICENSE_ALLOW_TOURISTS = 92;
inline constexpr uint16_t TAG_LICENSE_USERS = 93;
inline constexpr uint16_t TAG_CAV_CITIZEN = 233;
inline constexpr uint16_t TAG_CAV_DEFINITION = 234;
inline constexpr uint16_t TAG_CAV_SESSION = 235;
inline constexpr uint16_t TAG_LICENSE_VOIP = 263;
inline constexpr uint16_t TAG_LICENSE_PLUGINS = 264;
// RightsLists keeps the licence's transfer-show rights under key -1, not under this tag. Passing
// 328 to RangeList::Parse finds no list and does nothing, so a handler has to translate the tag to
// the key.
inline constexpr uint16_t TAG_LICENSE_XFER_SHOW_RIGHTS = 328;
inline constexpr uint16_t TAG_SHOPITEM_ID = 351;
inline constexpr uint16_t TAG_SHOPITEM_CREATION = 352;
inline constexpr uint16_t TAG_SHOPITEM_EXPIRATION = 353;
inline constexpr uint16_t TAG_SHOPITEM_PRICE = 354;
inline constexpr uint16_t TAG_SHOPITEM_TYPE = 355;
inline constexpr uint16_t TAG_SHOPITEM_CATEGORY = 356;
inline constexpr uint16_t TAG_SHOPITEM_DESCRIPTION = 357;
inline constexpr uint16_t TAG_SHOPITEM_OBJECT = 358;
inline constexpr uint16_t TAG_SHOPITEM_DEFINITION = 360;
inline constexpr uint16_t TAG_SHOPTRANS_ID = 361;
inline constexpr uint16_t TAG_SHOPTRANS_CITIZEN = 362;
// The item a transaction refers to, distinct from the transaction's own TAG_SHOPTRANS_ID (361) and
// from TAG_SHOPITEM_ID (351) in item records.
inline constexpr uint16_t TAG_SHOPTRANS_ITEMID = 363;
inline constexpr uint16_t TAG_SHOPTRANS_AMOUNT = 364;
inline constexpr uint16_t TAG_SHOPTRANS_DATE = 365;
inline constexpr uint16_t TAG_SHOPTRANS_SELLER = 366;
inline constexpr uint16_t TAG_SHOPTRANS_COMMENT = 367;
inline constexpr uint16_t TAG_SHOPTRANS_TOTAL = 368;
inline constexpr uint16_t TAG_SHOPTRANS_ITERATOR = 369;
inline constexpr uint16_t TAG_SHOPTRANS_MORE = 370;
// An item tag that follows the transaction tags 361 to 370, so the item tags are not one unbroken
// range.
inline constexpr uint16_t TAG_SHOPITEM_CHANGED = 371;
inline constexpr uint16_t TAG_LICENSE_SHOP = 372;
inline constexpr uint16_t TAG_LICENSE_OWNER = 378;
inline constexpr uint16_t TAG_PURCHASE_KIND = 379;
// Kind and type are two separate records, 379 and 380, and TAG_SHOPITEM_TYPE (355) is a third
// number.
inline constexpr uint16_t TAG_PURCHASE_TYPE = 380;
inline constexpr uint16_t TAG_PURCHASE_COSTS = 381;
inline constexpr uint16_t TAG_LICENSE_LAST_PORT = 397;
inline constexpr uint16_t TAG_LICENSE_LAST_STOP = 398;
