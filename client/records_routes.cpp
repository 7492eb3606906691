#include "client/records_routes.h"

#include <cstdlib>

#include "client/attribute_names.h"

namespace records {

void FireAndReset(RecordHost& host, const RecordRoute& route, int32_t argument) {
  Fire(host, route.conn, route.notify, argument);
  if (route.typeReset) host.Attributes().SetInt(QV_OBJECT_TYPE, 0);
}

void RunPlain(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  FireAndReset(host, route, ReadFields(host, route.conn, message, route.fields));
}

void RunRoute(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  if (route.custom != nullptr) {
    route.custom(host, route, message);
  } else {
    RunPlain(host, route, message);
  }
}

const RecordRoute* FindRoute(ConnectionKind conn, uint16_t type) {
  using Family = std::span<const RecordRoute> (*)();
  static constexpr Family kFamilies[] = {AvatarRoutes, ObjectRoutes, TerrainRoutes,
                                         HudRoutes,    XferRoutes,   ShopRoutes};
  for (Family family : kFamilies) {
    for (const RecordRoute& route : family()) {
      if (route.conn == conn && route.type == type) return &route;
    }
  }
  return nullptr;
}

bool DispatchRecord(RecordHost& host, ConnectionKind conn, const ProtocolMessage& message) {
  const RecordRoute* route = FindRoute(conn, message.Type());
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
