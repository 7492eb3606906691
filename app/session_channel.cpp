/*
 * Binds the channel host's session hooks to the session thread functions and the one
 * SessionContext. Each lambda captures nothing and looks the context up when called; the names it
 * reads come back as copies.
 */
#include "app/session_channel.h"

#include "app/client_event_handlers.h"
#include "app/session_context.h"
#include "app/session_thread.h"
#include "voip_client/channel_client.h"
#include "voip_client/channel_host.h"

void connectSessionToChannel(ChannelHost& host) {
  host.startSessionThread = [] { startSessionThread(); };
  host.stopSessionThread = [] { stopSessionThread(); };
  host.setCurrentRoomName = [](const std::string& name) { sessionContext().setCurrentRoom(name); };
  host.currentRoomName = [] { return sessionContext().currentRoom(); };
  host.ownName = [] { return sessionContext().ownNameCopy(); };
  setChannelDataHandler(&onChannelData);
}
