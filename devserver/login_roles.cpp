/*
 * Builds the universe and world roles as one shared object and fills the server's tables with
 * small lambdas that forward each hook and message to it. The two roles meet in the world finder,
 * through which the universe role gets addresses from the world role.
 */
#include "devserver/login_roles.h"

#include "net/message_types.h"

std::shared_ptr<LoginRoles> installLoginRoles(DevServer& server, const std::vector<DevUser>& users,
                                              const std::vector<std::string>& worlds) {
  auto roles = std::make_shared<LoginRoles>(server, users, worlds);
  // A plain pointer for the finder, which is handed to a member of this same object: a shared_ptr
  // kept there would be a cycle that never frees it.
  LoginRoles* r = roles.get();
  r->universe.setWorldFinder([r](std::string_view name) { return r->world.address(name); });

  // Each handler holds the roles, so they outlive neither the server's
  // tables nor each other.
  RoleHandlers& universe = server.role(ConnectionKind::Universe);
  universe.onSecured([roles](ServerSession& s) { roles->universe.onSecured(s); });
  universe.onClosed([roles](ServerSession& s) { roles->universe.onClosed(s); });
  universe.on(MSG_LOGIN, [roles](ServerSession& s, const ProtocolMessage& m) {
    roles->universe.onLogin(s, m);
  });
  universe.on(MSG_WORLD_LOOKUP, [roles](ServerSession& s, const ProtocolMessage& m) {
    roles->universe.onWorldLookup(s, m);
  });

  // No secured hook here, unlike the universe role.
  RoleHandlers& world = server.role(ConnectionKind::World);
  world.onClosed([roles](ServerSession& s) { roles->world.onClosed(s); });
  world.on(MSG_ENTER,
           [roles](ServerSession& s, const ProtocolMessage& m) { roles->world.onEnter(s, m); });
  world.on(MSG_STATE,
           [roles](ServerSession& s, const ProtocolMessage& m) { roles->world.onState(s, m); });
  world.on(MSG_EVENT_MASK,
           [roles](ServerSession& s, const ProtocolMessage& m) { roles->world.onEventMask(s, m); });
  world.on(MSG_CONFERENCE_MODE, [roles](ServerSession& s, const ProtocolMessage& m) {
    roles->world.onConferenceMode(s, m);
  });
  return roles;
}
