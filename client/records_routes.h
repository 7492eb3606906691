// Routes of the record families: avatars, objects and cells, terrain and
// entities, HUD and world effects, file transfer, shop and CAV records.
//
// A route names one message type on one connection, the fields its handler
// reads in writing order, what it fires and whether QV_OBJECT_TYPE is reset
// afterwards. Plain members are nothing but their route; members with code
// of their own keep their route's fields and slot for the plain parts and
// add a custom step.
//
// The dispatcher hands every message of these families to DispatchRecord,
// which runs the route's handler; each handler also has its own named
// function in its family's header.
#pragma once

#include <cstdint>
#include <span>

#include "client/record_reader.h"

namespace records {

struct RecordRoute;
using CustomHandler = void (*)(RecordHost& host, const RecordRoute& route,
                               const ProtocolMessage& message);

struct RecordRoute {
  ConnectionKind conn;
  uint16_t type;
  const char* handler;  // the handler's name, for traces and tests
  std::span<const FieldSpec> fields;
  Notify notify;
  bool typeReset;  // QV_OBJECT_TYPE := 0 after the firing step
  // Null for plain members: read fields, fire with the reason, reset type.
  CustomHandler custom;
};

// Runs one route's handler on a message.
void RunRoute(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message);

// The plain handler: fields, firing step with the reason read, type reset.
void RunPlain(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message);

// The route's firing step with argument, then QV_OBJECT_TYPE := 0 when the
// route resets it; how every handler that resets the type ends. previous is
// the connection's reason before the reply (ReasonMode::Restored).
void FireAndReset(RecordHost& host, const RecordRoute& route, int32_t argument,
                  int32_t previous = 0);

// The route of a message type on a connection, or null.
const RecordRoute* FindRoute(ConnectionKind conn, uint16_t type);

// Runs the handler of the message's type on that connection; false, doing
// nothing, when no family here handles it.
bool DispatchRecord(RecordHost& host, ConnectionKind conn, const ProtocolMessage& message);

// The routes of each family, in message-type order. The first six are the
// record families; the rest are the plain replies of the login, world
// entry, telegram, contact, list and chat families, whose other handlers
// are ClientInstance members.
std::span<const RecordRoute> AvatarRoutes();
std::span<const RecordRoute> ObjectRoutes();
std::span<const RecordRoute> TerrainRoutes();
std::span<const RecordRoute> HudRoutes();
std::span<const RecordRoute> XferRoutes();
std::span<const RecordRoute> ShopRoutes();
std::span<const RecordRoute> LoginRoutes();
std::span<const RecordRoute> WorldEntryRoutes();
std::span<const RecordRoute> TelegramRoutes();
std::span<const RecordRoute> ContactRoutes();
std::span<const RecordRoute> ListRoutes();
std::span<const RecordRoute> ChatRoutes();

// Every family above, in that order.
std::span<std::span<const RecordRoute> (*const)()> RouteFamilies();

// Finds a route in one family's table by type; used by the named handler
// functions, which exist for every member.
const RecordRoute& RouteIn(std::span<const RecordRoute> routes, ConnectionKind conn, uint16_t type);

}  // namespace records
