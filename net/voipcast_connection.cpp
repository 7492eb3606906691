#include "net/voipcast_connection.h"

VoipcastConnection::VoipcastConnection(ConnectionOwner& owner)
    : ServerConnection(owner,
                       {&ConnectionOwner::OnVoipcastMessage, &ConnectionOwner::OnVoipcastConnected,
                        &ConnectionOwner::OnVoipcastDisconnected},
                       kDrainPolls) {}

VoipcastConnection::~VoipcastConnection() = default;
