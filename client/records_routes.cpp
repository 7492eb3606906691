/*
 * Finds the route for a connection and message type and runs it. DispatchRecord searches the
 * tables of every family, while named handlers use RouteIn on their own table; both end in
 * RunRoute, which picks the custom step or the plain read-then-fire path.
 */
#include "client/records_routes.h"

#include <cstdlib>

#include "client/attribute_names.h"

namespace records {

void FireAndReset(RecordHost& host, const RecordRoute& route, int32_t argument, int32_t previous) {
  Fire(host, route.conn, route.notify, argument, previous);
  // Reset after firing, so the receiver still sees the object's type.
  if (route.typeReset) host.Attributes().SetInt(QV_OBJECT_TYPE, 0);
}

void RunPlain(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  // Taken before ReadFields, because a reason row may replace the stored reason.
  const int32_t previous = host.LastReason(route.conn);
  const int32_t reason = ReadFields(host, route.conn, message, route.fields);
  FireAndReset(host, route, reason, previous);
}

void RunRoute(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  if (route.custom != nullptr) {
    route.custom(host, route, message);
  } else {
    RunPlain(host, route, message);
  }
}

std::span<std::span<const RecordRoute> (*const)()> RouteFamilies() {
  using Family = std::span<const RecordRoute> (*)();
  // A family missing here is never dispatched. Order matters if two families claim the same pair:
  // the first wins.
  static constexpr Family kFamilies[] = {
      AvatarRoutes, ObjectRoutes,     TerrainRoutes,  HudRoutes,     XferRoutes, ShopRoutes,
      LoginRoutes,  WorldEntryRoutes, TelegramRoutes, ContactRoutes, ListRoutes, ChatRoutes};
  return kFamilies;
}

const RecordRoute* FindRoute(ConnectionKind conn, uint16_t type) {
  for (const auto family : RouteFamilies()) {
    for (const RecordRoute& route : family()) {
      if (route.conn == conn && route.type == type) return &route;
    }
  }
  return nullptr;
}

bool DispatchRecord(RecordHost& host, ConnectionKind conn, const ProtocolMessage& message) {
  const RecordRoute* route = FindRoute(conn, message.Type());
  // False tells the caller that no route exists and nothing was read or fired.
  if (route == nullptr) return false;
  RunRoute(host, *route, message);
  return true;
}

const RecordRoute& RouteIn(std::span<const RecordRoute> routes, ConnectionKind conn,
                           uint16_t type) {
  for (const RecordRoute& route : routes) {
    if (route.conn == conn && route.type == type) return route;
  }
  // Every named handler has a route in its own family's table; a miss is a
  // build mistake, caught by the route tests.
  std::abort();
}

}  // namespace records
