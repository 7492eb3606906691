/*
 * Sets up ServerConnection with the owner, Xfer kind and kDrainPolls.
 */
#include "net/xfer_connection.h"

XferConnection::XferConnection(ConnectionOwner& owner)
    : ServerConnection(owner, ConnectionKind::Xfer, kDrainPolls) {}

XferConnection::~XferConnection() = default;
