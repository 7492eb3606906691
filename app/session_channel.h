// The session's part of the collab channel's host (voip_client/
// channel_host.h): the channel starts and stops the session thread, sets
// and reads the room to enter and reads the own name through these hooks,
// and its receive path is the handler connectSession installs for channel
// data.
#pragma once

struct ChannelHost;

// Fills the session hooks of host (the settings hook stays the program's)
// and makes onChannelData the channel-data handler of every later
// connectSession. Call once at start, before setChannelHost and before any
// thread runs.
void connectSessionToChannel(ChannelHost& host);
