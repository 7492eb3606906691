/*
 * Sets up ServerConnection with the owner, World kind and kDrainPolls.
 */
#include "net/world_connection.h"

WorldConnection::WorldConnection(ConnectionOwner& owner)
    : ServerConnection(owner, ConnectionKind::World, kDrainPolls) {}

WorldConnection::~WorldConnection() = default;
