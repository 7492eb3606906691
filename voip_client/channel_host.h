// ChannelHost: what the channel client needs of the program around it: the
// session thread it starts and stops, the session values it reads and
// writes, and the stored settings it starts the voice engine with.
//
// The program registers its hooks once at start (setChannelHost, before any
// thread runs); tests give each ChannelClient fakes. Every hook may be left
// empty: it then does nothing, answers false or "", and the settings are
// the defaults below.
//
// Threads: channelStart and channelStop call the session-thread hooks on
// the user-interface thread, never holding qv_api_mutex; ownName and the
// room-name hooks are called on the session thread (inside qv_poll) too, so
// the program guards what they read.
#pragma once

#include <functional>
#include <string>

// The stored settings the voice engine starts with.
struct ChannelSettings {
  std::string playbackDevice;  // "" for the system default
  std::string captureDevice;
  float playbackLevel = 1.0f;
  float captureLevel = 1.0f;
};

struct ChannelHost {
  // ---- session thread (sessionThreadMain) ----------------------------------
  // Starts the thread with quitRequested cleared (a running one is stopped
  // first).
  std::function<void()> startSessionThread;
  // The first step of channelStop: with a session thread, SessionState
  // Idle, no reconnect, qv_shutdown, quitRequested, join; without one,
  // qv_shutdown and SessionState Stopped, no reconnect. Harmless when
  // repeated.
  std::function<void()> stopSessionThread;

  // ---- session values ------------------------------------------------------
  std::function<void(const std::string&)> setCurrentRoomName;
  std::function<std::string()> currentRoomName;
  // The own citizen name after login, "" before.
  std::function<std::string()> ownName;

  // ---- settings ------------------------------------------------------------
  std::function<ChannelSettings()> settings;
};
