#include "net/xfer_connection.h"

XferConnection::XferConnection(ConnectionOwner& owner)
    : ServerConnection(owner,
                       {&ConnectionOwner::OnXferMessage, &ConnectionOwner::OnXferConnected,
                        &ConnectionOwner::OnXferDisconnected},
                       kDrainPolls) {}

XferConnection::~XferConnection() = default;
