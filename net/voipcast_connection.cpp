/*
 * Sets up ServerConnection with the owner, Voipcast kind and kDrainPolls.
 */
#include "net/voipcast_connection.h"

VoipcastConnection::VoipcastConnection(ConnectionOwner& owner)
    : ServerConnection(owner, ConnectionKind::Voipcast, kDrainPolls) {}

VoipcastConnection::~VoipcastConnection() = default;
