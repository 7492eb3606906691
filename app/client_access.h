// The few places where the program reaches past the client library's
// functions: whether the library runs, the current instance and its
// universe connection, for the messages the program builds itself.
//
// Every function needs qv_api_mutex held by the caller.
#pragma once

#include <cstdint>

class ClientInstance;
class ProtocolMessage;

// True between qv_init and qv_shutdown.
bool clientLibraryStarted();
// The current instance when the library runs and the instance is live
// (not destroyed); else null.
ClientInstance* liveCurrentInstance();
// Hands message to the universe connection of the current instance when
// that connection is logged in and tells whether it did; a failed send is
// caught by the connection's own error handling, as for the library's
// requests.
bool sendOnLoggedInUniverse(ProtocolMessage& message);
