// The one-line description of the machine sent at login as the login
// application string.
//
// The facts about the display and the graphics context may only be asked
// on the user-interface thread (video and GL calls), so that thread gathers
// them once at start-up and hands them over with setSystemFacts; the
// session thread formats the text from the stored copy at each login.
#pragma once

#include <cstdint>
#include <string>

struct SystemFacts {
  std::string platformName;      // SDL_GetPlatform
  std::string renderDriverName;  // render driver 0
  int32_t glMajor = 0;           // OpenGL context version as SDL reports it
  int32_t glMinor = 0;
  // Current display mode of display 0.
  int32_t displayWidth = 0;
  int32_t displayHeight = 0;
  int32_t refreshRate = 0;
  // Display 0's DPI; the first non-zero of horizontal, vertical, diagonal
  // is reported.
  float horizontalDpi = 0;
  float verticalDpi = 0;
  float diagonalDpi = 0;
  // CPU features, as SDL reports them.
  bool has3DNow = false;
  bool hasAltiVec = false;
  bool hasNeon = false;
  bool hasArmSimd = false;
  bool hasMmx = false;
  bool hasRdtsc = false;
  bool hasSse = false;
  bool hasSse2 = false;
  bool hasSse3 = false;
  bool hasSse41 = false;
  bool hasSse42 = false;
  bool hasAvx = false;
  bool hasAvx2 = false;
  bool hasAvx512f = false;
  uint32_t logicalCpus = 0;
  int32_t systemRamMb = 0;
};

// Fills the facts SDL gives without the video subsystem: platform name, CPU
// features, logical CPU count and memory. Any thread.
void gatherCpuFacts(SystemFacts& facts);

// Stores the facts for the session thread (user-interface thread, at
// start-up; later calls replace them).
void setSystemFacts(const SystemFacts& facts);
SystemFacts systemFacts();

// The login application string, at most 1023 bytes.
std::string formatSystemInfoText(const SystemFacts& facts);

// Fills the session context's systemInfo from the stored facts (session
// thread, the operation lock held).
void formatSystemInfo();
