// Seeds of every fuzz target, each made with the project's own encoders:
// messages by ProtocolMessage, containers by ProtocolMessage::Compress,
// streams enciphered by SessionCipher, key blobs and session material by
// KeyExchange, rights texts from the canonical forms.
//
// Sections, one per target:
//   message_unserialize   container_inflate   protocol_receive   frame_reader
//   key_exchange          text_parsers        dispatcher
//   channel_receive       video_chunks        voice_datagram
//   voice_playback
#include "fuzz/seeds/seeds.h"

#include <opus/opus.h>
#include <zlib.h>

#include <cmath>

#include <cstring>
#include <string>

#include "client/attribute_names.h"
#include "client/client_instance.h"
#include "client/records_routes.h"
#include "fuzz/support/key_fixture.h"
#include "fuzz/support/message_script.h"
#include "fuzz/support/stream_key.h"
#include "fuzz/support/video_chunk_script.h"
#include "net/handshake.h"
#include "net/key_exchange.h"
#include "net/message_types.h"
#include "net/protocol_message.h"
#include "net/session_cipher.h"
#include "net/udp_datagram.h"
#include "voip_client/av1_encoder.h"
#include "voip_client/channel_message.h"
#include "voip_client/video_chunk.h"
#include "voip_client/voice_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Serializes into a buffer of the largest message size and then shrinks it to the length written.
// A failed Serialize gives an empty result, which Join passes over and Add drops.
Bytes Wire(ProtocolMessage& message) {
  Bytes out(ProtocolMessage::kMaxSize);
  size_t length = 0;
  if (!message.Serialize(out.data(), out.size(), length)) return {};
  out.resize(length);
  return out;
}

// The terminating zero is left out, so "12" becomes two bytes and a parser has to stop by length.
Bytes Bytes0(const char* text) {
  return Bytes(text, text + std::strlen(text));
}

// Parts follow each other with no separator or length between them, so a reader must find each
// boundary from the message headers. An empty part leaves no trace.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// With a non-empty head the result is never empty, so Add keeps such a seed even when the body
// could not be built.
Bytes Prefixed(std::initializer_list<uint8_t> head, const Bytes& body) {
  Bytes out(head);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A container of the serialized frames in the header form of version.
Bytes Container(const Bytes& frames, uint16_t version) {
  // The 512 spare bytes leave room for the container's header and for content that grows when
  // compressed. Compress takes the capacity in length and hands back the size used, so the buffer
  // is cut only afterwards.
  ProtocolMessage shape;
  shape.SetHeader(MSG_COMPRESSED, 0, version);
  Bytes out(frames.size() + 512);
  size_t length = out.size();
  if (!shape.Compress(out.data(), length, frames.data(), frames.size())) return {};
  out.resize(length);
  return out;
}

// One field for each Add method of the value types, under tags 1 to 7, including a negative 64-bit
// number and a blob with both 0 and 255 in it. The callers vary only the header version and the
// text.
Bytes Chat(uint16_t version, const char* text) {
  ProtocolMessage m;
  m.SetHeader(MSG_CHAT, 0, version);
  m.AddString(1, text).AddInt(2, 7).AddByte(3, 1).AddFloat(4, 1.5f);
  m.AddDouble(5, 2.25).AddInt64(6, -5);
  const uint8_t blob[] = {1, 2, 3, 4, 5, 0, 255};
  m.AddData(7, blob, sizeof blob);
  return Wire(m);
}

// A message with a header and no fields, the shortest one these seeds contain.
Bytes KeepAlive(uint16_t version) {
  ProtocolMessage m;
  m.SetHeader(MSG_KEEPALIVE, 0, version);
  return Wire(m);
}

// The payload bytes are i * 13 modulo 256, so byte 20 is 260 - 256 = 4. The pattern repeats every
// 256 bytes, which makes long payloads compress well inside a container.
Bytes ChannelData(uint16_t version, size_t size) {
  ProtocolMessage m;
  m.SetHeader(MSG_CHANNEL_DATA, 0, version);
  Bytes payload(size);
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 13);
  m.AddData(80, payload.data(), payload.size());
  return Wire(m);
}

// An encoder that failed costs only its own seed, without a message. Names must be unique within a
// target, because the writer opens each file by target and name and a second one would overwrite
// the first.
void Add(std::vector<FuzzSeed>& seeds, const char* target, const std::string& name, Bytes bytes) {
  if (!bytes.empty()) seeds.push_back({target, name, std::move(bytes)});
}

// ---- message_unserialize ----------------------------------------------------

void AddMessageSeeds(std::vector<FuzzSeed>& seeds) {
  for (uint16_t version : {1, 3, 4, 5}) {
    const std::string v = std::to_string(version);
    Add(seeds, "message_unserialize", "chat-v" + v, Chat(version, "hello there"));
    // The same 3000-byte message is stored bare and as the content of a container, so both seeds
    // should lead to equal fields.
    const Bytes wide = ChannelData(version, 3000);
    Add(seeds, "message_unserialize", "data-v" + v, wide);
    Add(seeds, "message_unserialize", "container-v" + v, Container(wide, version));
    // Two messages back to back: the second starts right behind a message without fields, so the
    // reader must advance by the exact size of the first.
    Add(seeds, "message_unserialize", "pair-v" + v, Join({KeepAlive(version), Chat(version, "x")}));
  }
}

// ---- container_inflate ------------------------------------------------------

void AddContainerSeeds(std::vector<FuzzSeed>& seeds) {
  // Neighbouring messages differ in header version (5, 3, 5, 4), so the header form has to be
  // determined anew for each message inside one container.
  const Bytes content =
      Join({Chat(5, "first"), KeepAlive(3), ChannelData(5, 600), Chat(4, "last")});
  for (uint8_t version : {0, 2, 3, 4}) {  // header forms 1, 3, 4 and 5
    const std::string v = std::to_string(version + 1);
    // In this target the odd modes go with uncompressed content, while mode 0 below goes with a
    // finished zlib stream. The second byte is the header version minus one in both cases.
    for (uint8_t mode : {1, 3, 5}) {
      Add(seeds, "container_inflate", "content-m" + std::to_string(mode) + "-v" + v,
          Prefixed({mode, version}, content));
    }
    // The raw zlib stream a server would put after the header.
    Bytes stream(compressBound(content.size()));
    // compress2 reads length as the buffer's capacity and overwrites it with the compressed size,
    // so it must be set before the call. compressBound makes the buffer large enough for content
    // of any kind.
    uLongf length = stream.size();
    if (compress2(stream.data(), &length, content.data(), content.size(), 9) == Z_OK) {
      stream.resize(length);
      Add(seeds, "container_inflate", "stream-v" + v, Prefixed({0, version}, stream));
    }
  }
  // Content past the estimate: 20000 compressible bytes in a short container.
  Bytes big(20000, 0);
  // A channel message with a 19000-byte repeating payload comes first and the zeros follow, so the
  // content passes 39000 bytes yet shrinks to very little.
  Add(seeds, "container_inflate", "over-estimate",
      Prefixed({1, 4}, Join({ChannelData(5, 19000), big})));
}

// ---- protocol_receive -------------------------------------------------------

Bytes Encipher(Bytes bytes, size_t from) {
  // Every call keys a new cipher, so equal input gives equal output and no state carries over
  // between seeds. The bytes arrive by value, which leaves the caller's plain text intact for its
  // other seeds. Bytes before from stay clear; a from at or past the end enciphers nothing.
  SessionCipher cipher;
  KeyWithFuzzMaterial(cipher);
  if (from < bytes.size()) cipher.Apply(bytes.data() + from, bytes.size() - from, true);
  return bytes;
}

void AddReceiveSeeds(std::vector<FuzzSeed>& seeds) {
  const Bytes first = Chat(5, "handshake");
  // The container sits in the middle, so messages must still be read correctly after its three
  // inner ones have been delivered. Versions 5, 3 and 1 are mixed in one stream.
  const Bytes plain = Join({first, KeepAlive(5), Chat(3, "short form"),
                            Container(Join({Chat(5, "a"), KeepAlive(5), Chat(5, "c")}), 5),
                            ChannelData(5, 2500), KeepAlive(1)});
  // The first head byte holds kind in its low two bits and the cipher state in the next two: 0, 4,
  // 8 or 12 for the four cases below. Kind 2 with cipher text given is 2 | 8 = 10.
  for (uint8_t kind = 0; kind < 4; ++kind) {
    const std::string k = "-c" + std::to_string(kind);
    // Clear, keyed from the start (plain text given), keyed (cipher text
    // given), keyed after the first message.
    Add(seeds, "protocol_receive", "clear" + k, Prefixed({kind, 0, 0}, plain));
    Add(seeds, "protocol_receive", "keyed" + k,
        Prefixed({static_cast<uint8_t>(kind | 4), 3, 0}, plain));
    // Only this case is enciphered here; the others hand over the plain text whatever their key
    // state.
    Add(seeds, "protocol_receive", "cipher" + k,
        Prefixed({static_cast<uint8_t>(kind | 8), 4, 0}, Encipher(plain, 0)));
    Add(seeds, "protocol_receive", "rekey" + k,
        Prefixed({static_cast<uint8_t>(kind | 12), 0, 0}, plain));
  }
  // Answers, a closing peer, cut sends, and each owner action on message 2.
  Add(seeds, "protocol_receive", "answer-close", Prefixed({0x34, 1, 0}, plain));
  // 0x50 has its low four bits clear, so this is kind 0 without a key, whereas 0x34 above is kind
  // 0 with the keyed bit 4. The remaining high bits select the extra behaviour.
  Add(seeds, "protocol_receive", "cut-sends", Prefixed({0x50, 9, 0}, plain));
  // The third head byte keeps the action in its low two bits and the message number above them:
  // action 3 on message 2 is (2 << 2) | 3 = 11.
  for (uint8_t action = 0; action < 4; ++action) {
    Add(seeds, "protocol_receive", "act" + std::to_string(action),
        Prefixed({0x80, 2, static_cast<uint8_t>((2 << 2) | action)}, plain));
  }
}

// ---- frame_reader -----------------------------------------------------------

void AddFrameReaderSeeds(std::vector<FuzzSeed>& seeds) {
  // Containers stand next to each other and between plain messages, in two header versions, and
  // the 5000-byte message near the end spans many pieces when the cut is small.
  const Bytes plain = Join({Chat(5, "first"), KeepAlive(3), Chat(4, "long form"),
                            Container(Join({Chat(5, "a"), KeepAlive(1), Chat(3, "c")}), 5),
                            Container(Join({ChannelData(5, 2000), Chat(5, "behind")}), 2),
                            ChannelData(5, 5000), KeepAlive(5)});
  // A highly compressible container: over the estimate, within the limit.
  const Bytes packed = Container(Join({ChannelData(5, 19000), Bytes(20000, 0)}), 4);
  // The byte stores the piece size minus one, so that 0 is usable: the values mean 1, 7, 16 and
  // 256 bytes, and the seed names show those sizes.
  for (uint8_t cut : {0, 6, 15, 255}) {
    const std::string c = "-p" + std::to_string(cut + 1);
    Add(seeds, "frame_reader", "clear" + c, Prefixed({0, cut}, plain));
    Add(seeds, "frame_reader", "keyed" + c, Prefixed({1, cut}, Encipher(plain, 0)));
    Add(seeds, "frame_reader", "small" + c, Prefixed({4, cut}, plain));
  }
  // Both packed seeds carry identical bytes and differ only in the option byte, 0 against 2, so a
  // difference in outcome comes from that option alone.
  Add(seeds, "frame_reader", "packed-estimate", Prefixed({0, 9}, packed));
  Add(seeds, "frame_reader", "packed-limit", Prefixed({2, 9}, packed));
}

// ---- key_exchange -----------------------------------------------------------

void AddKeySeeds(std::vector<FuzzSeed>& seeds) {
  // A server's blob (header word and DER) and one with the SHA-512 word.
  RepeatableRandom serverRandom(7);
  KeyExchange server(serverRandom);
  uint8_t blob[KeyExchange::kExportBufferSize];
  size_t length = 0;
  // A failure here skips only the blob seeds. The material seeds below use a key of their own and
  // are still attempted.
  if (server.GenerateKey() && server.ExportPublicKey(blob, sizeof blob, length)) {
    const Bytes key(blob, blob + length);
    // The change is made on a copy, since the loop stores both forms. The second head byte, 0 or
    // 1, tells them apart.
    Bytes sha512 = key;
    sha512[3] = 0xE0;  // clears the SHA3-512 bit of the little-endian word
    // Public key blobs go with modes 0, 2 and 3; the encrypted material further down uses modes 1
    // and 4.
    for (uint8_t mode : {0, 2, 3}) {
      Add(seeds, "key_exchange", "blob-m" + std::to_string(mode), Prefixed({mode, 0}, key));
      Add(seeds, "key_exchange", "blob512-m" + std::to_string(mode), Prefixed({mode, 1}, sha512));
    }
  }

  // Session material encrypted to the target's own key, as a server sends it.
  RepeatableRandom ownRandom(kFuzzOwnKeySeed);
  // The random source must start from the constant shared with the fuzz target, so that both
  // arrive at the same key pair. With another seed the target could not decrypt the material.
  KeyExchange own(ownRandom);
  uint8_t ownBlob[KeyExchange::kExportBufferSize];
  size_t ownLength = 0;
  // From here on a failure leaves the function, so none of the later seeds of this target are
  // written, material-zero included.
  if (!own.GenerateKey() || !own.ExportPublicKey(ownBlob, sizeof ownBlob, ownLength)) return;
  RepeatableRandom encryptRandom(11);
  // The sender's side holds only the imported public key; its random source feeds the encryption,
  // and a fixed seed keeps the sealed bytes the same from run to run.
  KeyExchange peer(encryptRandom);
  uint8_t material[KeyExchange::kSessionMaterialSize];
  // The bytes count up from 1, so neighbouring positions differ and a shifted or swapped part of
  // the material would show.
  for (size_t i = 0; i < sizeof material; ++i) material[i] = static_cast<uint8_t>(i + 1);
  if (!peer.ImportPeerKey(ownBlob, ownLength) || !peer.EncryptForPeer(material, sizeof material))
    return;
  const Bytes sealed(peer.Output().begin(), peer.Output().end());
  Add(seeds, "key_exchange", "material", Prefixed({1, 0}, sealed));
  // The session-key handler on each connection, secured and not.
  for (uint8_t option : {0x00, 0x04, 0x0D, 0x0E, 0x07, 0x14}) {
    // The name carries the option in decimal: 0x0D becomes session-13 and 0x14 becomes session-20.
    Add(seeds, "key_exchange", "session-" + std::to_string(option), Prefixed({4, option}, sealed));
  }
  Add(seeds, "key_exchange", "material-zero", Prefixed({4, 5}, Bytes(596, 0)));
}

// ---- text_parsers -----------------------------------------------------------

void AddTextSeeds(std::vector<FuzzSeed>& seeds) {
  // chooser = index + 2 picks the attribute; its low byte picks the rights key.
  struct Case {
    int32_t index;
    const char* text;
  };
  // The texts sit at the edges of the number formats: leading blanks and trailing letters,
  // 99999999999 beyond 32 bits, a hexadecimal float (-0x1.8p3 is -12), an exponent with two signs,
  // and 1e999 beyond a double. The rights lists mix commas and blanks, turn a range round (12~3)
  // and end one at 2147483648, one more than a signed 32-bit number holds.
  const Case cases[] = {
      {QV_CITIZEN_NUMBER, "12"},
      {QV_CITIZEN_NUMBER, "  -7xyz"},
      {QV_CITIZEN_NUMBER, "99999999999"},
      {QV_UNIVERSE_REGISTRATION_REQUIRED, "yes"},
      {QV_WORLD_LIGHT_X, "3.25"},
      {QV_WORLD_LIGHT_X, "-0x1.8p3"},
      {QV_WORLD_LIGHT_X, "-0x232p+-432222"},
      {QV_WORLD_LIGHT_X, "1e999"},
      {QV_WORLD_LIGHT_X, "nan"},
      {QV_LOGIN_NAME, "Tester"},
      {QV_LOGIN_APPLICATION, "a long string"},
      {QV_WORLD_OBJECT_PASSWORD, "x"},
      {QV_WORLD_BUILD_RIGHT, "1~5, 9"},
      {QV_WORLD_ENTER_RIGHT, "3, *"},
      {QV_WORLD_SPEAK_RIGHT, "-5~10 -7 0 0~5"},
      {QV_WORLD_VOIP_RIGHT, "0~2147483647,12~3, -2147483647~2147483648"},
  };
  // Names come from the position in the table, text-0 to text-15, so a row inserted in the middle
  // renames every later seed.
  int n = 0;
  for (const Case& c : cases) {
    // The chooser is stored high byte first: index 254 would give 256, stored as 1 and 0.
    const uint16_t chooser = static_cast<uint16_t>(c.index + 2);
    Add(seeds, "text_parsers", "text-" + std::to_string(n++),
        Prefixed({static_cast<uint8_t>(chooser >> 8), static_cast<uint8_t>(chooser)},
                 Bytes0(c.text)));
  }
}

// ---- dispatcher -------------------------------------------------------------

// A message with one record of every field a record route reads.
void FillFromRoute(const records::RecordRoute& route, ProtocolMessage& m) {
  // Fields are added in the route's own order and under its own tags. A kind without a case below
  // adds nothing, so a new kind needs a case here to appear in the seeds.
  for (const records::FieldSpec& field : route.fields) {
    switch (field.kind) {
      case records::FieldKind::Int:
        m.AddInt(field.tag, 3);
        break;
      case records::FieldKind::SignedByte:
      case records::FieldKind::UnsignedByte:
        // One value serves both byte kinds: 200 stays 200 when read unsigned and becomes -56 when
        // read signed.
        m.AddByte(field.tag, 200);
        break;
      case records::FieldKind::Float:
        m.AddFloat(field.tag, 0.5f);
        break;
      case records::FieldKind::String:
        m.AddString(field.tag, "text");
        break;
      case records::FieldKind::Data: {
        const uint8_t data[] = {9, 8, 7, 6};
        m.AddData(field.tag, data, sizeof data);
        break;
      }
      case records::FieldKind::Reason:
      case records::FieldKind::Argument:
        m.AddInt(field.tag, 0);
        break;
    }
  }
}

void AddDispatcherSeeds(std::vector<FuzzSeed>& seeds) {
  for (ConnectionKind conn : kAllConnectionKinds) {
    // The connection's index forms the flags of each record, with no other flag bits added in
    // these loops.
    const auto flags = static_cast<uint8_t>(connectionIndex(conn));
    // Every type the header admits, routed here or not, so that each run
    // starts by delivering all of them on every connection.
    for (uint32_t type = 0; type <= ProtocolMessage::kMaxType + 1u; ++type) {
      // The loop runs one step past kMaxType, and that last step stands for MSG_COMPRESSED, which
      // is not reached by counting. The 32-bit counter keeps the added step from wrapping.
      const auto wireType =
          static_cast<uint16_t>(type <= ProtocolMessage::kMaxType ? type : MSG_COMPRESSED);
      ProtocolMessage m;
      m.SetHeader(wireType, 0, 5);
      m.AddInt(121, 0);
      Bytes script;
      message_script::Append(script, flags, m);
      Add(seeds, "dispatcher",
          "any-c" + std::to_string(static_cast<int>(conn)) + "-t" + std::to_string(wireType),
          script);
    }
    // Every type the instance routes itself on this connection.
    for (const InstanceRoute& route : InstanceRoutes(conn)) {
      // These repeat types already covered by the any- seeds, but with an integer and a string as
      // well, so handlers get further than with field 121 alone. The prefixes any-, c and r keep
      // the file names apart.
      ProtocolMessage m;
      m.SetHeader(route.type, 0, 5);
      m.AddInt(121, 0).AddInt(1, 1).AddString(2, "name");
      Bytes script;
      message_script::Append(script, flags, m);
      Add(seeds, "dispatcher",
          "c" + std::to_string(static_cast<int>(conn)) + "-t" + std::to_string(route.type), script);
    }
    // Every type of the record families on this connection.
    for (uint16_t type = 0; type <= ProtocolMessage::kMaxType; ++type) {
      const records::RecordRoute* route = records::FindRoute(conn, type);
      // No route means that this connection has no record family for the type; the any- seeds
      // still deliver it.
      if (route == nullptr) continue;
      ProtocolMessage m;
      m.SetHeader(type, 0, 5);
      FillFromRoute(*route, m);
      Bytes script;
      message_script::Append(script, flags, m);
      Add(seeds, "dispatcher",
          "r" + std::to_string(static_cast<int>(conn)) + "-t" + std::to_string(type), script);
    }
  }

  // A session: login request and reply, enter request and reply, a world
  // message, time passing with polls, a leave.
  Bytes session;
  ProtocolMessage login;
  login.AddString(1, "Tester").AddString(2, "secret7");
  // Requests carry no header of their own; the number passed along picks the request: 0 for login,
  // 1 for enter and 2 for leave.
  message_script::AppendRequest(session, 0, 0, login);
  ProtocolMessage loginReply;
  loginReply.SetHeader(MSG_LOGIN, 0, 5);
  loginReply.AddInt(121, 0).AddInt(140, 77).AddString(2, "Tester");
  message_script::Append(session, 0, loginReply);
  ProtocolMessage enter;
  enter.AddString(1, "RARidivur");
  message_script::AppendRequest(session, 0, 1, enter);
  ProtocolMessage enterReply;
  enterReply.SetHeader(MSG_ENTER, 0, 5);
  enterReply.AddInt(121, 0);
  message_script::Append(session, 0x01, enterReply);
  ProtocolMessage chat;
  chat.SetHeader(MSG_CHAT, 0, 5);
  chat.AddString(2, "hi").AddInt(121, 0);
  // The flags combine the connection in the low bits, 0x08, and a count from bit 4 up: here 0x01 |
  // 0x08 | 0x30 = 0x39, and 0x5A for the next record.
  message_script::Append(session, 0x01 | 0x08 | (3 << 4), chat);
  message_script::Append(session, 0x02 | 0x08 | (5 << 4), chat);
  ProtocolMessage none;
  message_script::AppendRequest(session, 0x08 | (6 << 4), 2, none);
  Add(seeds, "dispatcher", "session", session);

  // A handshake opening on the world connection, left unsecured after.
  RepeatableRandom serverRandom(7);
  KeyExchange server(serverRandom);
  ProtocolMessage publicKey;
  // The lambda is called on the spot to turn the loader's out-parameter into an argument. If the
  // message cannot be built, only the handshake seed is left out.
  if (Handshake::BuildPublicKeyMessage(
          server,
          [] {
            KeyWrapKey key;
            std::string error;
            loadKeyWrapKey(key, error);
            return key;
          }(),
          publicKey)) {
    Bytes handshake;
    message_script::Append(handshake, 0x01 | 0x04, publicKey);
    // The chat from the session follows on the same connection with the same flags, so an ordinary
    // message arrives while the handshake is still open.
    message_script::Append(handshake, 0x01 | 0x04, chat);
    Add(seeds, "dispatcher", "handshake", handshake);
  }
}

// ---- channel_receive --------------------------------------------------------

// Blobs behind a mode byte, each after its big-endian 16-bit length.
Bytes ChannelScript(uint8_t mode, std::initializer_list<Bytes> blobs) {
  // A blob must stay within 65535 bytes, as only the low 16 bits of its size are stored. A
  // 300-byte blob gets the length bytes 1 and 44.
  Bytes out{mode};
  for (const Bytes& blob : blobs) {
    out.push_back(static_cast<uint8_t>(blob.size() >> 8));
    out.push_back(static_cast<uint8_t>(blob.size()));
    out.insert(out.end(), blob.begin(), blob.end());
  }
  return out;
}

// The payload is measured as a C string, so it ends at the first zero byte; when left out it is
// empty.
Bytes Channel(uint8_t kind, int32_t code, int32_t id, int32_t value, const char* payload = "") {
  return channel_wire::encode(kind, code, id, value, std::string_view(payload));
}

void AddChannelSeeds(std::vector<FuzzSeed>& seeds) {
  const Bytes accept = Channel(CH_KIND_SERVER_REPLY, CH_CODE_ACCEPTED, 0x1F, 0);
  const Bytes info = Channel(CH_KIND_SESSION_INFO, 0x1F, 3, 5);
  const Bytes rooms = Channel(CH_KIND_ROOM_LIST, 0x41, 0, 0, "3=2|1|0~Lobby;8=5|16|0~Studio;");
  const Bytes members = Channel(CH_KIND_MEMBER_LIST, 0, 0, 0, "5=16~Me;6=18~Ann;7=22~Bob;");
  // The blobs follow the course of a join: acceptance, session information, then the rooms and
  // members. The other scripts start without these and use different mode bytes.
  Add(seeds, "channel_receive", "join", ChannelScript(1, {accept, info, rooms, members}));
  Add(seeds, "channel_receive", "lists",
      ChannelScript(3, {Channel(CH_KIND_ROOM_LIST_UPDATE, 0x40, 0, 0, "8=6|16|0~;"),
                        Channel(CH_KIND_MEMBERS_UPDATE, 0, 0, 0, "12=0~Bob;"),
                        Channel(CH_KIND_MEMBERS_LEFT, 0, 0, 0, "6=0~Ann;")}));
  Add(seeds, "channel_receive", "media",
      ChannelScript(3, {Channel(CH_KIND_VOICE_DATA, 64, 6, 0, "opus frame"),
                        Channel(CH_KIND_VIDEO_CHUNK, 65, 6, 0, "12345678av1")}));
  // Each of the 13 codes is sent as three message kinds, giving 39 seeds, so codes also arrive in
  // kinds where they may have no meaning. The status messages name id 5, which the join list calls
  // Me, and the other two name id 6.
  for (int32_t code :
       {CH_CODE_TALK_START, CH_CODE_TALK_STOP, CH_CODE_FLOOR_TAKE, CH_CODE_FLOOR_RELEASE,
        CH_CODE_BROADCAST_START, CH_CODE_BROADCAST_STOP, CH_CODE_SPEAK_REQUEST,
        CH_CODE_CALL_REQUEST, CH_CODE_CALL_END, CH_CODE_SPEAK_REQUEST_CLEAR, CH_CODE_SET_CHANNEL,
        CH_CODE_SPEAK_RIGHT, CH_CODE_CLOSED}) {
    const std::string c = std::to_string(code);
    Add(seeds, "channel_receive", "peer-" + c,
        ChannelScript(7, {Channel(CH_KIND_PEER_CONTROL, code, 6, -3, "P")}));
    Add(seeds, "channel_receive", "reply-" + c,
        ChannelScript(7, {Channel(CH_KIND_SERVER_REPLY, code, 6, 0)}));
    Add(seeds, "channel_receive", "status-" + c,
        ChannelScript(7, {Channel(CH_KIND_SERVER_STATUS, code, 5, 0)}));
  }
  Add(seeds, "channel_receive", "moderated",
      ChannelScript(3, {Channel(CH_KIND_ROOM_LIST_UPDATE, 0, 0, 0, "3=2|16|0~;"),
                        Channel(CH_KIND_SERVER_REPLY, CH_CODE_SPEAK_REQUEST, 5, 0),
                        Channel(CH_KIND_SERVER_STATUS, CH_CODE_SPEAK_REQUEST, 5, 0)}));
  Bytes bent = Channel(CH_KIND_JOIN_PARAM, 80, 0, 0, "xy");
  // The payload is two bytes long, so the changed length claims three bytes that are not there.
  // The length in front of the blob in the script stays correct.
  bent[16] = 5;  // payload length beyond the blob
  Add(seeds, "channel_receive", "lengths-disagree", ChannelScript(1, {bent, Bytes(19, 0x14)}));
}

// ---- video_chunks -----------------------------------------------------------

// Real encoded frames (a keyframe and two more of a small moving picture),
// cut as the sender cuts them, alone and behind a frame of 64000 bytes that
// arrives in two chunks.
void AddVideoChunkSeeds(std::vector<FuzzSeed>& seeds) {
  Av1Encoder encoder;
  // Without a working encoder neither video seed is written, since the second one ends with the
  // encoded stream too.
  if (encoder.open(64, 32, kThumbnailPreset, 1) != 0) return;
  Bytes script;
  for (int i = 0; i < 3; ++i) {
    Bytes bitmap(64 * 32 * 4);
    // Each frame shifts the whole pattern by 31, so consecutive pictures differ and the later
    // frames have changes to encode. The buffer is 64 * 32 pixels of 4 bytes, 8192 in all.
    for (size_t p = 0; p < bitmap.size(); ++p) bitmap[p] = static_cast<uint8_t>(p * 7 + i * 31);
    encoder.encode(bitmap.data(), 64 * 4, 64, 32, bitmap.size(), i, i == 0);
    // Packets are collected after every encode call and copied into the script inside the
    // callback. An encode may yield none, and then the script just does not grow.
    encoder.takePackets([&](const uint8_t* data, size_t size, bool keyframe) {
      // The plan gives offsets into the packet, and its groups are flattened here: the script
      // keeps the order of the pieces but not where a group ended.
      for (const auto& group : planVideoChunks(size, keyframe, true)) {
        for (const ChunkPiece& piece : group) {
          AppendScriptedChunk(script, piece.flags, data + piece.offset, piece.length);
        }
      }
    });
  }
  Add(seeds, "video_chunks", "stream", script);
  Bytes large;
  Bytes filler(kVideoChunkData, 0x5A);
  for (const auto& group : planVideoChunks(filler.size(), false, false)) {
    for (const ChunkPiece& piece : group) {
      AppendScriptedChunk(large, piece.flags, filler.data() + piece.offset, piece.length);
    }
  }
  // The real stream goes behind the filler frame unchanged, so decoding can begin at its keyframe
  // once the large frame has been put together.
  large.insert(large.end(), script.begin(), script.end());
  Add(seeds, "video_chunks", "large-then-stream", large);
}

// ---- voice_datagram ---------------------------------------------------------

Bytes VoiceDatagramBytes(int32_t sender, int32_t target, size_t payload) {
  // The datagram is written and enciphered in a slot of full size and cut to header plus payload
  // last. The payload must fit the slot behind the header. The seed names give the final sizes: 13
  // and 1455 payload bytes with a 32-byte header make 45 and 1487.
  Bytes slot(VoiceDatagram::kSlotSize);
  const Bytes body(payload, 0x5A);
  VoiceDatagram::Write(slot.data(), 1700000000000ull, sender, target, 64, 99, body.data(),
                       static_cast<uint32_t>(payload));
  VoiceDatagram::Encipher(slot.data(), slot.size());
  slot.resize(VoiceDatagram::kHeaderSize + payload);
  return slot;
}

void AddDatagramSeeds(std::vector<FuzzSeed>& seeds) {
  // A keep-alive has no payload and names the sender as its own target; the voice seeds use target
  // -1.
  Add(seeds, "voice_datagram", "keep-alive", VoiceDatagramBytes(5, 5, 0));
  Add(seeds, "voice_datagram", "voice-45", VoiceDatagramBytes(5, -1, 13));
  Add(seeds, "voice_datagram", "voice-1487", VoiceDatagramBytes(5, -1, 1455));
  Bytes reply(VoiceDatagram::kClockReplySize);
  VoiceDatagram::WriteClockReply(reply.data(), 1700000001000, 5, 1700000000000, 7);
  VoiceDatagram::Encipher(reply.data(), reply.size());
  Add(seeds, "voice_datagram", "clock-reply", reply);
  Bytes hostile = reply;
  // The two bytes are overwritten after enciphering, so they stand in the datagram exactly as 0xFF
  // while the rest remains a regular reply.
  hostile[12] = 0xFF;
  hostile[13] = 0xFF;
  Add(seeds, "voice_datagram", "clock-reply-payload-ffff", hostile);
}

// ===== voice_playback =====

// A record of the playback script: a plain datagram of sender to target.
Bytes PlaybackDatagram(int32_t sender, int32_t target, uint64_t stamp, const Bytes& payload) {
  // Unlike the voice_datagram seeds these stay unenciphered. The record starts with 0 and the size
  // in two bytes, high byte first: 1487 would be 5 and 207.
  Bytes slot(VoiceDatagram::kSlotSize);
  const uint32_t total =
      VoiceDatagram::Write(slot.data(), stamp, sender, target, 64, 1, payload.data(),
                           static_cast<uint32_t>(payload.size()));
  slot.resize(total);
  return Prefixed({0, static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)}, slot);
}

void AddPlaybackSeeds(std::vector<FuzzSeed>& seeds) {
  int32_t error = 0;
  OpusEncoderHandle encoder(48000, 1, OPUS_APPLICATION_VOIP, error);
  // 2880 samples at 48000 per second are 60 ms, the step by which the time stamps below advance.
  std::vector<int16_t> pcm(2880);
  Bytes frame(1455);
  Bytes two, mixed, hostile;
  for (int k = 0; k < 6; ++k) {
    for (size_t i = 0; i < pcm.size(); ++i) {
      // The phase runs on through k * 2880 + i, so the tone continues without a jump from one
      // frame to the next. The amplitude of 6000 stays well inside 16 bits.
      pcm[i] = static_cast<int16_t>(6000 * std::sin(0.05 * double(k * 2880 + i)));
    }
    const int32_t n = encoder.encode(pcm.data(), 2880, frame.data(), 1455);
    // A result of zero or less gives an empty payload instead of a bad range, and the datagram is
    // still recorded with its header alone.
    const Bytes opus(frame.begin(), frame.begin() + (n > 0 ? n : 0));
    const Bytes cycle = {2, 15, 3};  // 60 ms, a cycle, a callback
    // The stamps run 1000, 1060 and so on up to 1300. This script has sender 7 alone and becomes
    // the one-speaker seed.
    two = Join({two, PlaybackDatagram(7, -3, 1000 + 60 * k, opus), cycle});
    // Both senders' datagrams come before the cycle, with equal stamps, so the two voices overlap
    // and have to be mixed.
    mixed = Join({mixed, PlaybackDatagram(7, -3, 1000 + 60 * k, opus),
                  PlaybackDatagram(8, 0, 1000 + 60 * k, Bytes(opus.begin(), opus.end())), cycle});
    // The stamp stays at 1000 in every round, so the same times come again and again, next to
    // other targets and senders, a stamp of 1 and payloads of nothing but 0xFF. The record of type
    // 1 carries its length, 40, in two bytes like a datagram record.
    hostile =
        Join({hostile, PlaybackDatagram(7, 5, 1000, opus), PlaybackDatagram(42, -3, 1000, opus),
              PlaybackDatagram(8, -3, 1, Bytes(30, 0xFF)), Bytes{1, 0, 40}, Bytes(40, 0xFF),
              Bytes{4}, cycle});
  }
  Add(seeds, "voice_playback", "one-speaker", two);
  Add(seeds, "voice_playback", "two-speakers", mixed);
  Add(seeds, "voice_playback", "hostile", hostile);
}

}  // namespace

// A section's seeds reach the corpus only through its call here. The order decides just the order
// of writing, as every target has its own directory.
std::vector<FuzzSeed> AllFuzzSeeds() {
  std::vector<FuzzSeed> seeds;
  AddMessageSeeds(seeds);
  AddContainerSeeds(seeds);
  AddReceiveSeeds(seeds);
  AddFrameReaderSeeds(seeds);
  AddKeySeeds(seeds);
  AddTextSeeds(seeds);
  AddDispatcherSeeds(seeds);
  AddChannelSeeds(seeds);
  AddDatagramSeeds(seeds);
  AddVideoChunkSeeds(seeds);
  AddPlaybackSeeds(seeds);
  return seeds;
}
