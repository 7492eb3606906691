// FooterHost: what the footer and its Settings and Sharing popups read and
// call outside the user interface: the own talk state, the voice engine's
// flags and levels, the talk controls, the audio devices, the settings file
// and the screen share. The program's host reads and calls the real ones;
// tests install their own (setFooterHost).
//
// The values the popups edit in place stay where they live: the engine's
// volumes, freehandMode and device-name lists (voip_client/voice_engine.h)
// and the saved devices and levels (app/settings.h).
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/ui/ui_state.h"
#include "voip_client/capture_windows.h"

struct FooterReadings {
  bool ownTalking = false;
  int32_t ownSessionId = 0;
  uint8_t ownFlags = 0;  // userFlags of ownSessionId
  int32_t talkPermissions = 0;
  bool voiceRunning = false;
  int32_t voiceFlags = 0;
  bool freehand = false;
  uint32_t capturePeak = 0;
  uint32_t captureLevel = 0;  // root mean square
  uint32_t playbackPeak = 0;
  uint32_t playbackLevel = 0;
};

class FooterHost {
 public:
  virtual ~FooterHost() = default;

  // Each value read once.
  virtual FooterReadings read();

  // ---- talk ----
  virtual void startTalking();
  virtual void stopTalking();
  // After a change of the headset mode: the devices now open are opened
  // again (the own talk stopped and started around it) and the saved levels
  // applied again.
  virtual void reopenVoiceDevices();

  // ---- audio devices ----
  virtual int deviceCount(bool capture);
  // Null for an index without a name.
  virtual const char* deviceName(int index, bool capture);
  // "" for the system default.
  virtual void selectDevice(bool capture, const std::string& name);
  // 0 or -1.
  virtual int32_t openDevice(bool capture);
  virtual int32_t setCaptureEnabled(bool on);

  // ---- settings file ----
  virtual void saveSettings(UiState& ui);

  // ---- screen share ----
  virtual void stopScreenCapture();
  virtual void listCaptureWindows(CaptureWindowMap* out);
  virtual bool isWindowGone(uint64_t windowNumber);
};

// The host in use; null restores the program's.
void setFooterHost(FooterHost* host);
FooterHost& footerHost();
