// Delivers arbitrary messages of every type (0 to 275 and MSG_COMPRESSED)
// to a client instance on each of its four connections, interleaved with
// the requests an application makes and with passes of qv_poll on a clock
// that jumps, so the handlers run in the states the servers can put them in.
//
// Input: a message script (fuzz/support/message_script.h). The flags byte
// of each message:
//   bits 0-1  connection: universe, world, transfer, voice-cast
//   bit 2     deliver as is: do not re-key a connection that a handshake
//             message left unsecured
//   bit 3     run qv_poll afterwards, first moving the clock by
//   bits 4-6  kClockSteps[n] seconds
//   bit 7     deliver with the connection's protocol and socket mutexes
//             held, as for the first message of a read
// A request item (types 0xFF00 to 0xFFFE) calls one m_qv* request instead,
// its arguments taken from the item's records (see RunRequest).
//
// The instance is created through qv_instance_create over an in-memory
// socket (no network), with a handler in every event and callback slot so
// that no request blocks; every handler checks that the attribute table
// still keeps its limits. One fresh instance per input.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "client/attribute_names.h"
#include "client/attribute_table.h"
#include "client/client_instance.h"
#include "client/clock.h"
#include "client/qv_api.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_socket.h"
#include "fuzz/support/message_script.h"
#include "fuzz/support/stream_key.h"

namespace {

constexpr int64_t kClockSteps[8] = {0, 1, 4, 10, 46, 92, 600, 3600};
constexpr uint16_t kPorts[4] = {6670, 6671, 6672, 6673};

struct Harness {
  ManualClock clock;
};

Harness& H() {
  // Never destroyed: the library's statics may outlive any order of exit.
  static Harness* harness = new Harness;
  return *harness;
}

[[noreturn]] void Fail(const char* what, int32_t index) {
  std::fprintf(stderr, "dispatcher: %s (%d)\n", what, index);
  std::abort();
}

// ---- checks -----------------------------------------------------------------

// The limits the table promises to every reader, read through every value.
void CheckAttributes() {
  ClientInstance* instance = qv_current_instance;
  if (instance == nullptr) return;
  const AttributeTable& table = instance->attributes;
  for (int32_t i = 0; i < kAttributeCount; ++i) {
    switch (AttributeTable::Def(i)->type) {
      case AttributeType::String:
        if (std::strlen(table.GetString(i)) > AttributeTable::kMaxStringLength) {
          Fail("string attribute too long", i);
        }
        break;
      case AttributeType::LongString:
        if (std::strlen(table.GetString(i)) > AttributeTable::kMaxLongStringLength) {
          Fail("long string attribute too long", i);
        }
        break;
      case AttributeType::Bool:
        if (table.GetInt(i) != 0 && table.GetInt(i) != 1) Fail("bool attribute not 0 or 1", i);
        break;
      case AttributeType::ObjectPassword:
        if (table.GetData(i).size() > AttributeTable::kMaxObjectPasswordBytes) {
          Fail("object password too long", i);
        }
        break;
      case AttributeType::Binary:
        if (table.GetData(i).size() > AttributeTable::kMaxBinaryBytes)
          Fail("binary attribute too long", i);
        break;
      case AttributeType::Int:
      case AttributeType::Float:
        break;
    }
  }
}

void CheckInstance(const ClientInstance& instance) {
  if (instance.worldName.size() > ClientInstance::kMaxWorldName) {
    Fail("world name too long", static_cast<int32_t>(instance.worldName.size()));
  }
  for (const Ticket* ticket :
       {&instance.worldTicket, &instance.xferTicket, &instance.voipcastTicket}) {
    if (ticket->length < 0 || ticket->length > Ticket::kSize) Fail("ticket length", ticket->length);
  }
  // Logged in (or in a world) only over a live connection.
  for (ConnectionKind conn : kAllConnectionKinds) {
    const ProtocolConnection* connection = const_cast<ClientInstance&>(instance).Connection(conn);
    if (connection->sessionFlag() && connection->state() != SockState::Connected) {
      Fail("session flag set on a connection that is down", static_cast<int32_t>(conn));
    }
  }
}

void OnAnyEvent() {
  CheckAttributes();
}
void OnAnyCallback(int32_t /*reason*/) {
  CheckAttributes();
}

bool LookupLoopback(const char* /*host*/, uint32_t& ipv4) {
  ipv4 = htonl(INADDR_LOOPBACK);
  return true;
}

// ---- instance ---------------------------------------------------------------

void Key(ProtocolConnection& connection) {
  std::lock_guard<SockMutex> hold(connection.protocolMutex());
  if (!connection.sendCipher().IsSet()) KeyWithFuzzMaterial(connection.sendCipher());
  if (!connection.receiveCipher().IsSet()) KeyWithFuzzMaterial(connection.receiveCipher());
}

// The universe connection comes up through the instance's own connect; the
// three others are connected directly, as their grants would.
ClientInstance* CreateInstance() {
  if (qv_instance_create("127.0.0.1", kPorts[0]) != 0) return nullptr;
  ClientInstance* instance = qv_current_instance;
  if (instance == nullptr) return nullptr;
  for (ConnectionKind conn :
       {ConnectionKind::World, ConnectionKind::Xfer, ConnectionKind::Voipcast}) {
    instance->Connection(conn)->Connect(htonl(INADDR_LOOPBACK), kPorts[connectionIndex(conn)]);
  }
  for (ConnectionKind conn : kAllConnectionKinds) {
    ProtocolConnection& connection = *instance->Connection(conn);
    connection.Poll(ClientInstance::Now());
    if (connection.state() != SockState::Connected) return nullptr;
    Key(connection);
  }
  return instance;
}

// ---- requests ---------------------------------------------------------------

std::string Text(const ProtocolMessage& arguments, uint16_t tag, const char* fallback) {
  const MessageAttribute* record = arguments.Find(tag, WIRE_STRING);
  return record != nullptr ? std::string(record->AsString()) : std::string(fallback);
}

int32_t Number(const ProtocolMessage& arguments, uint16_t tag, int32_t fallback) {
  const MessageAttribute* record = arguments.Find(tag, WIRE_INT);
  return record != nullptr ? record->AsInt() : fallback;
}

// Records 1 to 4 of an argument list as channel-data blobs.
int32_t SendChannelData(const ProtocolMessage& arguments) {
  std::span<const uint8_t> blob[4];
  for (uint16_t i = 0; i < 4; ++i) {
    if (const MessageAttribute* record = arguments.Find(static_cast<uint16_t>(i + 1), WIRE_DATA)) {
      blob[i] = record->AsData();
    }
  }
  auto size = [](std::span<const uint8_t> b) { return static_cast<int32_t>(b.size()); };
  return qv_voip_data_send(blob[0].data(), size(blob[0]), blob[1].data(), size(blob[1]),
                           blob[2].data(), size(blob[2]), blob[3].data(), size(blob[3]));
}

// The requests an application makes between server messages.
void RunRequest(uint8_t number, const ProtocolMessage& a) {
  switch (number % 17) {
    case 0:
      qv_set_string(QV_LOGIN_NAME, Text(a, 1, "Tester").c_str());
      qv_set_string(QV_LOGIN_PASSWORD, Text(a, 2, "secret7").c_str());
      qv_login();
      break;
    case 1:
      qv_enter(Text(a, 1, "RARidivur").c_str());
      break;
    case 2:
      qv_leave();
      break;
    case 3:
      qv_voipcast_server_set("127.0.0.1", Number(a, 1, kPorts[3]));
      break;
    case 4:
      qv_state_send();
      break;
    case 5:
      qv_world_list();
      break;
    case 6:
      qv_telegram_get();
      break;
    case 7:
      qv_telegram_journal(Number(a, 1, 1), Number(a, 2, 10));
      break;
    case 8:
      qv_contact_add(Text(a, 1, "Friend").c_str(), Number(a, 2, 0));
      break;
    case 9:
      qv_contact_change(Number(a, 1, 1), Number(a, 2, 0));
      break;
    case 10:
      qv_contact_confirm(Number(a, 1, 1), Number(a, 2, 1));
      break;
    case 11:
      qv_contact_query(Number(a, 1, 0));
      break;
    case 12:
      SendChannelData(a);
      break;
    case 13:
      qv_voip_rights_send(Text(a, 1, "1~5, 9").c_str());
      break;
    case 14:
      qv_conference_mode_send(Number(a, 1, 0));
      break;
    case 15: {
      const int32_t index = Number(a, 1, 0);
      qv_set_int(static_cast<int32_t>(static_cast<uint32_t>(index) % kAttributeCount),
                 Number(a, 2, 0));
      break;
    }
    default: {
      const int32_t index = Number(a, 1, 0);
      qv_set_string(static_cast<int32_t>(static_cast<uint32_t>(index) % kAttributeCount),
                    Text(a, 2, "").c_str());
      break;
    }
  }
}

// ---- delivery ---------------------------------------------------------------

void Deliver(ClientInstance& instance, ConnectionKind conn, ProtocolMessage& message) {
  switch (conn) {
    case ConnectionKind::Universe:
      instance.OnUniverseMessage(message);
      break;
    case ConnectionKind::World:
      instance.OnWorldMessage(message);
      break;
    case ConnectionKind::Xfer:
      instance.OnXferMessage(message);
      break;
    default:
      instance.OnVoipcastMessage(message);
      break;
  }
}

void RunScript(ClientInstance& instance, FuzzInput& input) {
  message_script::Item item;
  int steps = 0;
  while (message_script::Next(input, item) && ++steps <= 256) {
    if (instance.destroyed || qv_current_instance != &instance) return;
    if (item.request) {
      RunRequest(item.requestNumber, item.message);
    } else {
      const ConnectionKind conn = kAllConnectionKinds[item.flags & 3];
      ProtocolConnection& connection = *instance.Connection(conn);
      // A closed connection receives nothing; recovery may bring it back.
      if (connection.state() == SockState::Connected) {
        if ((item.flags & 0x04) == 0) Key(connection);
        if (item.flags & 0x80) {
          std::lock_guard<SockMutex> protocol(connection.protocolMutex());
          std::lock_guard<SockMutex> socket(connection.mutex());
          Deliver(instance, conn, item.message);
        } else {
          Deliver(instance, conn, item.message);
        }
      }
    }
    if (instance.destroyed) return;
    CheckInstance(instance);
    if (item.flags & 0x08) {
      H().clock.AdvanceSeconds(kClockSteps[(item.flags >> 4) & 7]);
      qv_poll();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  Harness& h = H();
  setClientClock(&h.clock);
  setClientHostLookup(&LookupLoopback);
  qv_init();
  for (int slot = 0; slot < QV_EVENT_COUNT; ++slot) qv_event_set(slot, &OnAnyEvent);
  for (int slot = 0; slot < QV_CALLBACK_COUNT; ++slot) qv_callback_set(slot, &OnAnyCallback);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Per input, so that every allocation of an input is freed within it
  // (leak checks run whenever an input ends with more than it started).
  FuzzSocketOps ops;
  setClientSocketOps(&ops);
  FuzzInput input(data, size);
  {
    // As inside qv_poll: the lock held, and nothing freed under our feet.
    std::lock_guard<std::recursive_mutex> lock(qv_api_mutex());
    ApiCallScope scope;
    ClientInstance* instance = CreateInstance();
    if (instance == nullptr) {
      std::fprintf(stderr, "dispatcher: no instance over the in-memory socket\n");
      std::abort();
    }
    RunScript(*instance, input);
    CheckAttributes();
  }
  // Destroy every instance the input left (a request may have made more),
  // then let the next poll free them.
  while (qv_current_instance != nullptr) qv_instance_destroy();
  qv_poll();
  setClientSocketOps(nullptr);
  return 0;
}
