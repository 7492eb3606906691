// ChannelHost: what the channel client needs of the program around it: the
// session thread it starts and stops, the session values it writes, and the
// stored settings it starts the voice engine with.
//
// The program registers its hooks once at start (setChannelHost, before any
// thread runs); tests give each ChannelClient fakes. Every hook may be left
// empty: it then does nothing, answers false or "", and the settings are
// the defaults below.
//
// Threads: channelStart and channelStop call the session-thread hooks on
// the user-interface thread; ownName and the room-name hooks are called on
// the session thread (inside qv_poll) too, so the program guards what they
// read.
#pragma once

#include <functional>
#include <string>

// The session states the channel client writes when it stops.
enum class ChannelSessionState {
  Idle,     // the session thread is being stopped
  Stopped,  // there was no session thread
};

// The stored settings the voice engine starts with.
struct ChannelSettings {
  std::string playbackDevice;  // "" for the system default
  std::string captureDevice;
  float playbackLevel = 1.0f;
  float captureLevel = 1.0f;
};

struct ChannelHost {
  // ---- session thread (sessionThreadMain) ----------------------------------
  std::function<bool()> sessionThreadExists;
  // quitRequested := false, then start the thread.
  std::function<void()> startSessionThread;
  // quitRequested := true, then join the thread (when it exists).
  std::function<void()> stopSessionThread;
  std::function<void(ChannelSessionState)> setSessionState;
  std::function<void(bool)> setReconnectRequested;

  // ---- session values ------------------------------------------------------
  std::function<void(const std::string&)> setCurrentRoomName;
  std::function<std::string()> currentRoomName;
  // The own citizen name after login, "" before.
  std::function<std::string()> ownName;

  // ---- settings ------------------------------------------------------------
  std::function<ChannelSettings()> settings;
};
