// The universe and world roles installed together on a development server.
//
// installLoginRoles fills the handler tables of both roles; call it before
// DevServer::start. The returned object owns the two roles and is shared
// with every handler it installs, so it lives as long as the server's
// tables. Features built on the login (grants, telegrams, contacts, chat)
// add their handlers next to these with DevServer::role(...).on(...) and
// reach the logins, tickets and members through it; its members are used
// on the loop thread only (from a test, through DevServer::call).
// The secured and closed hooks of the universe and world roles are taken by
// these roles; later features hook in through UniverseRole::addClosedListener
// and the world role's entered and left listeners instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devserver/dev_server.h"
#include "devserver/universe_role.h"
#include "devserver/world_role.h"

struct LoginRoles {
  LoginRoles(DevServer& server, const std::vector<DevUser>& users,
             const std::vector<std::string>& worlds)
      : universe(server, users), world(server, universe, worlds) {}

  UniverseRole universe;
  WorldRole world;
};

// Accounts from users (citizens 1000 on, in order), worlds from worlds (one
// world "RARidivur" when empty).
std::shared_ptr<LoginRoles> installLoginRoles(DevServer& server, const std::vector<DevUser>& users,
                                              const std::vector<std::string>& worlds);
