#include "net/world_connection.h"

WorldConnection::WorldConnection(ConnectionOwner& owner)
    : ServerConnection(owner,
                       {&ConnectionOwner::OnWorldMessage, &ConnectionOwner::OnWorldConnected,
                        &ConnectionOwner::OnWorldDisconnected},
                       kDrainPolls) {}

WorldConnection::~WorldConnection() = default;
